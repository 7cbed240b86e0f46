#include "mutter_session.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QStandardPaths>

#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "event_loop.h"

namespace tavrix::test {

namespace {

constexpr int kStartTimeoutMs = 30000;
constexpr int kCallTimeoutMs = 10000;
constexpr int kOutputTimeoutMs = 20000;
// Between the keys that answer the dialog: GTK takes each in before the next comes.
constexpr int kKeyPauseMs = 150;
const QString kRemoteDesktop = QStringLiteral("org.gnome.Mutter.RemoteDesktop");

// Keysyms of the keys that answer the dialog.
constexpr unsigned kTab = 0xff09;
constexpr unsigned kSpace = 0x0020;
constexpr unsigned kReturn = 0xff0d;
constexpr unsigned kEscape = 0xff1b;
constexpr unsigned kShift = 0xffe1;

}  // namespace

std::string MutterSession::Missing() {
    std::string missing;
    for (const char* program : {"mutter", "pipewire", "wireplumber", "dbus-daemon",
                                "dbus-update-activation-environment"}) {
        if (QStandardPaths::findExecutable(program).isEmpty()) {
            missing += std::string(missing.empty() ? "" : ", ") + program;
        }
    }
    for (const char* file :
         {"/usr/libexec/xdg-desktop-portal", "/usr/libexec/xdg-desktop-portal-gnome"}) {
        if (!std::filesystem::exists(file)) {
            missing += std::string(missing.empty() ? "" : ", ") + file;
        }
    }
    return missing;
}

MutterSession::MutterSession(int width, int height) : width_(width), height_(height) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tavrix-mutter-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        return;
    }
    folder_ = pattern;
    busAddress_ = "unix:path=" + (folder_ / "bus").string();
    if (!Spawn("dbus-daemon",
               {"--session", "--nofork", "--nopidfile",
                QString::fromStdString("--address=" + busAddress_)},
               "dbus.log") ||
        !RunEventsUntil([&] { return std::filesystem::exists(folder_ / "bus"); },
                        kStartTimeoutMs)) {
        return;
    }
    if (!Spawn("pipewire", {}, "pipewire.log") ||
        !RunEventsUntil([&] { return std::filesystem::exists(folder_ / "pipewire-0"); },
                        kStartTimeoutMs) ||
        !Spawn("wireplumber", {}, "wireplumber.log") ||
        !Spawn("mutter",
               {"--headless", "--virtual-monitor", QStringLiteral("%1x%2").arg(width).arg(height),
                "--wayland", "--no-x11"},
               "mutter.log") ||
        !RunEventsUntil([&] { return std::filesystem::exists(folder_ / "wayland-0"); },
                        kStartTimeoutMs)) {
        return;
    }
    busName_ = QString::fromStdString("tavrix-mutter-" + folder_.filename().string());
    QDBusConnection bus =
        QDBusConnection::connectToBus(QString::fromStdString(busAddress_), busName_);
    const auto owned = [&](const char* name) {
        return RunEventsUntil(
            [&] {
                const QDBusReply<bool> reply =
                    bus.interface()->isServiceRegistered(QString::fromLatin1(name));
                return reply.isValid() && reply.value();
            },
            kStartTimeoutMs);
    };
    if (!bus.isConnected() || !owned("org.gnome.Mutter.RemoteDesktop") ||
        !owned("org.gnome.Mutter.ScreenCast")) {
        return;
    }
    // The portal, started by the bus, needs the display to show its dialog on.
    QProcess update;
    update.setProcessEnvironment(Environment());
    update.start(
        "dbus-update-activation-environment",
        {"WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "XDG_RUNTIME_DIR", "XDG_SESSION_TYPE", "HOME"});
    // A headless mutter has a keyboard only while a remote desktop drives it.
    started_ = update.waitForFinished(kCallTimeoutMs) && update.exitCode() == 0 && StartKeyboard();
}

MutterSession::~MutterSession() {
    if (!keyboard_.isEmpty()) {
        Bus().call(QDBusMessage::createMethodCall(kRemoteDesktop, keyboard_,
                                                  kRemoteDesktop + ".Session", "Stop"),
                   QDBus::Block, kCallTimeoutMs);
    }
    // The programs the bus started on demand (the portals, their helpers) are not ours to wait
    // for: they are ended by their process ids once the daemons are gone, so that none writes
    // into the folder after it was removed.
    std::vector<pid_t> started;
    if (!busName_.isEmpty()) {
        QDBusConnectionInterface* bus = Bus().interface();
        const QDBusReply<QStringList> names = bus->registeredServiceNames();
        const auto own = [&](qint64 pid) {
            return pid == getpid() ||
                   std::any_of(daemons_.begin(), daemons_.end(),
                               [&](const auto& daemon) { return daemon->processId() == pid; }) ||
                   std::any_of(clients_.begin(), clients_.end(),
                               [&](const auto& client) { return client->processId() == pid; });
        };
        for (const QString& name : names.isValid() ? names.value() : QStringList()) {
            const QDBusReply<uint> pid = bus->servicePid(name);
            if (name.startsWith(':') && pid.isValid() && pid.value() > 0 && !own(pid.value()) &&
                std::find(started.begin(), started.end(), pid.value()) == started.end()) {
                started.push_back(static_cast<pid_t>(pid.value()));
            }
        }
        QDBusConnection::disconnectFromBus(busName_);
    }
    for (auto* list : {&clients_, &daemons_}) {
        while (!list->empty()) {
            QProcess& process = *list->back();
            process.terminate();
            if (!process.waitForFinished(kCallTimeoutMs)) {
                process.kill();
                process.waitForFinished(kCallTimeoutMs);
            }
            list->pop_back();
        }
    }
    for (const pid_t pid : started) {
        kill(pid, SIGTERM);
    }
    RunEventsUntil(
        [&] {
            return std::all_of(started.begin(), started.end(),
                               [](pid_t pid) { return kill(pid, 0) != 0; });
        },
        kCallTimeoutMs);
    if (!folder_.empty()) {
        std::error_code error;
        std::filesystem::remove_all(folder_, error);
    }
}

QDBusConnection MutterSession::Bus() const {
    return QDBusConnection(busName_);
}

QProcessEnvironment MutterSession::Environment() const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("DISPLAY");
    environment.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(busAddress_));
    environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(folder_.string()));
    environment.insert("HOME", QString::fromStdString(folder_.string()));
    environment.insert("XDG_CURRENT_DESKTOP", "GNOME");
    environment.insert("XDG_SESSION_TYPE", "wayland");
    environment.insert("WAYLAND_DISPLAY", "wayland-0");
    return environment;
}

