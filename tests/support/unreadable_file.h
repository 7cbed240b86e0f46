// Things that can stand where a settings file should be and cannot be read as one, for the tests
// that make sure a program never writes over what it could not read.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tavrix::test {

struct UnreadableFile {
    const char* name;
    // Puts the thing at the path.
    std::function<void(const std::filesystem::path&)> make;
    // Words the report must contain besides the path.
    std::string reason;
    // True while the thing is still there as made.
    std::function<bool(const std::filesystem::path&)> untouched;
};

// A folder and a named pipe in the file's place; a file without read permission too when the
// tests do not run as root (root reads it all the same).
std::vector<UnreadableFile> UnreadableFiles();

}  // namespace tavrix::test
