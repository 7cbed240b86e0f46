// Reading a secret from a terminal: what is typed is not shown while an EchoOff lives, and the
// terminal gets its echo back when it ends, also when a signal ends the program meanwhile.
#pragma once

#include <termios.h>

namespace tavrix::platform {

class EchoOff {
public:
    // Turns the echo of the terminal on fd off; does nothing when fd is no terminal.
    explicit EchoOff(int fd);
    ~EchoOff();
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    int fd_;
    bool changed_ = false;
};

}  // namespace tavrix::platform
