#include "server_settings.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "file_bytes.h"
#include "temp_folder.h"
#include "unreadable_file.h"

namespace tavrix::server {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::kOwnerOnly;
using test::Listing;
using test::PermissionsOf;
using test::ReadBytes;
using test::WriteBytes;

// The file form of a record: the password scrambled, the rest as it lies in memory.
Bytes FileBytesOf(ServerSettings settings) {
    ScramblePassword(settings.password);
    Bytes bytes(sizeof settings);
    std::memcpy(bytes.data(), &settings, sizeof settings);
    return bytes;
}

// The defaults file, spelled out field by field in little-endian order.
Bytes DefaultFileBytes() {
    Bytes bytes;
    for (const std::uint32_t value : {1331u, 96u, 25u, 1u, 50u, 0u, 10u, 21920u, 0u}) {
        for (int shift = 0; shift < 32; shift += 8) {
            bytes.push_back(static_cast<std::uint8_t>(value >> shift));
        }
    }
    char password[kPasswordFieldSize] = {};
    ScramblePassword(password);
    bytes.insert(bytes.end(), password, password + kPasswordFieldSize);
    return bytes;
}

ServerSettings ValidRecord() {
    ServerSettings settings{};
    settings.magic = SETTINGS_MAGIC;
    settings.blockSize = 64;
    settings.frameInterval = 40;
    settings.maxBlocksPerFrame = 8;
    settings.resendInterval = 3;
    settings.useJpeg = 1;
    settings.jpegQuality = 75;
    settings.port = 5900;
    settings.trayIcon = 1;
    std::strcpy(settings.password, "pw");
    return settings;
}

class ServerSettingsTest : public testing::Test {
protected:
    fs::path File() const { return folder_.Path() / "svconfig.cfg"; }

