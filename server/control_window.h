// The server's only window: it shows and edits the settings, has the engine apply them on
// request, shows the status line and the data rate, and can live as an icon in the notification
// area instead. It is built before the engine, which reports to it, and opened over the engine,
// which it then has start serving.
#pragma once

#include <QDialog>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine_observer.h"
#include "status_report.h"
#include "timer.h"

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QSlider;
class QSystemTrayIcon;

namespace tavrix::server {

class ServerEngine;
struct ServerSettings;

class ControlWindow : public QDialog, public EngineObserver, public StatusView {
    Q_OBJECT
public:
    // settingsFolder: where the paired devices and pairing codes are kept; none shows no
    // devices.
    explicit ControlWindow(const std::filesystem::path& settingsFolder = {},
                           QWidget* parent = nullptr);
    ~ControlWindow() override;

    // Fills the controls from the engine's settings and has it start serving; false (after
    // telling the user) when the desktop cannot be captured. The window works the engine from
    // now on, which must stay until the window's run is over.
    bool Open(ServerEngine& engine);

    void Apply();
    // A left click on the notification-area icon: shows a hidden window, hides a shown one.
    void ToggleFromTray();
    void ShowAbout();

    // The data rate is shown as it comes.
    void OnDataRate(std::int64_t kilobytesPerSecond) override;
    std::string ListeningRemark() const override;
    // A long report does not fit the field: its start shows, the whole text is its tooltip.
    void ShowStatus(const std::string& text) override;
    // Each address on a line of its own, whole and selectable; Copy takes the selected one, or
    // all of them when none is selected.
    void OnBrowserAddresses(const std::vector<std::string>& addresses) override;
    void CopyBrowserAddress();
    void OnCertificateFingerprint(const std::string& fingerprint) override;

    bool WindowHidden() const { return windowHidden_; }
    // The notification-area icon is shown.
    bool TrayIconShown() const;
    // Removes the icon; used when the program ends.
    void RemoveTrayIcon();

private:
    void SettingsToControls();
    void ControlsToSettings(ServerSettings& settings) const;
    void UpdateTrayIcon();
    void KeepTrayMode();

    ServerEngine* engine_ = nullptr;
    QLineEdit* blockSize_;
    QLineEdit* frameInterval_;
    QLineEdit* maxBlocksPerFrame_;
    QCheckBox* useJpeg_;
    QSlider* jpegQuality_;
    QLineEdit* port_;
    QLineEdit* password_;
    QCheckBox* trayIcon_;
    QLineEdit* dataRate_;
    QLineEdit* status_;
    QPlainTextEdit* browserAddresses_;
    QLineEdit* fingerprint_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    bool windowHidden_ = false;
    // While the window works an engine, keeps its visibility in step with tray mode.
    platform::Timer trayCheck_{[this] { KeepTrayMode(); }};
};

}  // namespace tavrix::server
