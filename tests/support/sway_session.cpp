#include "sway_session.h"

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include "event_loop.h"

namespace tavrix::test {

namespace {

constexpr int kStartTimeoutMs = 20000;
constexpr int kCommandTimeoutMs = 20000;
constexpr int kWindowTimeoutMs = 20000;
constexpr int kPollMs = 50;

// The user sway runs as when the tests run as root.
struct User {
    uid_t uid;
    gid_t gid;
};

User Unprivileged() {
    const passwd* nobody = getpwnam("nobody");
    const group* nogroup = getgrnam("nogroup");
    return User{nobody != nullptr ? nobody->pw_uid : 65534,
                nogroup != nullptr ? nogroup->gr_gid : 65534};
}

std::string Config(const std::filesystem::path& picture, int width, int height) {
    std::ostringstream config;
    config << "xwayland disable\n"
           << "default_border none\n"
           << "default_floating_border none\n"
           << "focus_follows_mouse no\n"
           // sway draws the pointer into the output's picture: hidden once still, it leaves
           // the picture whole.
           << "seat * hide_cursor 100\n"
           << "output HEADLESS-1 resolution " << width << "x" << height << " position 0 0 bg "
           << picture.string() << " center\n"
           << "for_window [app_id=\"wev\"] floating enable, resize set "
           << SwaySession::kWindowWidth << " " << SwaySession::kWindowHeight
           << ", move absolute position " << SwaySession::kWindowX << " " << SwaySession::kWindowY
           << "\n";
    return config.str();
}

// The first entry of the folder whose name starts with prefix and is a socket.
std::string FindSocket(const std::filesystem::path& folder, const std::string& prefix) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0 && entry.is_socket(error)) {
            return entry.path().string();
        }
    }
    return {};
}

// Runs a program to its end; true when it ended with status 0.
bool RunTool(const QString& program, const QStringList& arguments, QByteArray* output = nullptr) {
    QProcess tool;
    tool.start(program, arguments);
    const bool ran = tool.waitForFinished(kCommandTimeoutMs) &&
                     tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
    if (output != nullptr) {
        *output = tool.readAllStandardOutput();
    }
    return ran;
}

}  // namespace

bool SwaySession::Installed() {
    return !QStandardPaths::findExecutable("sway").isEmpty();
}

