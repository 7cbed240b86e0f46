#include "client_config.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "file_bytes.h"
#include "temp_folder.h"
#include "unreadable_file.h"

namespace tavrix::client {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::kOwnerOnly;
using test::Listing;
using test::PermissionsOf;
using test::ReadBytes;
using test::WriteBytes;

// The file form of a record: the password scrambled, the rest as it lies in memory.
Bytes FileBytesOf(ClientConfig config) {
    ScramblePassword(config.password);
    Bytes bytes(sizeof config);
    std::memcpy(bytes.data(), &config, sizeof config);
    return bytes;
}

// The defaults file, spelled out field by field in little-endian order.
Bytes DefaultFileBytes() {
    Bytes bytes(sizeof(ClientConfig), 0);
    const std::uint8_t magicAndPort[] = {0x33, 0x05, 0x00, 0x00,
                                         0xA0, 0x55, 0x00, 0x00};  // 1331, 21920
    std::memcpy(bytes.data(), magicAndPort, sizeof(magicAndPort));
    const std::string host = "255.255.255.255";
    std::memcpy(bytes.data() + 8, host.data(), host.size());
    char password[kPasswordFieldSize] = {};
    ScramblePassword(password);
    std::memcpy(bytes.data() + 8 + kHostFieldSize, password, kPasswordFieldSize);
    return bytes;
}

ClientConfig ValidRecord() {
    ClientConfig config{};
    config.magic = SETTINGS_MAGIC;
    config.port = 5900;
    std::strcpy(config.host, "Desk.example.org");
    std::strcpy(config.password, "pw");
    return config;
}

class ClientConfigTest : public testing::Test {
protected:
    fs::path File() const { return folder_.Path() / "clconfig.cfg"; }

