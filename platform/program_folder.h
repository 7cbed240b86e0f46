// Where a program keeps its files: the folder of its own executable.
#pragma once

#include <filesystem>

namespace tavrix::platform {

// The folder of the running executable, as the kernel names it (case kept, symbolic links
// resolved). Never the working directory.
std::filesystem::path ProgramFolder();

}  // namespace tavrix::platform
