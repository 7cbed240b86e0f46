// The certificate the server answers TLS with: the owner's, named in `tls-files` beside the
// settings or on the command line, or else one the server made itself and keeps beside the
// settings, made anew when it nears its end or no longer names every name of the machine.
#pragma once

#include <QDateTime>
#include <QList>
#include <QSslCertificate>
#include <QSslKey>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavrix::server {

// Beside svconfig.cfg: the owner's two files, and the server's own.
inline constexpr const char* kTlsFilesFile = "tls-files";
inline constexpr const char* kMadeCertificateFile = "tls-certificate.pem";
inline constexpr const char* kMadeKeyFile = "tls-key.pem";
// A made certificate lasts a year, and is made anew once less than 30 days remain.
inline constexpr int kMadeCertificateDays = 365;
inline constexpr int kRenewalDays = 30;

// What TLS is answered with: the certificate (then the chain behind it) and its key.
struct TlsIdentity {
    QList<QSslCertificate> chain;
    QSslKey key;
};

struct CertificateFiles {
    std::filesystem::path certificate;
    std::filesystem::path key;
};

struct CertificateInUse {
    // None only when the owner's files failed and no certificate could be made either.
    std::optional<TlsIdentity> identity;
    // The certificate's SHA-256 fingerprint, as browsers show it ("AB:01:...").
    std::string fingerprint;
    // What went wrong and what to do, for the status line; empty when all went well.
    std::string problem;
};

std::string FingerprintOf(const QSslCertificate& certificate);

// What a made certificate names: localhost, the addresses of this machine that a browser may be
// given (not link-local nor IPv6 privacy ones), and its names.
std::vector<std::string> MachineCertificateNames();

// A made certificate is made anew when less than kRenewalDays remain at `now`, or when one of
// `names` is missing from its subject alternative names.
bool MadeCertificateIsDue(const QSslCertificate& certificate, const std::vector<std::string>& names,
                          const QDateTime& now);

// The certificate chain and key in PEM files; empty, with why and what to do, when they do not
// load.
std::optional<TlsIdentity> LoadTlsIdentity(const CertificateFiles& files, std::string& problem);

// The owner's files from tls-files in `folder`: two lines, the certificate's path and the key's,
// relative to the folder unless absolute. None when the file does not exist; `problem` says
// when it exists but cannot be used.
std::optional<CertificateFiles> ReadTlsFiles(const std::filesystem::path& folder,
                                             std::string& problem);

// The owner's certificate where `owner` names one that loads, else the one made in `folder`,
// made (or made anew) as needed for `names` at `now`.
CertificateInUse ChooseCertificate(const std::filesystem::path& folder,
                                   const std::optional<CertificateFiles>& owner,
                                   const std::vector<std::string>& names, const QDateTime& now);

}  // namespace tavrix::server
