// One reading of a selection's text from the program that owns it. The conversion is asked for
// into a property of a window made for this reading alone, so that an answer to an earlier
// reading, or a transfer it left behind, can never be taken for this one's. UTF8_STRING is asked
// for first, STRING (Latin-1) where the owner has no UTF-8; the answer comes whole in the
// property or, for large text, piece by piece through INCR. Text of more than the limit ends the
// reading as too large; what the owner still sends of it is let through unread, each piece's
// property deleted, so that the owner finishes its transfer and goes on serving others.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "desktop_clipboard.h"
#include "x11_selection_basics.h"

union _XEvent;

namespace tavrix::platform {

class SelectionRead {
public:
    enum class Step {
        Unrelated,  // the event was not for this reading
        Waiting,    // the reading moved on and waits for the owner's next step
        Ended,      // TakeResult() gives what it found
    };

    // Asks the owner of selection for its text as of time.
    SelectionRead(_XDisplay* display, const SelectionAtoms& atoms, XAtom selection,
                  unsigned long time, std::size_t limit);
    ~SelectionRead();
    SelectionRead(const SelectionRead&) = delete;
    SelectionRead& operator=(const SelectionRead&) = delete;

    Step Handle(const _XEvent& event);

    // Once ended: the text or the news that it was too large; nothing when the owner had no
    // text to give.
    std::optional<ClipboardContent> TakeResult() { return std::move(result_); }

private:
    void Convert(XAtom target);
    Step Answered(XAtom property);
    Step TakePiece();
    // A piece of text already too large: deleted unread, the last one ending the reading.
    Step LetPieceThrough();
    // Tries STRING after an owner that gave no UTF-8, else ends with nothing.
    Step FallBack();
    Step End(std::optional<ClipboardContent> result);
    Step EndWithText(XAtom type, const std::string& bytes);
    Step EndTooLarge() { return End(ClipboardContent{{}, true}); }

    _XDisplay* display_;
    SelectionAtoms atoms_;
    XAtom selection_;
    unsigned long time_;
    std::size_t limit_;
    XWindow window_;
    XAtom target_ = 0;
    // Through INCR: the pieces so far and their type.
    bool incremental_ = false;
    XAtom pieceType_ = 0;
    std::string pieces_;
    bool tooLarge_ = false;
    std::size_t letThrough_ = 0;
    bool ended_ = false;
    std::optional<ClipboardContent> result_;
};

}  // namespace tavrix::platform
