#include "paired_devices_panel.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <ctime>

#include "pairing_commands.h"
#include "pairing_dialog.h"
#include "pairing_offer.h"

namespace tavrix::server {

namespace {

// Changes in the file from outside show this soon.
constexpr int kFollowMs = 2000;

bool SameDevices(const std::vector<PairedDevice>& a, const std::vector<PairedDevice>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.id == y.id && x.name == y.name && x.lastSeen == y.lastSeen;
    });
}

std::int64_t UnixTime() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

}  // namespace

PairedDevicesPanel::PairedDevicesPanel(const std::filesystem::path& folder,
                                       std::function<int()> port, QWidget* parent)
    : QWidget(parent),
      stores_(PairingStores::In(folder)),
      port_(std::move(port)),
      list_(new QTreeWidget),
      problem_(new QLabel),
      rename_(new QPushButton("&Rename...")),
      forget_(new QPushButton("&Forget")) {
    list_->setObjectName("pairedDevices");
    list_->setHeaderLabels({"Name", "Paired", "Last seen"});
    list_->setRootIsDecorated(false);
    list_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    list_->setFixedHeight(list_->fontMetrics().lineSpacing() * 5);
    problem_->setObjectName("pairedDevicesProblem");
    problem_->setWordWrap(true);
    problem_->hide();
    auto* pair = new QPushButton("&Pair a phone...");
    pair->setObjectName("pairAPhone");
    rename_->setObjectName("renameDevice");
    forget_->setObjectName("forgetDevice");
    for (QPushButton* button : {pair, rename_, forget_}) {
        button->setAutoDefault(false);
    }
    connect(pair, &QPushButton::clicked, this, &PairedDevicesPanel::PairAPhone);
    connect(rename_, &QPushButton::clicked, this, &PairedDevicesPanel::RenameChosen);
    connect(forget_, &QPushButton::clicked, this, &PairedDevicesPanel::ForgetChosen);
    connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] {
        rename_->setEnabled(Chosen() != nullptr);
        forget_->setEnabled(Chosen() != nullptr);
    });
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(pair);
    buttons->addStretch(1);
    buttons->addWidget(rename_);
    buttons->addWidget(forget_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(list_);
    layout->addWidget(problem_);
    layout->addLayout(buttons);
    rename_->setEnabled(false);
    forget_->setEnabled(false);
    Refresh();
    follow_.StartRepeating(kFollowMs);
}

void PairedDevicesPanel::Refresh() {
    PairedDevices::Listed listed = stores_.devices.List();
    problem_->setText(QString::fromStdString(listed.problem));
    problem_->setVisible(!listed.problem.empty());
    if (SameDevices(listed.devices, shown_) && list_->topLevelItemCount() == int(shown_.size())) {
        return;
    }
    const PairedDevice* chosen = Chosen();
    const DeviceId chosenId = chosen != nullptr ? chosen->id : DeviceId{};
    shown_ = std::move(listed.devices);
    list_->clear();
    for (const PairedDevice& device : shown_) {
        auto* item = new QTreeWidgetItem({QString::fromStdString(device.name),
                                          QString::fromStdString(MomentText(device.pairedAt)),
                                          QString::fromStdString(MomentText(device.lastSeen))});
        item->setToolTip(0, QString::fromStdString("Id " + DeviceIdText(device.id)));
        list_->addTopLevelItem(item);
        item->setSelected(chosen != nullptr && device.id == chosenId);
    }
}

const PairedDevice* PairedDevicesPanel::Chosen() const {
    const QList<QTreeWidgetItem*> selected = list_->selectedItems();
    if (selected.isEmpty()) {
        return nullptr;
    }
    const int row = list_->indexOfTopLevelItem(selected.front());
    return row >= 0 && row < int(shown_.size()) ? &shown_[static_cast<std::size_t>(row)] : nullptr;
}

void PairedDevicesPanel::ShowProblem(const std::string& problem) {
    problem_->setText(QString::fromStdString(problem));
    problem_->setVisible(!problem.empty());
}

void PairedDevicesPanel::PairAPhone() {
    const PairingOffer offer = OfferPairing(stores_.codes, port_(), UnixTime());
    if (!offer.problem.empty()) {
        ShowProblem(offer.problem);
        return;
    }
    PairingDialog dialog(offer, this);
    dialog.exec();
    Refresh();
}

void PairedDevicesPanel::RenameChosen() {
    const PairedDevice* chosen = Chosen();
    if (chosen == nullptr) {
        return;
    }
    const DeviceId id = chosen->id;
    bool entered = false;
    const QString name = QInputDialog::getText(this, "Rename device", "Name:", QLineEdit::Normal,
                                               QString::fromStdString(chosen->name), &entered);
    if (entered) {
        ShowProblem(stores_.devices.Rename(id, name.toStdString()));
        Refresh();
    }
}

void PairedDevicesPanel::ForgetChosen() {
    if (const PairedDevice* chosen = Chosen()) {
        ShowProblem(stores_.devices.Forget(DeviceIdText(chosen->id)));
        Refresh();
    }
}

}  // namespace tavrix::server
