// The phone's clipboard as Qt gives it, tied to a ClipboardExchange for as long as this object
// lives: Qt's clipboard changes go to the exchange, the desktop's text comes back into it.
#pragma once

#include <QObject>

#include <string>

#include "clipboard_exchange.h"

namespace tavrix::client {

class QtPhoneClipboard : public QObject, public PhoneClipboard {
    Q_OBJECT

public:
    // Needs the Qt GUI application; exchange outlives this object.
    explicit QtPhoneClipboard(ClipboardExchange& exchange);
    ~QtPhoneClipboard() override;
    QtPhoneClipboard(const QtPhoneClipboard&) = delete;
    QtPhoneClipboard& operator=(const QtPhoneClipboard&) = delete;

    // Sets the clipboard and, where the platform has one, the selection.
    void SetText(const std::string& utf8) override;

private:
    ClipboardExchange& exchange_;
};

}  // namespace tavrix::client
