// The server's only window: it shows and edits the settings, has the engine apply them on
// request, shows the status line and the data rate, and can live as an icon in the notification
// area instead. When it opens it has the engine start serving.
#pragma once

#include <QDialog>
#include <cstdint>
#include <memory>
#include <string>

#include "engine_observer.h"

class QCheckBox;
class QLineEdit;
class QSlider;
class QSystemTrayIcon;

namespace tavrix::server {

class ServerEngine;
class StatusReport;
struct ServerSettings;

class ControlWindow : public QDialog, public EngineObserver {
    Q_OBJECT
public:
    // Shows what is reported on `status` in its status line.
    ControlWindow(ServerEngine& engine, StatusReport& status, QWidget* parent = nullptr);
    ~ControlWindow() override;

    // Fills the controls and has the engine start serving; false (after telling the user) when
    // the desktop cannot be captured.
    bool Open();

    void Apply();
    // A left click on the notification-area icon: shows a hidden window, hides a shown one.
    void ToggleFromTray();
    void ShowAbout();

    // Every tick enforces tray mode; the data rate is shown as it comes.
    void OnTick() override;
    void OnDataRate(std::int64_t kilobytesPerSecond) override;

    bool WindowHidden() const { return windowHidden_; }
    // The notification-area icon is shown.
    bool TrayIconShown() const;
    // Removes the icon; used when the program ends.
    void RemoveTrayIcon();
    // Why the stored settings could not be read: shown now, and kept in the status line while
    // the server listens, since the settings the user sees are not the stored ones.
    void ShowSettingsProblem(const std::string& problem);

private:
    void SettingsToControls();
    void ControlsToSettings(ServerSettings& settings) const;
    void ReportListening();
    void UpdateTrayIcon();

    ServerEngine& engine_;
    StatusReport& statusReport_;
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
    std::unique_ptr<QSystemTrayIcon> tray_;
    bool windowHidden_ = false;
    std::string settingsProblem_;
};

}  // namespace tavrix::server
