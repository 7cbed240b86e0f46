#include "web_security.h"

#include <span>
#include <vector>

#include "allowed_hosts.h"
#include "settings_file.h"

namespace tavrix::server {

namespace {

constexpr std::size_t kMaxPlainWebBytes = 4096;

}  // namespace

PlainWebSetting ReadPlainWeb(const std::filesystem::path& folder) {
    const std::filesystem::path file = folder / kPlainWebFile;
    std::string text(kMaxPlainWebBytes, '\0');
    const platform::SettingsFileRead read =
        platform::ReadSettingsFile(file, std::as_writable_bytes(std::span(text)));
    switch (read.outcome) {
        case platform::SettingsFileRead::Outcome::Missing:
            return {};
        case platform::SettingsFileRead::Outcome::Unreadable:
            return {false, read.problem};
        case platform::SettingsFileRead::Outcome::Read:
            break;
    }
    text.resize(static_cast<std::size_t>(
        std::min<std::int64_t>(read.length, static_cast<std::int64_t>(text.size()))));
    const std::vector<std::string> lines = ParseAllowedHosts(text);
    if (lines.empty() || lines.front() == "no") {
        return {};
    }
    if (lines.front() == "yes") {
        return {true, {}};
    }
    return {false,
            file.native() + " says neither yes nor no, so plain HTTP is sent on to https://."};
}

WebSecurityChoice ChooseWebSecurity(const std::filesystem::path& folder,
                                    const std::optional<CertificateFiles>& owner,
                                    bool plainWebOption) {
    WebSecurityChoice choice;
    std::string filesProblem;
    const std::optional<CertificateFiles> listed =
        owner ? owner : ReadTlsFiles(folder, filesProblem);
    CertificateInUse certificate = ChooseCertificate(folder, listed, MachineCertificateNames(),
                                                     QDateTime::currentDateTimeUtc());
    const PlainWebSetting plainWeb = ReadPlainWeb(folder);
    choice.security.tls = std::move(certificate.identity);
    choice.security.plainWeb = !choice.security.tls || plainWebOption || plainWeb.allowed;
    choice.fingerprint = std::move(certificate.fingerprint);
    for (const std::string* problem : std::initializer_list<const std::string*>{
             &filesProblem, &certificate.problem, &plainWeb.problem}) {
        if (!problem->empty()) {
            choice.problem += (choice.problem.empty() ? "" : " ") + *problem;
        }
    }
    return choice;
}

}  // namespace tavrix::server
