// The phones paired with this server: each signs in with a key of its own instead of the
// password. They are kept in a file of their own beside the settings, read at each sign-in, so
// that `TavrixServer --forget` in a terminal and the window of the running server agree.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wire_protocol.h"

namespace tavrix::server {

// The file's name inside the settings folder.
inline constexpr const char* kPairedDevicesFile = "paired-devices";

using DeviceId = std::array<std::uint8_t, kDeviceIdSize>;
using DeviceKey = std::array<std::uint8_t, kProofSize>;

struct PairedDevice {
    DeviceId id{};
    DeviceKey key{};
    std::string name;
    std::int64_t pairedAt = 0;  // Unix time, seconds
    std::int64_t lastSeen = 0;  // Unix time, seconds; 0: never signed in since its pairing
};

// The id as users see and type it: 16 hexadecimal digits.
std::string DeviceIdText(const DeviceId& id);

// A name fit to keep: control characters become spaces, the ends are trimmed, at most 63 bytes
// of UTF-8 cut before a character that would not fit whole; "Unnamed device" for nothing left.
std::string CleanDeviceName(std::string_view name);

// The file holds one device a line, its fields parted by tabs: id, key (hexadecimal), when
// paired, when last seen, name. A file that is not such a list is reported and never written
// over; its devices are not lost.
class PairedDevices {
public:
    // An empty path keeps no devices.
    explicit PairedDevices(std::filesystem::path file = {});

    struct Listed {
        std::vector<PairedDevice> devices;
        std::string problem;  // why the file could not be read; then the list is empty
    };
    Listed List() const;

    // Pairs a new device with this key and name, at now; its id is made here. Gives the device,
    // or why it could not be stored.
    struct Paired {
        std::optional<PairedDevice> device;
        std::string problem;
    };
    Paired Pair(const DeviceKey& key, std::string_view name, std::int64_t now) const;

    // The device of this id; none when it is not paired, or when the file cannot be read, which
    // the problem then says.
    struct Found {
        std::optional<PairedDevice> device;
        std::string problem;
    };
    Found Find(std::span<const std::uint8_t, kDeviceIdSize> id) const;

    // Notes that the device signed in at now; false when the file could not be written.
    bool Seen(const DeviceId& id, std::int64_t now) const;

    // Forgets the device whose id is `which` or, failing that, the one device named so. Empty
    // when it was forgotten, else why not (none or several of that name, a file that cannot be
    // read or written).
    std::string Forget(std::string_view which) const;

    // Gives the device of this id a new name; empty when done, else why not.
    std::string Rename(const DeviceId& id, std::string_view name) const;

private:
    // Changes the stored list through change, which says whether anything changed (else the
    // answer is `unchanged`), and writes it back.
    template <class Change>
    std::string Update(Change change) const;

    std::filesystem::path file_;
};

}  // namespace tavrix::server
