#include "allowed_hosts.h"

#include <cstddef>
#include <span>

#include "settings_file.h"

namespace tavrix::server {

std::vector<std::string> ParseAllowedHosts(std::string_view text) {
    constexpr std::string_view kWhitespace = " \t\r";
    std::vector<std::string> names;
    while (!text.empty()) {
        const std::size_t lineEnd = text.find('\n');
        std::string_view line = text.substr(0, lineEnd);
        text = lineEnd == std::string_view::npos ? std::string_view() : text.substr(lineEnd + 1);
        line = line.substr(0, line.find('#'));
        const std::size_t start = line.find_first_not_of(kWhitespace);
        if (start != std::string_view::npos) {
            names.emplace_back(line.substr(start, line.find_last_not_of(kWhitespace) - start + 1));
        }
    }
    return names;
}

AllowedHosts LoadAllowedHosts(const std::filesystem::path& file) {
    std::string text(kMaxAllowedHostsBytes, '\0');
    const platform::SettingsFileRead read =
        platform::ReadSettingsFile(file, std::as_writable_bytes(std::span(text)));
    switch (read.outcome) {
        case platform::SettingsFileRead::Outcome::Missing:
            return {};
        case platform::SettingsFileRead::Outcome::Unreadable:
            return {{}, read.problem};
        case platform::SettingsFileRead::Outcome::Read:
            break;
    }
    if (read.length > static_cast<std::int64_t>(kMaxAllowedHostsBytes)) {
        return {{},
                "The list of allowed hosts " + file.native() + " is longer than " +
                    std::to_string(kMaxAllowedHostsBytes / 1024) + " KiB, so it is not used."};
    }
    text.resize(static_cast<std::size_t>(read.length));
    return {ParseAllowedHosts(text), {}};
}

}  // namespace tavrix::server
