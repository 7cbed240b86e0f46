// The names besides its own by which the owner lets browsers reach the server (the name of a
// TLS proxy in front, a name of the local network): a text file of their own beside the
// settings, one name or address a line, `#` starting a comment.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix::server {

// The file's name inside the settings folder.
inline constexpr const char* kAllowedHostsFile = "allowed-hosts";

// A longer file is no list of names of ours.
inline constexpr std::size_t kMaxAllowedHostsBytes = 64 * 1024;

struct AllowedHosts {
    std::vector<std::string> names;
    // When the file exists but cannot be used: why, for the user. A missing file is no problem.
    std::string problem;
};

// The names in the text of the file: each line without its comment and surrounding white space,
// blank lines left out.
std::vector<std::string> ParseAllowedHosts(std::string_view text);

AllowedHosts LoadAllowedHosts(const std::filesystem::path& file);

}  // namespace tavrix::server
