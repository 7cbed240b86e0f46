#include "portal_token.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <system_error>

namespace tavrix::platform {

namespace {

// Tokens are short; anything longer is not one of ours.
constexpr std::size_t kMaxToken = 4096;

}  // namespace

std::string LoadPortalToken(const std::filesystem::path& file) {
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    std::array<char, kMaxToken + 1> buffer{};
    std::size_t length = 0;
    while (length < buffer.size()) {
        const ssize_t got = read(fd, buffer.data() + length, buffer.size() - length);
        if (got <= 0) {
            break;
        }
        length += static_cast<std::size_t>(got);
    }
    close(fd);
    std::string token(buffer.data(), length);
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) {
        token.pop_back();
    }
    if (length > kMaxToken || token.find_first_of("\r\n") != std::string::npos) {
        return {};
    }
    return token;
}

bool SavePortalToken(const std::filesystem::path& file, const std::string& token) {
    std::error_code error;
    if (token.empty()) {
        std::filesystem::remove(file, error);
        return !error;
    }
    std::filesystem::path fresh = file;
    fresh += ".new";
    const int fd = open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    const std::string text = token + "\n";
    // A file left from another user's umask keeps its mode across O_TRUNC.
    bool written = fchmod(fd, 0600) == 0 &&
                   write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                   fsync(fd) == 0;
    written = close(fd) == 0 && written;
    if (!written || std::rename(fresh.c_str(), file.c_str()) != 0) {
        std::filesystem::remove(fresh, error);
        return false;
    }
    return true;
}

}  // namespace tavrix::platform
