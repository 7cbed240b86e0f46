#include "program_folders.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <random>

#include "settings_prefill.h"

namespace tavrix::bench {

namespace {

bool CopyProgram(const std::filesystem::path& program, const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    return std::filesystem::copy_file(program, folder / program.filename(), error);
}

}  // namespace

std::optional<server::ServerSettings> PrepareServerFolder(const std::filesystem::path& folder,
                                                          int port, const std::string& password) {
    if (!CopyProgram(TAVRIX_SERVER_PROGRAM, folder)) {
        return std::nullopt;
    }
    return demo::PrefillServerSettings(folder, port, password);
}

bool PrepareClientFolder(const std::filesystem::path& folder, int port,
                         const std::string& password) {
    return CopyProgram(TAVRIX_CLIENT_PROGRAM, folder) &&
           demo::PrefillClientSettings(folder, "127.0.0.1", port, password);
}

int FreeTcpPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd == -1) {
        return 0;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);  // where the server listens
    socklen_t length = sizeof(address);
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    close(fd);
    return port;
}

std::string RandomPassword() {
    static constexpr char kLetters[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::random_device device;
    std::uniform_int_distribution<std::size_t> pick(0, sizeof(kLetters) - 2);
    std::string password;
    for (int i = 0; i < 16; ++i) {
        password += kLetters[pick(device)];
    }
    return password;
}

std::string FileText(const std::filesystem::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace tavrix::bench
