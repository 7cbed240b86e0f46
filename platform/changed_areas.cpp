#include "changed_areas.h"

#include <algorithm>
#include <utility>

namespace tavrix::platform {

namespace {

// Beyond this many separate areas, the whole desktop counts as changed: a busy desktop is not
// worth tracking piece by piece.
constexpr std::size_t kMaxAreas = 64;

}  // namespace

void ChangedAreas::Add(int x, int y, int width, int height) {
    if (everything_) {
        return;
    }
    areas_.push_back(Area{x, y, width, height});
    if (areas_.size() > kMaxAreas) {
        AddEverything();
    }
}

void ChangedAreas::AddEverything() {
    everything_ = true;
    areas_.clear();
}

bool ChangedAreas::Meets(int x, int y, int width, int height) const {
    return everything_ || std::any_of(areas_.begin(), areas_.end(), [&](const Area& area) {
               return x < area.x + area.width && area.x < x + width && y < area.y + area.height &&
                      area.y < y + height;
           });
}

bool ChangedAreas::TakeMeeting(int x, int y, int width, int height) {
    return TakeAll().Meets(x, y, width, height);
}

ChangedAreas ChangedAreas::TakeAll() {
    ChangedAreas taken = std::move(*this);
    everything_ = false;
    areas_.clear();
    return taken;
}

}  // namespace tavrix::platform
