// Reading and writing the fixed-size record of a settings file, as both programs store theirs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

namespace tavrix {

// Reads the start of a settings file into record (at most record.size() bytes). Returns the
// file's length in bytes, or -1 when it cannot be read.
std::int64_t ReadSettingsFile(const std::filesystem::path& file, std::span<std::byte> record);

// Replaces the file with record, readable and writable by its owner only. The old file stays
// whole until the new one is complete; when the folder cannot be written, nothing changes.
void WriteSettingsFile(const std::filesystem::path& file, std::span<const std::byte> record);

}  // namespace tavrix
