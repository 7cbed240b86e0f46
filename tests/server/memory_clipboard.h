// A desktop clipboard in memory for the server's tests.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "desktop_clipboard.h"

namespace tavrix::test {

// A desktop clipboard in memory: it reports what it holds as a watch starts, as the back ends do,
// and whatever the test copies onto it while watched.
class MemoryClipboard final : public platform::DesktopClipboard {
public:
    void Watch(std::function<void(const platform::ClipboardContent&)> changed,
               std::size_t limit) override {
        watcher_ = std::move(changed);
        limit_ = limit;
        if (!holds_.empty()) {
            Report();
        }
    }
    void Offer(const std::string& text) override {
        holds_ = text;
        offers.push_back(text);
    }

    // Something on the desktop copies `text`.
    void Copy(const std::string& text) {
        holds_ = text;
        Report();
    }
    bool Watched() const { return static_cast<bool>(watcher_); }

    std::vector<std::string> offers;

private:
    void Report() {
        if (watcher_) {
            const bool tooLarge = holds_.size() > limit_;
            watcher_(platform::ClipboardContent{tooLarge ? std::string() : holds_, tooLarge});
        }
    }

    std::function<void(const platform::ClipboardContent&)> watcher_;
    std::size_t limit_ = 0;
    std::string holds_;
};

}  // namespace tavrix::test
