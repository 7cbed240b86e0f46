// Our text as the owner of CLIPBOARD and PRIMARY: the answers to every program that asks for
// it (TARGETS, UTF8_STRING, STRING, TEXT, TIMESTAMP; any other target refused), large text sent
// piece by piece through INCR, to several programs at once, until another program takes the
// selections.
#pragma once

#include <QDeadlineTimer>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "x11_selection_basics.h"

union _XEvent;

namespace tavrix::platform {

class SelectionOwner {
public:
    // window is ours, the owner the selections are taken with.
    SelectionOwner(_XDisplay* display, const SelectionAtoms& atoms, XWindow window);
    ~SelectionOwner();
    SelectionOwner(const SelectionOwner&) = delete;
    SelectionOwner& operator=(const SelectionOwner&) = delete;

    // Takes both selections with text, as of the server's time; false when the server gave us
    // neither.
    bool Take(const std::string& text, unsigned long time);
    // The text taken last, as UTF-8, while the clipboard selection is still ours; else nullptr.
    const std::string* ClipboardText() const;

    // Handles the requests for our text, the news of a selection lost and the steps of the
    // INCR transfers; false for any other event.
    bool Handle(const _XEvent& event);

    // Ends the transfers whose requestor took no piece for too long.
    void DropStalled();
    bool Transferring() const { return !transfers_.empty(); }

private:
    // The text in the forms it is given in, shared by the transfers still sending it after the
    // selections changed hands.
    struct Offered {
        std::string utf8;
        std::string latin1;
        bool latin1Whole = false;  // the Latin-1 form lost nothing
        unsigned long since = 0;
    };
    struct Transfer {
        XWindow requestor = 0;
        XAtom property = 0;
        XAtom type = 0;
        std::shared_ptr<const Offered> offered;
        const std::string* data = nullptr;
        std::size_t sent = 0;
        QDeadlineTimer deadline;
    };

    void Request(const _XEvent& event);
    void Clear(const _XEvent& event);
    bool Answer(XWindow requestor, XAtom property, XAtom target);
    bool PutProperty(XWindow requestor, XAtom property, XAtom type, int format, const void* data,
                     std::size_t items);
    bool StartTransfer(XWindow requestor, XAtom property, XAtom type, const std::string& data);
    void SendPiece(std::size_t index);
    void Drop(std::size_t index);
    bool Owns(XAtom selection) const;

    _XDisplay* display_;
    SelectionAtoms atoms_;
    XWindow window_;
    // The most one property of a request carries, and so the size of an INCR piece.
    std::size_t pieceBytes_;
    std::shared_ptr<const Offered> offered_;
    bool ownsClipboard_ = false;
    bool ownsPrimary_ = false;
    std::vector<Transfer> transfers_;
};

}  // namespace tavrix::platform
