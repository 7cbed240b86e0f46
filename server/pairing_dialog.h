// The window's "Pair a phone": a fresh pairing code's address as a QR code to scan, the address
// itself and the same at the machine's other addresses, and until when it pairs.
#pragma once

#include <QDialog>
#include <QImage>

#include "pairing_offer.h"
#include "qr_code.h"

namespace tavrix::server {

// The code as a picture, dark on light, its quiet zone included, `scale` pixels to a module.
QImage QrCodeImage(const QrCode& code, int scale);

class PairingDialog : public QDialog {
    Q_OBJECT
public:
    PairingDialog(const PairingOffer& offer, QWidget* parent = nullptr);
};

}  // namespace tavrix::server
