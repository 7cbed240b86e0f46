#include "x11_selection_owner.h"

#include <QString>

#include <algorithm>
#include <utility>

#include "log_categories.h"
#include "x11_error_trap.h"

// X11 last: its macros break headers included after it.
#include <X11/Xlib.h>

namespace tavrix::platform {

namespace {

// A requestor that takes no piece of an INCR transfer for this long has gone or given up.
constexpr int kTransferTimeoutMs = 10000;
// Transfers at once, each holding a share of the text, whatever programs ask.
constexpr std::size_t kMaxTransfers = 32;
// Room in a request for its own fields beside a property's value.
constexpr std::size_t kRequestHeaderBytes = 64;

}  // namespace

SelectionOwner::SelectionOwner(_XDisplay* display, const SelectionAtoms& atoms, XWindow window)
    : display_(display),
      atoms_(atoms),
      window_(window),
      // Text that fits one request of the core protocol's largest size goes as one property;
      // larger text goes through INCR in pieces of that size. BIG-REQUESTS would let one property
      // carry a megabyte, but the server would then copy it for every program that asks while
      // the whole desktop waits, and requestors written to the core rules expect INCR beyond it.
      pieceBytes_(static_cast<std::size_t>(XMaxRequestSize(display)) * 4 - kRequestHeaderBytes) {}

SelectionOwner::~SelectionOwner() {
    while (!transfers_.empty()) {
        Drop(transfers_.size() - 1);
    }
}

bool SelectionOwner::Take(const std::string& text, unsigned long time) {
    auto offered = std::make_shared<Offered>();
    offered->utf8 = text;
    // STRING is Latin-1: what it cannot hold becomes a question mark.
    const QString unicode = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    const QByteArray latin1 = unicode.toLatin1();
    offered->latin1 = latin1.toStdString();
    offered->latin1Whole = QString::fromLatin1(latin1) == unicode;
    offered->since = time;
    offered_ = std::move(offered);
    XSetSelectionOwner(display_, atoms_.clipboard, window_, time);
    XSetSelectionOwner(display_, atoms_.primary, window_, time);
    ownsClipboard_ = XGetSelectionOwner(display_, atoms_.clipboard) == window_;
    ownsPrimary_ = XGetSelectionOwner(display_, atoms_.primary) == window_;
    if (!ownsClipboard_ && !ownsPrimary_) {
        offered_.reset();
        return false;
    }
    return true;
}

const std::string* SelectionOwner::ClipboardText() const {
    return Owns(atoms_.clipboard) ? &offered_->utf8 : nullptr;
}

bool SelectionOwner::Owns(XAtom selection) const {
    return offered_ && ((selection == atoms_.clipboard && ownsClipboard_) ||
                        (selection == atoms_.primary && ownsPrimary_));
}

bool SelectionOwner::Handle(const _XEvent& event) {
    if (event.type == SelectionRequest && event.xselectionrequest.owner == window_) {
        Request(event);
        return true;
    }
    if (event.type == SelectionClear && event.xselectionclear.window == window_) {
        Clear(event);
        return true;
    }
    // The requestor deleted the last piece: it wants the next.
    if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete) {
        for (std::size_t index = 0; index < transfers_.size(); ++index) {
            if (transfers_[index].requestor == event.xproperty.window &&
                transfers_[index].property == event.xproperty.atom) {
                SendPiece(index);
                return true;
            }
        }
    }
    return false;
}

void SelectionOwner::Clear(const _XEvent& event) {
    const XSelectionClearEvent& clear = event.xselectionclear;
    // A loss from before our latest Take was of the text before, and we took the selection back.
    if (!offered_ || clear.time < offered_->since) {
        return;
    }
    if (clear.selection == atoms_.clipboard) {
        ownsClipboard_ = false;
    } else if (clear.selection == atoms_.primary) {
        ownsPrimary_ = false;
    }
    // Transfers under way keep their share; nothing else needs the text any more.
    if (!ownsClipboard_ && !ownsPrimary_) {
        offered_.reset();
    }
}

void SelectionOwner::Request(const _XEvent& event) {
    const XSelectionRequestEvent& request = event.xselectionrequest;
    // Clients of the oldest rules name no property: the target's name is used.
    const Atom property = request.property != None ? request.property : request.target;
    // A new request on the same property replaces a transfer still running there.
    for (std::size_t index = 0; index < transfers_.size(); ++index) {
        if (transfers_[index].requestor == request.requestor &&
            transfers_[index].property == property) {
            Drop(index);
            break;
        }
    }
    // A request from before we took the selection asks for someone else's text.
    const bool current =
        Owns(request.selection) && (request.time == CurrentTime || request.time >= offered_->since);
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = display_;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    // None refuses the request.
    reply.xselection.property =
        current && Answer(request.requestor, property, request.target) ? property : None;
    // The requestor's window may be gone by now.
    const X11ErrorTrap trap;
    XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
    trap.Failed(display_);
}

