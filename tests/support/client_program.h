// The real TavrixMobile program, run with its windows on a given X display, where they can be
// looked at and driven from outside.
#pragma once

#include "program_process.h"

namespace tavrix::test {

class ClientProgram : public ProgramProcess {
public:
    // Copies the program into folder; write its clconfig.cfg there before Start.
    explicit ClientProgram(const std::filesystem::path& folder)
        : ProgramProcess(TAVRIX_CLIENT_PROGRAM, folder, "xcb") {}
};

}  // namespace tavrix::test
