// Desktop capture on a wlroots compositor (sway, Hyprland, river, labwc) named by
// WAYLAND_DISPLAY: copies of its first output through the screen-copy protocol, in shared memory.
// Where the change watch keeps the output's latest picture, a grab reads that one, and a frame
// comes with the areas the watch saw change. Otherwise a grab reads the last copy of its own that
// finished, and asks for the next one, which finishes on the event loop as the compositor's answer
// comes: no grab waits for the compositor. Once a connection to the compositor failed, nothing
// more is grabbed.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "capture_source.h"

class QSocketNotifier;

namespace tavrix::platform {

class WlrootsDamage;
class WlrootsLoss;
class WlrootsScreen;

class WlrootsCapture : public CaptureSource {
public:
    // The loss is shared with the change watch and the input on the same compositor, and outlives
    // the capture.
    explicit WlrootsCapture(WlrootsLoss& loss);
    ~WlrootsCapture() override;
    WlrootsCapture(const WlrootsCapture&) = delete;
    WlrootsCapture& operator=(const WlrootsCapture&) = delete;

    // Connects to the compositor; fails for good, saying why, when it cannot be captured. Needs
    // the Qt application, whose event loop reads the compositor's answers.
    Outcome Open();
    // Grabs read the pictures the watch keeps, while it has one of the output's size, and frames
    // come with the watch's changes and wake the frame listener; the watch outlives the capture.
    void WatchChanges(WlrootsDamage* watch);

    // The size of the output's current mode.
    bool Measure(int& width, int& height) override;
    // Fails for now while no copy of the output's current size has finished yet.
    Outcome Grab(int x, int y, int width, int height, SourceImage& image) override;
    // Everything may have changed in a frame read from a copy of the capture's own.
    Outcome GrabFrame(int x, int y, int width, int height, Frame& frame) override;
    // While the watch reports changes.
    bool StreamsChanges() const override;
    void SetFrameListener(std::function<void()> onFrame) override;
    // The loss's status line, once a connection to the compositor failed; a closed socket is
    // seen here at once, also while nothing is grabbed.
    std::string WhyGone() override;

private:
    bool Reachable() const;
    void NoteFailure();
    void ReadAnswers();
    bool TakeFinishedCopy(WlrootsScreen& screen);
    Outcome Read(int x, int y, int width, int height, SourceImage& image, bool& watched);

    WlrootsLoss& loss_;
    std::unique_ptr<WlrootsScreen> screen_;
    std::unique_ptr<QSocketNotifier> notifier_;
    WlrootsDamage* watch_ = nullptr;
    std::function<void()> onFrame_;
};

}  // namespace tavrix::platform
