#include "control_window.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "about_dialog.h"
#include "paired_devices_panel.h"
#include "server_engine.h"
#include "server_icon.h"
#include "server_settings.h"
#include "text_field.h"

namespace tavrix::server {

namespace {

// Texts are read through a buffer of this size, as numbers typed by hand never need more.
constexpr int kTextLimit = 1023;
// How often the window checks its visibility against tray mode: a slow look is enough, since
// only something outside the program shows or hides it behind its back.
constexpr int kTrayCheckMs = 500;

QLineEdit* NumberField(const char* name) {
    auto* field = new QLineEdit;
    field->setObjectName(name);
    return field;
}

// Decimal conversion as the settings have always been read: leading digits count, anything
// that is not a number counts as 0. Values beyond 32 bits saturate so the clamp still applies.
std::int32_t TextToNumber(const QLineEdit* field) {
    const std::string text = field->text().left(kTextLimit).toStdString();
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    return static_cast<std::int32_t>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

// As tall as this many lines, at least one and at most a few; more scroll.
void FitLines(QPlainTextEdit& field, int lines) {
    constexpr int kMostLinesShown = 4;
    const int shown = std::clamp(lines, 1, kMostLinesShown);
    const int margins = static_cast<int>(2 * field.document()->documentMargin());
    field.setFixedHeight(shown * field.fontMetrics().lineSpacing() + margins +
                         2 * field.frameWidth());
    field.setVerticalScrollBarPolicy(lines > kMostLinesShown ? Qt::ScrollBarAsNeeded
                                                             : Qt::ScrollBarAlwaysOff);
}

QWidget* WithUnit(QWidget* field, const char* unit) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(field, 1);
    layout->addWidget(new QLabel(unit));
    return row;
}

}  // namespace

ControlWindow::ControlWindow(const std::filesystem::path& settingsFolder, QWidget* parent)
    : QDialog(parent),
      blockSize_(NumberField("blockSize")),
      frameInterval_(NumberField("frameInterval")),
      maxBlocksPerFrame_(NumberField("maxBlocksPerFrame")),
      useJpeg_(new QCheckBox("&Use JPEG compression instead of PNG")),
      jpegQuality_(new QSlider(Qt::Horizontal)),
      port_(NumberField("port")),
      password_(NumberField("password")),
      trayIcon_(new QCheckBox("&Enable system tray icon")),
      dataRate_(NumberField("dataRate")),
      status_(NumberField("status")),
      browserAddresses_(new QPlainTextEdit),
      fingerprint_(NumberField("certificateFingerprint")) {
    setWindowTitle("Tavrix Server");
    setWindowIcon(ServerIcon());
    useJpeg_->setObjectName("useJpeg");
    jpegQuality_->setObjectName("jpegQuality");
    jpegQuality_->setRange(0, 100);
    jpegQuality_->setValue(0);
    jpegQuality_->setTickPosition(QSlider::NoTicks);
    trayIcon_->setObjectName("trayIcon");
    password_->setEchoMode(QLineEdit::Password);
    dataRate_->setReadOnly(true);
    status_->setReadOnly(true);
    fingerprint_->setReadOnly(true);
    fingerprint_->setToolTip(
        "The SHA-256 fingerprint of the server's TLS certificate: a browser's warning and "
        "TavrixMobile show the same.");
    browserAddresses_->setObjectName("browserAddresses");
    browserAddresses_->setReadOnly(true);
    browserAddresses_->setLineWrapMode(QPlainTextEdit::NoWrap);
    browserAddresses_->setTabChangesFocus(true);
    FitLines(*browserAddresses_, 1);
    auto* copyAddress = new QPushButton("&Copy");
    copyAddress->setObjectName("copyAddress");
    copyAddress->setAutoDefault(false);
    connect(copyAddress, &QPushButton::clicked, this, &ControlWindow::CopyBrowserAddress);
    auto* addressRow = new QWidget;
    auto* addressLayout = new QHBoxLayout(addressRow);
    addressLayout->setContentsMargins(0, 0, 0, 0);
    addressLayout->addWidget(browserAddresses_, 1);
    addressLayout->addWidget(copyAddress, 0, Qt::AlignTop);

    auto* apply = new QPushButton("&Apply");
    apply->setObjectName("apply");
    apply->setDefault(true);
    auto* exit = new QPushButton("E&xit");
    exit->setObjectName("exit");
    exit->setAutoDefault(false);
    connect(apply, &QPushButton::clicked, this, &ControlWindow::Apply);
    connect(exit, &QPushButton::clicked, this, &QDialog::accept);

    auto* form = new QFormLayout;
    form->addRow("Block size:", WithUnit(blockSize_, "pixels"));
    form->addRow("Frame interval:", WithUnit(frameInterval_, "milliseconds"));
    form->addRow("Maximum blocks sent per frame:", maxBlocksPerFrame_);
    form->addRow(useJpeg_);
    form->addRow(new QLabel("JPEG compression quality (from lowest to highest):"));
    form->addRow(jpegQuality_);
    form->addRow("Port:", port_);
    form->addRow("Password:", password_);
    form->addRow(trayIcon_);
    form->addRow("Data rate:", WithUnit(dataRate_, "kB/s"));
    form->addRow("Status:", status_);
    form->addRow("Browser:", addressRow);
    form->addRow("Certificate SHA-256:", fingerprint_);
    if (!settingsFolder.empty()) {
        // A phone is given the port the server listens on now.
        form->addRow("Paired devices:", new PairedDevicesPanel(settingsFolder, [this] {
                         return engine_ != nullptr ? engine_->Settings().port : 0;
                     }));
    }
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(apply);
    buttons->addWidget(exit);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);

