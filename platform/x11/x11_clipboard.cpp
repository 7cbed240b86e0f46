#include "x11_clipboard.h"

#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <deque>
#include <utility>

#include "log_categories.h"
#include "x11_display_loss.h"
#include "x11_selection_basics.h"
#include "x11_selection_owner.h"
#include "x11_selection_read.h"

// X11 last: its macros break headers included after it.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace tavrix::platform {

namespace {

// An owner that does not move a reading on for this long is not going to: the reading ends
// without text, and the next change starts afresh.
constexpr int kReadTimeoutMs = 5000;
// How often stalled transfers of our text, and readings put aside, are looked for while there
// are any.
constexpr int kTransferSweepMs = 1000;
// The most readings kept aside at once; the oldest goes first beyond it.
constexpr std::size_t kMostRetiredReads = 16;

}  // namespace

struct X11Clipboard::Connection {
    Display* display = nullptr;
    SelectionAtoms atoms;
    int fixesEventBase = 0;
    // Ours: the owner of the text we offer and the one that hears of the clipboard's changes.
    Window window = 0;
    std::unique_ptr<SelectionOwner> owner;
    std::unique_ptr<SelectionRead> read;
    // The owner the reading under way asks.
    Window readOwner = 0;
    // Readings that ended before their owner answered, kept with their windows for a while: an
    // owner that writes its answer to a window already destroyed gets an X error, which ends
    // many a program (and with it the clipboard it held).
    struct RetiredRead {
        std::unique_ptr<SelectionRead> read;
        std::chrono::steady_clock::time_point since;
    };
    std::deque<RetiredRead> retired;
    QTimer retiredSweep;
    QTimer readTimeout;
    QTimer transferSweep;
    std::unique_ptr<QSocketNotifier> notifier;
    std::function<void(const ClipboardContent&)> changed;
    std::size_t limit = 0;

    ~Connection() {
        notifier.reset();
        read.reset();
        retired.clear();
        owner.reset();
        XCloseDisplay(display);
    }
};

X11Clipboard::X11Clipboard(X11DisplayLoss* loss) : loss_(loss) {}

X11Clipboard::~X11Clipboard() = default;

Outcome X11Clipboard::Open() {
    connection_.reset();
    Display* display = loss_ != nullptr ? loss_->OpenDisplay() : XOpenDisplay(nullptr);
    if (display == nullptr) {
        return Outcome::ForGood("cannot open the X display named by DISPLAY");
    }
    int fixesEventBase = 0;
    int fixesErrorBase = 0;
    int major = 1;
    int minor = 0;
    if (!XFixesQueryExtension(display, &fixesEventBase, &fixesErrorBase) ||
        !XFixesQueryVersion(display, &major, &minor)) {
        XCloseDisplay(display);
        return Outcome::ForGood("the X display offers no XFixes extension");
    }
    auto connection = std::make_unique<Connection>();
    connection->display = display;
    connection->fixesEventBase = fixesEventBase;
    connection->atoms = InternSelectionAtoms(display);
    connection->window = CreateHiddenWindow(display);
    connection->owner =
        std::make_unique<SelectionOwner>(display, connection->atoms, connection->window);
    XFixesSelectSelectionInput(display, connection->window, connection->atoms.clipboard,
                               XFixesSetSelectionOwnerNotifyMask);
    XSync(display, False);

    connection->readTimeout.setSingleShot(true);
    connection->readTimeout.setInterval(kReadTimeoutMs);
    QObject::connect(&connection->readTimeout, &QTimer::timeout, [this] {
        qCDebug(lcInput, "The clipboard's owner did not answer: its text was not read");
        EndRead();
        ReadEvents();
    });
    connection->transferSweep.setInterval(kTransferSweepMs);
    QObject::connect(&connection->transferSweep, &QTimer::timeout, [this] {
        connection_->owner->DropStalled();
        ReadEvents();
    });
    connection->retiredSweep.setInterval(kTransferSweepMs);
    QObject::connect(&connection->retiredSweep, &QTimer::timeout, [this] { DropRetiredReads(); });
    connection->notifier =
        std::make_unique<QSocketNotifier>(ConnectionNumber(display), QSocketNotifier::Read);
    QObject::connect(connection->notifier.get(), &QSocketNotifier::activated,
                     [this] { ReadEvents(); });
    connection_ = std::move(connection);
    ReadEvents();
    return Outcome::Ok();
}

