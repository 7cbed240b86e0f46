// Sets an environment variable for the life of the object, for code (and programs started
// meanwhile) that read it, and puts the previous value back afterwards.
#pragma once

#include <cstdlib>
#include <string>
#include <utility>

namespace tavrix::test {

class ScopedVariable {
public:
    ScopedVariable(std::string name, const std::string& value) : name_(std::move(name)) {
        const char* previous = std::getenv(name_.c_str());
        had_ = previous != nullptr;
        saved_ = had_ ? previous : "";
        setenv(name_.c_str(), value.c_str(), 1);
    }
    ~ScopedVariable() {
        if (had_) {
            setenv(name_.c_str(), saved_.c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    std::string name_;
    std::string saved_;
    bool had_ = false;
};

}  // namespace tavrix::test