bool MutterSession::Spawn(const QString& program, const QStringList& arguments,
                          const std::string& log) {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = Environment();
    // mutter makes the display; nothing else needs it before.
    environment.remove("WAYLAND_DISPLAY");
    process->setProcessEnvironment(environment);
    process->setStandardOutputFile(QString::fromStdString((folder_ / log).string()));
    process->setStandardErrorFile(QString::fromStdString((folder_ / log).string()),
                                  QIODevice::Append);
    // A test killed by its timeout takes the session along.
    process->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    process->start(program, arguments);
    if (!process->waitForStarted(kCallTimeoutMs)) {
        return false;
    }
    daemons_.push_back(std::move(process));
    return true;
}

bool MutterSession::Launch(const QString& program, const QStringList& arguments) {
    if (!started_) {
        return false;
    }
    auto client = std::make_unique<QProcess>();
    client->setProcessEnvironment(Environment());
    client->setProcessChannelMode(QProcess::SeparateChannels);
    client->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    client->start(program, arguments);
    if (!client->waitForStarted(kCallTimeoutMs)) {
        return false;
    }
    clients_.push_back(std::move(client));
    return true;
}

bool MutterSession::ShowPicture(const DesktopPicture& picture) {
    // Four bytes a pixel, blue, green, red and one unused, top line first.
    const std::filesystem::path file = folder_ / "picture";
    std::string pixels;
    pixels.reserve(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 4);
    for (int y = 0; y < height_; ++y) {
        for (int x = 0; x < width_; ++x) {
            const std::uint32_t rgb = picture(x, y);
            pixels += static_cast<char>(rgb & 0xFF);
            pixels += static_cast<char>((rgb >> 8) & 0xFF);
            pixels += static_cast<char>((rgb >> 16) & 0xFF);
            pixels += '\0';
        }
    }
    std::ofstream(file, std::ios::binary) << pixels;
    return Launch(TAVRIX_TEST_SURFACE, {QString::fromStdString(file.string()),
                                        QString::number(width_), QString::number(height_)}) &&
           AwaitOutput("shown") &&
           RunEventsUntil([&] { return SurfaceHasKeyboard(); }, kOutputTimeoutMs);
}

void MutterSession::EndClients() {
    while (!clients_.empty()) {
        clients_.back()->kill();
        clients_.back()->waitForFinished(kCallTimeoutMs);
        clients_.pop_back();
    }
    clientOutput_.clear();
}

bool MutterSession::Tell(const std::string& line) {
    if (clients_.empty()) {
        return false;
    }
    const std::string text = line + "\n";
    return clients_.back()->write(text.data(), static_cast<qint64>(text.size())) ==
               static_cast<qint64>(text.size()) &&
           clients_.back()->waitForBytesWritten(kCallTimeoutMs);
}