    // Window managers give a dialog no system menu of its own: the about entry lives in the
    // window's context menu.
    auto* about = new QAction("&About TavrixServer...", this);
    connect(about, &QAction::triggered, this, &ControlWindow::ShowAbout);
    addAction(about);
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

ControlWindow::~ControlWindow() {
    RemoveTrayIcon();
}

bool ControlWindow::Open(ServerEngine& engine) {
    engine_ = &engine;
    // The controls show the loaded settings even if capture fails, so that a later Apply or
    // the save at program end never stores values the user never saw.
    SettingsToControls();
    if (!engine_->StartServing()) {
        QMessageBox::critical(this, "Error",
                              "Could not create a render context for desktop capture.");
        return false;
    }
    UpdateTrayIcon();
    windowHidden_ = TrayIconShown();
    KeepTrayMode();
    trayCheck_.StartRepeating(kTrayCheckMs);
    return true;
}

void ControlWindow::SettingsToControls() {
    const ServerSettings& settings = engine_->Settings();
    blockSize_->setText(QString::number(settings.blockSize));
    frameInterval_->setText(QString::number(settings.frameInterval));
    maxBlocksPerFrame_->setText(QString::number(settings.maxBlocksPerFrame));
    useJpeg_->setChecked(settings.useJpeg != 0);
    jpegQuality_->setValue(settings.jpegQuality);
    port_->setText(QString::number(settings.port));
    password_->setText(QString::fromUtf8(settings.password));
    trayIcon_->setChecked(settings.trayIcon != 0);
}

void ControlWindow::ControlsToSettings(ServerSettings& settings) const {
    settings.blockSize = TextToNumber(blockSize_);
    settings.frameInterval = TextToNumber(frameInterval_);
    settings.maxBlocksPerFrame = TextToNumber(maxBlocksPerFrame_);
    settings.useJpeg = useJpeg_->isChecked() ? 1 : 0;
    settings.jpegQuality = jpegQuality_->value();
    settings.port = TextToNumber(port_);
    StoreTextField(password_->text().toStdString(), settings.password);
    settings.trayIcon = trayIcon_->isChecked() ? 1 : 0;
}

void ControlWindow::Apply() {
    if (engine_ == nullptr) {
        return;
    }
    if (engine_->ClientSignedIn()) {
        const auto answer = QMessageBox::question(
            this, "Tavrix",
            "If you apply changes now, the active client will be disconnected. Continue?",
            QMessageBox::Yes | QMessageBox::No);
        if (answer != QMessageBox::Yes) {
            return;
        }
    }
    ServerSettings entered = engine_->Settings();
    ControlsToSettings(entered);
    engine_->Apply(entered);
    SettingsToControls();
    UpdateTrayIcon();
    KeepTrayMode();
}

void ControlWindow::UpdateTrayIcon() {
    RemoveTrayIcon();
    if (engine_->Settings().trayIcon == 0 || !QSystemTrayIcon::isSystemTrayAvailable()) {
        return;
    }
    tray_ = std::make_unique<QSystemTrayIcon>(ServerIcon());
    tray_->setToolTip("Tavrix Server");
    connect(tray_.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger) {
                    ToggleFromTray();
                }
            });
    tray_->show();
}

void ControlWindow::RemoveTrayIcon() {
    if (tray_) {
        tray_->hide();
        tray_.reset();
    }
}

bool ControlWindow::TrayIconShown() const {
    return tray_ && tray_->isVisible();
}

void ControlWindow::ToggleFromTray() {
    windowHidden_ = isVisible();
    setVisible(!windowHidden_);
}

// Hides the window in tray mode and shows it otherwise, whatever else showed or hid it.
void ControlWindow::KeepTrayMode() {
    // A hidden window with no icon could never be brought back.
    if (windowHidden_ && !TrayIconShown()) {
        windowHidden_ = false;
    }
    if (windowHidden_ == isVisible()) {
        setVisible(!windowHidden_);
    }
}

void ControlWindow::OnDataRate(std::int64_t kilobytesPerSecond) {
    dataRate_->setText(QString::number(kilobytesPerSecond));
}

std::string ControlWindow::ListeningRemark() const {
    if (engine_ != nullptr && engine_->Settings().trayIcon != 0 &&
        !QSystemTrayIcon::isSystemTrayAvailable()) {
        return "The desktop has no notification area, so the window stays visible.";
    }
    return {};
}

void ControlWindow::OnBrowserAddresses(const std::vector<std::string>& addresses) {
    QStringList lines;
    for (const std::string& address : addresses) {
        lines << QString::fromStdString(address);
    }
    browserAddresses_->setPlainText(lines.join('\n'));
    FitLines(*browserAddresses_, static_cast<int>(lines.size()));
}

void ControlWindow::OnCertificateFingerprint(const std::string& fingerprint) {
    fingerprint_->setText(fingerprint.empty() ? QStringLiteral("(no TLS)")
                                              : QString::fromStdString(fingerprint));
    fingerprint_->setCursorPosition(0);
}

void ControlWindow::CopyBrowserAddress() {
    const QString selected = browserAddresses_->textCursor().selectedText();
    QGuiApplication::clipboard()->setText(selected.isEmpty() ? browserAddresses_->toPlainText()
                                                             : selected);
}

void ControlWindow::ShowStatus(const std::string& text) {
    status_->setText(QString::fromStdString(text));
    status_->setToolTip(status_->text());
    status_->setCursorPosition(0);
}

void ControlWindow::ShowAbout() {
    AboutDialog about(this);
    about.exec();
}

}  // namespace tavrix::server
