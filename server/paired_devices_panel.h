// The part of the control window that lists the paired devices, with a button to pair another
// (the pairing dialog) and ones to rename or forget the chosen one. The list follows the file,
// which a pairing or `TavrixServer --forget` in a terminal may change while it shows.
#pragma once

#include <QWidget>

#include <filesystem>
#include <functional>
#include <vector>

#include "pairing_stores.h"
#include "timer.h"

class QLabel;
class QPushButton;
class QTreeWidget;

namespace tavrix::server {

class PairedDevicesPanel : public QWidget {
    Q_OBJECT
public:
    // folder: where the codes and devices are kept; port: the port a phone is to use, asked
    // at each pairing since Apply may change it.
    PairedDevicesPanel(const std::filesystem::path& folder, std::function<int()> port,
                       QWidget* parent = nullptr);

    // Reads the list again and shows it if it changed.
    void Refresh();
    void PairAPhone();
    // Asks for the chosen device's new name.
    void RenameChosen();
    void ForgetChosen();

private:
    const PairedDevice* Chosen() const;
    void ShowProblem(const std::string& problem);

    PairingStores stores_;
    std::function<int()> port_;
    std::vector<PairedDevice> shown_;
    QTreeWidget* list_;
    QLabel* problem_;
    QPushButton* rename_;
    QPushButton* forget_;
    platform::Timer follow_{[this] { Refresh(); }};
};

}  // namespace tavrix::server
