// Files as plain bytes, for tests that check what a program stored and how.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <vector>

namespace tavrix::test {

using Bytes = std::vector<std::uint8_t>;

// The whole file; empty when it cannot be read.
Bytes ReadBytes(const std::filesystem::path& file);
// Replaces the file with exactly these bytes.
void WriteBytes(const std::filesystem::path& file, const Bytes& bytes);

// The permission bits of a file.
std::filesystem::perms PermissionsOf(const std::filesystem::path& file);
inline constexpr std::filesystem::perms kOwnerOnly =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

// Every path below the folder, at any depth.
std::set<std::filesystem::path> Listing(const std::filesystem::path& folder);

}  // namespace tavrix::test
