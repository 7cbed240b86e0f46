#include "settings_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

namespace tavrix::platform {

namespace {

// Moves the whole buffer through transfer (read or write), resuming after interruptions. False
// on an error or an early end of file.
template <class Byte, class Transfer>
bool TransferAll(int fd, std::span<Byte> buffer, Transfer transfer) {
    while (!buffer.empty()) {
        const ssize_t count = transfer(fd, buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return false;
        }
        buffer = buffer.subspan(static_cast<std::size_t>(count));
    }
    return true;
}

SettingsFileRead Unreadable(const std::filesystem::path& file, const std::string& reason) {
    return {SettingsFileRead::Outcome::Unreadable, 0,
            "Cannot read the settings file " + file.native() + ": " + reason + "."};
}

}  // namespace

SettingsFileRead ReadSettingsFile(const std::filesystem::path& file, std::span<std::byte> record) {
    // Non-blocking, so that a pipe put in the file's place cannot hold the program at its start.
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) {
            return {};
        }
        return Unreadable(file, std::strerror(errno));
    }
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        const int error = errno;
        close(fd);
        return Unreadable(file, std::strerror(error));
    }
    if (!S_ISREG(info.st_mode)) {
        close(fd);
        return Unreadable(file, "it is not a regular file");
    }
    const auto wanted =
        std::min<std::uint64_t>(static_cast<std::uint64_t>(info.st_size), record.size());
    errno = 0;
    const bool read = TransferAll(fd, record.first(static_cast<std::size_t>(wanted)), ::read);
    // A read that ends early without an error: the file shrank while being read.
    const int error = errno != 0 ? errno : EIO;
    close(fd);
    if (!read) {
        return Unreadable(file, std::strerror(error));
    }
    return {SettingsFileRead::Outcome::Read, static_cast<std::int64_t>(info.st_size), {}};
}

int ForEachEntryLine(std::string_view text, const std::function<bool(std::string_view)>& entry) {
    for (int line = 1; !text.empty(); ++line) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view current = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        if (!current.empty() && current.front() != '#' && !entry(current)) {
            return line;
        }
    }
    return 0;
}

TextFileRead ReadTextFile(const std::filesystem::path& file, std::size_t maxBytes) {
    // One byte more than allowed tells a file that is too long.
    std::string text(maxBytes + 1, '\0');
    const SettingsFileRead read = ReadSettingsFile(file, std::as_writable_bytes(std::span(text)));
    if (read.outcome != SettingsFileRead::Outcome::Read) {
        return {read.outcome, {}, read.problem};
    }
    if (read.length > static_cast<std::int64_t>(maxBytes)) {
        return {SettingsFileRead::Outcome::Unreadable,
                {},
                "The file " + file.native() + " is longer than " + std::to_string(maxBytes / 1024) +
                    " KiB, so it is not used."};
    }
    text.resize(static_cast<std::size_t>(read.length));
    return {SettingsFileRead::Outcome::Read, std::move(text), {}};
}

bool WriteSettingsFile(const std::filesystem::path& file, std::span<const std::byte> record) {
    // A fresh file beside the old one, renamed over it once complete: a crash leaves either the
    // old file or the new one, and the new one never inherits looser permissions.
    std::string temporary = file.native() + ".XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool written =
        fchmod(fd, S_IRUSR | S_IWUSR) == 0 && TransferAll(fd, record, write) && fsync(fd) == 0;
    written = close(fd) == 0 && written;
    if (!written || std::rename(temporary.c_str(), file.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

FileLock::FileLock(const std::filesystem::path& file)
    : fd_(open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR)) {
    while (fd_ >= 0 && flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
}

FileLock::~FileLock() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

}  // namespace tavrix::platform
