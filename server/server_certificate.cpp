#include "server_certificate.h"

#include <QFile>
#include <QHostAddress>
#include <QNetworkInterface>

#include <algorithm>
#include <array>
#include <set>
#include <span>

#include "allowed_hosts.h"
#include "certificate_fingerprint.h"
#include "certificate_maker.h"
#include "host_check.h"
#include "settings_file.h"
#include "web_address.h"

namespace tavrix::server {

namespace {

// A PEM file of ours or the owner's is far smaller.
constexpr std::size_t kMaxPemBytes = 256 * 1024;

// The owner's key may be of any kind a certificate carries.
constexpr std::array kKeyAlgorithms = {QSsl::Ec, QSsl::Rsa, QSsl::Dsa};

QString PathText(const std::filesystem::path& file) {
    return QString::fromStdString(file.native());
}

std::optional<QByteArray> ReadPem(const std::filesystem::path& file, std::string& problem) {
    QFile pem(PathText(file));
    if (!pem.open(QIODevice::ReadOnly)) {
        problem = file.native() + " cannot be read (" + pem.errorString().toStdString() + ")";
        return std::nullopt;
    }
    QByteArray text = pem.read(static_cast<qint64>(kMaxPemBytes) + 1);
    if (text.size() > static_cast<qsizetype>(kMaxPemBytes)) {
        problem = file.native() + " is too large for a PEM file";
        return std::nullopt;
    }
    return text;
}

bool WriteFile(const std::filesystem::path& file, const std::string& text) {
    return platform::WriteSettingsFile(file, std::as_bytes(std::span(text)));
}

// The certificate made in folder before, when it is there, loads and is not due.
std::optional<TlsIdentity> MadeBefore(const std::filesystem::path& folder,
                                      const std::vector<std::string>& names, const QDateTime& now) {
    std::string ignored;
    std::optional<TlsIdentity> made =
        LoadTlsIdentity({folder / kMadeCertificateFile, folder / kMadeKeyFile}, ignored);
    if (made && MadeCertificateIsDue(made->chain.front(), names, now)) {
        return std::nullopt;
    }
    return made;
}

}  // namespace

std::string FingerprintOf(const QSslCertificate& certificate) {
    return CertificateFingerprint(certificate);
}

std::vector<std::string> MachineCertificateNames() {
    std::vector<std::string> names{"localhost"};
    const auto add = [&names](const std::string& name) {
        if (std::find(names.begin(), names.end(), name) == names.end()) {
            names.push_back(name);
        }
    };
    // The addresses a browser may be given: not the link-local ones, which need an interface
    // named, nor IPv6 privacy addresses, which change every day and would have the certificate
    // made anew as often.
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            if (!entry.ip().isLinkLocal() && !entry.isTemporary()) {
                add(entry.ip().toString().toStdString());
            }
        }
    }
    // The machine's names: whatever of its hosts is no address.
    for (const std::string& host : ThisMachinesHosts()) {
        if (QHostAddress address; !address.setAddress(QString::fromStdString(host))) {
            add(host);
        }
    }
    return names;
}

bool MadeCertificateIsDue(const QSslCertificate& certificate, const std::vector<std::string>& names,
                          const QDateTime& now) {
    if (certificate.expiryDate() < now.addDays(kRenewalDays)) {
        return true;
    }
    std::set<std::string> named;
    const auto alternatives = certificate.subjectAlternativeNames();
    for (auto entry = alternatives.cbegin(); entry != alternatives.cend(); ++entry) {
        named.insert(CanonicalHost(entry.value().toStdString()));
    }
    return std::any_of(names.begin(), names.end(), [&named](const std::string& name) {
        return !named.contains(CanonicalHost(name));
    });
}

