// A random mark on an X server's root window, which tells that server from another one that
// takes its display number once it ended: a test's Xvfb started with -displayfd gets the lowest
// free number, often one a server of a test beside it just gave up.
#pragma once

#include <string>

namespace tavrix::test {

class DisplayMark {
public:
    // Marks the server that answers at the display name now. Placed() tells whether that worked.
    explicit DisplayMark(std::string displayName);

    bool Placed() const { return placed_; }
    // Whether a server answers at the name and carries this mark: false once the marked server
    // has ended, whichever server holds the name since.
    bool StillThere() const;

private:
    std::string displayName_;
    std::string token_;
    bool placed_ = false;
};

}  // namespace tavrix::test