bool SelectionOwner::Answer(XWindow requestor, XAtom property, XAtom target) {
    const Offered& offered = *offered_;
    if (target == atoms_.targets) {
        const long targets[] = {
            static_cast<long>(atoms_.targets),   static_cast<long>(atoms_.utf8String),
            static_cast<long>(atoms_.string),    static_cast<long>(atoms_.text),
            static_cast<long>(atoms_.timestamp),
        };
        return PutProperty(requestor, property, atoms_.atom, 32, targets, std::size(targets));
    }
    if (target == atoms_.timestamp) {
        const long since = static_cast<long>(offered.since);
        return PutProperty(requestor, property, atoms_.integer, 32, &since, 1);
    }
    struct Form {
        XAtom target;
        XAtom type;
        const std::string* data;
    };
    const Form forms[] = {
        {atoms_.utf8String, atoms_.utf8String, &offered.utf8},
        {atoms_.string, atoms_.string, &offered.latin1},
        // TEXT lets the owner choose: Latin-1 where it holds the text whole, for the oldest
        // clients, UTF-8 where it does not.
        {atoms_.text, offered.latin1Whole ? atoms_.string : atoms_.utf8String,
         offered.latin1Whole ? &offered.latin1 : &offered.utf8},
    };
    for (const Form& form : forms) {
        if (form.target != target) {
            continue;
        }
        if (form.data->size() <= pieceBytes_) {
            return PutProperty(requestor, property, form.type, 8, form.data->data(),
                               form.data->size());
        }
        return StartTransfer(requestor, property, form.type, *form.data);
    }
    return false;
}

bool SelectionOwner::PutProperty(XWindow requestor, XAtom property, XAtom type, int format,
                                 const void* data, std::size_t items) {
    const X11ErrorTrap trap;
    XChangeProperty(display_, requestor, property, type, format, PropModeReplace,
                    static_cast<const unsigned char*>(data), static_cast<int>(items));
    return !trap.Failed(display_);
}

bool SelectionOwner::StartTransfer(XWindow requestor, XAtom property, XAtom type,
                                   const std::string& data) {
    if (transfers_.size() >= kMaxTransfers) {
        qCDebug(lcInput, "Refused a clipboard request: %zu transfers are under way",
                transfers_.size());
        return false;
    }
    // The requestor's deletions of each piece are what we hear of its window.
    const X11ErrorTrap trap;
    XSelectInput(display_, requestor, PropertyChangeMask);
    const long length = static_cast<long>(data.size());
    XChangeProperty(display_, requestor, property, atoms_.incr, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&length), 1);
    if (trap.Failed(display_)) {
        return false;
    }
    Transfer transfer;
    transfer.requestor = requestor;
    transfer.property = property;
    transfer.type = type;
    transfer.offered = offered_;
    transfer.data = &data;
    transfer.deadline = QDeadlineTimer(kTransferTimeoutMs);
    transfers_.push_back(std::move(transfer));
    return true;
}

void SelectionOwner::SendPiece(std::size_t index) {
    Transfer& transfer = transfers_[index];
    // After the last piece, an empty one says the text is whole.
    const std::size_t piece = std::min(pieceBytes_, transfer.data->size() - transfer.sent);
    const X11ErrorTrap trap;
    XChangeProperty(display_, transfer.requestor, transfer.property, transfer.type, 8,
                    PropModeReplace,
                    reinterpret_cast<const unsigned char*>(transfer.data->data() + transfer.sent),
                    static_cast<int>(piece));
    transfer.sent += piece;
    transfer.deadline = QDeadlineTimer(kTransferTimeoutMs);
    if (trap.Failed(display_) || piece == 0) {
        Drop(index);
    }
}

void SelectionOwner::DropStalled() {
    for (std::size_t index = transfers_.size(); index-- > 0;) {
        if (transfers_[index].deadline.hasExpired()) {
            qCDebug(lcInput, "A clipboard transfer stalled after %zu of %zu bytes",
                    transfers_[index].sent, transfers_[index].data->size());
            Drop(index);
        }
    }
}

void SelectionOwner::Drop(std::size_t index) {
    const XWindow requestor = transfers_[index].requestor;
    transfers_.erase(transfers_.begin() + static_cast<std::ptrdiff_t>(index));
    const bool stillUsed = std::any_of(transfers_.begin(), transfers_.end(),
                                       [&](const Transfer& t) { return t.requestor == requestor; });
    if (!stillUsed) {
        // The window may be gone already.
        const X11ErrorTrap trap;
        XSelectInput(display_, requestor, NoEventMask);
        trap.Failed(display_);
    }
}

}  // namespace tavrix::platform
