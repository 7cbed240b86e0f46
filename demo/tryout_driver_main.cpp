// tavrix-tryout-driver: shows, without a screen, what a user of TavrixMobile does. TavrixMobile
// runs on one X display with its settings filled in, TavrixServer serves another one (the
// virtual desktop, with a terminal on it). Like a user, the driver connects, scrolls, opens the
// preview, jumps to the terminal, clicks into it and types, and keeps a screenshot of the view
// after each step, with the same part of the desktop beside it.
//
//   tavrix-tryout-driver DESKTOP_DISPLAY CLIENT_DISPLAY FOLDER
//
// Exit status 0 when the view showed the desktop exactly after every step.
#include <chrono>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <thread>

#include "client_window.h"
#include "png_file.h"
#include "preview_place.h"
#include "view_state.h"
#include "wire_protocol.h"
#include "x_session.h"

namespace {

using namespace tavrix::demo;

constexpr int kWindowTimeoutMs = 30000;
constexpr int kViewTimeoutMs = 20000;
constexpr int kScrollStep = 8;  // pixels per Alt + arrow
constexpr const char* kTerminalTitle = "xterm";
constexpr const char* kTypedText = "echo Hello from Tavrix";

class Tryout {
public:
    Tryout(XSession& desktop, XSession& client, std::filesystem::path folder)
        : desktop_(desktop), client_(client), folder_(std::move(folder)) {}

    int Run() {
        const auto dialog = WaitForConnectDialog(client_, kWindowTimeoutMs);
        if (!dialog) {
            return Fail("TavrixMobile's connect dialog did not appear");
        }
        // The window is mapped before Qt has drawn it: wait for the dialog itself.
        const Picture connect = WaitForView(client_, *dialog, ShowsADrawnDialog, kViewTimeoutMs);
        Keep("01-connect", connect);
        if (!ShowsADrawnDialog(connect)) {
            return Fail("TavrixMobile's connect dialog was not drawn within " +
                        std::to_string(kViewTimeoutMs / 1000) + " s");
        }
        PressConnect(client_, *dialog);
        const auto view = WaitForViewWindow(client_, kWindowTimeoutMs);
        if (!view) {
            return Fail("the view did not open: is the server listening, is the password right?");
        }
        view_ = *view;
        client_.Focus(view_);
        ShowsDesktop("02-view", "the view at the desktop's top-left corner");

        for (int step = 0; step < 4; ++step) {
            PressInView(client_, {"Alt_L", "Right"});
            viewX_ = Clamp(viewX_ + kScrollStep, view_.width, desktop_.ScreenWidth());
        }
        for (int step = 0; step < 3; ++step) {
            PressInView(client_, {"Alt_L", "Down"});
            viewY_ = Clamp(viewY_ + kScrollStep, view_.height, desktop_.ScreenHeight());
        }
        ShowsDesktop("03-scrolled", "the view scrolled with Alt + Right and Alt + Down");

        OpenPreview();
        JumpToTerminal();
        TypeIntoTerminal();
        return failures_ == 0 ? 0 : 1;
    }

private:
    // A window not yet drawn is one colour; the connect dialog shows its ground, its entry fields
    // and the text of its labels.
    static bool ShowsADrawnDialog(const Picture& picture) {
        std::set<std::uint32_t> colours;
        long black = 0;
        for (int y = 0; y < picture.height; ++y) {
            for (int x = 0; x < picture.width; ++x) {
                colours.insert(picture.At(x, y));
                black += picture.At(x, y) == 0 ? 1 : 0;
            }
        }
        return colours.size() >= 3 && black * 2 < long{picture.width} * picture.height;
    }

    static int Clamp(int offset, int viewportSide, int desktopSide) {
        return std::max(0, std::min(offset, desktopSide - viewportSide));
    }

    int Fail(const std::string& what) {
        std::cerr << "tryout: " << what << '\n';
        return 1;
    }

    void Keep(const std::string& name, const Picture& picture) {
        if (!WritePngFile(folder_ / (name + ".png"), picture)) {
            std::cerr << "tryout: could not write " << (folder_ / (name + ".png")) << '\n';
            ++failures_;
        }
    }

    Picture DesktopUnderView() const {
        return desktop_.CaptureScreen(viewX_, viewY_, view_.width, view_.height);
    }

