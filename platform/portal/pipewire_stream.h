// One video stream read from PipeWire in shared memory: the screen a desktop portal shares. Its
// own thread (a pw_thread_loop) takes each new frame into the latest frame under a lock, with
// the areas the compositor says changed; the event loop reads both from there.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "shared_frame.h"

namespace tavrix::platform {

class PipeWireStream {
public:
    PipeWireStream();
    // Stops the stream's thread before anything else goes, so no callback outlives the object.
    ~PipeWireStream();
    PipeWireStream(const PipeWireStream&) = delete;
    PipeWireStream& operator=(const PipeWireStream&) = delete;

    // Runs on the stream's thread: onFrame after a new frame was taken in, onEnd once when the
    // stream failed or ended, with what happened. Set before Open.
    void SetListeners(std::function<void()> onFrame, std::function<void(std::string)> onEnd);

    // Connects to the PipeWire remote behind fd (taken over, closed in any case) and reads the
    // video of node. Returns why that failed, empty when the stream is on its way.
    std::string Open(int fd, std::uint32_t node);

    // The latest frame and where it changed: no frame before the first one and after the
    // stream ended; every area changed until the first frame, after a lost frame or a new size,
    // and for frames without damage boxes.
    SharedFrame& Frame();

    // Named here for the callbacks, which live beside it in the .cpp file.
    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace tavrix::platform
