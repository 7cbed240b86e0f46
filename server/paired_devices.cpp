#include "paired_devices.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <utility>

#include "settings_file.h"
#include "sign_in_proof.h"

namespace tavrix::server {

namespace {

// Room for thousands of devices; a longer file is no list of ours.
constexpr std::size_t kMaxFileBytes = 1024 * 1024;
constexpr std::size_t kLongestName = kDeviceNameSize - 1;
constexpr int kFields = 5;

constexpr char kHexDigits[] = "0123456789abcdef";

std::string HexText(std::span<const std::uint8_t> bytes) {
    std::string text;
    for (const std::uint8_t byte : bytes) {
        text += kHexDigits[byte >> 4];
        text += kHexDigits[byte & 0xF];
    }
    return text;
}

// Exactly bytes.size() bytes in hexadecimal digits, either case.
bool FromHex(std::string_view text, std::span<std::uint8_t> bytes) {
    if (text.size() != 2 * bytes.size()) {
        return false;
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto [last, error] =
            std::from_chars(text.data() + 2 * i, text.data() + 2 * i + 2, bytes[i], 16);
        if (error != std::errc() || last != text.data() + 2 * i + 2) {
            return false;
        }
    }
    return true;
}

bool FromNumber(std::string_view text, std::int64_t& value) {
    const auto [last, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && error == std::errc() && last == text.data() + text.size();
}

std::optional<PairedDevice> ParseDevice(std::string_view line) {
    std::string_view fields[kFields];
    for (int i = 0; i < kFields; ++i) {
        const std::size_t tab = i + 1 < kFields ? line.find('\t') : line.size();
        if (tab == std::string_view::npos) {
            return std::nullopt;
        }
        fields[i] = line.substr(0, tab);
        line.remove_prefix(std::min(tab + 1, line.size()));
    }
    PairedDevice device;
    if (!FromHex(fields[0], device.id) || !FromHex(fields[1], device.key) ||
        !FromNumber(fields[2], device.pairedAt) || !FromNumber(fields[3], device.lastSeen)) {
        return std::nullopt;
    }
    device.name = CleanDeviceName(fields[4]);
    return device;
}

PairedDevices::Listed ReadDevices(const std::filesystem::path& file) {
    if (file.empty()) {
        return {};
    }
    const platform::TextFileRead read = platform::ReadTextFile(file, kMaxFileBytes);
    if (read.outcome == platform::SettingsFileRead::Outcome::Unreadable) {
        return {{}, read.problem};
    }
    PairedDevices::Listed listed;
    const int damaged = platform::ForEachEntryLine(read.text, [&](std::string_view entry) {
        std::optional<PairedDevice> device = ParseDevice(entry);
        if (device) {
            listed.devices.push_back(std::move(*device));
        }
        return device.has_value();
    });
    if (damaged != 0) {
        return {{},
                "The list of paired devices " + file.native() + " is damaged at line " +
                    std::to_string(damaged) + "; mend or remove that line."};
    }
    return listed;
}

bool WriteDevices(const std::filesystem::path& file, const std::vector<PairedDevice>& devices) {
    std::string text = "# Tavrix paired devices: id, key, paired, last seen, name\n";
    for (const PairedDevice& device : devices) {
        text += HexText(device.id) + '\t' + HexText(device.key) + '\t' +
                std::to_string(device.pairedAt) + '\t' + std::to_string(device.lastSeen) + '\t' +
                device.name + '\n';
    }
    return platform::WriteSettingsFile(file, std::as_bytes(std::span(text)));
}

}  // namespace

std::string DeviceIdText(const DeviceId& id) {
    return HexText(id);
}

std::string CleanDeviceName(std::string_view name) {
    std::string clean;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        clean += byte < 0x20 || byte == 0x7F ? ' ' : c;
    }
    const std::size_t start = clean.find_first_not_of(' ');
    clean = start == std::string::npos ? std::string() : clean.substr(start);
    if (clean.size() > kLongestName) {
        std::size_t end = kLongestName;
        while (end > 0 && (static_cast<unsigned char>(clean[end]) & 0xC0) == 0x80) {
            --end;
        }
        clean.resize(end);
    }
    clean.erase(clean.find_last_not_of(' ') + 1);
    return clean.empty() ? "Unnamed device" : clean;
}

PairedDevices::PairedDevices(std::filesystem::path file) : file_(std::move(file)) {}

PairedDevices::Listed PairedDevices::List() const {
    return ReadDevices(file_);
}

template <class Change>
std::string PairedDevices::Update(Change change) const {
    if (file_.empty()) {
        return "This server keeps no paired devices.";
    }
    // A device forgotten in a terminal is never written back by the server noting its sign-in.
    const platform::FileLock lock(file_.native() + ".lock");
    Listed listed = ReadDevices(file_);
    if (!listed.problem.empty()) {
        return listed.problem;
    }
    if (std::string refused = change(listed.devices); !refused.empty()) {
        return refused;
    }
    if (!WriteDevices(file_, listed.devices)) {
        return "Cannot write the list of paired devices " + file_.native() + ".";
    }
    return {};
}

PairedDevices::Paired PairedDevices::Pair(const DeviceKey& key, std::string_view name,
                                          std::int64_t now) const {
    PairedDevice device{.key = key, .name = CleanDeviceName(name), .pairedAt = now};
    std::string problem = Update([&](std::vector<PairedDevice>& devices) {
        // 64 random bits: a clash is all but impossible, but costs nothing to rule out.
        do {
            FillRandom(device.id);
        } while (std::any_of(devices.begin(), devices.end(),
                             [&](const PairedDevice& other) { return other.id == device.id; }));
        devices.push_back(device);
        return std::string();
    });
    if (!problem.empty()) {
        return {std::nullopt, std::move(problem)};
    }
    return {std::move(device), {}};
}

PairedDevices::Found PairedDevices::Find(std::span<const std::uint8_t, kDeviceIdSize> id) const {
    Listed listed = ReadDevices(file_);
    for (PairedDevice& device : listed.devices) {
        if (std::equal(id.begin(), id.end(), device.id.begin())) {
            return {std::move(device), {}};
        }
    }
    return {std::nullopt, std::move(listed.problem)};
}

bool PairedDevices::Seen(const DeviceId& id, std::int64_t now) const {
    return Update([&](std::vector<PairedDevice>& devices) {
               for (PairedDevice& device : devices) {
                   if (device.id == id) {
                       device.lastSeen = now;
                       return std::string();
                   }
               }
               return std::string("The device is no longer paired.");
           })
        .empty();
}

std::string PairedDevices::Forget(std::string_view which) const {
    return Update([&](std::vector<PairedDevice>& devices) {
        auto chosen = std::find_if(devices.begin(), devices.end(), [&](const PairedDevice& device) {
            return DeviceIdText(device.id) == which;
        });
        if (chosen == devices.end()) {
            const auto named = [&](const PairedDevice& device) { return device.name == which; };
            const auto count = std::count_if(devices.begin(), devices.end(), named);
            if (count != 1) {
                return count == 0 ? "No paired device is named or has the id \"" +
                                        std::string(which) + "\"."
                                  : std::to_string(count) + " paired devices are named \"" +
                                        std::string(which) + "\": forget one by its id.";
            }
            chosen = std::find_if(devices.begin(), devices.end(), named);
        }
        devices.erase(chosen);
        return std::string();
    });
}

std::string PairedDevices::Rename(const DeviceId& id, std::string_view name) const {
    return Update([&](std::vector<PairedDevice>& devices) {
        for (PairedDevice& device : devices) {
            if (device.id == id) {
                device.name = CleanDeviceName(name);
                return std::string();
            }
        }
        return std::string("That device is no longer paired.");
    });
}

}  // namespace tavrix::server
