// The real TavrixServer program on a given X display: headless (the "offscreen" Qt platform,
// no window at all) unless another Qt platform is named.
#pragma once

#include "program_process.h"

namespace tavrix::test {

class ServerProgram : public ProgramProcess {
public:
    // Copies the program into folder; write its svconfig.cfg there before Start.
    explicit ServerProgram(const std::filesystem::path& folder,
                           std::string qtPlatform = "offscreen")
        : ProgramProcess(TAVRIX_SERVER_PROGRAM, folder, std::move(qtPlatform)) {}
};

}  // namespace tavrix::test