std::optional<TlsIdentity> LoadTlsIdentity(const CertificateFiles& files, std::string& problem) {
    const std::optional<QByteArray> certificateText = ReadPem(files.certificate, problem);
    if (!certificateText) {
        return std::nullopt;
    }
    TlsIdentity identity;
    identity.chain = QSslCertificate::fromData(*certificateText, QSsl::Pem);
    if (identity.chain.isEmpty() || identity.chain.front().isNull()) {
        problem = files.certificate.native() + " holds no certificate in PEM form";
        return std::nullopt;
    }
    const std::optional<QByteArray> keyText = ReadPem(files.key, problem);
    if (!keyText) {
        return std::nullopt;
    }
    for (const QSsl::KeyAlgorithm algorithm : kKeyAlgorithms) {
        identity.key = QSslKey(*keyText, algorithm, QSsl::Pem, QSsl::PrivateKey);
        if (!identity.key.isNull()) {
            return identity;
        }
    }
    problem = files.key.native() + " holds no private key in PEM form (without a passphrase)";
    return std::nullopt;
}

std::optional<CertificateFiles> ReadTlsFiles(const std::filesystem::path& folder,
                                             std::string& problem) {
    const std::filesystem::path file = folder / kTlsFilesFile;
    std::string text(kMaxAllowedHostsBytes, '\0');
    const platform::SettingsFileRead read =
        platform::ReadSettingsFile(file, std::as_writable_bytes(std::span(text)));
    if (read.outcome == platform::SettingsFileRead::Outcome::Missing) {
        return std::nullopt;
    }
    if (read.outcome == platform::SettingsFileRead::Outcome::Unreadable) {
        problem = read.problem;
        return std::nullopt;
    }
    text.resize(static_cast<std::size_t>(
        std::min<std::int64_t>(read.length, static_cast<std::int64_t>(text.size()))));
    const std::vector<std::string> lines = ParseAllowedHosts(text);
    if (lines.size() != 2) {
        problem = file.native() +
                  " must hold two lines, the certificate's PEM file and then its key's: it is "
                  "not used.";
        return std::nullopt;
    }
    // Relative paths are the settings folder's.
    return CertificateFiles{folder / lines[0], folder / lines[1]};
}

CertificateInUse ChooseCertificate(const std::filesystem::path& folder,
                                   const std::optional<CertificateFiles>& owner,
                                   const std::vector<std::string>& names, const QDateTime& now) {
    CertificateInUse chosen;
    if (owner) {
        std::string why;
        chosen.identity = LoadTlsIdentity(*owner, why);
        if (chosen.identity) {
            chosen.fingerprint = FingerprintOf(chosen.identity->chain.front());
            if (chosen.identity->chain.front().expiryDate() < now) {
                chosen.problem = "The certificate " + owner->certificate.native() +
                                 " has expired: browsers refuse it until it is renewed.";
            }
            return chosen;
        }
        chosen.problem = "The owner's certificate was not loaded: " + why +
                         ". Fix the file, or the line of " + std::string(kTlsFilesFile) +
                         " or the option that names it, and press Apply or start again; "
                         "meanwhile the server uses the certificate it made itself.";
    }
    chosen.identity = MadeBefore(folder, names, now);
    if (!chosen.identity) {
        std::string why;
        const std::optional<MadeCertificate> made =
            MakeCertificate(names, kMadeCertificateDays, why);
        if (made && WriteFile(folder / kMadeKeyFile, made->keyPem) &&
            WriteFile(folder / kMadeCertificateFile, made->certificatePem)) {
            chosen.identity =
                LoadTlsIdentity({folder / kMadeCertificateFile, folder / kMadeKeyFile}, why);
        } else if (made) {
            why = "the folder " + folder.native() + " cannot be written";
        }
        if (!chosen.identity) {
            chosen.problem += (chosen.problem.empty() ? "" : " ") +
                              std::string("No certificate for TLS: ") + why +
                              ". Browsers can reach the server only without encryption.";
            return chosen;
        }
    }
    chosen.fingerprint = FingerprintOf(chosen.identity->chain.front());
    return chosen;
}

}  // namespace tavrix::server
