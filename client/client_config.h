// The handheld's memory of its last connection: one record in memory, stored as it lies in
// clconfig.cfg in the program folder, with the password scrambled in the file.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "settings_scramble.h"

namespace tavrix::client {

inline constexpr int kHostFieldSize = 64;

struct ClientConfig {
    std::int32_t magic;  // SETTINGS_MAGIC marks a valid record
    std::int32_t port;
    char host[kHostFieldSize];          // dotted IPv4 address or host name, zero-terminated
    char password[kPasswordFieldSize];  // plain in memory, scrambled in the file
};

static_assert(std::endian::native == std::endian::little,
              "the settings file holds the record as it lies in memory");
static_assert(sizeof(ClientConfig) == 136);
static_assert(offsetof(ClientConfig, magic) == 0 && offsetof(ClientConfig, port) == 4 &&
              offsetof(ClientConfig, host) == 8 && offsetof(ClientConfig, password) == 72);

// A text field up to its zero byte, never past the field.
template <std::size_t N>
std::string_view FieldText(const char (&field)[N]) {
    return {field, strnlen(field, N)};
}

// The path of a program file: name itself when it already contains the folder's text anywhere
// (an empty folder text is found in every name), else folder + "/" + name.
std::filesystem::path ProgramFilePath(const std::filesystem::path& programFolder,
                                      std::string_view name);

// Reads clconfig.cfg from the program folder into config; of a longer file only the first record
// counts. A missing, short or foreign file is replaced by the defaults, which are written at once.
// A file that exists but cannot be read leaves the defaults in config, never to be saved over
// that file, and the text returned says why (empty when the settings loaded). A record that was
// never loaded is all zero.
std::string LoadClientConfig(const std::filesystem::path& programFolder, ClientConfig& config);

// Writes config to clconfig.cfg in the program folder, unless it was never loaded (or its file
// could not be read). A file that cannot be written is skipped silently.
void SaveClientConfig(const std::filesystem::path& programFolder, const ClientConfig& config);

}  // namespace tavrix::client