    // Waits until the view shows the desktop under it exactly, and keeps both pictures.
    void ShowsDesktop(const std::string& name, const std::string& what) {
        Picture seen;
        const Picture view = WaitForView(
            client_, view_,
            [&](const Picture& shown) {
                seen = DesktopUnderView();
                return shown == seen;
            },
            kViewTimeoutMs);
        Keep(name, view);
        Keep(name + "-desktop", seen);
        if (view == seen) {
            std::cout << "tryout: " << what << " at (" << viewX_ << ", " << viewY_
                      << ") shows the desktop exactly\n";
        } else {
            std::cerr << "tryout: " << what << " at (" << viewX_ << ", " << viewY_
                      << ") did not show the desktop within " << kViewTimeoutMs / 1000 << " s\n";
            ++failures_;
        }
    }

    // Alt + Return: the scaled picture of the whole desktop replaces the view until a tap.
    void OpenPreview() {
        const Picture before = client_.CaptureWindow(view_);
        PressInView(client_, {"Alt_L", "Return"});
        const Picture preview = WaitForView(
            client_, view_, [&](const Picture& shown) { return !(shown == before); },
            kViewTimeoutMs);
        // The preview comes as one image; a moment later it stands complete.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        Keep("04-preview", client_.CaptureWindow(view_));
        Keep("04-preview-desktop",
             desktop_.CaptureScreen(0, 0, desktop_.ScreenWidth(), desktop_.ScreenHeight()));
        if (preview == before) {
            std::cerr << "tryout: the preview did not appear within " << kViewTimeoutMs / 1000
                      << " s\n";
            ++failures_;
        } else {
            std::cout << "tryout: the preview of the whole desktop appeared\n";
        }
    }

    // A tap on the terminal in the preview puts that place at the view's top-left corner. The
    // preview keeps the desktop's aspect in the middle of the view, as TavrixServer scales it
    // for TavrixMobile.
    void JumpToTerminal() {
        const std::vector<WindowArea> terminals = desktop_.WindowsTitled(kTerminalTitle);
        if (terminals.empty()) {
            std::cerr << "tryout: no terminal on the virtual desktop\n";
            ++failures_;
            return;
        }
        terminal_ = terminals.back();
        const int width = desktop_.ScreenWidth();
        const int height = desktop_.ScreenHeight();
        tavrix::client::ViewState state;
        state.viewportWidth = view_.width;
        state.viewportHeight = view_.height;
        state.desktopWidth = width;
        state.desktopHeight = height;
        state.features = tavrix::kGrantPreviewSize;
        const tavrix::client::PreviewPlace place = tavrix::client::PreviewPlaceFor(state);
        const int inPlaceX = terminal_.x * place.width / width;
        const int inPlaceY = terminal_.y * place.height / height;
        client_.Click(view_.x + place.x + inPlaceX, view_.y + place.y + inPlaceY);
        // Scaled up in single precision, as the handheld does.
        viewX_ =
            Clamp(static_cast<int>(static_cast<float>(width) / static_cast<float>(place.width) *
                                   static_cast<float>(inPlaceX)),
                  view_.width, width);
        viewY_ =
            Clamp(static_cast<int>(static_cast<float>(height) / static_cast<float>(place.height) *
                                   static_cast<float>(inPlaceY)),
                  view_.height, height);
        ShowsDesktop("05-jumped", "the view after a tap on the terminal in the preview");
    }

    // A click into the terminal through the view, then typing: the terminal shows the text.
    void TypeIntoTerminal() {
        if (terminal_.window == 0) {
            return;
        }
        const Picture before = DesktopUnderView();
        const int clickX = std::min(terminal_.x - viewX_ + 40, view_.width - 1);
        const int clickY = std::min(terminal_.y - viewY_ + 40, view_.height - 1);
        client_.Click(view_.x + clickX, view_.y + clickY);
        client_.Type(std::string(kTypedText) + "\n", kKeyPause);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (DesktopUnderView() == before && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (DesktopUnderView() == before) {
            std::cerr << "tryout: the typed text did not reach the terminal\n";
            ++failures_;
        }
        // Let the terminal finish drawing before the view is compared.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ShowsDesktop("06-typed", "the view after a click into the terminal and typing");
    }

    XSession& desktop_;
    XSession& client_;
    std::filesystem::path folder_;
    WindowArea view_;
    WindowArea terminal_;
    int viewX_ = 0;
    int viewY_ = 0;
    int failures_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: tavrix-tryout-driver DESKTOP_DISPLAY CLIENT_DISPLAY FOLDER\n";
        return 2;
    }
    XSession desktop(argv[1]);
    XSession client(argv[2]);
    if (!desktop.Opened() || !client.Opened()) {
        std::cerr << "tavrix-tryout-driver: cannot open " << (desktop.Opened() ? argv[2] : argv[1])
                  << " (or it lacks the XTEST extension)\n";
        return 1;
    }
    std::error_code error;
    std::filesystem::create_directories(argv[3], error);
    return Tryout(desktop, client, argv[3]).Run();
}
