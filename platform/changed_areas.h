// The desktop areas a change report named since the last question, for the change hints of each
// display.
#pragma once

#include <cstddef>
#include <vector>

namespace tavrix::platform {

class ChangedAreas {
public:
    // Line 0 at the top.
    void Add(int x, int y, int width, int height);
    // Everything may have changed: a new desktop size, a lost report, too many areas.
    void AddEverything();

    bool Empty() const { return !everything_ && areas_.empty(); }
    // Whether a change meets the rectangle.
    bool Meets(int x, int y, int width, int height) const;
    // Whether a change meets the rectangle; forgets every change, inside the rectangle or not.
    bool TakeMeeting(int x, int y, int width, int height);
    // Hands every change over and forgets them here.
    ChangedAreas TakeAll();

private:
    struct Area {
        int x;
        int y;
        int width;
        int height;
    };

    std::vector<Area> areas_;
    // Everything until the first question.
    bool everything_ = true;
};

}  // namespace tavrix::platform
