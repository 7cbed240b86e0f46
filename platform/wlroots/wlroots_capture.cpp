#include "wlroots_capture.h"

#include <QSocketNotifier>

#include <cstddef>
#include <utility>

#include "wlroots_damage.h"
#include "wlroots_loss.h"
#include "wlroots_screen.h"

namespace tavrix::platform {

namespace {

constexpr int kBytesPerPixel = 4;
// How long opening waits for the first copy, before the event loop serves; grabs that follow
// never wait.
constexpr int kFirstCopyTimeoutMs = 3000;

}  // namespace

WlrootsCapture::WlrootsCapture(WlrootsLoss& loss) : loss_(loss) {}

WlrootsCapture::~WlrootsCapture() {
    notifier_.reset();
}

Outcome WlrootsCapture::Open() {
    notifier_.reset();
    screen_ = std::make_unique<WlrootsScreen>();
    if (std::string problem = screen_->Connect(); !problem.empty()) {
        screen_.reset();
        return Outcome::ForGood(problem);
    }
    // The first grab, at the server's start, finds a picture: a copy is had now, while nothing
    // else is served yet. Without one in time, grabs fail for now until one comes.
    screen_->StartCopy(false);
    if (screen_->AwaitCopy(kFirstCopyTimeoutMs)) {
        screen_->KeepCopy();
    }
    screen_->EndCopy();
    // Only a copy under way is read for: the other connections find the compositor's going away
    // unasked, and this one when it is asked.
    notifier_ = std::make_unique<QSocketNotifier>(screen_->Socket(), QSocketNotifier::Read);
    notifier_->setEnabled(false);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { ReadAnswers(); });
    return Outcome::Ok();
}

// Takes what the compositor has sent, without waiting for more: a mode change, a copy finished.
void WlrootsCapture::ReadAnswers() {
    if (Reachable() && !screen_->Pump(0)) {
        NoteFailure();
    }
    if (Reachable()) {
        // Handling the answers may have asked for the copy into our buffer.
        screen_->Flush();
    }
    // A closed socket stays readable, and a finished copy needs no more reading.
    notifier_->setEnabled(Reachable() && screen_->Copy() == WlrootsScreen::CopyState::Waiting);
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

void WlrootsCapture::WatchChanges(WlrootsDamage* watch) {
    watch_ = watch;
    if (watch_ != nullptr) {
        watch_->SetChangeListener([this] {
            if (onFrame_) {
                onFrame_();
            }
        });
    }
}

bool WlrootsCapture::StreamsChanges() const {
    return watch_ != nullptr && watch_->Reporting();
}

void WlrootsCapture::SetFrameListener(std::function<void()> onFrame) {
    onFrame_ = std::move(onFrame);
}

// Keeps the copy of our own that finished since the last grab, if any, and asks for the next
// one; true when a picture of the output's current size is kept.
bool WlrootsCapture::TakeFinishedCopy(WlrootsScreen& screen) {
    switch (screen.Copy()) {
        case WlrootsScreen::CopyState::Waiting:
            break;
        case WlrootsScreen::CopyState::Ready:
            screen.KeepCopy();
            [[fallthrough]];
        case WlrootsScreen::CopyState::None:
        case WlrootsScreen::CopyState::Failed:
            screen.StartCopy(false);
            screen.Flush();
            notifier_->setEnabled(true);
            break;
    }
    WlrootsScreen::Picture kept;
    return screen.KeptCopy(kept) && kept.width == screen.Width() && kept.height == screen.Height();
}

Outcome WlrootsCapture::Grab(int x, int y, int width, int height, SourceImage& image) {
    bool watched = false;
    return Read(x, y, width, height, image, watched);
}

Outcome WlrootsCapture::GrabFrame(int x, int y, int width, int height, Frame& frame) {
    bool watched = false;
    const Outcome grabbed = Read(x, y, width, height, frame.image, watched);
    if (grabbed.Done()) {
        // Taken in any case, so that the watch reports the next change.
        ChangedAreas changes = watch_ != nullptr ? watch_->TakeChanges() : ChangedAreas();
        if (!watched) {
            changes.AddEverything();
        }
        frame.changes = std::move(changes);
    }
    return grabbed;
}

// Reads the watch's picture where it has one of the output's size (watched), else a copy of the
// capture's own.
Outcome WlrootsCapture::Read(int x, int y, int width, int height, SourceImage& image,
                             bool& watched) {
    if (!Reachable()) {
        return screen_ ? Outcome::ForGood(loss_.Report())
                       : Outcome::ForNow("the compositor is not connected");
    }
    WlrootsScreen& screen = *screen_;
    WlrootsScreen::Picture picture;
    watched = watch_ != nullptr && watch_->LatestPicture(picture) &&
              picture.width == screen.Width() && picture.height == screen.Height();
    if (!watched) {
        if (!TakeFinishedCopy(screen)) {
            return Outcome::ForNow("no copy of the compositor's output has come yet");
        }
        screen.KeptCopy(picture);
    }
    if (x < 0 || y < 0 || width < 1 || height < 1 || x + width > picture.width ||
        y + height > picture.height) {
        return Outcome::ForNow("the rectangle lies outside the compositor's output");
    }
    // An inverted copy holds the bottom line first: its lines are read from the end, upwards.
    const int top = picture.inverted ? picture.height - 1 - y : y;
    image.pixels = picture.pixels + static_cast<std::ptrdiff_t>(top) * picture.stride +
                   static_cast<std::ptrdiff_t>(x) * kBytesPerPixel;
    image.bytesPerLine = picture.inverted ? -picture.stride : picture.stride;
    image.format = picture.format;
    image.width = width;
    image.height = height;
    return Outcome::Ok();
}

}  // namespace tavrix::platform
