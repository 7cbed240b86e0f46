// The connect dialog's entries as the settings record holds them.
#pragma once

#include <string>
#include <string_view>

#include "client_config.h"

namespace tavrix::client {

// A port typed as text, read as the C library's atoi reads it: leading blanks and a sign are
// allowed, reading stops at the first other character, no digits give 0. A number beyond the
// range of int gives the nearest end of that range, so it stays out of the port range too.
int PortFromText(std::string_view text);

// Stores the three entries in the settings record: host and password cut to the 63 bytes their
// fields hold.
void StoreConnectFields(std::string_view host, std::string_view portText, std::string_view password,
                        ClientConfig& config);

}  // namespace tavrix::client
