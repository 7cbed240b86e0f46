// How the server's port speaks to browsers: TLS with the certificate in use, and whether plain
// HTTP is served too (the owner's choice, for a TLS proxy in front on the same machine) or sent
// on to https://. The owner allows plain serving with the line `yes` in `plain-web` beside the
// settings, or with --plain-web; svconfig.cfg keeps its format.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "server_certificate.h"

namespace tavrix::server {

inline constexpr const char* kPlainWebFile = "plain-web";

struct WebSecurity {
    // None: TLS is not spoken, and the web is served plain.
    std::optional<TlsIdentity> tls;
    // Plain HTTP is served as it is, not sent on to https://.
    bool plainWeb = true;
};

struct PlainWebSetting {
    bool allowed = false;
    // When the file exists but says neither yes nor no: why, for the user.
    std::string problem;
};

// The file's first line, comments and blanks aside: `yes` allows, `no` or no file does not.
PlainWebSetting ReadPlainWeb(const std::filesystem::path& folder);

struct WebSecurityChoice {
    WebSecurity security;
    std::string fingerprint;  // of the certificate in use, empty without one
    std::string problem;      // what the owner should know, empty when all is well
};

// What the options and the files beside the settings in `folder` say now: the owner's
// certificate from `owner` (the command line) or else tls-files, else the server's own.
WebSecurityChoice ChooseWebSecurity(const std::filesystem::path& folder,
                                    const std::optional<CertificateFiles>& owner,
                                    bool plainWebOption);

}  // namespace tavrix::server
