#include "wlroots_capture.h"

#include <cstddef>

#include "wlroots_damage.h"
#include "wlroots_loss.h"
#include "wlroots_screen.h"

namespace tavrix::platform {

namespace {

// A compositor that takes longer than this to copy its output counts as unreachable.
constexpr int kCopyTimeoutMs = 3000;
constexpr int kBytesPerPixel = 4;

}  // namespace

WlrootsCapture::WlrootsCapture(WlrootsLoss& loss) : loss_(loss) {}
WlrootsCapture::~WlrootsCapture() = default;

std::string WlrootsCapture::Open() {
    screen_ = std::make_unique<WlrootsScreen>();
    std::string problem = screen_->Connect();
    if (!problem.empty()) {
        screen_.reset();
    }
    return problem;
}

// Connected, and no connection to the compositor has failed.
bool WlrootsCapture::Reachable() const {
    return screen_ && loss_.Report().empty();
}

// A wait that failed because the connection did is the compositor's loss.
void WlrootsCapture::NoteFailure() {
    if (const std::string why = screen_->Failure(); !why.empty()) {
        loss_.Lose("capture", why);
    }
}

std::string WlrootsCapture::WhyGone() {
    if (Reachable() && !screen_->Pump(0)) {
        NoteFailure();
    }
    return loss_.Report();
}

bool WlrootsCapture::Measure(int& width, int& height) {
    if (!Reachable()) {
        return false;
    }
    // Takes in a mode change the compositor has sent meanwhile.
    if (!screen_->Pump(0)) {
        NoteFailure();
        return false;
    }
    width = screen_->Width();
    height = screen_->Height();
    return width > 0 && height > 0;
}

void WlrootsCapture::ReadPicturesOf(const WlrootsDamage* watch) {
    watch_ = watch;
}

bool WlrootsCapture::Grab(int x, int y, int width, int height, SourceImage& image) {
    if (!Reachable()) {
        return false;
    }
    WlrootsScreen& screen = *screen_;
    WlrootsScreen::Picture picture;
    const bool watched = watch_ != nullptr && watch_->LatestPicture(picture) &&
                         picture.width == screen.Width() && picture.height == screen.Height();
    if (!watched) {
        screen.StartCopy(false);
        if (!screen.AwaitCopy(kCopyTimeoutMs)) {
            screen.EndCopy();
            NoteFailure();
            return false;
        }
        picture = screen.ReadyCopy();
    }
    if (x < 0 || y < 0 || width < 1 || height < 1 || x + width > picture.width ||
        y + height > picture.height) {
        return false;
    }
    // An inverted copy holds the bottom line first: its lines are read from the end, upwards.
    const int top = picture.inverted ? picture.height - 1 - y : y;
    image.pixels = picture.pixels + static_cast<std::ptrdiff_t>(top) * picture.stride +
                   static_cast<std::ptrdiff_t>(x) * kBytesPerPixel;
    image.bytesPerLine = picture.inverted ? -picture.stride : picture.stride;
    image.format = picture.format;
    image.width = width;
    image.height = height;
    return true;
}

}  // namespace tavrix::platform
