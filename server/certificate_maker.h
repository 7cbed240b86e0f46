// The certificate the server makes for itself when its owner gives none: an ECDSA P-256 key and
// a self-signed certificate for the names and addresses browsers reach the machine by, made with
// OpenSSL and handed out as PEM text.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tavrix::server {

struct MadeCertificate {
    std::string certificatePem;
    std::string keyPem;
};

// A certificate valid from a minute ago for validDays, whose subject alternative names are
// `names`: each an IPv4 or IPv6 address (an IP entry) or a host name (a DNS entry); the first
// name is also its common name. Empty, with why in `problem`, when OpenSSL fails.
std::optional<MadeCertificate> MakeCertificate(const std::vector<std::string>& names, int validDays,
                                               std::string& problem);

}  // namespace tavrix::server
