#include "x11_capture.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <QSocketNotifier>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "pixel_conversion.h"
#include "x11_display_loss.h"
#include "x11_error_trap.h"

// X11 last: its macros break headers included after it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>

namespace tavrix::platform {

namespace {

// Whether the X server is an Xwayland: newer ones name themselves with an extension, older ones
// only in the names of their RandR outputs (XWAYLAND0, ...).
bool IsXwayland(Display* display, Window root) {
    int opcode = 0;
    int firstEvent = 0;
    int firstError = 0;
    if (XQueryExtension(display, "XWAYLAND", &opcode, &firstEvent, &firstError) != 0) {
        return true;
    }
    if (XRRQueryExtension(display, &firstEvent, &firstError) == 0) {
        return false;
    }
    X11ErrorTrap trap;
    XRRScreenResources* screen = XRRGetScreenResourcesCurrent(display, root);
    bool named = false;
    for (int i = 0; screen != nullptr && i < screen->noutput && !named; ++i) {
        XRROutputInfo* output = XRRGetOutputInfo(display, screen, screen->outputs[i]);
        named = output != nullptr && std::string_view(output->name).starts_with("XWAYLAND");
        if (output != nullptr) {
            XRRFreeOutputInfo(output);
        }
    }
    if (screen != nullptr) {
        XRRFreeScreenResources(screen);
    }
    return named && !trap.Failed(display);
}

// A rootless Xwayland keeps no picture of its root window (the compositor draws each X window
// on its own): it refuses a plain image of the root, while a shared-memory one comes back black
// with no error at all. So the question is asked once, with a plain image of one pixel.
bool IsRootlessXwayland(Display* display, Window root) {
    if (!IsXwayland(display, root)) {
        return false;
    }
    X11ErrorTrap trap;
    XImage* pixel = XGetImage(display, root, 0, 0, 1, 1, XAllPlanes(), ZPixmap);
    const int error = trap.Error(display);
    if (pixel != nullptr) {
        XDestroyImage(pixel);
    }
    return error == BadMatch;
}

constexpr const char* kRootlessXwayland =
    "this X display is a rootless Xwayland, which gives no picture of its desktop: run "
    "TavrixServer in the Wayland session itself (the desktop portal), or on an X session";

PixelFormat FormatOf(const XImage& image) {
    return PixelFormat{image.bits_per_pixel, image.byte_order == MSBFirst,
                       static_cast<std::uint32_t>(image.red_mask),
                       static_cast<std::uint32_t>(image.green_mask),
                       static_cast<std::uint32_t>(image.blue_mask)};
}

// The image's pixels as a grab; fails for good when they cannot be converted.
Outcome Describe(const XImage& image, SourceImage& grabbed) {
    grabbed = SourceImage{reinterpret_cast<const std::uint8_t*>(image.data), image.bytes_per_line,
                          FormatOf(image), image.width, image.height};
    if (!IsConvertible(grabbed.format)) {
        return Outcome::ForGood("the X display's pixel format (" +
                                std::to_string(image.bits_per_pixel) +
                                " bits a pixel) cannot be converted; run it at depth 24 or 32");
    }
    return Outcome::Ok();
}

// A rectangle the display refused: it may have changed size since it was measured.
Outcome Refused() {
    return Outcome::ForNow("the X display did not hand out the rectangle");
}

// Frees an image header whose pixels belong to someone else.
void DestroyHeader(XImage*& image) {
    if (image != nullptr) {
        image->data = nullptr;
        XDestroyImage(image);
        image = nullptr;
    }
}

}  // namespace

struct X11Capture::Connection {
    Display* display = nullptr;
    Window root = 0;
    Visual* visual = nullptr;
    int depth = 0;
    // Why no grab can ever work on this display (a rootless Xwayland); empty when grabs can.
    std::string refusal;

    // Shared memory: one segment, kept while requests fit it, and an image header of the last
    // requested size over it.
    bool sharedMemory = false;
    XShmSegmentInfo segment{};
    std::size_t segmentBytes = 0;
    XImage* sharedImage = nullptr;
    // Without shared memory: the image of the last grab, kept while its pixels are in use.
    XImage* plainImage = nullptr;
    // Reads what the display sends between grabs (mapping notices every client gets), so that
    // nothing piles up and a broken connection is seen while nothing is grabbed.
    std::unique_ptr<QSocketNotifier> notifier;

    ~Connection() {
        notifier.reset();
        ReleasePlainImage();
        ReleaseSegment();
        XCloseDisplay(display);
    }

    void ReleasePlainImage() {
        if (plainImage != nullptr) {
            XDestroyImage(plainImage);
            plainImage = nullptr;
        }
    }

    void ReleaseSegment() {
        DestroyHeader(sharedImage);
        if (segmentBytes == 0) {
            return;
        }
        XShmDetach(display, &segment);
        XSync(display, False);
        shmdt(segment.shmaddr);
        segment = XShmSegmentInfo{};
        segmentBytes = 0;
    }

