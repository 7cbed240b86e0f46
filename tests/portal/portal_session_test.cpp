// The portal session's questions and how it reads the answers, against a stand-in portal on a
// private bus: what a portal newer than this machine's (KDE, current GNOME) is asked to remember,
// the restore token kept, the shared screen read from the answer, and every end of a refusal;
// and the desktop over it that gets no picture, declined or never sent one.
#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QThread>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "event_loop.h"
#include "portal_capture.h"
#include "portal_desktop.h"
#include "portal_session.h"
#include "portal_token.h"
#include "temp_folder.h"

// A stream of the portal's answer to Start: its PipeWire node and its properties.
struct PortalStream {
    uint node = 0;
    QVariantMap properties;
};
Q_DECLARE_METATYPE(PortalStream)
struct PortalPair {
    int first = 0;
    int second = 0;
};
Q_DECLARE_METATYPE(PortalPair)

QDBusArgument& operator<<(QDBusArgument& argument, const PortalStream& stream) {
    argument.beginStructure();
    argument << stream.node << stream.properties;
    argument.endStructure();
    return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, PortalStream& stream) {
    argument.beginStructure();
    argument >> stream.node >> stream.properties;
    argument.endStructure();
    return argument;
}
QDBusArgument& operator<<(QDBusArgument& argument, const PortalPair& pair) {
    argument.beginStructure();
    argument << pair.first << pair.second;
    argument.endStructure();
    return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, PortalPair& pair) {
    argument.beginStructure();
    argument >> pair.first >> pair.second;
    argument.endStructure();
    return argument;
}

namespace tavrix::platform {
namespace {

constexpr int kWaitMs = 20000;
const QString kDesktop = "/org/freedesktop/portal/desktop";

// A bus of its own that can start nothing.
class PrivateBus {
public:
    PrivateBus() {
        const std::string address = "unix:path=" + (folder_.Path() / "bus").string();
        std::ofstream(folder_.Path() / "bus.conf")
            << "<busconfig><type>session</type><auth>EXTERNAL</auth><listen>" << address
            << "</listen><policy context=\"default\"><allow send_destination=\"*\"/>"
               "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>\n";
        // A test that dies takes its bus along.
        daemon_.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
        daemon_.start(
            "dbus-daemon",
            {"--nofork", "--nopidfile",
             QString::fromStdString("--config-file=" + (folder_.Path() / "bus.conf").string())});
        // The socket's file comes before the daemon listens on it: the bus is there once a
        // connection to it works.
        const QString busAddress = QString::fromStdString(address);
        const auto answers = [&] {
            const QString probe = QStringLiteral("tavrix-bus-probe");
            const bool connected = std::filesystem::exists(folder_.Path() / "bus") &&
                                   QDBusConnection::connectToBus(busAddress, probe).isConnected();
            QDBusConnection::disconnectFromBus(probe);
            return connected;
        };
        if (daemon_.waitForStarted(kWaitMs) && test::RunEventsUntil(answers, kWaitMs)) {
            address_ = busAddress;
        }
    }
    ~PrivateBus() {
        for (const QString& name : names_) {
            QDBusConnection::disconnectFromBus(name);
        }
        daemon_.terminate();
        daemon_.waitForFinished(kWaitMs);
    }

