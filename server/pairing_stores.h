// Where the server keeps what pairing makes: the one-use codes and the paired devices, both in
// the settings folder.
#pragma once

#include <filesystem>

#include "paired_devices.h"
#include "pairing_codes.h"

namespace tavrix::server {

struct PairingStores {
    PairingCodes codes;
    PairedDevices devices;

    static PairingStores In(const std::filesystem::path& folder) {
        return {PairingCodes(folder / kPairingCodesFile),
                PairedDevices(folder / kPairedDevicesFile)};
    }
};

}  // namespace tavrix::server
