// What a user is shown to pair a phone: a fresh pairing code in the address the phone opens,
// https://ADDRESS:PORT/#pair=TOKEN, at the machine's first address a phone can reach, with the
// same address at each of the machine's other addresses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pairing_codes.h"

namespace tavrix::server {

struct PairingOffer {
    std::string url;                // at the first address; empty when no code could be made
    std::vector<std::string> urls;  // at every address, the first one's included
    std::int64_t expires = 0;       // Unix time
    std::string problem;            // why no code could be made
};

// The host of the pairing address among the machine's hosts (ThisMachinesHosts): its first
// address that is not loopback nor link-local, or 127.0.0.1 where there is none.
std::string PairingHost(const std::vector<std::string>& hosts);

// The addresses (not the names) among hosts a phone may be given: not link-local, loopback only
// when there is nothing else; IPv6 ones in brackets.
std::vector<std::string> PairingHosts(const std::vector<std::string>& hosts);

std::string PairingUrl(const std::string& host, int port, const std::string& token);

// Makes a code, valid from now, and the addresses that carry it, for the server on port.
PairingOffer OfferPairing(const PairingCodes& codes, int port, std::int64_t now);

}  // namespace tavrix::server
