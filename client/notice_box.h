// A notice shown in a message box, for the user to dismiss.
#pragma once

#include <string>

namespace tavrix::client {

// Shows the text with an OK button and returns once the user has dismissed it.
void ShowNoticeBox(const std::string& text);

}  // namespace tavrix::client
