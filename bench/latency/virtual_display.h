// A private Xvfb display at depth 24 on a display number Xvfb picks itself, so that a run never
// meets another X server.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "child_process.h"

namespace tavrix::bench {

class VirtualDisplay {
public:
    // Starts Xvfb, its messages in logFile, and waits until it accepts clients. Started() tells
    // whether that worked.
    VirtualDisplay(int width, int height, const std::filesystem::path& logFile);

    bool Started() const { return !name_.empty(); }
    // For example ":5".
    const std::string& Name() const { return name_; }

private:
    std::unique_ptr<ChildProcess> xvfb_;
    std::string name_;
};

}  // namespace tavrix::bench
