// The stores of pairing: codes good once within five minutes, and the paired devices, each in
// a file of its own beside the settings that only its owner may read, whose damage is said and
// never written over.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include "file_bytes.h"
#include "paired_devices.h"
#include "pairing_codes.h"
#include "settings_file.h"
#include "temp_folder.h"

namespace tavrix::server {
namespace {

constexpr std::int64_t kNow = 1'800'000'000;

std::string TextOf(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

DeviceKey KeyOf(std::uint8_t fill) {
    DeviceKey key;
    key.fill(fill);
    return key;
}

TEST(PairingCodesTest, ACodeIsTakenOnceAndOnlyWithinFiveMinutes) {
    struct Case {
        std::int64_t takenAfter;
        PairingCodes::Taken first;
    };
    const Case cases[] = {
        {0, PairingCodes::Taken::Yes},
        {kPairingCodeLifetimeSeconds - 1, PairingCodes::Taken::Yes},
        {kPairingCodeLifetimeSeconds, PairingCodes::Taken::ExpiredOrUsed},
        {24 * 3600, PairingCodes::Taken::ExpiredOrUsed},
    };
    for (const Case& row : cases) {
        test::TempFolder folder;
        const PairingCodes codes(folder.Path() / kPairingCodesFile);
        const PairingCodes::Made made = codes.Make(kNow);
        ASSERT_TRUE(made.token) << made.problem;
        EXPECT_EQ(test::PermissionsOf(folder.Path() / kPairingCodesFile), test::kOwnerOnly);
        const std::int64_t at = kNow + row.takenAfter;
        EXPECT_EQ(codes.Take(*made.token, at).taken, row.first) << row.takenAfter;
        EXPECT_EQ(codes.Take(*made.token, at).taken, PairingCodes::Taken::ExpiredOrUsed)
            << row.takenAfter;
    }
}

TEST(PairingCodesTest, CodesMadeSideBySideAreEachTheirOwnAndUnknownOnesAreRefused) {
    test::TempFolder folder;
    const std::filesystem::path file = folder.Path() / kPairingCodesFile;
    // Two makers, as the window and `--pair` in a terminal are, over one file.
    const PairingCodes window(file);
    const PairingCodes terminal(file);
    const PairingToken first = *window.Make(kNow).token;
    const PairingToken second = *terminal.Make(kNow + 10).token;
    EXPECT_NE(first, second);
    PairingToken unknown = first;
    unknown[0] ^= 1;
    EXPECT_EQ(window.Take(unknown, kNow + 20).taken, PairingCodes::Taken::ExpiredOrUsed);
    EXPECT_EQ(window.Take(second, kNow + 20).taken, PairingCodes::Taken::Yes);
    EXPECT_EQ(terminal.Take(first, kNow + 20).taken, PairingCodes::Taken::Yes);
    // Expired codes leave the file as the next code is made.
    window.Make(kNow);
    terminal.Make(kNow + kPairingCodeLifetimeSeconds + 1);
    const std::string text = TextOf(file);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
    // No store at all refuses every code.
    EXPECT_EQ(PairingCodes().Take(first, kNow).taken, PairingCodes::Taken::ExpiredOrUsed);
}

TEST(PairingCodesTest, TokensTravelAsBase64UrlOfExactly128Bits) {
    PairingToken token;
    for (std::size_t i = 0; i < token.size(); ++i) {
        token[i] = static_cast<std::uint8_t>(0xF8 + i);
    }
    const std::string text = TokenText(token);
    EXPECT_EQ(text.size(), 22u);
    EXPECT_EQ(text.find_first_of("+/="), std::string::npos) << text;
    EXPECT_EQ(TokenFromText(text), token);
    for (const std::string& bad : {std::string(), text.substr(1), text + "A",
                                   text + "==", "+" + text.substr(1), "*" + text.substr(1)}) {
        EXPECT_FALSE(TokenFromText(bad)) << bad;
    }
}

TEST(PairingCodesTest, ADamagedFileIsReportedAndKept) {
    test::TempFolder folder;
    const std::filesystem::path file = folder.Path() / kPairingCodesFile;
    const PairingCodes codes(file);
    const PairingToken token = *codes.Make(kNow).token;
    const std::string damaged = TextOf(file) + "not a code\n";
    std::ofstream(file) << damaged;
    const PairingCodes::Taking taking = codes.Take(token, kNow);
    EXPECT_EQ(taking.taken, PairingCodes::Taken::Failed);
    EXPECT_EQ(taking.problem, "The pairing codes file " + file.native() +
                                  " is damaged at line 3; remove it to start afresh.");
    EXPECT_FALSE(codes.Make(kNow).token);
    EXPECT_EQ(TextOf(file), damaged);
}

// Whether another process could lock the file now, as a store about to change its file does.
bool OthersMayLock(const std::filesystem::path& lockFile) {
    const int fd = open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
    const bool locked = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0) {
        close(fd);
    }
    return locked;
}

// The server and a terminal's command change the same files by reading, changing and renaming:
// each change holds the lock beside its file, owner only, so that none writes back an old list.
TEST(PairingStoresTest, EachChangeHoldsTheLockBesideItsFile) {
    test::TempFolder folder;
    const std::filesystem::path codesFile = folder.Path() / kPairingCodesFile;
    const std::filesystem::path devicesFile = folder.Path() / kPairedDevicesFile;
    ASSERT_TRUE(PairingCodes(codesFile).Make(kNow).token);
    ASSERT_TRUE(PairedDevices(devicesFile).Pair(KeyOf(1), "Phone", kNow).device);
    for (const std::filesystem::path& file : {codesFile, devicesFile}) {
        const std::filesystem::path lockFile = file.native() + ".lock";
        EXPECT_EQ(test::PermissionsOf(lockFile), test::kOwnerOnly) << lockFile;
        EXPECT_TRUE(OthersMayLock(lockFile)) << lockFile;
        {
            const platform::FileLock held(lockFile);
            EXPECT_FALSE(OthersMayLock(lockFile)) << lockFile;
        }
        EXPECT_TRUE(OthersMayLock(lockFile)) << lockFile;
    }
}

TEST(PairedDevicesTest, APairedDeviceIsFoundSeenRenamedAndForgotten) {
    test::TempFolder folder;
    const std::filesystem::path file = folder.Path() / kPairedDevicesFile;
    const PairedDevices devices(file);
    const PairedDevice phone = *devices.Pair(KeyOf(1), "Firefox on Android", kNow).device;
    const PairedDevice tablet = *devices.Pair(KeyOf(2), "Safari on iPad", kNow + 5).device;
    EXPECT_EQ(test::PermissionsOf(file), test::kOwnerOnly);
    EXPECT_NE(phone.id, tablet.id);
    EXPECT_EQ(DeviceIdText(phone.id).size(), 16u);

    // Another process's view of the same file: the terminal's.
    const PairedDevices terminal(file);
    const std::optional<PairedDevice> found = terminal.Find(phone.id).device;
    ASSERT_TRUE(found);
    EXPECT_EQ(found->key, KeyOf(1));
    EXPECT_EQ(found->name, "Firefox on Android");
    EXPECT_EQ(found->pairedAt, kNow);
    EXPECT_EQ(found->lastSeen, 0);

    EXPECT_TRUE(devices.Seen(phone.id, kNow + 60));
    EXPECT_EQ(terminal.Find(phone.id).device->lastSeen, kNow + 60);
    EXPECT_EQ(devices.Rename(tablet.id, "Kitchen\ttablet\n"), "");
    EXPECT_EQ(terminal.Find(tablet.id).device->name, "Kitchen tablet");

    EXPECT_EQ(terminal.Forget("Kitchen tablet"), "");
    EXPECT_FALSE(devices.Find(tablet.id).device);
    EXPECT_EQ(terminal.Forget(DeviceIdText(phone.id)), "");
    EXPECT_FALSE(devices.Find(phone.id).device);
    EXPECT_TRUE(devices.List().devices.empty());
    EXPECT_FALSE(devices.Seen(phone.id, kNow + 90));
    EXPECT_EQ(devices.Rename(phone.id, "gone"), "That device is no longer paired.");
}

TEST(PairedDevicesTest, AForgetThatNamesNoneOrSeveralDevicesForgetsNothing) {
    test::TempFolder folder;
    const PairedDevices devices(folder.Path() / kPairedDevicesFile);
    const PairedDevice first = *devices.Pair(KeyOf(1), "Phone", kNow).device;
    const PairedDevice second = *devices.Pair(KeyOf(2), "Phone", kNow).device;
    EXPECT_EQ(devices.Forget("Phone"),
              "2 paired devices are named \"Phone\": forget one by its id.");
    EXPECT_EQ(devices.Forget("Tablet"), "No paired device is named or has the id \"Tablet\".");
    EXPECT_EQ(devices.List().devices.size(), 2u);
    EXPECT_EQ(devices.Forget(DeviceIdText(second.id)), "");
    EXPECT_EQ(devices.Forget("Phone"), "");
    EXPECT_FALSE(devices.Find(first.id).device);
}

TEST(PairedDevicesTest, NamesAreKeptCleanAndShort) {
    struct Case {
        std::string given;
        std::string kept;
    };
    const Case cases[] = {
        {"Chrome on Android", "Chrome on Android"},
        {"  a\tb\r\nc \x7f", "a b  c"},
        {"", "Unnamed device"},
        {"\n\t ", "Unnamed device"},
        {std::string(70, 'x'), std::string(63, 'x')},
        // A two-byte character that would end past byte 63 is left out whole.
        {std::string(62, 'x') + "\xc3\xa9", std::string(62, 'x')},
    };
    for (const Case& row : cases) {
        EXPECT_EQ(CleanDeviceName(row.given), row.kept) << row.given;
    }
}

TEST(PairedDevicesTest, ADamagedFileIsReportedAndKept) {
    test::TempFolder folder;
    const std::filesystem::path file = folder.Path() / kPairedDevicesFile;
    const PairedDevices devices(file);
    const PairedDevice phone = *devices.Pair(KeyOf(1), "Phone", kNow).device;
    const std::string damaged = TextOf(file) + "0123\tshort\n";
    std::ofstream(file) << damaged;
    const PairedDevices::Listed listed = devices.List();
    EXPECT_TRUE(listed.devices.empty());
    EXPECT_EQ(listed.problem, "The list of paired devices " + file.native() +
                                  " is damaged at line 3; mend or remove that line.");
    EXPECT_EQ(devices.Pair(KeyOf(2), "Tablet", kNow).problem, listed.problem);
    EXPECT_EQ(devices.Forget("Phone"), listed.problem);
    EXPECT_FALSE(devices.Seen(phone.id, kNow));
    // A device in a damaged file is not found, and the answer says why, unlike one not paired.
    const PairedDevices::Found found = devices.Find(phone.id);
    EXPECT_FALSE(found.device);
    EXPECT_EQ(found.problem, listed.problem);
    EXPECT_EQ(TextOf(file), damaged);
}

}  // namespace
}  // namespace tavrix::server