    test::TempFolder folder_;
    ServerSettings settings_{};
};

TEST_F(ServerSettingsTest, MissingFileInstallsTheDefaultsAndWritesThem) {
    LoadServerSettings(folder_.Path(), settings_);

    EXPECT_EQ(settings_.magic, 1331);
    EXPECT_EQ(settings_.blockSize, 96);
    EXPECT_EQ(settings_.frameInterval, 25);
    EXPECT_EQ(settings_.maxBlocksPerFrame, 1);
    EXPECT_EQ(settings_.resendInterval, 50);
    EXPECT_EQ(settings_.useJpeg, 0);
    EXPECT_EQ(settings_.jpegQuality, 10);
    EXPECT_EQ(settings_.port, 21920);
    EXPECT_EQ(settings_.trayIcon, 0);
    EXPECT_EQ(std::string(settings_.password, kPasswordFieldSize),
              std::string(kPasswordFieldSize, '\0'));
    EXPECT_EQ(ReadBytes(File()), DefaultFileBytes());
    EXPECT_EQ(PermissionsOf(File()), kOwnerOnly);
}

TEST_F(ServerSettingsTest, UnusableFileIsReplacedByTheDefaults) {
    const Bytes valid = FileBytesOf(ValidRecord());
    Bytes longer = valid;
    longer.push_back(0);
    ServerSettings foreign = ValidRecord();
    foreign.magic = 1332;
    const struct {
        const char* name;
        Bytes file;
    } cases[] = {
        {"empty", {}},
        {"99 bytes", Bytes(valid.begin(), valid.end() - 1)},
        {"101 bytes", longer},
        {"wrong magic", FileBytesOf(foreign)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings_ = ServerSettings{};
        WriteBytes(File(), c.file);

        LoadServerSettings(folder_.Path(), settings_);

        EXPECT_EQ(settings_.blockSize, 96);
        EXPECT_EQ(settings_.port, 21920);
        EXPECT_EQ(settings_.password[0], '\0');
        EXPECT_EQ(ReadBytes(File()), DefaultFileBytes());
    }
}

TEST_F(ServerSettingsTest, ValidFileIsLoadedAsStoredAndLeftAlone) {
    const Bytes file = FileBytesOf(ValidRecord());
    WriteBytes(File(), file);

    LoadServerSettings(folder_.Path(), settings_);

    const ServerSettings expected = ValidRecord();
    EXPECT_EQ(settings_.blockSize, expected.blockSize);
    EXPECT_EQ(settings_.frameInterval, expected.frameInterval);
    EXPECT_EQ(settings_.maxBlocksPerFrame, expected.maxBlocksPerFrame);
    EXPECT_EQ(settings_.useJpeg, expected.useJpeg);
    EXPECT_EQ(settings_.jpegQuality, expected.jpegQuality);
    EXPECT_EQ(settings_.port, expected.port);
    EXPECT_EQ(settings_.trayIcon, expected.trayIcon);
    EXPECT_STREQ(settings_.password, "pw");
    EXPECT_EQ(ReadBytes(File()), file);
}

TEST_F(ServerSettingsTest, ResendIntervalIsTwiceTheFrameIntervalWhateverTheFileHolds) {
    for (const std::int32_t stored : {0, 7, 80, -1, INT_MAX}) {
        SCOPED_TRACE(stored);
        ServerSettings record = ValidRecord();
        record.frameInterval = 40;
        record.resendInterval = stored;
        WriteBytes(File(), FileBytesOf(record));

        LoadServerSettings(folder_.Path(), settings_);

        EXPECT_EQ(settings_.resendInterval, 80);
    }
}

TEST_F(ServerSettingsTest, OutOfRangeValuesAreBroughtIntoRangeOnLoad) {
    using Field = std::int32_t ServerSettings::*;
    const struct {
        const char* name;
        Field field;
        std::int32_t stored;
        std::int32_t loaded;
    } cases[] = {
        {"blockSize 500", &ServerSettings::blockSize, 500, 160},
        {"blockSize 161", &ServerSettings::blockSize, 161, 160},
        {"blockSize 160", &ServerSettings::blockSize, 160, 160},
        {"blockSize 4", &ServerSettings::blockSize, 4, 4},
        {"blockSize 3", &ServerSettings::blockSize, 3, 4},
        {"blockSize 0", &ServerSettings::blockSize, 0, 4},
        {"blockSize -96", &ServerSettings::blockSize, -96, 4},
        {"frameInterval 0", &ServerSettings::frameInterval, 0, 1},
        {"frameInterval 1001", &ServerSettings::frameInterval, 1001, 1000},
        {"frameInterval INT_MAX", &ServerSettings::frameInterval, INT_MAX, 1000},
        {"maxBlocksPerFrame 0", &ServerSettings::maxBlocksPerFrame, 0, 1},
        {"maxBlocksPerFrame 4097", &ServerSettings::maxBlocksPerFrame, 4097, 4096},
        {"jpegQuality -1", &ServerSettings::jpegQuality, -1, 0},
        {"jpegQuality 101", &ServerSettings::jpegQuality, 101, 100},
        {"port 0", &ServerSettings::port, 0, 1},
        {"port INT_MIN", &ServerSettings::port, INT_MIN, 1},
        {"port 65536", &ServerSettings::port, 65536, 65536},
        {"port 1073741825", &ServerSettings::port, 1073741825, 1073741824},
        {"useJpeg 2", &ServerSettings::useJpeg, 2, 1},
        {"useJpeg -1", &ServerSettings::useJpeg, -1, 1},
        {"useJpeg 0", &ServerSettings::useJpeg, 0, 0},
        {"trayIcon 7", &ServerSettings::trayIcon, 7, 1},
        {"trayIcon INT_MIN", &ServerSettings::trayIcon, INT_MIN, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServerSettings record = ValidRecord();
        record.*c.field = c.stored;
        WriteBytes(File(), FileBytesOf(record));

        LoadServerSettings(folder_.Path(), settings_);

        EXPECT_EQ(settings_.*c.field, c.loaded);
        // The resend interval follows the clamped frame interval.
        EXPECT_EQ(settings_.resendInterval, settings_.frameInterval * 2);
    }
}

TEST_F(ServerSettingsTest, LoadedPasswordWithoutZeroByteIsCutTo63Characters) {
    ServerSettings record = ValidRecord();
    std::memset(record.password, 'a', kPasswordFieldSize);
    WriteBytes(File(), FileBytesOf(record));

    LoadServerSettings(folder_.Path(), settings_);

    EXPECT_EQ(std::string(settings_.password), std::string(63, 'a'));
}

TEST_F(ServerSettingsTest, PasswordRoundTripStoresOnlyTheScrambledForm) {
    LoadServerSettings(folder_.Path(), settings_);
    char plain[kPasswordFieldSize] = "Tr0ub4dor&3 correct horse battery staple!";
    // Bytes behind the zero byte are kept as they are, scrambled or not.
    std::memset(plain + 44, '#', 19);
    std::memcpy(settings_.password, plain, kPasswordFieldSize);

    SaveServerSettings(folder_.Path(), settings_);

    EXPECT_EQ(std::memcmp(settings_.password, plain, kPasswordFieldSize), 0)
        << "memory keeps the plain password";
    const Bytes file = ReadBytes(File());
    ASSERT_EQ(file.size(), 100u);
    const std::uint8_t* field = file.data() + 36;
    for (int i = 0; i < 43; ++i) {
        EXPECT_NE(field[i], static_cast<std::uint8_t>(plain[i])) << "byte " << i << " in plain";
    }
    for (int i = 43; i < kPasswordFieldSize; ++i) {
        EXPECT_EQ(field[i], static_cast<std::uint8_t>(plain[i])) << "byte " << i;
    }

    settings_ = ServerSettings{};
    LoadServerSettings(folder_.Path(), settings_);
    EXPECT_EQ(std::memcmp(settings_.password, plain, kPasswordFieldSize), 0);
}

TEST_F(ServerSettingsTest, SavedFileIsReadableAndWritableByTheOwnerOnly) {
    const fs::perms existing[] = {fs::perms::owner_read | fs::perms::owner_write |
                                      fs::perms::group_read | fs::perms::others_read,
                                  fs::perms::all, fs::perms::owner_read};
    for (const fs::perms mode : existing) {
        SCOPED_TRACE(testing::Message() << "existing mode " << std::oct << static_cast<int>(mode));
        WriteBytes(File(), FileBytesOf(ValidRecord()));
        fs::permissions(File(), mode);
        LoadServerSettings(folder_.Path(), settings_);

        SaveServerSettings(folder_.Path(), settings_);

        EXPECT_EQ(PermissionsOf(File()), kOwnerOnly);
        EXPECT_EQ(Listing(folder_.Path()), std::set<fs::path>{File()}) << "nothing left beside it";
    }
}

TEST_F(ServerSettingsTest, FileLivesInTheProgramFolderWithItsCaseKept) {
    const fs::path programFolder = folder_.Path() / "Tavrix Server" / "Bin";
    fs::create_directories(programFolder);

    LoadServerSettings(programFolder, settings_);

    EXPECT_EQ(ReadBytes(programFolder / "svconfig.cfg"), DefaultFileBytes());
    EXPECT_FALSE(fs::exists(folder_.Path() / "tavrix server"));
}

TEST_F(ServerSettingsTest, NeverLoadedRecordIsNotSaved) {
    SaveServerSettings(folder_.Path(), settings_);

    EXPECT_FALSE(fs::exists(File()));
}

TEST_F(ServerSettingsTest, UnwritableFolderWritesNothingAndKeepsThePlainPassword) {
    WriteBytes(folder_.Path() / "plain file", {});
    fs::create_directory(folder_.Path() / "taken");
    fs::create_directory(folder_.Path() / "taken" / "svconfig.cfg");
    const struct {
        const char* name;
        fs::path programFolder;
    } cases[] = {
        {"missing folder", folder_.Path() / "absent"},
        {"a file where the folder should be", folder_.Path() / "plain file"},
        {"a folder in place of the file", folder_.Path() / "taken"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = Listing(folder_.Path());
        settings_ = ServerSettings{};

        LoadServerSettings(c.programFolder, settings_);
        EXPECT_EQ(settings_.blockSize, 96);
        std::strcpy(settings_.password, "secret");
        SaveServerSettings(c.programFolder, settings_);

        EXPECT_STREQ(settings_.password, "secret");
        EXPECT_EQ(Listing(folder_.Path()), before);
    }
}

// A file that exists but cannot be read may hold the stored password: it is reported and never
// written over, while the defaults serve in memory.
TEST_F(ServerSettingsTest, UnreadableFileIsReportedAndNeverWrittenOver) {
    for (const test::UnreadableFile& c : test::UnreadableFiles()) {
        SCOPED_TRACE(c.name);
        settings_ = ServerSettings{};
        c.make(File());

        const std::string problem = LoadServerSettings(folder_.Path(), settings_);

        EXPECT_NE(problem.find(File().native()), std::string::npos) << problem;
        EXPECT_NE(problem.find(c.reason), std::string::npos) << problem;
        EXPECT_EQ(settings_.blockSize, 96);
        EXPECT_EQ(settings_.port, 21920);
        std::strcpy(settings_.password, "typed later");
        SaveServerSettings(folder_.Path(), settings_);
        EXPECT_TRUE(c.untouched(File()));
        fs::remove_all(File());
    }
}

}  // namespace
}  // namespace tavrix::server
