#include "x11_damage.h"

#include <QSocketNotifier>

#include "changed_areas.h"
#include "x11_display_loss.h"

// X11 last: its macros break headers included after it.
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

namespace tavrix::platform {

struct X11Damage::Connection {
    Display* display = nullptr;
    Window root = 0;
    Damage damage = 0;
    int eventBase = 0;
    std::unique_ptr<QSocketNotifier> notifier;

    // What changed since the last question.
    ChangedAreas changed;
    // The listener has heard of a change since the last question.
    bool told = false;
};

X11Damage::X11Damage(X11DisplayLoss* loss) : loss_(loss) {}

X11Damage::~X11Damage() {
    Close();
}

Outcome X11Damage::Open() {
    Close();
    auto connection = std::make_unique<Connection>();
    connection->display = loss_ != nullptr ? loss_->OpenDisplay() : XOpenDisplay(nullptr);
    if (connection->display == nullptr) {
        return Outcome::ForGood("cannot open the X display named by DISPLAY");
    }
    Display* display = connection->display;
    int errorBase = 0;
    int major = 1;
    int minor = 1;
    if (!XDamageQueryExtension(display, &connection->eventBase, &errorBase) ||
        !XDamageQueryVersion(display, &major, &minor)) {
        XCloseDisplay(display);
        return Outcome::ForGood("the X display offers no Damage extension");
    }
    connection->root = DefaultRootWindow(display);
    // A new desktop size changes everything, whatever Damage says of it.
    XSelectInput(display, connection->root, StructureNotifyMask);
    // Each report names an area that was not damaged before; subtracting the damage at every
    // question lets the next change there be reported again.
    connection->damage = XDamageCreate(display, connection->root, XDamageReportDeltaRectangles);
    // A new Damage object reports the whole root at once. The round trip brings that report in
    // now, so that it is read here and taken by the first question, not by a later one.
    XSync(display, False);
    connection->notifier =
        std::make_unique<QSocketNotifier>(ConnectionNumber(display), QSocketNotifier::Read);
    QObject::connect(connection->notifier.get(), &QSocketNotifier::activated,
                     [this] { ReadReports(); });
    connection_ = std::move(connection);
    ReadReports();
    return Outcome::Ok();
}

void X11Damage::Close() {
    if (!connection_) {
        return;
    }
    connection_->notifier.reset();
    XDamageDestroy(connection_->display, connection_->damage);
    XCloseDisplay(connection_->display);
    connection_.reset();
}

bool X11Damage::Reporting() const {
    return connection_ != nullptr;
}

void X11Damage::SetChangeListener(std::function<void()> onChange) {
    onChange_ = std::move(onChange);
}

// Takes every event the display has sent, without waiting for more.
void X11Damage::ReadReports() {
    Connection& connection = *connection_;
    bool reported = false;
    while (XPending(connection.display) > 0) {
        XEvent event;
        XNextEvent(connection.display, &event);
        if (event.type == connection.eventBase + XDamageNotify) {
            const XRectangle& area = reinterpret_cast<const XDamageNotifyEvent&>(event).area;
            connection.changed.Add(area.x, area.y, area.width, area.height);
            reported = true;
        } else if (event.type == ConfigureNotify) {
            connection.changed.AddEverything();
            reported = true;
        }
    }
    if (reported && !connection.told) {
        connection.told = true;
        if (onChange_) {
            onChange_();
        }
    }
}

bool X11Damage::MayHaveChanged(int x, int y, int width, int height) {
    if (!connection_) {
        return true;
    }
    Connection& connection = *connection_;
    if (!connection.changed.Empty()) {
        XDamageSubtract(connection.display, connection.damage, 0, 0);
        XFlush(connection.display);
    }
    const bool changed = connection.changed.TakeMeeting(x, y, width, height);
    connection.told = false;
    // Flushing may have read events into Xlib's queue, where the notifier never sees them.
    if (XEventsQueued(connection.display, QueuedAlready) > 0) {
        ReadReports();
    }
    return changed;
}

}  // namespace tavrix::platform
