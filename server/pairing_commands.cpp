#include "pairing_commands.h"

#include <unistd.h>

#include <ctime>
#include <iostream>

#include "pairing_offer.h"
#include "pairing_stores.h"
#include "qr_code.h"
#include "server_settings.h"

namespace tavrix::server {

namespace {

std::int64_t UnixTime() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

int Fail(const std::string& reason) {
    std::cerr << "TavrixServer: " << reason << "\n";
    return 1;
}

}  // namespace

std::string MomentText(std::int64_t unixTime) {
    if (unixTime == 0) {
        return "never";
    }
    const auto time = static_cast<std::time_t>(unixTime);
    std::tm local{};
    char text[32];
    if (localtime_r(&time, &local) == nullptr ||
        std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M", &local) == 0) {
        return std::to_string(unixTime);
    }
    return text;
}

int PairFromTerminal(const std::filesystem::path& folder, std::optional<std::int32_t> port) {
    if (!port) {
        ServerSettings settings{};
        LoadServerSettings(folder, settings);
        port = settings.port;
    }
    const PairingOffer offer = OfferPairing(PairingStores::In(folder).codes, *port, UnixTime());
    if (!offer.problem.empty()) {
        return Fail(offer.problem + " No pairing code was made.");
    }
    const QrCode code = EncodeQrCode(offer.url);
    std::cout << "Open this address on the phone, or scan its code with the phone's camera:\n\n"
              << TerminalQrCode(code, isatty(STDOUT_FILENO) != 0) << '\n'
              << offer.url << "\n\n";
    if (offer.urls.size() > 1) {
        std::cout << "The same at the machine's other addresses:\n";
        for (std::size_t i = 1; i < offer.urls.size(); ++i) {
            std::cout << "  " << offer.urls[i] << '\n';
        }
        std::cout << '\n';
    }
    std::cout << "The code pairs one phone, until " << MomentText(offer.expires) << ".\n";
    return 0;
}

int ListDevicesInTerminal(const std::filesystem::path& folder) {
    const PairedDevices::Listed listed = PairingStores::In(folder).devices.List();
    if (!listed.problem.empty()) {
        return Fail(listed.problem);
    }
    if (listed.devices.empty()) {
        std::cout << "No device is paired.\n";
        return 0;
    }
    for (const PairedDevice& device : listed.devices) {
        std::cout << DeviceIdText(device.id) << "  " << device.name << "  (paired "
                  << MomentText(device.pairedAt) << ", last seen " << MomentText(device.lastSeen)
                  << ")\n";
    }
    return 0;
}

int ForgetDeviceInTerminal(const std::filesystem::path& folder, const std::string& which) {
    if (const std::string problem = PairingStores::In(folder).devices.Forget(which);
        !problem.empty()) {
        return Fail(problem + " Nothing was forgotten.");
    }
    std::cout << "Forgot the device \"" << which << "\": it can no longer sign in.\n";
    return 0;
}

}  // namespace tavrix::server
