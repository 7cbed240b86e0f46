// The settings the program tests run the real server with. Header only, as the settings writer
// is: only binaries with the server's settings store use it.
#pragma once

#include <filesystem>

#include "program_blocks.h"
#include "server_settings_writer.h"

namespace tavrix::test::program {

// Writes them into folder: the password "open sesame", blocks of kBlockSize, a 10 ms frame
// interval and no cap on blocks a frame. Returns the port.
inline int WriteProgramSettings(const std::filesystem::path& folder) {
    return WriteServerSettings(folder, "open sesame", [](server::ServerSettings& settings) {
        settings.blockSize = kBlockSize;
        settings.frameInterval = 10;
        settings.maxBlocksPerFrame = 4096;
    });
}

}  // namespace tavrix::test::program
