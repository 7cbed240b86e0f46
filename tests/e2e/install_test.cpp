// `cmake --install`: both programs land where users look for them, each with a menu entry whose
// command and icon are installed too.
#include <gtest/gtest.h>

#include <QProcess>

#include <fstream>
#include <map>
#include <string>

#include "temp_folder.h"

namespace tavrix {
namespace {

namespace fs = std::filesystem;

// The key=value lines of a desktop entry.
std::map<std::string, std::string> DesktopEntry(const fs::path& file) {
    std::map<std::string, std::string> entry;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (const auto equals = line.find('='); equals != std::string::npos) {
            entry[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    return entry;
}

TEST(Install, PutsProgramsMenuEntriesAndIconsWhereUsersExpectThem) {
    test::TempFolder prefix;
    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(TAVRIX_CMAKE_COMMAND, {"--install", TAVRIX_BUILD_DIR, "--prefix",
                                         QString::fromStdString(prefix.Path().string())});
    ASSERT_TRUE(install.waitForFinished(120000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAll().toStdString();

    for (const char* name : {"tavrix-server", "tavrix-mobile"}) {
        SCOPED_TRACE(name);
        const fs::path file =
            prefix.Path() / "share/applications" / (std::string(name) + ".desktop");
        const auto entry = DesktopEntry(file);
        ASSERT_EQ(entry.count("Exec"), 1u);
        const fs::path program = prefix.Path() / "bin" / entry.at("Exec");
        EXPECT_TRUE(fs::is_regular_file(program)) << program;
        EXPECT_NE(fs::status(program).permissions() & fs::perms::others_exec, fs::perms::none);
        EXPECT_EQ(entry.at("Type"), "Application");
        EXPECT_TRUE(fs::is_regular_file(prefix.Path() / "share/icons/hicolor/scalable/apps" /
                                        (entry.at("Icon") + ".svg")));
    }
}

}  // namespace
}  // namespace tavrix