SwaySession::SwaySession(const QImage& picture) {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavrix-sway-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        return;
    }
    folder_ = pattern;
    const std::filesystem::path picturePath = folder_ / "desktop.png";
    const std::filesystem::path configPath = folder_ / "config";
    if (!picture.save(QString::fromStdString(picturePath.string()), "PNG")) {
        return;
    }
    std::ofstream(configPath) << Config(picturePath, picture.width(), picture.height());
    const bool asRoot = geteuid() == 0;
    const User user = Unprivileged();
    // sway and its clients own the runtime folder, which must be theirs alone (mode 0700).
    if (asRoot) {
        for (const auto& path : {folder_, picturePath, configPath}) {
            if (chown(path.c_str(), user.uid, user.gid) != 0) {
                return;
            }
        }
    }
    std::vector<std::string> arguments = {"sway", "-c", configPath.string()};
    std::vector<std::string> environment = {
        "XDG_RUNTIME_DIR=" + folder_.string(),
        "HOME=" + folder_.string(),
        "PATH=" +
            std::string(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin"),
        "WLR_BACKENDS=headless",
        "WLR_RENDERER=pixman",
        "WLR_LIBINPUT_NO_DEVICES=1",
    };
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& variable : environment) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    const std::string logPath = (folder_ / "sway.log").string();
    pid_ = fork();
    if (pid_ == 0) {
        // As setpriv --reuid=nobody --regid=nogroup --clear-groups would, but here, so that the
        // wish below survives: a change of user clears it.
        if (asRoot &&
            (setgroups(0, nullptr) != 0 || setgid(user.gid) != 0 || setuid(user.uid) != 0)) {
            _exit(126);
        }
        // A test killed by its timeout takes its compositor along.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(log, 1);
        dup2(log, 2);
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (pid_ < 0) {
        return;
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    std::string socket;
    while (std::chrono::steady_clock::now() < deadline && waitpid(pid_, nullptr, WNOHANG) == 0) {
        socket = FindSocket(folder_, "wayland-");
        commandSocket_ = FindSocket(folder_, "sway-ipc.");
        if (!socket.empty() && !commandSocket_.empty() && Command("nop")) {
            socket_ = socket;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
}

SwaySession::~SwaySession() {
    // A client outlives its compositor busy, so the clients go first.
    for (const auto& client : clients_) {
        client->kill();
        client->waitForFinished(kCommandTimeoutMs);
    }
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    if (!folder_.empty()) {
        std::error_code error;
        std::filesystem::remove_all(folder_, error);
    }
}

void SwaySession::Kill() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

bool SwaySession::Command(const std::string& command) const {
    return !commandSocket_.empty() &&
           RunTool("swaymsg", {"-s", QString::fromStdString(commandSocket_), "--",
                               QString::fromStdString(command)});
}

QProcessEnvironment SwaySession::ClientEnvironment() const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("WAYLAND_DISPLAY", QString::fromStdString(socket_));
    environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(folder_.string()));
    return environment;
}

bool SwaySession::Launch(const QString& program, const QStringList& arguments) {
    return Launch(program, arguments, QByteArray());
}

bool SwaySession::Launch(const QString& program, const QStringList& arguments,
                         const QByteArray& input) {
    auto client = std::make_unique<QProcess>();
    client->setProcessEnvironment(ClientEnvironment());
    client->setProcessChannelMode(QProcess::SeparateChannels);
    client->start(program, arguments);
    if (!Started() || !client->waitForStarted(kCommandTimeoutMs)) {
        return false;
    }
    if (!input.isEmpty()) {
        // Written here and now: the caller may not run the event loop, which would write it.
        client->write(input);
        while (client->bytesToWrite() > 0 && client->waitForBytesWritten(kCommandTimeoutMs)) {
        }
        client->closeWriteChannel();
    }
    clients_.push_back(std::move(client));
    return true;
}

bool SwaySession::Run(const QString& program, const QStringList& arguments,
                      QByteArray& output) const {
    QProcess client;
    client.setProcessEnvironment(ClientEnvironment());
    client.setProcessChannelMode(QProcess::SeparateChannels);
    client.start(program, arguments);
    if (!Started() || !client.waitForStarted(kCommandTimeoutMs)) {
        return false;
    }
    const bool ended = RunEventsUntil(
        [&] {
            output += client.readAllStandardOutput();
            return client.state() == QProcess::NotRunning;
        },
        kCommandTimeoutMs);
    output += client.readAllStandardOutput();
    if (!ended) {
        client.kill();
        client.waitForFinished(kCommandTimeoutMs);
        return false;
    }
    return client.exitStatus() == QProcess::NormalExit && client.exitCode() == 0;
}

std::string SwaySession::ClientOutput() {
    for (const auto& client : clients_) {
        client->waitForReadyRead(0);
        clientOutput_ += client->readAllStandardOutput().toStdString();
    }
    return clientOutput_;
}

bool SwaySession::AwaitWindow(const std::string& appId) const {
    const QByteArray wanted = QByteArray("\"app_id\": \"") + appId.c_str() + "\"";
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kWindowTimeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        QByteArray tree;
        if (RunTool("swaymsg", {"-s", QString::fromStdString(commandSocket_), "-t", "get_tree"},
                    &tree) &&
            tree.contains(wanted)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
    return false;
}

std::string SwaySession::Log() const {
    std::ifstream log(folder_ / "sway.log");
    return std::string(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
}

}  // namespace tavrix::test
