// TavrixServer --set-password: the password stored without the window, from a pipe or typed at
// a terminal that does not show it, every other setting kept, and the server signs a client in
// with it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <QProcess>

#include <cstring>
#include <filesystem>
#include <string>

#include "event_loop.h"
#include "file_bytes.h"
#include "program_blocks.h"
#include "program_run.h"
#include "server_program.h"
#include "server_settings.h"
#include "server_settings_writer.h"
#include "temp_folder.h"
#include "unreadable_file.h"
#include "wire_protocol.h"
#include "xvfb_display.h"

namespace tavrix::server {
namespace {

namespace fs = std::filesystem;
using namespace test::program;

// Where the password field lies in svconfig.cfg.
constexpr std::size_t kPasswordStart = offsetof(ServerSettings, password);
constexpr std::size_t kPasswordEnd = kPasswordStart + kPasswordFieldSize;

test::FinishedRun SetPassword(const fs::path& settingsFolder, const std::string& input) {
    return test::RunToEnd(
        TAVRIX_SERVER_PROGRAM,
        {"--set-password", "--settings-folder", QString::fromStdString(settingsFolder.string())},
        test::EnvironmentWithoutDisplay(), input);
}

ServerSettings Load(const fs::path& folder) {
    ServerSettings settings{};
    LoadServerSettings(folder, settings);
    return settings;
}

// The type of the server's first answer to a sign-in with this password.
std::uint32_t SignInAnswer(int port, const std::string& password) {
    test::RawPeer peer = ConnectWhenListening(port);
    EXPECT_TRUE(peer.Write(Initialization(password, {0, 0, 240, 268}, 1)));
    test::PeerMessage answer;
    EXPECT_TRUE(test::ReadMessage(peer, answer, kWaitMs));
    return answer.type;
}

TEST(SetPassword, StoredIntoAFolderThatIsNotThereTheServerSignsAClientInWithIt) {
    test::TempFolder folder;
    const fs::path settingsFolder = folder.Path() / "made" / "here";
    const std::string password = "correct horse";
    const test::FinishedRun run = SetPassword(settingsFolder, password + "\n");
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const fs::path file = settingsFolder / "svconfig.cfg";
    EXPECT_EQ(run.out, "Password stored in " + file.string() + ".\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(test::PermissionsOf(settingsFolder), fs::perms::owner_all);
    EXPECT_EQ(test::PermissionsOf(file), test::kOwnerOnly);
    const ServerSettings stored = Load(settingsFolder);
    EXPECT_EQ(std::string(stored.password), password);
    EXPECT_EQ(stored.port, kDefaultPort);

    // The server, from a folder of its own, uses that folder and that password.
    test::XvfbDisplay display(kDesktopWidth, kDesktopHeight);
    ASSERT_TRUE(display.Started());
    const int port = test::WriteServerSettings(settingsFolder, password.c_str());
    test::TempFolder programFolder;
    test::ServerProgram server(programFolder.Path());
    ASSERT_TRUE(server.Start(
        display.Name(), {"--settings-folder", QString::fromStdString(settingsFolder.string())}));
    EXPECT_EQ(SignInAnswer(port, "correct horsf"), std::uint32_t{PTYPE_DROPMESSAGE});
    EXPECT_EQ(SignInAnswer(port, password), std::uint32_t{PTYPE_SERVERREPLY});
    EXPECT_TRUE(server.Terminate()) << server.Log();
    EXPECT_FALSE(fs::exists(programFolder.Path() / "svconfig.cfg"));
    EXPECT_EQ(std::string(Load(settingsFolder).password), password);
}

// Every other byte of the record stays as the file had it. (The file is one the server wrote:
// the resend interval follows the frame interval, as every load makes it.)
TEST(SetPassword, ChangesOnlyThePasswordOfExistingSettings) {
    test::TempFolder folder;
    test::WriteServerSettings(folder.Path(), "old secret", [](ServerSettings& settings) {
        settings.blockSize = 48;
        settings.frameInterval = 40;
        settings.resendInterval = 80;
        settings.maxBlocksPerFrame = 7;
        settings.useJpeg = 1;
        settings.jpegQuality = 55;
        settings.trayIcon = 1;
    });
    const fs::path file = folder.Path() / "svconfig.cfg";
    const test::Bytes before = test::ReadBytes(file);
    ASSERT_EQ(before.size(), sizeof(ServerSettings));

    // The longest password that fits, from a pipe that ends it with CR LF.
    const std::string password(kPasswordFieldSize - 1, 'p');
    const test::FinishedRun run = SetPassword(folder.Path(), password + "\r\n");
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const test::Bytes after = test::ReadBytes(file);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + kPasswordStart, after.begin()));
    EXPECT_TRUE(
        std::equal(before.begin() + kPasswordEnd, before.end(), after.begin() + kPasswordEnd));
    EXPECT_FALSE(std::equal(before.begin() + kPasswordStart, before.begin() + kPasswordEnd,
                            after.begin() + kPasswordStart));
    EXPECT_EQ(std::string(Load(folder.Path()).password), password);
    EXPECT_EQ(run.out.find(password), std::string::npos);
}

TEST(SetPassword, RefusesWhatCannotBeStoredAndLeavesTheFileAsItWas) {
    struct Case {
        const char* name;
        std::string input;
        std::string reason;
    };
    const Case cases[] = {
        {"no input", "", "The password is empty."},
        {"an empty line", "\nsecond line\n", "The password is empty."},
        {"one byte too long", std::string(kPasswordFieldSize, 'x') + "\n",
         "The password is 64 bytes long; at most 63 fit."},
        {"a zero byte", std::string("half\0half\n", 10), "The password holds a zero byte."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempFolder folder;
        test::WriteServerSettings(folder.Path(), "kept");
        const fs::path file = folder.Path() / "svconfig.cfg";
        const test::Bytes before = test::ReadBytes(file);
        const test::FinishedRun run = SetPassword(folder.Path(), c.input);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, "TavrixServer: " + c.reason + " Nothing was stored.\n");
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(test::ReadBytes(file), before);
    }
    // A settings file that is there but cannot be read may hold the user's settings.
    for (const test::UnreadableFile& unreadable : test::UnreadableFiles()) {
        SCOPED_TRACE(unreadable.name);
        test::TempFolder folder;
        const fs::path file = folder.Path() / "svconfig.cfg";
        unreadable.make(file);
        const test::FinishedRun run = SetPassword(folder.Path(), "new secret\n");
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find(file.string()), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(unreadable.reason), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("Nothing was stored."), std::string::npos) << run.err;
        EXPECT_TRUE(unreadable.untouched(file));
    }
}

