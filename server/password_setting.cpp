#include "password_setting.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <span>

#include "server_settings.h"
#include "settings_file.h"
#include "terminal_echo.h"
#include "text_field.h"

namespace tavrix::server {

namespace {

constexpr std::size_t kLongestPassword = kPasswordFieldSize - 1;

int Fail(const std::string& reason) {
    std::cerr << "TavrixServer: " << reason << " Nothing was stored.\n";
    return 1;
}

// One line from standard input, without its line end.
std::string ReadPasswordLine() {
    if (isatty(STDIN_FILENO) != 0) {
        std::cerr << "New password: " << std::flush;
    }
    std::string line;
    {
        const platform::EchoOff hidden(STDIN_FILENO);
        std::getline(std::cin, line);
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

}  // namespace

std::string PasswordProblem(std::string_view password) {
    if (password.empty()) {
        return "The password is empty.";
    }
    if (password.size() > kLongestPassword) {
        return "The password is " + std::to_string(password.size()) + " bytes long; at most " +
               std::to_string(kLongestPassword) + " fit.";
    }
    if (password.find('\0') != std::string_view::npos) {
        return "The password holds a zero byte.";
    }
    return {};
}

int SetPasswordFromInput(const std::filesystem::path& folder) {
    const std::string password = ReadPasswordLine();
    if (const std::string problem = PasswordProblem(password); !problem.empty()) {
        return Fail(problem);
    }
    const std::filesystem::path file = folder / kServerSettingsFile;
    // A file there that cannot be read may hold the user's settings: it is not written over.
    ServerSettings settings{};
    const platform::SettingsFileRead read =
        platform::ReadSettingsFile(file, std::as_writable_bytes(std::span(&settings, 1)));
    if (read.outcome == platform::SettingsFileRead::Outcome::Unreadable) {
        return Fail(read.problem);
    }
    LoadServerSettings(folder, settings);
    StoreTextField(password, settings.password);
    if (!SaveServerSettings(folder, settings)) {
        return Fail("Cannot write " + file.native() + ".");
    }
    std::cout << "Password stored in " << file.native() << ".\n";
    return 0;
}

}  // namespace tavrix::server
