// The clipboard programs of a desktop's users (xclip, xsel), run on a given X display while the
// test's event loop keeps turning, so that a clipboard of ours in the same process can answer
// them. Every run has a deadline.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tavrix::test {

// Runs program with arguments and text on its standard input; true when it ended with status 0.
// xclip and xsel fork a child that owns the selection until another program takes it; its output
// goes nowhere, so that nothing waits for it.
bool CopyWith(const std::string& program, const std::vector<std::string>& arguments,
              const std::string& text);

// Runs program with arguments and gives what it wrote, or nothing when it failed or did not end
// within the deadline.
std::optional<std::string> PasteWith(const std::string& program,
                                     const std::vector<std::string>& arguments);

}  // namespace tavrix::test
