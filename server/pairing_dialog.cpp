#include "pairing_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "pairing_commands.h"

namespace tavrix::server {

namespace {

// Large enough for a phone's camera at arm's length on any screen.
constexpr int kModulePixels = 6;

}  // namespace

QImage QrCodeImage(const QrCode& code, int scale) {
    const int side = (code.size + 2 * kQrQuietZone) * scale;
    QImage image(side, side, QImage::Format_Grayscale8);
    image.fill(Qt::white);
    for (int y = 0; y < code.size; ++y) {
        for (int x = 0; x < code.size; ++x) {
            if (code.Dark(x, y)) {
                for (int row = 0; row < scale; ++row) {
                    uchar* line = image.scanLine((y + kQrQuietZone) * scale + row);
                    std::fill_n(line + (x + kQrQuietZone) * scale, scale, uchar{0});
                }
            }
        }
    }
    return image;
}

PairingDialog::PairingDialog(const PairingOffer& offer, QWidget* parent) : QDialog(parent) {
    setWindowTitle("Pair a phone");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(
        new QLabel("Scan this code with the phone's camera, or open the address on the phone:"));
    auto* code = new QLabel;
    code->setObjectName("pairingCode");
    code->setPixmap(QPixmap::fromImage(QrCodeImage(EncodeQrCode(offer.url), kModulePixels)));
    code->setAlignment(Qt::AlignCenter);
    layout->addWidget(code);
    auto* address = new QLineEdit(QString::fromStdString(offer.url));
    address->setObjectName("pairingAddress");
    address->setReadOnly(true);
    layout->addWidget(address);
    if (offer.urls.size() > 1) {
        layout->addWidget(new QLabel("The same at the machine's other addresses:"));
        QStringList others;
        for (std::size_t i = 1; i < offer.urls.size(); ++i) {
            others << QString::fromStdString(offer.urls[i]);
        }
        auto* list = new QPlainTextEdit(others.join('\n'));
        list->setObjectName("pairingAddresses");
        list->setReadOnly(true);
        list->setLineWrapMode(QPlainTextEdit::NoWrap);
        list->setFixedHeight(list->fontMetrics().lineSpacing() * 3);
        layout->addWidget(list);
    }
    layout->addWidget(new QLabel(QString::fromStdString("The code pairs one phone, until " +
                                                        MomentText(offer.expires) + ".")));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

}  // namespace tavrix::server
