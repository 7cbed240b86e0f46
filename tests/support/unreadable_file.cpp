#include "unreadable_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace tavrix::test {

namespace fs = std::filesystem;

std::vector<UnreadableFile> UnreadableFiles() {
    std::vector<UnreadableFile> files = {
        {"a folder in its place", [](const fs::path& path) { fs::create_directory(path); },
         "not a regular file", [](const fs::path& path) { return fs::is_directory(path); }},
        // Opening a pipe for reading would wait for a writer: the program must not hang.
        {"a named pipe in its place", [](const fs::path& path) { mkfifo(path.c_str(), 0600); },
         "not a regular file", [](const fs::path& path) { return fs::is_fifo(path); }},
    };
    if (geteuid() != 0) {
        files.push_back({"no read permission",
                         [](const fs::path& path) {
                             std::ofstream(path) << "stored";
                             fs::permissions(path, fs::perms::owner_write);
                         },
                         "Permission denied",
                         [](const fs::path& path) {
                             return fs::is_regular_file(path) && fs::file_size(path) == 6;
                         }});
    }
    return files;
}

}  // namespace tavrix::test
