// TavrixServer --set-password: the password stored without the window, read from standard input
// (asked for without echo on a terminal), every other setting kept as the file holds it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tavrix::server {

// Why the password cannot be stored as it is (empty, longer than the settings record holds, or
// holding a zero byte); empty when it can.
std::string PasswordProblem(std::string_view password);

// Reads one line from standard input and stores it as the password in svconfig.cfg in folder.
// Says on standard output where it was stored, or on standard error why not; the password
// itself is never shown. Returns the exit status.
int SetPasswordFromInput(const std::filesystem::path& folder);

}  // namespace tavrix::server