    test::TempFolder folder_;
    ClientConfig config_{};
};

TEST_F(ClientConfigTest, MissingFileInstallsTheDefaultsAndWritesThem) {
    LoadClientConfig(folder_.Path(), config_);

    EXPECT_EQ(config_.magic, 1331);
    EXPECT_EQ(config_.port, 21920);
    EXPECT_STREQ(config_.host, "255.255.255.255");
    EXPECT_EQ(std::string(config_.password, kPasswordFieldSize),
              std::string(kPasswordFieldSize, '\0'));
    EXPECT_EQ(ReadBytes(File()), DefaultFileBytes());
    EXPECT_EQ(PermissionsOf(File()), kOwnerOnly);
}

TEST_F(ClientConfigTest, UnusableFileIsReplacedByTheDefaults) {
    const Bytes valid = FileBytesOf(ValidRecord());
    ClientConfig foreign = ValidRecord();
    foreign.magic = 1330;
    const struct {
        const char* name;
        Bytes file;
    } cases[] = {
        {"empty", {}},
        {"135 bytes", Bytes(valid.begin(), valid.end() - 1)},
        {"wrong magic", FileBytesOf(foreign)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        config_ = ClientConfig{};
        WriteBytes(File(), c.file);

        LoadClientConfig(folder_.Path(), config_);

        EXPECT_EQ(config_.port, 21920);
        EXPECT_STREQ(config_.host, "255.255.255.255");
        EXPECT_EQ(config_.password[0], '\0');
        EXPECT_EQ(ReadBytes(File()), DefaultFileBytes());
    }
}

TEST_F(ClientConfigTest, LongerFileGivesItsFirstRecordAndIsCutAtTheNextSave) {
    const Bytes record = FileBytesOf(ValidRecord());
    Bytes longer = record;
    longer.push_back(0x7E);
    WriteBytes(File(), longer);

    LoadClientConfig(folder_.Path(), config_);

    EXPECT_EQ(config_.port, 5900);
    EXPECT_STREQ(config_.host, "Desk.example.org");
    EXPECT_STREQ(config_.password, "pw");
    EXPECT_EQ(ReadBytes(File()), longer) << "a valid file is not rewritten on load";

    SaveClientConfig(folder_.Path(), config_);

    EXPECT_EQ(ReadBytes(File()), record);
}

TEST_F(ClientConfigTest, PasswordRoundTripStoresOnlyTheScrambledForm) {
    LoadClientConfig(folder_.Path(), config_);
    char plain[kPasswordFieldSize] = "Tr0ub4dor&3 correct horse battery staple!";
    // Bytes behind the zero byte are kept as they are, scrambled or not.
    std::memset(plain + 44, '#', 19);
    std::memcpy(config_.password, plain, kPasswordFieldSize);

    SaveClientConfig(folder_.Path(), config_);

    EXPECT_EQ(std::memcmp(config_.password, plain, kPasswordFieldSize), 0)
        << "memory keeps the plain password";
    const Bytes file = ReadBytes(File());
    ASSERT_EQ(file.size(), 136u);
    const std::uint8_t* field = file.data() + 72;
    for (int i = 0; i < 43; ++i) {
        EXPECT_NE(field[i], static_cast<std::uint8_t>(plain[i])) << "byte " << i << " in plain";
    }
    for (int i = 43; i < kPasswordFieldSize; ++i) {
        EXPECT_EQ(field[i], static_cast<std::uint8_t>(plain[i])) << "byte " << i;
    }

    config_ = ClientConfig{};
    LoadClientConfig(folder_.Path(), config_);
    EXPECT_EQ(std::memcmp(config_.password, plain, kPasswordFieldSize), 0);
}

TEST_F(ClientConfigTest, LoadedTextsWithoutZeroByteAreCutTo63Characters) {
    ClientConfig record = ValidRecord();
    std::memset(record.host, 'h', kHostFieldSize);
    std::memset(record.password, 'p', kPasswordFieldSize);
    WriteBytes(File(), FileBytesOf(record));

    LoadClientConfig(folder_.Path(), config_);

    EXPECT_EQ(std::string(config_.host), std::string(63, 'h'));
    EXPECT_EQ(std::string(config_.password), std::string(63, 'p'));
}

TEST_F(ClientConfigTest, SavedFileIsReadableAndWritableByTheOwnerOnly) {
    const fs::perms existing[] = {fs::perms::owner_read | fs::perms::owner_write |
                                      fs::perms::group_read | fs::perms::others_read,
                                  fs::perms::all, fs::perms::owner_read};
    for (const fs::perms mode : existing) {
        SCOPED_TRACE(testing::Message() << "existing mode " << std::oct << static_cast<int>(mode));
        WriteBytes(File(), FileBytesOf(ValidRecord()));
        fs::permissions(File(), mode);
        LoadClientConfig(folder_.Path(), config_);

        SaveClientConfig(folder_.Path(), config_);

        EXPECT_EQ(PermissionsOf(File()), kOwnerOnly);
        EXPECT_EQ(Listing(folder_.Path()), std::set<fs::path>{File()}) << "nothing left beside it";
    }
}

TEST(ProgramFilePathTest, JoinsWithSlashUnlessTheNameHoldsTheFolder) {
    const struct {
        const char* folder;
        const char* name;
        const char* path;
    } cases[] = {
        {"/home/Ann/Tavrix Mobile", "clconfig.cfg", "/home/Ann/Tavrix Mobile/clconfig.cfg"},
        {"/home/Ann/Tavrix Mobile", "/home/Ann/Tavrix Mobile/clconfig.cfg",
         "/home/Ann/Tavrix Mobile/clconfig.cfg"},
        {"/opt/tavrix", "backup of /opt/tavrix files", "backup of /opt/tavrix files"},
        // The search keeps case: a differently written folder is not found.
        {"/opt/Tavrix", "/opt/tavrix/clconfig.cfg", "/opt/Tavrix//opt/tavrix/clconfig.cfg"},
        {"", "clconfig.cfg", "clconfig.cfg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.folder << "\" + \"" << c.name << '"');
        EXPECT_EQ(ProgramFilePath(c.folder, c.name).native(), c.path);
    }
}

TEST_F(ClientConfigTest, FileLivesInTheProgramFolderWithItsCaseKept) {
    const fs::path programFolder = folder_.Path() / "Tavrix Mobile" / "Bin";
    fs::create_directories(programFolder);

    LoadClientConfig(programFolder, config_);

    EXPECT_EQ(ReadBytes(programFolder / "clconfig.cfg"), DefaultFileBytes());
    EXPECT_FALSE(fs::exists(folder_.Path() / "tavrix mobile"));
}

TEST_F(ClientConfigTest, NeverLoadedRecordIsNotSaved) {
    SaveClientConfig(folder_.Path(), config_);

    EXPECT_FALSE(fs::exists(File()));
}

TEST_F(ClientConfigTest, UnwritableFolderWritesNothingAndKeepsThePlainPassword) {
    WriteBytes(folder_.Path() / "plain file", {});
    fs::create_directory(folder_.Path() / "taken");
    fs::create_directory(folder_.Path() / "taken" / "clconfig.cfg");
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
        config_ = ClientConfig{};

        LoadClientConfig(c.programFolder, config_);
        EXPECT_STREQ(config_.host, "255.255.255.255");
        std::strcpy(config_.password, "secret");
        SaveClientConfig(c.programFolder, config_);

        EXPECT_STREQ(config_.password, "secret");
        EXPECT_EQ(Listing(folder_.Path()), before);
    }
}

// A file that exists but cannot be read may hold the stored password: it is reported and never
// written over, while the defaults serve in memory.
TEST_F(ClientConfigTest, UnreadableFileIsReportedAndNeverWrittenOver) {
    for (const test::UnreadableFile& c : test::UnreadableFiles()) {
        SCOPED_TRACE(c.name);
        config_ = ClientConfig{};
        c.make(File());

        const std::string problem = LoadClientConfig(folder_.Path(), config_);

        EXPECT_NE(problem.find(File().native()), std::string::npos) << problem;
        EXPECT_NE(problem.find(c.reason), std::string::npos) << problem;
        EXPECT_STREQ(config_.host, "255.255.255.255");
        std::strcpy(config_.password, "typed later");
        SaveClientConfig(folder_.Path(), config_);
        EXPECT_TRUE(c.untouched(File()));
        fs::remove_all(File());
    }
}

}  // namespace
}  // namespace tavrix::client
