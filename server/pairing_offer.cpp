#include "pairing_offer.h"

#include <QHostAddress>

#include "web_address.h"

namespace tavrix::server {

namespace {

constexpr const char* kLoopback = "127.0.0.1";

}  // namespace

std::vector<std::string> PairingHosts(const std::vector<std::string>& hosts) {
    std::vector<std::string> reachable;
    for (const std::string& host : hosts) {
        const QHostAddress address(QString::fromStdString(host));
        if (address.isNull() || address.isLoopback() || address.isLinkLocal()) {
            continue;
        }
        reachable.push_back(address.protocol() == QAbstractSocket::IPv6Protocol ? "[" + host + "]"
                                                                                : host);
    }
    if (reachable.empty()) {
        reachable.push_back(kLoopback);
    }
    return reachable;
}

std::string PairingHost(const std::vector<std::string>& hosts) {
    return PairingHosts(hosts).front();
}

std::string PairingUrl(const std::string& host, int port, const std::string& token) {
    return "https://" + host + ":" + std::to_string(port) + "/#pair=" + token;
}

PairingOffer OfferPairing(const PairingCodes& codes, int port, std::int64_t now) {
    const PairingCodes::Made made = codes.Make(now);
    if (!made.token) {
        PairingOffer refused;
        refused.problem = made.problem;
        return refused;
    }
    const std::string token = TokenText(*made.token);
    PairingOffer offer;
    offer.expires = now + kPairingCodeLifetimeSeconds;
    for (const std::string& host : PairingHosts(ThisMachinesHosts())) {
        offer.urls.push_back(PairingUrl(host, port, token));
    }
    offer.url = offer.urls.front();
    return offer;
}

}  // namespace tavrix::server