std::string MutterSession::ClientOutput() {
    for (const auto& client : clients_) {
        client->waitForReadyRead(0);
        clientOutput_ += client->readAllStandardOutput().toStdString();
    }
    return clientOutput_;
}

bool MutterSession::AwaitOutput(const std::string& text) {
    return RunEventsUntil([&] { return ClientOutput().find(text) != std::string::npos; },
                          kOutputTimeoutMs);
}

bool MutterSession::SurfaceHasKeyboard() {
    const std::string output = ClientOutput();
    const std::size_t in = output.rfind("focus in");
    const std::size_t out = output.rfind("focus out");
    return in != std::string::npos && (out == std::string::npos || in > out);
}

bool MutterSession::StartKeyboard() {
    {
        const QDBusReply<QDBusObjectPath> created = Bus().call(
            QDBusMessage::createMethodCall(kRemoteDesktop, "/org/gnome/Mutter/RemoteDesktop",
                                           kRemoteDesktop, "CreateSession"),
            QDBus::Block, kCallTimeoutMs);
        if (!created.isValid()) {
            return false;
        }
        const QDBusMessage started =
            Bus().call(QDBusMessage::createMethodCall(kRemoteDesktop, created.value().path(),
                                                      kRemoteDesktop + ".Session", "Start"),
                       QDBus::Block, kCallTimeoutMs);
        if (started.type() != QDBusMessage::ReplyMessage) {
            return false;
        }
        keyboard_ = created.value().path();
    }
    // mutter makes the keyboard at its first key.
    return TypeKeysym(kShift);
}

bool MutterSession::TypeKeysym(unsigned keysym) {
    for (const bool pressed : {true, false}) {
        QDBusMessage key = QDBusMessage::createMethodCall(
            kRemoteDesktop, keyboard_, kRemoteDesktop + ".Session", "NotifyKeyboardKeysym");
        key << keysym << pressed;
        if (Bus().call(key, QDBus::Block, kCallTimeoutMs).type() != QDBusMessage::ReplyMessage) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kKeyPauseMs));
    }
    return true;
}

bool MutterSession::AnswerDialog(bool share) {
    const auto dialogHasKeyboard = [&] {
        return ClientOutput().find("focus out") != std::string::npos && !SurfaceHasKeyboard();
    };
    // The portal's questions that come before the dialog may be answered on this event loop.
    if (!RunEventsUntil(dialogHasKeyboard, kOutputTimeoutMs)) {
        return false;
    }
    // The dialog opens with nothing focused; its first stop is the switch that allows remote
    // interaction, three more reach the monitor, and Return is Share.
    const std::vector<unsigned> keys =
        share ? std::vector<unsigned>{kTab, kSpace, kTab, kTab, kTab, kSpace, kReturn}
              : std::vector<unsigned>{kEscape};
    for (const unsigned keysym : keys) {
        if (!TypeKeysym(keysym)) {
            return false;
        }
    }
    return true;
}

bool MutterSession::EndGnomePortal() {
    const QDBusReply<uint> pid =
        Bus().interface()->servicePid(QStringLiteral("org.freedesktop.impl.portal.desktop.gnome"));
    return pid.isValid() && pid.value() > 0 && kill(static_cast<pid_t>(pid.value()), SIGKILL) == 0;
}

std::vector<std::string> MutterSession::PortalSessions() const {
    // Sessions live at .../session/<sender>/<token>.
    const auto children = [&](const QString& path) {
        const QDBusMessage reply = Bus().call(
            QDBusMessage::createMethodCall("org.freedesktop.portal.Desktop", path,
                                           "org.freedesktop.DBus.Introspectable", "Introspect"),
            QDBus::Block, kCallTimeoutMs);
        const QString xml = reply.arguments().value(0).toString();
        QStringList names;
        for (qsizetype at = xml.indexOf("<node name=\""); at >= 0;
             at = xml.indexOf("<node name=\"", at + 1)) {
            const qsizetype start = at + 12;
            names.append(xml.mid(start, xml.indexOf('"', start) - start));
        }
        return names;
    };
    const QString root = "/org/freedesktop/portal/desktop/session";
    std::vector<std::string> sessions;
    for (const QString& sender : children(root)) {
        for (const QString& token : children(root + "/" + sender)) {
            sessions.push_back((root + "/" + sender + "/" + token).toStdString());
        }
    }
    return sessions;
}

std::string MutterSession::Log() const {
    std::string log;
    for (const char* name : {"mutter.log", "pipewire.log", "wireplumber.log", "dbus.log"}) {
        std::ifstream file(folder_ / name);
        log += std::string("== ") + name + "\n" +
               std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    return log;
}

}  // namespace tavrix::test