    bool Started() const { return !address_.isEmpty(); }
    QDBusConnection Connect(const QString& name) {
        names_.append(name);
        return QDBusConnection::connectToBus(address_, name);
    }

private:
    test::TempFolder folder_;
    QProcess daemon_;
    QString address_;
    QStringList names_;
};

// The portal's objects as a portal of the given remote-desktop version answers (0: a screen cast
// alone, of version 4), with a clipboard of the given version (0: none): every question at once,
// with the answer code the test sets for Start. It answers on a thread of its own, since the
// session waits for some answers without running the event loop.
class StandInPortal : public QDBusVirtualObject {
public:
    StandInPortal(QDBusConnection bus, uint remoteVersion, uint clipboardVersion = 0)
        : bus_(std::move(bus)),
          remoteVersion_(remoteVersion),
          clipboardVersion_(clipboardVersion) {}
    ~StandInPortal() override {
        for (const int end : silentEnds_) {
            close(end);
        }
    }

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
        const QString method = message.member();
        const QList<QVariant> arguments = message.arguments();
        if (method == "Get") {
            const QString name = arguments.value(1).toString();
            const QString interface = arguments.value(0).toString();
            if ((remoteVersion_ == 0 && interface.endsWith("RemoteDesktop")) ||
                (clipboardVersion_ == 0 && interface.endsWith("Clipboard"))) {
                bus_.send(message.createErrorReply(QDBusError::UnknownInterface, "none here"));
                return true;
            }
            const uint value = name != "version"                     ? 1u
                               : interface.endsWith("RemoteDesktop") ? remoteVersion_
                               : interface.endsWith("Clipboard")     ? clipboardVersion_
                                                                     : 4u;
            bus_.send(message.createReply(QVariant::fromValue(QDBusVariant(value))));
            return true;
        }
        if (method == "Close") {
            {
                const std::lock_guard<std::mutex> guard(lock_);
                ++closed_;
            }
            bus_.send(message.createReply());
            return true;
        }
        // A PipeWire that takes the connection and never says a word: no stream, no picture.
        if (method == "OpenPipeWireRemote") {
            int ends[2];
            if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
                return false;
            }
            bus_.send(message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(ends[0]))));
            close(ends[0]);
            const std::lock_guard<std::mutex> guard(lock_);
            silentEnds_.push_back(ends[1]);
            return true;
        }
        const auto options = qdbus_cast<QVariantMap>(arguments.last());
        {
            const std::lock_guard<std::mutex> guard(lock_);
            asked_[method] = options;
            interfaces_[method] = message.interface();
        }
        QString sender = message.service().mid(1);
        sender.replace('.', '_');
        const QString request =
            kDesktop + "/request/" + sender + "/" + options.value("handle_token").toString();
        bus_.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        uint code = 0;
        QVariantMap results;
        if (method == "CreateSession") {
            results["session_handle"] = kDesktop + "/session/" + sender + "/" +
                                        options.value("session_handle_token").toString();
        } else if (method == "Start") {
            code = startCode.load();
            QVariantMap stream{{"size", QVariant::fromValue(PortalPair{800, 600})},
                               {"position", QVariant::fromValue(PortalPair{1920, 0})}};
            results["streams"] = QVariant::fromValue(QList<PortalStream>{{42, stream}});
            if (remoteVersion_ > 0) {
                results["devices"] = 3u;
            }
            if (remoteVersion_ != 1) {
                results["restore_token"] = "token-of-the-answer";
            }
        }
        QDBusMessage response =
            QDBusMessage::createSignal(request, "org.freedesktop.portal.Request", "Response");
        response << code << results;
        bus_.send(response);
        return true;
    }

    // The options of the last question of that name.
    QVariantMap Asked(const QString& method) const {
        const std::lock_guard<std::mutex> guard(lock_);
        const auto found = asked_.find(method);
        return found != asked_.end() ? found->second : QVariantMap();
    }
    // The interface the last question of that name went to; empty when it was not asked.
    QString Interface(const QString& method) const {
        const std::lock_guard<std::mutex> guard(lock_);
        const auto found = interfaces_.find(method);
        return found != interfaces_.end() ? found->second : QString();
    }
    int Closed() const {
        const std::lock_guard<std::mutex> guard(lock_);
        return closed_;
    }

    std::atomic<uint> startCode = 0;

private:
    mutable std::mutex lock_;
    std::map<QString, QVariantMap> asked_;
    std::map<QString, QString> interfaces_;
    std::vector<int> silentEnds_;
    int closed_ = 0;
    QDBusConnection bus_;
    uint remoteVersion_;
    uint clipboardVersion_;
};