    // A segment of at least `bytes`, attached on both sides and already marked for removal, so
    // that it disappears with the last user and no other user can ever attach it.
    bool CreateSegment(std::size_t bytes) {
        ReleaseSegment();
        const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (id < 0) {
            return false;
        }
        void* address = shmat(id, nullptr, 0);
        if (address == reinterpret_cast<void*>(-1)) {
            shmctl(id, IPC_RMID, nullptr);
            return false;
        }
        segment.shmid = id;
        segment.shmaddr = static_cast<char*>(address);
        segment.readOnly = False;
        bool attached = false;
        {
            X11ErrorTrap trap;
            attached = XShmAttach(display, &segment) != 0 && !trap.Failed(display);
        }
        shmctl(id, IPC_RMID, nullptr);
        if (!attached) {
            shmdt(address);
            segment = XShmSegmentInfo{};
            return false;
        }
        segmentBytes = bytes;
        return true;
    }

    // An image header of the requested size over a segment that holds it.
    bool PrepareSharedImage(int width, int height) {
        if (sharedImage != nullptr && sharedImage->width == width &&
            sharedImage->height == height) {
            return true;
        }
        DestroyHeader(sharedImage);
        XImage* image =
            XShmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, nullptr,
                            &segment, static_cast<unsigned>(width), static_cast<unsigned>(height));
        if (image == nullptr) {
            return false;
        }
        const std::size_t bytes =
            static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(height);
        if (bytes > segmentBytes && !CreateSegment(bytes)) {
            DestroyHeader(image);
            return false;
        }
        image->data = segment.shmaddr;
        sharedImage = image;
        return true;
    }

    void DiscardEvents() {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
        }
    }

    Outcome GrabShared(int x, int y, int width, int height, SourceImage& image) {
        if (!PrepareSharedImage(width, height)) {
            // Not offered after all (a remote display, for one): plain requests from now on.
            ReleaseSegment();
            sharedMemory = false;
            return GrabPlain(x, y, width, height, image);
        }
        X11ErrorTrap trap;
        const bool copied = XShmGetImage(display, root, sharedImage, x, y, XAllPlanes()) != 0;
        if (!copied || trap.Failed(display)) {
            return Refused();
        }
        return Describe(*sharedImage, image);
    }

    Outcome GrabPlain(int x, int y, int width, int height, SourceImage& image) {
        ReleasePlainImage();
        X11ErrorTrap trap;
        plainImage = XGetImage(display, root, x, y, static_cast<unsigned>(width),
                               static_cast<unsigned>(height), XAllPlanes(), ZPixmap);
        if (plainImage == nullptr || trap.Failed(display)) {
            return Refused();
        }
        return Describe(*plainImage, image);
    }
};

X11Capture::X11Capture(X11DisplayLoss* loss) : loss_(loss) {}
X11Capture::~X11Capture() = default;

Outcome X11Capture::Open() {
    connection_.reset();
    Display* display = loss_ != nullptr ? loss_->OpenDisplay() : XOpenDisplay(nullptr);
    if (display == nullptr) {
        return Outcome::ForNow("cannot open the X display named by DISPLAY");
    }
    auto connection = std::make_unique<Connection>();
    connection->display = display;
    const int screen = XDefaultScreen(display);
    connection->root = XRootWindow(display, screen);
    connection->visual = XDefaultVisual(display, screen);
    connection->depth = XDefaultDepth(display, screen);
    connection->sharedMemory = XShmQueryExtension(display) != 0;
    if (IsRootlessXwayland(display, connection->root)) {
        connection->refusal = kRootlessXwayland;
    }
    connection->notifier =
        std::make_unique<QSocketNotifier>(ConnectionNumber(display), QSocketNotifier::Read);
    Connection* opened = connection.get();
    QObject::connect(opened->notifier.get(), &QSocketNotifier::activated,
                     [opened] { opened->DiscardEvents(); });
    connection_ = std::move(connection);
    return Outcome::Ok();
}

std::string X11Capture::WhyGone() {
    return loss_ != nullptr ? loss_->Report() : std::string();
}

bool X11Capture::Measure(int& width, int& height) {
    if (!connection_) {
        return false;
    }
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(connection_->display, connection_->root, &attributes) == 0) {
        return false;
    }
    width = attributes.width;
    height = attributes.height;
    return true;
}

Outcome X11Capture::Grab(int x, int y, int width, int height, SourceImage& image) {
    if (!connection_) {
        return Outcome::ForNow("the X display is not open");
    }
    if (!connection_->refusal.empty()) {
        return Outcome::ForGood(connection_->refusal);
    }
    if (width < 1 || height < 1) {
        return Refused();
    }
    return connection_->sharedMemory ? connection_->GrabShared(x, y, width, height, image)
                                     : connection_->GrabPlain(x, y, width, height, image);
}

bool X11Capture::UsesSharedMemory() const {
    return connection_ && connection_->sharedMemory;
}

}  // namespace tavrix::platform