void X11Clipboard::Watch(std::function<void(const ClipboardContent&)> changed, std::size_t limit) {
    if (!connection_) {
        return;
    }
    Connection& connection = *connection_;
    connection.changed = std::move(changed);
    connection.limit = limit;
    EndRead();
    const Window owner = XGetSelectionOwner(connection.display, connection.atoms.clipboard);
    if (connection.changed && owner != None && owner != connection.window) {
        StartRead(owner, ServerTime(connection.display, connection.window, connection.atoms));
    }
    // Text we offered earlier, still the clipboard's, is news to a new listener too.
    const std::string* ours =
        owner == connection.window ? connection.owner->ClipboardText() : nullptr;
    if (connection.changed && ours != nullptr) {
        const bool tooLarge = ours->size() > connection.limit;
        // The listener may watch anew or offer text: it is called on a copy of itself.
        const auto listener = connection.changed;
        listener(ClipboardContent{tooLarge ? std::string() : *ours, tooLarge});
    }
    ReadEvents();
}

void X11Clipboard::Offer(const std::string& text) {
    if (!connection_) {
        return;
    }
    Connection& connection = *connection_;
    // The clipboard is ours now: whatever was being read of another program's text is old.
    EndRead();
    const unsigned long time = ServerTime(connection.display, connection.window, connection.atoms);
    if (!connection.owner->Take(text, time)) {
        qCDebug(lcInput, "The X server did not give us the clipboard");
    }
    ReadEvents();
}

void X11Clipboard::StartRead(unsigned long owner, unsigned long time) {
    Connection& connection = *connection_;
    connection.read = std::make_unique<SelectionRead>(
        connection.display, connection.atoms, connection.atoms.clipboard, time, connection.limit);
    connection.readOwner = owner;
    connection.readTimeout.start();
}

void X11Clipboard::EndRead() {
    Connection& connection = *connection_;
    connection.readTimeout.stop();
    if (connection.read) {
        connection.retired.push_back(
            {std::move(connection.read), std::chrono::steady_clock::now()});
        if (connection.retired.size() > kMostRetiredReads) {
            connection.retired.pop_front();
        }
        connection.retiredSweep.start();
    }
    connection.readOwner = 0;
}

void X11Clipboard::DropRetiredReads() {
    Connection& connection = *connection_;
    const auto now = std::chrono::steady_clock::now();
    while (!connection.retired.empty() &&
           now - connection.retired.front().since >= std::chrono::milliseconds(kReadTimeoutMs)) {
        connection.retired.pop_front();
    }
    if (connection.retired.empty()) {
        connection.retiredSweep.stop();
    }
    ReadEvents();
}

// Takes every event the display has sent, without waiting for more.
void X11Clipboard::ReadEvents() {
    Connection& connection = *connection_;
    while (XPending(connection.display) > 0) {
        XEvent event;
        XNextEvent(connection.display, &event);
        Dispatch(event);
    }
    if (loss_ != nullptr && !loss_->Report().empty()) {
        // A broken connection stays readable; nothing more will come of it.
        connection.notifier->setEnabled(false);
    }
    if (connection.owner->Transferring() != connection.transferSweep.isActive()) {
        if (connection.owner->Transferring()) {
            connection.transferSweep.start();
        } else {
            connection.transferSweep.stop();
        }
    }
}

void X11Clipboard::Dispatch(const XEvent& event) {
    Connection& connection = *connection_;
    if (event.type == connection.fixesEventBase + XFixesSelectionNotify) {
        const auto& notice = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
        // A reading under way already asks this owner (the watch started as it took the
        // clipboard): it goes on.
        if (connection.read && notice.owner == connection.readOwner) {
            return;
        }
        // A new owner, whoever it is, makes any reading under way old. Our own Offer is not
        // reported back, and an owner that left took its text along.
        EndRead();
        if (connection.changed && notice.owner != None && notice.owner != connection.window) {
            StartRead(notice.owner, notice.timestamp);
        }
        return;
    }
    if (connection.owner->Handle(event) || !connection.read) {
        return;
    }
    switch (connection.read->Handle(event)) {
        case SelectionRead::Step::Unrelated:
            return;
        case SelectionRead::Step::Waiting:
            connection.readTimeout.start();
            return;
        case SelectionRead::Step::Ended:
            break;
    }
    const std::optional<ClipboardContent> result = connection.read->TakeResult();
    // Answered to the end: nothing more will be written to its window.
    connection.readTimeout.stop();
    connection.read.reset();
    connection.readOwner = 0;
    if (!result) {
        qCDebug(lcInput, "The clipboard's owner gave no text");
        return;
    }
    qCDebug(lcInput, "The clipboard took %zu bytes of text%s", result->text.size(),
            result->tooLarge ? " (too large to read)" : "");
    // The listener may watch anew or offer text, which starts from a clean state.
    const auto changed = connection.changed;
    if (changed) {
        changed(*result);
    }
}

}  // namespace tavrix::platform