// Serves a stand-in portal as the bus's desktop portal, on a thread of its own, until it ends.
class ServedPortal {
public:
    ServedPortal(QDBusConnection side, StandInPortal& portal) : side_(std::move(side)) {
        registered_ = side_.registerService("org.freedesktop.portal.Desktop") &&
                      side_.registerVirtualObject(kDesktop, &portal, QDBusConnection::SubPath);
        portal.moveToThread(&thread_);
        thread_.start();
    }
    ~ServedPortal() {
        side_.unregisterObject(kDesktop);
        thread_.quit();
        thread_.wait();
    }
    ServedPortal(const ServedPortal&) = delete;
    ServedPortal& operator=(const ServedPortal&) = delete;

    bool Registered() const { return registered_; }

private:
    QDBusConnection side_;
    QThread thread_;
    bool registered_ = false;
};

struct Case {
    const char* what;
    uint remoteVersion;
    const char* tokenBefore;  // null: no file
    uint startCode;
    // What comes of it.
    const char* outcome;
    bool persistAsked;
    const char* tokenAsked;  // null: none asked
    const char* tokenAfter;  // null: no file
};

TEST(PortalSessionTest, AsksToRememberWhereThePortalCanAndKeepsItsToken) {
    qDBusRegisterMetaType<PortalPair>();
    qDBusRegisterMetaType<PortalStream>();
    qDBusRegisterMetaType<QList<PortalStream>>();
    const Case cases[] = {
        {"a first start on a portal that remembers", 2, nullptr, 0, "", true, nullptr,
         "token-of-the-answer"},
        {"a later start there", 2, "token-kept-before", 0, "", true, "token-kept-before",
         "token-of-the-answer"},
        {"a portal that cannot remember", 1, nullptr, 0, "", false, nullptr, nullptr},
        {"declined", 2, "token-kept-before", 1,
         "The desktop portal's screen sharing was declined: nothing is captured. Restart "
         "TavrixServer to be asked again.",
         true, "token-kept-before", "token-kept-before"},
        {"ended by the portal", 1, nullptr, 2,
         "The desktop portal ended the screen sharing: nothing is captured. Restart "
         "TavrixServer to be asked again.",
         false, nullptr, nullptr},
    };
    int run = 0;
    for (const Case& one : cases) {
        PrivateBus bus;
        if (!bus.Started()) {
            GTEST_SKIP() << "dbus-daemon is not installed";
        }
        ++run;
        QDBusConnection portalSide = bus.Connect(QString("tavrix-stand-in-%1").arg(run));
        StandInPortal portal(portalSide, one.remoteVersion);
        portal.startCode = one.startCode;
        // Ends the thread however the case ends.
        const ServedPortal served(portalSide, portal);
        ASSERT_TRUE(served.Registered());
        test::TempFolder folder;
        const std::filesystem::path token = folder.Path() / kPortalTokenFile;
        if (one.tokenBefore != nullptr) {
            ASSERT_TRUE(SavePortalToken(token, one.tokenBefore));
        }
        std::optional<std::string> outcome;
        {
            PortalSession session(bus.Connect(QString("tavrix-server-%1").arg(run)), token);
            ASSERT_EQ(session.Probe(), "") << one.what;
            session.Start([&](const std::string& line) { outcome = line; });
            ASSERT_TRUE(test::RunEventsUntil([&] { return outcome.has_value(); }, kWaitMs))
                << one.what;
            EXPECT_EQ(*outcome, one.outcome) << one.what;
            const QVariantMap devices = portal.Asked("SelectDevices");
            EXPECT_EQ(devices.value("types").toUInt(), 3u) << one.what;
            EXPECT_EQ(devices.contains("persist_mode"), one.persistAsked) << one.what;
            if (one.persistAsked) {
                EXPECT_EQ(devices.value("persist_mode").toUInt(), 2u) << one.what;
            }
            EXPECT_EQ(devices.value("restore_token").toString().toStdString(),
                      one.tokenAsked != nullptr ? one.tokenAsked : "")
                << one.what;
            EXPECT_EQ(portal.Asked("SelectSources").value("types").toUInt(), 1u) << one.what;
            EXPECT_EQ(portal.Asked("SelectSources").value("multiple").toBool(), false) << one.what;
            if (outcome->empty()) {
                EXPECT_EQ(session.SharedScreen().node, 42u) << one.what;
                EXPECT_EQ(session.SharedScreen().x, 1920) << one.what;
                EXPECT_EQ(session.SharedScreen().width, 800) << one.what;
                EXPECT_EQ(session.SharedScreen().height, 600) << one.what;
                EXPECT_TRUE(session.CanPoint() && session.CanType()) << one.what;
                const int fd = session.TakePipeWireFd();
                EXPECT_GE(fd, 0) << one.what;
                close(fd);
                EXPECT_EQ(session.TakePipeWireFd(), -1) << one.what;
            }
        }
        // The session is closed at the end, or at the refusal.
        EXPECT_EQ(portal.Closed(), 1) << one.what;
        EXPECT_EQ(LoadPortalToken(token), one.tokenAfter != nullptr ? one.tokenAfter : "")
            << one.what;
        if (one.tokenAfter != nullptr) {
            struct stat status {};
            ASSERT_EQ(stat(token.c_str(), &status), 0);
            EXPECT_EQ(status.st_mode & 0777, 0600u) << one.what;
        }
    }
}

