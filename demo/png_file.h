// Pictures stored as PNG files: the screenshots of a tryout and what tests read back.
#pragma once

#include <filesystem>

#include "picture.h"

namespace tavrix::demo {

// False, with nothing half-written left behind, when the file cannot be written.
bool WritePngFile(const std::filesystem::path& file, const Picture& picture);
// An empty picture when the file cannot be read or is no PNG.
Picture ReadPngFile(const std::filesystem::path& file);

}  // namespace tavrix::demo
