// How TavrixMobile shows a notice: on standard error, for a client run without anyone watching
// its screen, and in a message box while the program is running for its user.
#pragma once

#include <string>

#include "notice_shower.h"

namespace tavrix::client {

class NoticeBoxShower : public NoticeShower {
public:
    // Writes the line to standard error with control characters masked, so that a server's
    // drop text cannot drive a terminal, then shows it in a message box unless boxes have ended.
    void ShowNotice(const std::string& text) override;

    // From now on notices go to standard error only: after a quit signal or once the connect
    // dialog is gone, a box would hold up the end of the program.
    void EndBoxes() { boxesEnded_ = true; }

private:
    bool boxesEnded_ = false;
};

}  // namespace tavrix::client