// A share the user declined, and one whose stream never brings a first frame (a compositor that
// grants the screen and draws nothing into it): the desktop says so once, keeps the line as the
// reason its clients are told, is never grabbed, and leaves nothing open in the portal.
TEST(PortalDesktopWithoutAPictureTest, SaysWhyAndKeepsItAsTheDesktopsEnd) {
    qDBusRegisterMetaType<PortalPair>();
    qDBusRegisterMetaType<PortalStream>();
    qDBusRegisterMetaType<QList<PortalStream>>();
    struct Without {
        const char* what;
        uint startCode;
        const char* why;
    };
    const Without cases[] = {
        {"declined", 1,
         "The desktop portal's screen sharing was declined: nothing is captured. Restart "
         "TavrixServer to be asked again."},
        {"no first frame", 0,
         "The desktop portal shared a screen but sent no picture within 15 s."},
    };
    int run = 0;
    for (const Without& one : cases) {
        SCOPED_TRACE(one.what);
        PrivateBus bus;
        if (!bus.Started()) {
            GTEST_SKIP() << "dbus-daemon is not installed";
        }
        ++run;
        QDBusConnection portalSide = bus.Connect(QString("tavrix-silent-portal-%1").arg(run));
        StandInPortal portal(portalSide, 1);
        portal.startCode = one.startCode;
        const ServedPortal served(portalSide, portal);
        ASSERT_TRUE(served.Registered());
        test::TempFolder folder;
        {
            // The wait for the first frame, shortened for the test.
            PortalDesktop desktop(bus.Connect(QString("tavrix-unpictured-%1").arg(run)),
                                  folder.Path() / kPortalTokenFile, PortalSession::kDialogTimeoutMs,
                                  200);
            PortalCapture capture(desktop);
            bool woken = false;
            capture.SetFrameListener([&] { woken = true; });
            std::optional<bool> settled;
            desktop.SetSettledListener([&](bool ready) { settled = ready; });
            std::vector<std::string> reports;
            ASSERT_EQ(desktop.Probe(), "");
            desktop.Start([&](const std::string& line) { reports.push_back(line); });
            ASSERT_TRUE(test::RunEventsUntil([&] { return settled.has_value(); }, kWaitMs));
            EXPECT_FALSE(*settled);
            ASSERT_FALSE(reports.empty());
            EXPECT_EQ(reports.back(), one.why);
            EXPECT_EQ(desktop.WhyGone(), one.why);
            EXPECT_EQ(capture.WhyGone(), one.why);
            EXPECT_TRUE(woken);
            EXPECT_FALSE(capture.StreamsChanges());
            SourceImage image;
            const Outcome grabbed = capture.Grab(0, 0, 1, 1, image);
            EXPECT_TRUE(grabbed.Lasting());
            EXPECT_EQ(grabbed.reason, one.why);
            // Nothing more is said later.
            const std::size_t said = reports.size();
            test::RunEventsFor(300);
            EXPECT_EQ(reports.size(), said);
        }
        EXPECT_EQ(portal.Closed(), 1);
    }
}

