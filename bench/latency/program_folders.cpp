#include "program_folders.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "client_config.h"
#include "connect_fields.h"
#include "server_settings.h"

namespace tavrix::bench {

namespace {

bool CopyProgram(const std::filesystem::path& program, const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    return std::filesystem::copy_file(program, folder / program.filename(), error);
}

}  // namespace

bool PrepareServerFolder(const std::filesystem::path& folder, int port,
                         const std::string& password) {
    if (!CopyProgram(TAVRIX_SERVER_PROGRAM, folder)) {
        return false;
    }
    using server::serverSettings;
    server::LoadServerSettings(folder);  // a folder without settings gets the defaults
    serverSettings.port = port;
    const std::string kept = password.substr(0, kPasswordFieldSize - 1);
    kept.copy(serverSettings.password, kept.size());
    serverSettings.password[kept.size()] = '\0';
    server::SaveServerSettings(folder);
    return true;
}

bool PrepareClientFolder(const std::filesystem::path& folder, int port,
                         const std::string& password) {
    if (!CopyProgram(TAVRIX_CLIENT_PROGRAM, folder)) {
        return false;
    }
    client::LoadClientConfig(folder);
    client::StoreConnectFields("127.0.0.1", std::to_string(port), password);
    client::SaveClientConfig(folder);
    return true;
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

}  // namespace tavrix::bench
