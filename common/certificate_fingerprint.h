// A certificate's SHA-256 fingerprint as browsers show it: upper-case hex, colon-separated.
#pragma once

#include <QCryptographicHash>
#include <QSslCertificate>

#include <string>

namespace tavrix {

inline std::string CertificateFingerprint(const QSslCertificate& certificate) {
    return certificate.digest(QCryptographicHash::Sha256).toHex(':').toUpper().toStdString();
}

}  // namespace tavrix