// A portal with a screen cast alone (xdg-desktop-portal-wlr): the session is the screen cast's,
// asks for no devices, remembers the choice through the screen cast, and the status line says the
// desktop is watched, not driven.
TEST(PortalSessionTest, AScreenCastAloneIsSharedToBeWatched) {
    qDBusRegisterMetaType<PortalPair>();
    qDBusRegisterMetaType<PortalStream>();
    qDBusRegisterMetaType<QList<PortalStream>>();
    PrivateBus bus;
    if (!bus.Started()) {
        GTEST_SKIP() << "dbus-daemon is not installed";
    }
    QDBusConnection portalSide = bus.Connect("tavrix-screen-cast-alone");
    StandInPortal portal(portalSide, 0);
    const ServedPortal served(portalSide, portal);
    ASSERT_TRUE(served.Registered());
    test::TempFolder folder;
    const std::filesystem::path token = folder.Path() / kPortalTokenFile;
    {
        PortalDesktop desktop(bus.Connect("tavrix-watcher"), token);
        ASSERT_EQ(desktop.Probe(), "");
        EXPECT_FALSE(desktop.Session().OffersRemoteDesktop());
        std::vector<std::string> reports;
        desktop.Start([&](const std::string& line) { reports.push_back(line); });
        ASSERT_TRUE(test::RunEventsUntil([&] { return !reports.empty(); }, kWaitMs));
        EXPECT_EQ(reports.front(),
                  "Serving the screen shared through the desktop portal (800 x 600). The desktop "
                  "portal offers no remote desktop: clients can watch but not drive it.");
        const QString screenCast = "org.freedesktop.portal.ScreenCast";
        for (const char* method : {"CreateSession", "SelectSources", "Start"}) {
            EXPECT_EQ(portal.Interface(method), screenCast) << method;
        }
        EXPECT_EQ(portal.Interface("SelectDevices"), QString());
        EXPECT_EQ(portal.Asked("SelectSources").value("persist_mode").toUInt(), 2u);
        EXPECT_FALSE(desktop.Session().CanPoint() || desktop.Session().CanType());
    }
    EXPECT_EQ(portal.Closed(), 1);
    EXPECT_EQ(LoadPortalToken(token), "token-of-the-answer");
}

// Older portals have no clipboard interface at all, newer ones name its version.
TEST(PortalSessionTest, TheClipboardIsFoundByItsVersion) {
    for (const uint version : {0u, 1u}) {
        SCOPED_TRACE(version);
        // A bus of its own for each portal, which owns the portal's name on it.
        PrivateBus bus;
        if (!bus.Started()) {
            GTEST_SKIP() << "dbus-daemon is not installed";
        }
        QDBusConnection portalSide = bus.Connect("tavrix-clipboard-portal");
        StandInPortal portal(portalSide, 2, version);
        const ServedPortal served(portalSide, portal);
        ASSERT_TRUE(served.Registered());
        test::TempFolder folder;
        PortalSession session(bus.Connect("tavrix-clipboard-asker"),
                              folder.Path() / kPortalTokenFile);
        ASSERT_EQ(session.Probe(), "");
        EXPECT_EQ(session.OffersClipboard(), version > 0);
    }
}

TEST(PortalSessionTest, ABusWithoutThePortalIsNamed) {
    PrivateBus bus;
    if (!bus.Started()) {
        GTEST_SKIP() << "dbus-daemon is not installed";
    }
    test::TempFolder folder;
    PortalSession session(bus.Connect("tavrix-empty-bus"), folder.Path() / kPortalTokenFile);
    EXPECT_EQ(session.Probe(), "the session bus offers no desktop portal with screen casts");
}

}  // namespace
}  // namespace tavrix::platform
