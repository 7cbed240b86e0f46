#include "clipboard_relay.h"

#include <cstring>
#include <vector>

#include "log_categories.h"
#include "wire_protocol.h"

namespace tavrix::server {

ClipboardRelay::ClipboardRelay(platform::DesktopClipboard* clipboard) : clipboard_(clipboard) {}

ClipboardRelay::~ClipboardRelay() {
    Stop();
}

void ClipboardRelay::Start(std::uint16_t granted, MessageChannel& channel) {
    Stop();
    if (clipboard_ == nullptr || (granted & kGrantClipboard) == 0) {
        return;
    }
    channel_ = &channel;
    clipboard_->Watch([this](const platform::ClipboardContent& content) { OnChanged(content); },
                      kMaxClipboardText);
}

void ClipboardRelay::Stop() {
    if (channel_ == nullptr) {
        return;
    }
    channel_ = nullptr;
    held_.reset();
    clipboard_->Watch(nullptr, kMaxClipboardText);
}

void ClipboardRelay::OnChanged(const platform::ClipboardContent& content) {
    if (channel_ == nullptr) {
        return;
    }
    if (channel_->PendingSendBytes() > 0) {
        held_ = content;
        return;
    }
    Send(content);
}

void ClipboardRelay::OnSendQueueDrained() {
    if (channel_ != nullptr && held_) {
        const platform::ClipboardContent content = std::move(*held_);
        held_.reset();
        Send(content);
    }
}

// Text too large to take travels as a textLength above kMaxClipboardText with no text.
void ClipboardRelay::Send(const platform::ClipboardContent& content) {
    const bool fits = !content.tooLarge && content.text.size() <= kMaxClipboardText;
    const std::size_t textLength = fits ? content.text.size() : 0;
    std::vector<std::uint8_t> payload(sizeof(ClipboardHeader) + textLength);
    WriteRecord(
        ClipboardHeader{fits ? static_cast<std::uint32_t>(textLength) : kMaxClipboardText + 1},
        payload.data());
    if (textLength > 0) {
        std::memcpy(payload.data() + sizeof(ClipboardHeader), content.text.data(), textLength);
    }
    if (fits) {
        qCDebug(platform::lcInput, "The desktop's clipboard text of %zu bytes goes to the client",
                textLength);
    } else {
        qCDebug(platform::lcInput, "The desktop's clipboard is too large to send");
    }
    channel_->SendPacket(payload.data(), PTYPE_CLIPBOARDTEXT,
                         static_cast<std::int32_t>(payload.size()));
}

void ClipboardRelay::Offer(const std::string& text) {
    if (channel_ != nullptr) {
        qCDebug(platform::lcInput, "The client's clipboard text of %zu bytes goes to the desktop",
                text.size());
        clipboard_->Offer(text);
    }
}

}  // namespace tavrix::server
