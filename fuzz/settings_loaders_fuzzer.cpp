// Both programs' settings loaders on arbitrary file contents. Whatever the file holds, the loaded
// record must be one the programs can use: texts terminated inside their fields, and the
// server's values inside the ranges its control window allows.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>

#include "client_config.h"
#include "server_settings.h"

namespace {

namespace fs = std::filesystem;
using namespace tavrix;

fs::path& Folder() {
    static fs::path folder;
    return folder;
}

void WriteFile(const fs::path& file, std::span<const std::uint8_t> bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

void Require(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "settings loader: %s\n", what);
        std::abort();
    }
}

bool Terminated(const char* field, std::size_t size) {
    return std::memchr(field, '\0', size) != nullptr;
}

void CheckServerSettings(const server::ServerSettings& loaded) {
    Require(loaded.magic == SETTINGS_MAGIC, "server settings without a valid record");
    Require(Terminated(loaded.password, sizeof(loaded.password)), "server password unterminated");
    server::ServerSettings clamped = loaded;
    server::ClampServerSettings(clamped);
    Require(std::memcmp(&clamped, &loaded, sizeof(loaded)) == 0, "server settings out of range");
}

void CheckClientConfig(const client::ClientConfig& loaded) {
    Require(loaded.magic == SETTINGS_MAGIC, "client settings without a valid record");
    Require(Terminated(loaded.host, sizeof(loaded.host)), "client host unterminated");
    Require(Terminated(loaded.password, sizeof(loaded.password)), "client password unterminated");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    char pattern[] = "/tmp/tavrix-settings-fuzz-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    Folder() = pattern;
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(Folder(), ignored);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);

    WriteFile(Folder() / "svconfig.cfg", bytes);
    server::ServerSettings settings{};
    server::LoadServerSettings(Folder(), settings);
    CheckServerSettings(settings);

    WriteFile(Folder() / "clconfig.cfg", bytes);
    client::ClientConfig config{};
    client::LoadClientConfig(Folder(), config);
    CheckClientConfig(config);
    return 0;
}