// A pseudo-terminal as the program's standard input and error, as a user's shell gives it.
class Terminal {
public:
    Terminal() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) {
            slaveName_ = ptsname(master_);
        }
    }
    ~Terminal() {
        if (master_ >= 0) {
            close(master_);
        }
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    bool Opened() const { return !slaveName_.empty(); }

    // Starts the program in a session of its own with the terminal as its controlling one.
    void Start(QProcess& process, const QStringList& arguments) {
        const std::string slave = slaveName_;
        process.setChildProcessModifier([slave] {
            setsid();
            const int fd = open(slave.c_str(), O_RDWR);
            ioctl(fd, TIOCSCTTY, 0);
            dup2(fd, STDIN_FILENO);
            dup2(fd, STDERR_FILENO);
            close(fd);
        });
        process.setProcessEnvironment(test::EnvironmentWithoutDisplay());
        process.start(TAVRIX_SERVER_PROGRAM, arguments);
    }

    // What the terminal shows until text appears in it or 20 s have passed.
    bool WaitFor(const std::string& text) {
        for (int waited = 0; shown_.find(text) == std::string::npos && waited < 200; ++waited) {
            pollfd ready{master_, POLLIN, 0};
            if (poll(&ready, 1, 100) == 1) {
                char bytes[256];
                const ssize_t count = read(master_, bytes, sizeof(bytes));
                if (count <= 0) {
                    break;
                }
                shown_.append(bytes, static_cast<std::size_t>(count));
            }
        }
        return shown_.find(text) != std::string::npos;
    }

    void Type(const std::string& keys) {
        ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    bool Echoes() const {
        termios settings{};
        return tcgetattr(master_, &settings) == 0 && (settings.c_lflag & ECHO) != 0;
    }

    const std::string& Shown() const { return shown_; }

private:
    int master_ = -1;
    std::string slaveName_;
    std::string shown_;
};

TEST(SetPassword, ATerminalAsksWithoutShowingWhatIsTypedAndGetsItsEchoBack) {
    struct Case {
        const char* name;
        int signal;  // 0: the password is typed
    };
    for (const Case& c : {Case{"typed", 0}, Case{"interrupted", SIGINT}, Case{"ended", SIGTERM}}) {
        SCOPED_TRACE(c.name);
        test::TempFolder folder;
        Terminal terminal;
        ASSERT_TRUE(terminal.Opened());
        ASSERT_TRUE(terminal.Echoes());
        QProcess process;
        terminal.Start(process, {"--set-password", "--settings-folder",
                                 QString::fromStdString(folder.Path().string())});
        ASSERT_TRUE(process.waitForStarted(kWaitMs));
        ASSERT_TRUE(terminal.WaitFor("New password: ")) << terminal.Shown();
        ASSERT_TRUE(test::RunEventsUntil([&] { return !terminal.Echoes(); }, kWaitMs));
        if (c.signal == 0) {
            terminal.Type("typed secret\n");
        } else {
            kill(static_cast<pid_t>(process.processId()), c.signal);
        }
        ASSERT_TRUE(process.waitForFinished(kWaitMs));
        EXPECT_TRUE(terminal.Echoes());
        if (c.signal == 0) {
            EXPECT_EQ(process.exitCode(), 0);
            EXPECT_NE(process.readAllStandardOutput().toStdString().find("Password stored in"),
                      std::string::npos);
            EXPECT_EQ(std::string(Load(folder.Path()).password), "typed secret");
        } else {
            EXPECT_EQ(process.exitStatus(), QProcess::CrashExit);
            EXPECT_FALSE(fs::exists(folder.Path() / "svconfig.cfg"));
        }
        terminal.WaitFor("\n");
        EXPECT_EQ(terminal.Shown().find("typed secret"), std::string::npos) << terminal.Shown();
    }
}

}  // namespace
}  // namespace tavrix::server
