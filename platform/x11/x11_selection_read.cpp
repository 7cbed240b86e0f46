#include "x11_selection_read.h"

#include <QString>

#include <utility>

// X11 last: its macros break headers included after it.
#include <X11/Xlib.h>

namespace tavrix::platform {

namespace {

// An owner that sends still more than this while its text is let through unread is given up on.
constexpr std::size_t kMostBytesLetThrough = std::size_t{64} << 20;

}  // namespace

SelectionRead::SelectionRead(_XDisplay* display, const SelectionAtoms& atoms, XAtom selection,
                             unsigned long time, std::size_t limit)
    : display_(display),
      atoms_(atoms),
      selection_(selection),
      time_(time),
      limit_(limit),
      window_(CreateHiddenWindow(display)) {
    Convert(atoms_.utf8String);
}

SelectionRead::~SelectionRead() {
    // An owner still sending pieces finds the window gone and stops.
    XDestroyWindow(display_, window_);
    XFlush(display_);
}

void SelectionRead::Convert(XAtom target) {
    target_ = target;
    XConvertSelection(display_, selection_, target, atoms_.received, window_, time_);
    XFlush(display_);
}

SelectionRead::Step SelectionRead::Handle(const _XEvent& event) {
    if (ended_) {
        return Step::Unrelated;
    }
    if (event.type == SelectionNotify && event.xselection.requestor == window_ &&
        event.xselection.target == target_ && !incremental_) {
        return Answered(event.xselection.property);
    }
    // Each piece of an INCR transfer is a new value of the property.
    if (event.type == PropertyNotify && event.xproperty.window == window_ &&
        event.xproperty.atom == atoms_.received && event.xproperty.state == PropertyNewValue &&
        incremental_) {
        return TakePiece();
    }
    return Step::Unrelated;
}

SelectionRead::Step SelectionRead::Answered(XAtom property) {
    if (property == None) {
        return FallBack();
    }
    // Its type and length first, so that text beyond the limit is never read.
    const PropertyValue head = ReadProperty(display_, window_, atoms_.received, 0, false);
    if (head.type == atoms_.incr) {
        // The owner names a lower bound of the length. Text too large is still let through to
        // its end, unread, so that the owner finishes and goes on serving the desktop.
        const PropertyValue bound = ReadProperty(display_, window_, atoms_.received, 4, false);
        tooLarge_ = bound.number > limit_;
        incremental_ = true;
        XDeleteProperty(display_, window_, atoms_.received);
        XFlush(display_);
        return Step::Waiting;
    }
    if (head.format != 8 || (head.type != atoms_.utf8String && head.type != atoms_.string)) {
        XDeleteProperty(display_, window_, atoms_.received);
        return FallBack();
    }
    if (head.bytesAfter > limit_) {
        // Deleted unread: an owner may wait for the deletion before it serves anyone else.
        XDeleteProperty(display_, window_, atoms_.received);
        XFlush(display_);
        return EndTooLarge();
    }
    const PropertyValue whole =
        ReadProperty(display_, window_, atoms_.received, head.bytesAfter, true);
    return EndWithText(whole.type, whole.bytes);
}

SelectionRead::Step SelectionRead::TakePiece() {
    if (tooLarge_) {
        return LetPieceThrough();
    }
    // One unit more than the room left, so that a piece beyond the limit shows as such.
    const std::size_t room = limit_ - pieces_.size();
    const PropertyValue piece = ReadProperty(display_, window_, atoms_.received, room + 1, true);
    if (piece.bytes.empty() && piece.bytesAfter == 0) {
        // An empty piece ends the transfer.
        return EndWithText(pieceType_, pieces_);
    }
    if (piece.format != 8) {
        return End(std::nullopt);
    }
    if (piece.bytes.size() + piece.bytesAfter > room) {
        // What of the piece was not read is deleted unread; the rest follows the same way.
        tooLarge_ = true;
        pieces_.clear();
        if (piece.bytesAfter > 0) {
            XDeleteProperty(display_, window_, atoms_.received);
        }
        XFlush(display_);
        return Step::Waiting;
    }
    pieceType_ = piece.type;
    pieces_ += piece.bytes;
    XFlush(display_);
    return Step::Waiting;
}

SelectionRead::Step SelectionRead::LetPieceThrough() {
    const PropertyValue head = ReadProperty(display_, window_, atoms_.received, 0, false);
    if (head.bytesAfter == 0) {
        // The empty piece that ends the transfer.
        XDeleteProperty(display_, window_, atoms_.received);
        XFlush(display_);
        return EndTooLarge();
    }
    letThrough_ += head.bytesAfter;
    XDeleteProperty(display_, window_, atoms_.received);
    XFlush(display_);
    return letThrough_ > kMostBytesLetThrough ? EndTooLarge() : Step::Waiting;
}

SelectionRead::Step SelectionRead::FallBack() {
    if (target_ == atoms_.utf8String) {
        Convert(atoms_.string);
        return Step::Waiting;
    }
    return End(std::nullopt);
}

SelectionRead::Step SelectionRead::End(std::optional<ClipboardContent> result) {
    result_ = std::move(result);
    ended_ = true;
    return Step::Ended;
}

SelectionRead::Step SelectionRead::EndWithText(XAtom type, const std::string& bytes) {
    // STRING is Latin-1; text that says it is UTF-8 may still not be, and what goes on is.
    QByteArray utf8;
    if (type == atoms_.string) {
        utf8 = QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size())).toUtf8();
    } else if (type == atoms_.utf8String) {
        utf8 = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())).toUtf8();
    } else {
        return End(std::nullopt);
    }
    if (static_cast<std::size_t>(utf8.size()) > limit_) {
        return EndTooLarge();
    }
    return End(ClipboardContent{utf8.toStdString(), false});
}

}  // namespace tavrix::platform
