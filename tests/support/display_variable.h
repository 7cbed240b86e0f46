// Points DISPLAY at a test's own X display for the life of the object, for code that opens the
// display named there.
#pragma once

#include <cstdlib>
#include <string>

namespace tavrix::test {

class DisplayVariable {
public:
    explicit DisplayVariable(const std::string& name) {
        const char* previous = std::getenv("DISPLAY");
        saved_ = previous != nullptr ? previous : "";
        had_ = previous != nullptr;
        setenv("DISPLAY", name.c_str(), 1);
    }
    ~DisplayVariable() {
        if (had_) {
            setenv("DISPLAY", saved_.c_str(), 1);
        } else {
            unsetenv("DISPLAY");
        }
    }

private:
    std::string saved_;
    bool had_ = false;
};

}  // namespace tavrix::test
