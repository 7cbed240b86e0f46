// The real TavrixServer program, run headless on a given X display.
#pragma once

#include "program_process.h"

namespace tavrix::test {

class ServerProgram : public ProgramProcess {
public:
    // Copies the program into folder; write its svconfig.cfg there before Start.
    explicit ServerProgram(const std::filesystem::path& folder)
        : ProgramProcess(TAVRIX_SERVER_PROGRAM, folder, "offscreen") {}
};

}  // namespace tavrix::test
