// tavrix-web-desk: the served desktop as the browser tests see and use it. It reads one command
// a line on standard input and answers each with one line, "ok …" or "error …":
//
//   paint X Y W H          paints the asymmetric test pattern over the rectangle
//   fill X Y W H RRGGBB    paints the rectangle in one colour
//   capture X Y W H        "ok" and the rectangle as it shows now, hex RGB, top line first
//   window X Y W H         maps a test window there and gives it the input focus
//   input N MS             waits at most MS ms for N events in the window: "ok" and one
//                          "kind button x y keysym" entry each, ";" between them
//   pointer                "ok X Y": where the pointer is
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "picture.h"
#include "x11_painter.h"
#include "x11_test_window.h"
#include "x_session.h"

namespace {

using tavrix::test::WindowInput;

const char* KindName(WindowInput::Kind kind) {
    switch (kind) {
        case WindowInput::Kind::ButtonDown:
            return "press";
        case WindowInput::Kind::ButtonUp:
            return "release";
        case WindowInput::Kind::KeyDown:
            return "keydown";
        case WindowInput::Kind::KeyUp:
            return "keyup";
    }
    return "?";
}

std::string Capture(const tavrix::demo::XSession& session, int x, int y, int width, int height) {
    const tavrix::demo::Picture picture = session.CaptureScreen(x, y, width, height);
    if (picture.Empty()) {
        return "error capture";
    }
    std::string line = "ok ";
    line.reserve(line.size() + picture.rgb.size() * 2);
    static constexpr char kDigits[] = "0123456789abcdef";
    for (const std::uint8_t byte : picture.rgb) {
        line += kDigits[byte >> 4];
        line += kDigits[byte & 0xF];
    }
    return line;
}

std::string Events(const std::vector<WindowInput>& events) {
    std::string line = "ok";
    for (std::size_t i = 0; i < events.size(); ++i) {
        const WindowInput& event = events[i];
        line += i == 0 ? " " : ";";
        line += std::string(KindName(event.kind)) + " " + std::to_string(event.button) + " " +
                std::to_string(event.x) + " " + std::to_string(event.y) + " " +
                (event.keysym.empty() ? "-" : event.keysym);
    }
    return line;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: tavrix-web-desk DISPLAY\n";
        return 2;
    }
    const std::string display = argv[1];
    tavrix::demo::XSession session(display);
    if (!session.Opened()) {
        std::cerr << "tavrix-web-desk: cannot open display " << display << '\n';
        return 1;
    }
    std::unique_ptr<tavrix::test::X11TestWindow> window;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        int x = 0, y = 0, width = 0, height = 0;
        words >> command;
        std::string answer = "error " + command;
        if (command == "paint" && words >> x >> y >> width >> height) {
            if (tavrix::test::PaintRoot(display, x, y, width, height,
                                        tavrix::test::AsymmetricPattern)) {
                answer = "ok";
            }
        } else if (std::string colour;
                   command == "fill" && words >> x >> y >> width >> height >> colour) {
            const auto rgb = static_cast<std::uint32_t>(std::stoul(colour, nullptr, 16));
            if (tavrix::test::PaintRoot(display, x, y, width, height,
                                        [rgb](int, int) { return rgb; })) {
                answer = "ok";
            }
        } else if (command == "capture" && words >> x >> y >> width >> height) {
            answer = Capture(session, x, y, width, height);
        } else if (command == "window" && words >> x >> y >> width >> height) {
            window.reset();
            window = std::make_unique<tavrix::test::X11TestWindow>(display, x, y, width, height);
            answer = window->Ready() ? "ok" : "error window";
        } else if (int count = 0, timeoutMs = 0;
                   command == "input" && window && words >> count >> timeoutMs) {
            answer = Events(window->WaitForInput(static_cast<std::size_t>(count), timeoutMs));
        } else if (command == "pointer" && window && window->PointerPosition(x, y)) {
            answer = "ok " + std::to_string(x) + " " + std::to_string(y);
        }
        std::cout << answer << std::endl;
    }
    return 0;
}
