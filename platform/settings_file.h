// Reading and writing the record of a settings file, as both programs store theirs, and of the
// files the server keeps beside its settings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace tavrix::platform {

// What reading a settings file found. Only a file that does not exist may be replaced by the
// defaults; one that exists but cannot be read may hold what the user stored, so it is never
// written over.
struct SettingsFileRead {
    enum class Outcome { Read, Missing, Unreadable };
    Outcome outcome = Outcome::Missing;
    // The file's length in bytes, when read.
    std::int64_t length = 0;
    // When unreadable: the file's path and the reason, for the user.
    std::string problem;
};

// Reads the start of a settings file into record (at most record.size() bytes).
SettingsFileRead ReadSettingsFile(const std::filesystem::path& file, std::span<std::byte> record);

// A whole text file beside the settings, of at most maxBytes; a longer one is unreadable, with
// the reason, so that it is never written over.
struct TextFileRead {
    SettingsFileRead::Outcome outcome = SettingsFileRead::Outcome::Missing;
    std::string text;
    std::string problem;
};
TextFileRead ReadTextFile(const std::filesystem::path& file, std::size_t maxBytes);

// Hands each line of such a text that is neither empty nor a comment ('#' first) to `entry`,
// without its newline. Stops at the first line `entry` refuses and gives its number (from 1);
// 0 when it took them all.
int ForEachEntryLine(std::string_view text, const std::function<bool(std::string_view)>& entry);

// Replaces the file with record, readable and writable by its owner only. The old file stays
// whole until the new one is complete; when the folder cannot be written, nothing changes and
// the answer is false.
bool WriteSettingsFile(const std::filesystem::path& file, std::span<const std::byte> record);

// An exclusive lock on `file` (made, owner only, where missing) for as long as it lives, so that
// the processes that change a file beside it by reading, changing and renaming take turns and
// none writes back what another changed meanwhile. Without the lock file (a folder that cannot be
// written) it holds nothing, and the change that follows fails on its own.
class FileLock {
public:
    explicit FileLock(const std::filesystem::path& file);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_ = -1;
};

}  // namespace tavrix::platform
