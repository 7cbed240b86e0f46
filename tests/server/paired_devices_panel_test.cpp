// The control window's list of paired devices: it follows the file, forgets and renames the
// chosen device, and "Pair a phone" shows a new code's address as a QR code that reads back as
// that address.
#include <QApplication>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "paired_devices_panel.h"
#include "pairing_dialog.h"
#include "temp_folder.h"

namespace tavrix::server {
namespace {

constexpr int kPort = 21920;
constexpr const char* kZbarimg = "/usr/bin/zbarimg";

// Runs `answer` on the first top-level dialog of type Dialog once the code under test shows it
// in a modal run of its own.
template <class Dialog>
void AnswerNextDialog(std::function<void(Dialog&)> answer) {
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, answer] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<Dialog*>(widget); dialog && dialog->isVisible()) {
                poll->stop();
                poll->deleteLater();
                answer(*dialog);
                return;
            }
        }
    });
    poll->start(10);
}

class PairedDevicesPanelTest : public ::testing::Test {
protected:
    QTreeWidget& List() { return *panel.findChild<QTreeWidget*>("pairedDevices"); }
    std::vector<std::string> Names() {
        std::vector<std::string> names;
        for (int i = 0; i < List().topLevelItemCount(); ++i) {
            names.push_back(List().topLevelItem(i)->text(0).toStdString());
        }
        return names;
    }
    void Choose(int row) { List().topLevelItem(row)->setSelected(true); }
    void Click(const char* name) { panel.findChild<QPushButton*>(name)->click(); }

    test::TempFolder folder;
    PairedDevices devices{folder.Path() / kPairedDevicesFile};
    PairedDevicesPanel panel{folder.Path(), [] { return kPort; }};
};

TEST_F(PairedDevicesPanelTest, TheListFollowsTheFileAndForgetsAndRenamesTheChosenDevice) {
    EXPECT_TRUE(Names().empty());
    devices.Pair(DeviceKey{}, "Chrome on Android", 1'800'000'000);
    devices.Pair(DeviceKey{}, "Safari on iPad", 1'800'000'100);
    panel.Refresh();
    EXPECT_EQ(Names(), (std::vector<std::string>{"Chrome on Android", "Safari on iPad"}));
    EXPECT_EQ(List().topLevelItem(0)->text(2).toStdString(), "never");

    Choose(0);
    Click("forgetDevice");
    EXPECT_EQ(Names(), (std::vector<std::string>{"Safari on iPad"}));
    ASSERT_EQ(devices.List().devices.size(), 1u);

    Choose(0);
    AnswerNextDialog<QInputDialog>([](QInputDialog& dialog) {
        dialog.setTextValue("Kitchen tablet");
        dialog.accept();
    });
    Click("renameDevice");
    EXPECT_EQ(Names(), (std::vector<std::string>{"Kitchen tablet"}));
    EXPECT_EQ(devices.List().devices.front().name, "Kitchen tablet");
}

TEST_F(PairedDevicesPanelTest, PairingShowsTheNewCodesAddressAsAQrCode) {
    std::string address;
    QImage code;
    AnswerNextDialog<PairingDialog>([&](PairingDialog& dialog) {
        address = dialog.findChild<QLineEdit*>("pairingAddress")->text().toStdString();
        code = dialog.findChild<QLabel*>("pairingCode")->pixmap().toImage();
        dialog.reject();
    });
    Click("pairAPhone");
    const std::string prefix = ":" + std::to_string(kPort) + "/#pair=";
    ASSERT_NE(address.find(prefix), std::string::npos) << address;
    EXPECT_EQ(address.rfind("https://", 0), 0u) << address;
    const std::string token = address.substr(address.find(prefix) + prefix.size());
    ASSERT_TRUE(TokenFromText(token)) << token;
    EXPECT_EQ(PairingCodes(folder.Path() / kPairingCodesFile)
                  .Take(*TokenFromText(token), static_cast<std::int64_t>(std::time(nullptr)))
                  .taken,
              PairingCodes::Taken::Yes);

    if (!std::filesystem::exists(kZbarimg)) {
        GTEST_SKIP() << "zbarimg is not installed (scripts/install-deps --test installs it)";
    }
    const std::filesystem::path png = folder.Path() / "code.png";
    ASSERT_TRUE(code.save(QString::fromStdString(png.native())));
    QProcess reader;
    reader.start(kZbarimg, {"--quiet", "--raw", QString::fromStdString(png.native())});
    ASSERT_TRUE(reader.waitForFinished(30000));
    EXPECT_EQ(reader.readAllStandardOutput().trimmed().toStdString(), address);
}

}  // namespace
}  // namespace tavrix::server
