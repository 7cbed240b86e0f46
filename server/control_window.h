// The server's only window: it shows and edits the settings, applies them on request, shows the
// status line and the data rate, and can live as an icon in the notification area instead. When
// it opens it builds the capture state and starts the tick that drives the whole server.
#pragma once

#include <QDialog>
#include <memory>
#include <string>

class QCheckBox;
class QLineEdit;
class QSlider;
class QSystemTrayIcon;

namespace tavrix::platform {
class Timer;
}

namespace tavrix::server {

class CTavrixServerDlg : public QDialog {
    Q_OBJECT
public:
    explicit CTavrixServerDlg(QWidget* parent = nullptr);
    ~CTavrixServerDlg() override;

    // Builds the capture state, starts the tick and fills the controls; false (after telling
    // the user) when the desktop cannot be captured.
    bool OnInitDialog();

    void SettingsToControls();
    void ControlsToSettings();
    void OnBnClickedApply();
    // A left click on the notification-area icon: shows a hidden window, hides a shown one.
    void OnTrayNotify();
    void OnAbout();

    // Used by the tick: tray mode enforced, the data rate shown.
    void ApplyHiddenFlag();
    void ShowDataRate(const std::string& kilobytesPerSecond);

    bool WindowHidden() const { return windowHidden_; }
    bool TickRunning() const;
    // The notification-area icon is shown.
    bool TrayIconShown() const;
    // Removes the icon; used when the program ends.
    void RemoveTrayIcon();
    // Why the stored settings could not be read: shown now, and kept in the status line while
    // the server listens, since the settings the user sees are not the stored ones.
    void ShowSettingsProblem(const std::string& problem);

private:
    void ReportListening();
    void UpdateTrayIcon();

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
    std::unique_ptr<platform::Timer> tick_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    bool windowHidden_ = false;
    std::string settingsProblem_;
};

}  // namespace tavrix::server
