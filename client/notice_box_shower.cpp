#include "notice_box_shower.h"

#include <cstdio>

#include "control_characters.h"
#include "notice_box.h"

namespace tavrix::client {

void NoticeBoxShower::ShowNotice(const std::string& text) {
    std::fprintf(stderr, "TavrixMobile: %s\n", MaskControlCharacters(text).c_str());
    if (!boxesEnded_) {
        ShowNoticeBox(text);
    }
}

}  // namespace tavrix::client
