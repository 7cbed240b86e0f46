// The pairing commands of TavrixServer in a terminal, each of which does its work and ends the
// program: --pair shows a QR code of a new pairing address, --list-devices lists the paired
// devices and --forget forgets one. They work on the files the running server reads, in the
// same settings folder, so they need no running server and no display.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "paired_devices.h"

namespace tavrix::server {

// Writes the QR code, the address and the other addresses to standard output; port: the
// option's, or else the settings'. Returns the exit status.
int PairFromTerminal(const std::filesystem::path& folder, std::optional<std::int32_t> port);

int ListDevicesInTerminal(const std::filesystem::path& folder);

int ForgetDeviceInTerminal(const std::filesystem::path& folder, const std::string& which);

// A moment as users read it, in local time: "2026-12-19 14:05"; "never" for 0.
std::string MomentText(std::int64_t unixTime);

}  // namespace tavrix::server
