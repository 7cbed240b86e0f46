#include "portal_session.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "portal_token.h"

namespace tavrix::platform {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kRemoteDesktop = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
const QString kScreenCast = QStringLiteral("org.freedesktop.portal.ScreenCast");
const QString kClipboard = QStringLiteral("org.freedesktop.portal.Clipboard");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
// Steps without a dialog answer at once; a portal silent this long is not working.
constexpr int kStepTimeoutMs = 30000;
// The wait for the session's end when the program ends.
constexpr int kCloseTimeoutMs = 5000;
// The portal starts on the first question; activation may take a while on a loaded machine.
constexpr int kProbeTimeoutMs = 15000;
constexpr std::uint32_t kKeyboard = 1;
constexpr std::uint32_t kPointer = 2;
constexpr std::uint32_t kMonitor = 1;
constexpr std::uint32_t kCursorHidden = 1;
// Remember the choice until the user revokes it.
constexpr std::uint32_t kPersistUntilRevoked = 2;

// A property of the portal; an invalid QVariant when the portal or the property is missing.
QVariant PortalProperty(QDBusConnection& bus, const QString& interface, const QString& name) {
    QDBusMessage get = QDBusMessage::createMethodCall(
        kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << interface << name;
    const QDBusMessage reply = bus.call(get, QDBus::Block, kProbeTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return {};
    }
    return reply.arguments().constFirst().value<QDBusVariant>().variant();
}

// A structure of two ints, as the portal gives a stream's size and position.
bool ReadPair(const QVariant& value, int& first, int& second) {
    if (!value.canConvert<QDBusArgument>()) {
        return false;
    }
    const auto pair = value.value<QDBusArgument>();
    pair.beginStructure();
    pair >> first >> second;
    pair.endStructure();
    return true;
}

}  // namespace

PortalSession::PortalSession(QDBusConnection bus, std::filesystem::path tokenFile,
                             int dialogTimeoutMs)
    : bus_(std::move(bus)), tokenFile_(std::move(tokenFile)), dialogTimeoutMs_(dialogTimeoutMs) {
    deadline_.setSingleShot(true);
    connect(&deadline_, &QTimer::timeout, this, [this] {
        Fail(
            "The desktop portal did not answer in time: nothing is captured. Restart "
            "TavrixServer to be asked again.");
    });
}

PortalSession::~PortalSession() {
    Close();
}

std::string PortalSession::Probe() {
    if (!bus_.isConnected()) {
        return "there is no session bus";
    }
    // A missing portal is not asked twice: each question may wait for its start.
    const QVariant cast = PortalProperty(bus_, kScreenCast, QStringLiteral("version"));
    if (!cast.isValid()) {
        return "the session bus offers no desktop portal with screen casts";
    }
    // Without a remote desktop (xdg-desktop-portal-wlr, say) the screen cast alone is watched.
    const QVariant remote = PortalProperty(bus_, kRemoteDesktop, QStringLiteral("version"));
    castVersion_ = cast.toUInt();
    remoteVersion_ = remote.isValid() ? remote.toUInt() : 0;
    // Older portals (1.16, say) have no clipboard at all: a missing interface has no version.
    const QVariant clipboard = PortalProperty(bus_, kClipboard, QStringLiteral("version"));
    clipboardVersion_ = clipboard.isValid() ? clipboard.toUInt() : 0;
    const QVariant sources =
        PortalProperty(bus_, kScreenCast, QStringLiteral("AvailableSourceTypes"));
    if ((sources.toUInt() & kMonitor) == 0) {
        return "the desktop portal cannot share a monitor";
    }
    cursorModes_ =
        PortalProperty(bus_, kScreenCast, QStringLiteral("AvailableCursorModes")).toUInt();
    return {};
}

void PortalSession::Start(std::function<void(std::string)> onOutcome) {
    onOutcome_ = std::move(onOutcome);
    const QString token = QStringLiteral("tavrix%1").arg(getpid());
    Ask(SessionInterface(), QStringLiteral("CreateSession"), {},
        {{QStringLiteral("session_handle_token"), token}}, kStepTimeoutMs,
        [this](const QVariantMap& results) {
            session_ = results.value(QStringLiteral("session_handle")).toString();
            if (session_.isEmpty()) {
                Fail("The desktop portal made no session: nothing is captured.");
                return;
            }
            if (OffersRemoteDesktop()) {
                SelectDevices();
            } else {
                SelectSources();
            }
        });
}

void PortalSession::SelectDevices() {
    QVariantMap options{{QStringLiteral("types"), QVariant::fromValue(kKeyboard | kPointer)}};
    // Remembering the choice came with the second version of the remote desktop.
    if (remoteVersion_ >= 2) {
        AskToRemember(options);
    }
    Ask(kRemoteDesktop, QStringLiteral("SelectDevices"),
        {QVariant::fromValue(QDBusObjectPath(session_))}, options, kStepTimeoutMs,
        [this](const QVariantMap&) { SelectSources(); });
}

void PortalSession::SelectSources() {
    QVariantMap options{{QStringLiteral("types"), QVariant::fromValue(kMonitor)},
                        {QStringLiteral("multiple"), false}};
    // Input moves the real pointer, which the client sees where the desktop draws it.
    if (castVersion_ >= 2 && (cursorModes_ & kCursorHidden) != 0) {
        options.insert(QStringLiteral("cursor_mode"), QVariant::fromValue(kCursorHidden));
    }
    // A screen cast of its own remembers the choice from its fourth version on.
    if (!OffersRemoteDesktop() && castVersion_ >= 4) {
        AskToRemember(options);
    }
    Ask(kScreenCast, QStringLiteral("SelectSources"),
        {QVariant::fromValue(QDBusObjectPath(session_))}, options, kStepTimeoutMs,
        [this](const QVariantMap&) { StartSharing(); });
}

void PortalSession::AskToRemember(QVariantMap& options) const {
    options.insert(QStringLiteral("persist_mode"), QVariant::fromValue(kPersistUntilRevoked));
    const std::string token = LoadPortalToken(tokenFile_);
    if (!token.empty()) {
        options.insert(QStringLiteral("restore_token"), QString::fromStdString(token));
    }
}

const QString& PortalSession::SessionInterface() const {
    return OffersRemoteDesktop() ? kRemoteDesktop : kScreenCast;
}

// The step the user answers in the portal's dialog.
void PortalSession::StartSharing() {
    Ask(SessionInterface(), QStringLiteral("Start"),
        {QVariant::fromValue(QDBusObjectPath(session_)), QString()}, {}, dialogTimeoutMs_,
        [this](const QVariantMap& results) {
            // A screen cast alone drives nothing.
            devices_ =
                OffersRemoteDesktop() ? results.value(QStringLiteral("devices")).toUInt() : 0;
            const QVariant streams = results.value(QStringLiteral("streams"));
            bool found = false;
            if (streams.canConvert<QDBusArgument>()) {
                const auto list = streams.value<QDBusArgument>();
                list.beginArray();
                while (!list.atEnd()) {
                    uint node = 0;
                    QVariantMap properties;
                    list.beginStructure();
                    list >> node >> properties;
                    list.endStructure();
                    if (!found) {
                        found = true;
                        screen_.node = node;
                        ReadPair(properties.value(QStringLiteral("position")), screen_.x,
                                 screen_.y);
                        ReadPair(properties.value(QStringLiteral("size")), screen_.width,
                                 screen_.height);
                    }
                }
                list.endArray();
            }
            if (!found) {
                Fail(
                    "The desktop portal shared no screen: nothing is captured. Restart "
                    "TavrixServer and choose a monitor.");
                return;
            }
            const QString token = results.value(QStringLiteral("restore_token")).toString();
            if (!token.isEmpty()) {
                SavePortalToken(tokenFile_, token.toStdString());
            }
            OpenRemote();
        });
}

void PortalSession::OpenRemote() {
    QDBusMessage open = QDBusMessage::createMethodCall(kService, kPath, kScreenCast,
                                                       QStringLiteral("OpenPipeWireRemote"));
    open << QVariant::fromValue(QDBusObjectPath(session_)) << QVariantMap{};
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(open, kStepTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *watcher;
        const int fd = reply.isValid() && reply.value().isValid()
                           ? fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 0)
                           : -1;
        if (fd < 0) {
            Fail("The desktop portal gave no connection to the shared screen (" +
                 reply.error().message().toStdString() + "): nothing is captured.");
            return;
        }
        pipeWireFd_ = fd;
        // The compositor makes its virtual pointer at the first pointer event and may lose the
        // events right behind that one: a motion that moves nothing makes it now, long before the
        // first click.
        if (CanPoint()) {
            Notify(QStringLiteral("NotifyPointerMotion"), {0.0, 0.0});
        }
        if (onOutcome_) {
            std::exchange(onOutcome_, {})(std::string());
        }
    });
}

