// One connection to a wlroots compositor's first output, and the copies of its picture through
// the screen-copy protocol: the ground under the wlroots capture and its change watch. Waits are
// bounded: every wait reads the display's socket through poll() with a timeout.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pixel_conversion.h"

namespace tavrix::platform {

class WlrootsScreen {
public:
    WlrootsScreen();
    ~WlrootsScreen();
    WlrootsScreen(const WlrootsScreen&) = delete;
    WlrootsScreen& operator=(const WlrootsScreen&) = delete;

    // Connects to the compositor named by WAYLAND_DISPLAY and binds its first output, its shared
    // memory and its screen-copy manager. Returns why that failed, empty when it worked.
    std::string Connect();
    // The display's socket, to be watched for reading.
    int Socket() const;
    // The screen-copy manager's version: copies wait for a change from version 2 on.
    std::uint32_t CopyVersion() const;

    // The size of the output's current mode; 0 x 0 before the compositor named it.
    int Width() const;
    int Height() const;

    // Sends what is queued, reads what arrives within timeoutMs (0: only what is there) and
    // handles it. False once the connection has failed.
    bool Pump(int timeoutMs);
    // Why the connection failed; empty while it works.
    std::string Failure() const;
    // Sends what is queued without reading.
    void Flush();

    // A copy of the output's picture into shared memory. With waitForChange, the compositor
    // sends it once the output changed since the last such copy on this connection, with the
    // boxes that changed.
    enum class CopyState { None, Waiting, Ready, Failed };
    void StartCopy(bool waitForChange);
    CopyState Copy() const;
    // Pumps until the copy is ready or failed, or timeoutMs passed; true when it is ready.
    bool AwaitCopy(int timeoutMs);
    // Forgets the copy, ready or not; the next one reuses its memory where it fits.
    void EndCopy();

    // A copy's picture: rows of `stride` bytes, line 0 at the top once `inverted` is taken into
    // account (an inverted copy holds the bottom line first).
    struct Picture {
        const std::uint8_t* pixels = nullptr;
        int stride = 0;
        int width = 0;
        int height = 0;
        bool inverted = false;
        PixelFormat format{};
    };
    // Keeps the ready copy's picture for KeptCopy; the copies that follow go to other memory, so
    // the compositor never writes what is read there.
    void KeepCopy();
    // The picture last kept; false when none is.
    bool KeptCopy(Picture& picture) const;
    void ForgetKeptCopy();

    struct Box {
        int x;
        int y;
        int width;
        int height;
    };
    // Where the output changed before a copy that waited for a change, line 0 at the top.
    const std::vector<Box>& Changes() const;

    // Named here for the protocol's listeners, which live beside it in the .cpp file.
    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace tavrix::platform
