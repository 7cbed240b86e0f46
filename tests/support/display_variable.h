// Points DISPLAY at a test's own X display for the life of the object, for code that opens the
// display named there.
#pragma once

#include <string>

#include "scoped_variable.h"

namespace tavrix::test {

class DisplayVariable : public ScopedVariable {
public:
    explicit DisplayVariable(const std::string& name) : ScopedVariable("DISPLAY", name) {}
};

}  // namespace tavrix::test
