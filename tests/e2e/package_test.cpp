// The Debian package scripts/package builds from this build folder: it holds both programs, their
// manual pages, menu entries and icons, the server's user unit and its autostart entry; it
// depends on the system's Qt, PNG and JPEG libraries; and its programs, unpacked anywhere, run on
// those libraries alone and know themselves as installed.
#include <gtest/gtest.h>

#include <QProcess>

#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "program_run.h"
#include "temp_folder.h"

namespace tavrix {
namespace {

namespace fs = std::filesystem;

constexpr int kPackageTimeoutMs = 180000;

// The package scripts/package writes, built once for all the tests here (in a folder of their
// own: CTest runs each test in a process of its own, side by side).
class PackageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = std::make_unique<test::TempFolder>();
        QProcess package;
        package.start("bash", {TAVRIX_SOURCE_DIR "/scripts/package", "--build", TAVRIX_BUILD_DIR,
                               "--out", QString::fromStdString(folder_->Path().string())});
        const bool finished = package.waitForFinished(kPackageTimeoutMs);
        log_ = package.readAllStandardError().toStdString();
        std::string path = package.readAllStandardOutput().toStdString();
        if (finished && package.exitCode() == 0 && path.ends_with(".deb\n")) {
            path.pop_back();
            deb_ = path;
        }
    }

    static void TearDownTestSuite() { folder_.reset(); }

    void SetUp() override { ASSERT_TRUE(deb_.has_value()) << "scripts/package failed:\n" << log_; }

    // What `dpkg-deb OPTION PACKAGE ARGUMENTS...` writes to its standard output.
    static std::string DpkgDeb(const QString& option, const QStringList& arguments = {}) {
        const test::FinishedRun run = test::RunToEnd(
            "dpkg-deb", QStringList{option, QString::fromStdString(*deb_)} + arguments,
            QProcessEnvironment::systemEnvironment());
        EXPECT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return run.out;
    }

    static inline std::unique_ptr<test::TempFolder> folder_;
    static inline std::optional<std::string> deb_;
    static inline std::string log_;
};

TEST_F(PackageTest, HoldsWhatTheInstallPutsOnASystemUnderUsr) {
    std::set<std::string> files;
    std::istringstream listing(DpkgDeb("--contents"));
    for (std::string line; std::getline(listing, line);) {
        files.insert(line.substr(line.rfind(' ') + 1));
    }
    for (const char* file : {
             "./usr/bin/TavrixServer",
             "./usr/bin/TavrixMobile",
             "./usr/share/man/man1/TavrixServer.1",
             "./usr/share/man/man1/TavrixMobile.1",
             "./usr/share/applications/tavrix-server.desktop",
             "./usr/share/applications/tavrix-mobile.desktop",
             "./usr/share/icons/hicolor/scalable/apps/tavrix-server.svg",
             "./usr/share/icons/hicolor/scalable/apps/tavrix-mobile.svg",
             "./usr/lib/systemd/user/tavrix-server.service",
             "./usr/share/tavrix/autostart/tavrix-server-autostart.desktop",
             "./usr/share/tavrix/installed",
         }) {
        EXPECT_EQ(files.count(file), 1u) << file << " is not in the package";
    }
}

TEST_F(PackageTest, NamesItselfAndDependsOnTheSystemsLibraries) {
    const struct {
        const char* field;
        std::vector<std::string> holds;
    } fields[] = {
        {"Package", {"tavrix"}},
        {"Version", {TAVRIX_PROJECT_VERSION}},
        {"Section", {"net"}},
        {"Maintainer", {"@"}},
        {"Description", {"remote desktop for small screens", "systemd user unit"}},
        {"Depends",
         {"libqt6core6", "libqt6gui6", "libqt6widgets6", "libqt6network6", "libqt6websockets6",
          "libpng16-16", "libjpeg62-turbo", "libssl3", "libx11-6"}},
    };
    for (const auto& field : fields) {
        SCOPED_TRACE(field.field);
        const std::string value = DpkgDeb("--field", {field.field});
        for (const std::string& text : field.holds) {
            EXPECT_NE(value.find(text), std::string::npos) << value;
        }
    }
}

// Unpacked into a folder of its own, with no library path: each program says its version, the
// user unit starts the packaged server, and that server, installed by the package's mark, keeps
// its settings in the user's folder.
TEST_F(PackageTest, ItsProgramsRunFromAnUnpackedCopy) {
    test::TempFolder root;
    DpkgDeb("--extract", {QString::fromStdString(root.Path().string())});
    QProcessEnvironment environment = test::EnvironmentWithoutDisplay();
    environment.remove("LD_LIBRARY_PATH");
    environment.insert("XDG_CONFIG_HOME",
                       QString::fromStdString((root.Path() / "config").string()));

    for (const char* program : {"TavrixServer", "TavrixMobile"}) {
        SCOPED_TRACE(program);
        const test::FinishedRun run =
            test::RunToEnd(root.Path() / "usr/bin" / program, {"--version"}, environment);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, std::string(program) + " " TAVRIX_PROJECT_VERSION "\n");
    }

    const test::FinishedRun stored = test::RunToEnd(root.Path() / "usr/bin/TavrixServer",
                                                    {"--set-password"}, environment, "pw\n");
    EXPECT_EQ(stored.exitCode, 0) << stored.err;
    EXPECT_EQ(stored.out, "Password stored in " +
                              (root.Path() / "config/tavrix/svconfig.cfg").string() + ".\n");

    std::ifstream unit(root.Path() / "usr/lib/systemd/user/tavrix-server.service");
    const std::string text((std::istreambuf_iterator<char>(unit)), {});
    EXPECT_NE(text.find("\nExecStart=/usr/bin/TavrixServer --headless\n"), std::string::npos)
        << text;
}

}  // namespace
}  // namespace tavrix