int PortalSession::TakePipeWireFd() {
    return std::exchange(pipeWireFd_, -1);
}

bool PortalSession::CanPoint() const {
    return !session_.isEmpty() && (devices_ & kPointer) != 0;
}

bool PortalSession::CanType() const {
    return !session_.isEmpty() && (devices_ & kKeyboard) != 0;
}

// Asks the portal; its answer comes as the Response of a request object whose path follows from
// our name on the bus and the handle token, so it is listened for before the question goes.
void PortalSession::Ask(const QString& interface, const QString& method, QVariantList arguments,
                        QVariantMap options, int timeoutMs, Next next) {
    const QString token = QStringLiteral("tavrix%1").arg(++tokens_);
    options.insert(QStringLiteral("handle_token"), token);
    QString sender = bus_.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString expected =
        kPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
    Listen(expected);
    next_ = std::move(next);
    deadline_.start(timeoutMs);
    QDBusMessage question = QDBusMessage::createMethodCall(kService, kPath, interface, method);
    arguments.append(options);
    question.setArguments(arguments);
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(question, kStepTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, method, expected] {
        watcher->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
        if (!reply.isValid()) {
            // The portal made no request to close.
            StopListening();
            Fail("The desktop portal refused " + method.toStdString() + " (" +
                 reply.error().message().toStdString() + "): nothing is captured.");
            return;
        }
        // A portal older than handle tokens answers on a path of its own choice.
        if (request_ == expected && reply.value().path() != expected) {
            Listen(reply.value().path());
        }
    });
}

