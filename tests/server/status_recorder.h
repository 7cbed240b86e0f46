// Keeps every status line the server reports, in order, for a test to look at.
#pragma once

#include <string>
#include <vector>

#include "status_report.h"

namespace tavrix::server {

class StatusRecorder : public StatusView {
public:
    void ShowStatus(const std::string& text) override { lines.push_back(text); }

    std::vector<std::string> lines;
};

}  // namespace tavrix::server
