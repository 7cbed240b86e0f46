// The page's sign-in: its answer to the challenge its WebSocket was sent, checked against the
// password, the paired devices or the pairing codes.
#include <QWebSocket>

#include <algorithm>
#include <ctime>
#include <iterator>
#include <string>

#include "client_peer.h"
#include "log_categories.h"
#include "pairing_stores.h"
#include "password_digest.h"
#include "server_settings.h"
#include "sign_in_proof.h"
#include "status_report.h"

namespace tavrix::server {

namespace {

std::int64_t UnixTime() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

// The zero-terminated text of a fixed field that may fill it.
std::string FieldText(const char* field, std::size_t size) {
    return {field, static_cast<std::size_t>(std::find(field, field + size, '\0') - field)};
}

}  // namespace

bool ClientPeer::Proves(std::span<const std::uint8_t> key) const {
    return SecretsEqual(SignInProof(key, challenge_.challenge), heldAnswer_.proof);
}

std::optional<ClientPeer::SignInFailure> ClientPeer::CheckAnswer() {
    switch (static_cast<SignInMethod>(heldAnswer_.method)) {
        case SignInMethod::Password:
            if (Proves(PasswordDigest(context_.settings.password))) {
                return std::nullopt;
            }
            return SignInFailure::WrongPassword;
        case SignInMethod::DeviceKey:
            return CheckDevice();
        case SignInMethod::Pairing:
            return PairDevice();
    }
    return SignInFailure::WrongPassword;
}

std::optional<ClientPeer::SignInFailure> ClientPeer::CheckDevice() {
    const PairedDevices& devices = context_.pairings.devices;
    const PairedDevices::Found found = devices.Find(heldAnswer_.deviceId);
    // A list the server cannot read says nothing about the device, which keeps its key.
    if (!found.problem.empty()) {
        context_.status.Note("Sign-in from %s not checked: %s", addressText_.c_str(),
                             found.problem.c_str());
        Drop("The server could not check this device; see its status line.");
        return std::nullopt;
    }
    if (!found.device || !Proves(found.device->key)) {
        return SignInFailure::DeviceNotPaired;
    }
    if (!devices.Seen(found.device->id, UnixTime())) {
        qCDebug(platform::lcNetwork, "%s (%s): the device's sign-in was not noted",
                addressText_.c_str(), kind_);
    }
    return std::nullopt;
}

std::optional<ClientPeer::SignInFailure> ClientPeer::PairDevice() {
    const PairingCodes::Taking taking = context_.pairings.codes.Take(heldAnswer_.token, UnixTime());
    if (taking.taken == PairingCodes::Taken::ExpiredOrUsed) {
        return SignInFailure::PairingCodeRefused;
    }
    PairedDevices::Paired paired;
    if (taking.taken == PairingCodes::Taken::Yes) {
        DeviceKey key;
        std::copy(std::begin(heldAnswer_.proof), std::end(heldAnswer_.proof), key.begin());
        paired = context_.pairings.devices.Pair(
            key, FieldText(heldAnswer_.deviceName, sizeof(heldAnswer_.deviceName)), UnixTime());
    }
    if (!paired.device) {
        const std::string& problem = taking.problem.empty() ? paired.problem : taking.problem;
        context_.status.Note("Pairing from %s failed: %s", addressText_.c_str(), problem.c_str());
        Drop("The server could not pair this device; see its status line.");
        return std::nullopt;
    }
    const PairedDevice& device = *paired.device;
    context_.status.Note("Paired \"%s\" (%s) from %s.", device.name.c_str(),
                         DeviceIdText(device.id).c_str(), addressText_.c_str());
    DevicePaired told{};
    std::copy(device.id.begin(), device.id.end(), told.deviceId);
    device.name.copy(told.deviceName, sizeof(told.deviceName) - 1);
    std::uint8_t bytes[sizeof(DevicePaired)];
    WriteRecord(told, bytes);
    SendPacket(bytes, PTYPE_DEVICEPAIRED, sizeof(bytes));
    return std::nullopt;
}

}  // namespace tavrix::server
