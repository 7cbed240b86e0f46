// What shows the user a notice: the program's message box and standard error, or a recorder in
// tests.
#pragma once

#include <string>

namespace tavrix::client {

class NoticeShower {
public:
    virtual ~NoticeShower() = default;

    // Shows one notice; a message box returns once the user has dismissed it.
    virtual void ShowNotice(const std::string& text) = 0;
};

}  // namespace tavrix::client
