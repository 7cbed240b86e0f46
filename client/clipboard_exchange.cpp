#include "clipboard_exchange.h"

#include <QString>

#include <algorithm>
#include <limits>
#include <vector>

#include "wire_protocol.h"

namespace tavrix::client {

bool ClipboardExchange::Granted() const {
    return link_.IsConnected() && (link_.GrantedFeatures() & kGrantClipboard) != 0;
}

bool ClipboardExchange::TakeDesktopText(std::span<const std::uint8_t> payload) {
    const auto header = ReadRecord<ClipboardHeader>(payload.data());
    const bool tooLarge = header.textLength > kMaxClipboardText;
    const std::size_t textLength = tooLarge ? 0 : header.textLength;
    if (payload.size() != sizeof(ClipboardHeader) + textLength) {
        return false;
    }
    if (!Granted()) {
        return true;
    }
    if (tooLarge) {
        notices_.RemarkText(kDesktopClipboardTooLarge);
        return true;
    }
    const auto text = payload.subspan(sizeof(ClipboardHeader));
    // Bytes that are no UTF-8 become replacement characters, as the clipboard will hold them:
    // the text it reports back is then the text shared, not new text to send.
    shared_ = QString::fromUtf8(reinterpret_cast<const char*>(text.data()),
                                static_cast<qsizetype>(text.size()))
                  .toStdString();
    if (clipboard_ != nullptr) {
        clipboard_->SetText(shared_);
    }
    return true;
}

void ClipboardExchange::PhoneTextChanged(const std::string& utf8) {
    // No text (an image, or nothing copied) leaves the desktop's clipboard as it is.
    if (!Granted() || utf8.empty() || utf8 == shared_) {
        return;
    }
    shared_ = utf8;
    const bool tooLarge = utf8.size() > kMaxClipboardText;
    // The length of a text too large goes alone; it cannot be above what 32 bits count.
    const auto textLength = static_cast<std::uint32_t>(
        std::min<std::size_t>(utf8.size(), std::numeric_limits<std::uint32_t>::max()));
    std::vector<std::uint8_t> payload(sizeof(ClipboardHeader) + (tooLarge ? 0 : utf8.size()));
    WriteRecord(ClipboardHeader{textLength}, payload.data());
    if (!tooLarge) {
        std::copy(utf8.begin(), utf8.end(), payload.begin() + sizeof(ClipboardHeader));
    }
    link_.SendIfConnected(payload.data(), PTYPE_CLIPBOARDTEXT,
                          static_cast<std::int32_t>(payload.size()));
    if (tooLarge) {
        notices_.RemarkText(kPhoneClipboardTooLarge);
    }
}

}  // namespace tavrix::client
