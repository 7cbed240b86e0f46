// A Node program that drives headless browsers for a benchmark, on a socket pair: this side
// sends it command lines and reads what it says; closing the socket tells it to end.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"

namespace tavrix::bench {

class DriverLink {
public:
    // Starts arguments (node and its script first) with TMPDIR=folder, its output going to
    // logFile and the other end of the socket as its descriptor 3. Holds no socket when no pair
    // could be made.
    DriverLink(const std::vector<std::string>& arguments, const std::filesystem::path& folder,
               const std::filesystem::path& logFile);
    // The driver closes its browsers and ends when its socket closes; it is given the time for
    // that also on a stop, so that the browsers' own processes are all ended with it.
    ~DriverLink();
    DriverLink(const DriverLink&) = delete;
    DriverLink& operator=(const DriverLink&) = delete;

    // This side's end of the socket; -1 when there is none.
    int Socket() const { return socket_; }
    bool Running() { return driver_ && driver_->Running(); }
    // Sends text as it is; false when the driver is gone.
    bool Send(const std::string& text);

private:
    int socket_ = -1;
    std::optional<ChildProcess> driver_;
};

}  // namespace tavrix::bench