void PortalSession::Listen(const QString& request) {
    StopListening();
    request_ = request;
    bus_.connect(kService, request_, kRequest, QStringLiteral("Response"), this,
                 SLOT(OnResponse(uint, QVariantMap)));
}

void PortalSession::StopListening() {
    if (!request_.isEmpty()) {
        bus_.disconnect(kService, request_, kRequest, QStringLiteral("Response"), this,
                        SLOT(OnResponse(uint, QVariantMap)));
        request_.clear();
    }
}

void PortalSession::OnResponse(uint code, const QVariantMap& results) {
    StopListening();
    deadline_.stop();
    Next next = std::exchange(next_, {});
    switch (code) {
        case 0:
            if (next) {
                next(results);
            }
            return;
        case 1:
            Fail(
                "The desktop portal's screen sharing was declined: nothing is captured. Restart "
                "TavrixServer to be asked again.");
            return;
        default:
            Fail(
                "The desktop portal ended the screen sharing: nothing is captured. Restart "
                "TavrixServer to be asked again.");
            return;
    }
}

void PortalSession::Fail(const std::string& why) {
    Close();
    if (onOutcome_) {
        std::exchange(onOutcome_, {})(why);
    }
}

void PortalSession::Notify(const QString& method, const QVariantList& arguments) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kRemoteDesktop, method);
    QVariantList all{QVariant::fromValue(QDBusObjectPath(session_)), QVariantMap{}};
    all.append(arguments);
    call.setArguments(all);
    call.setAutoStartService(false);
    input_.push_back(call);
    SendNextInput();
}

void PortalSession::SendNextInput() {
    if (inputUnderWay_ || input_.empty()) {
        return;
    }
    inputUnderWay_ = true;
    auto* watcher =
        new QDBusPendingCallWatcher(bus_.asyncCall(input_.front(), kStepTimeoutMs), this);
    input_.pop_front();
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        inputUnderWay_ = false;
        SendNextInput();
    });
}

void PortalSession::MovePointer(double x, double y) {
    if (CanPoint()) {
        Notify(QStringLiteral("NotifyPointerMotionAbsolute"),
               {QVariant::fromValue(screen_.node), x, y});
    }
}

void PortalSession::PressButton(int button, bool pressed) {
    if (CanPoint()) {
        Notify(QStringLiteral("NotifyPointerButton"),
               {button, QVariant::fromValue(static_cast<uint>(pressed ? 1 : 0))});
    }
}

void PortalSession::PressKeysym(int keysym, bool pressed) {
    if (CanType()) {
        Notify(QStringLiteral("NotifyKeyboardKeysym"),
               {keysym, QVariant::fromValue(static_cast<uint>(pressed ? 1 : 0))});
    }
}

void PortalSession::TurnWheel(int vertical, int horizontal) {
    if (!CanPoint()) {
        return;
    }
    // The portal's axes: 0 vertical, 1 horizontal.
    const std::pair<uint, int> axes[] = {{0, vertical}, {1, horizontal}};
    for (const auto& [axis, steps] : axes) {
        if (steps != 0) {
            Notify(QStringLiteral("NotifyPointerAxisDiscrete"), {QVariant::fromValue(axis), steps});
        }
    }
}

void PortalSession::Close() {
    deadline_.stop();
    next_ = {};
    if (pipeWireFd_ >= 0) {
        close(std::exchange(pipeWireFd_, -1));
    }
    // The open question goes, so that no dialog stays open for nobody.
    if (!request_.isEmpty()) {
        bus_.send(
            QDBusMessage::createMethodCall(kService, request_, kRequest, QStringLiteral("Close")));
        StopListening();
    }
    if (!session_.isEmpty() && bus_.isConnected()) {
        // Waited for, so that the portal has ended the session before the program goes on.
        bus_.call(QDBusMessage::createMethodCall(kService, session_,
                                                 QStringLiteral("org.freedesktop.portal.Session"),
                                                 QStringLiteral("Close")),
                  QDBus::Block, kCloseTimeoutMs);
    }
    session_.clear();
    devices_ = 0;
    input_.clear();
}

}  // namespace tavrix::platform
