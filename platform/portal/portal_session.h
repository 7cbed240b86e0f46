// One session of the desktop portal's remote desktop with a screen cast (GNOME, KDE): created,
// given the pointer and keyboard and one monitor, started (the portal asks its user in a dialog),
// and the PipeWire connection of the shared screen. A portal without a remote desktop gives a
// screen cast alone, which is watched but not driven. Every step runs on the event loop and waits
// for the portal's answer with a deadline: the server keeps working meanwhile.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>

namespace tavrix::platform {

class PortalSession : public QObject {
    Q_OBJECT

public:
    // The screen the user shared: its PipeWire node and its place on the desktop.
    struct Screen {
        std::uint32_t node = 0;
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
    };

    // tokenFile keeps the portal's restore token where the portal can restore a choice.
    // dialogTimeoutMs bounds the wait for the user's answer in the dialog.
    PortalSession(QDBusConnection bus, std::filesystem::path tokenFile,
                  int dialogTimeoutMs = kDialogTimeoutMs);
    // Closes the session.
    ~PortalSession() override;
    PortalSession(const PortalSession&) = delete;
    PortalSession& operator=(const PortalSession&) = delete;

    static constexpr int kDialogTimeoutMs = 10 * 60 * 1000;

    // Whether the bus offers the portal's screen cast of monitors; returns why not, empty when it
    // does. Waits (bounded) for the portal to start.
    std::string Probe();
    // Whether the portal probed offers its remote desktop beside the screen cast.
    bool OffersRemoteDesktop() const { return remoteVersion_ > 0; }
    // Whether the portal probed offers a clipboard for its remote desktop's sessions.
    bool OffersClipboard() const { return clipboardVersion_ > 0; }

    // Starts the session after Probe. onOutcome runs once on the event loop: with an empty text
    // when a screen is shared (SharedScreen and TakePipeWireFd then tell which), else with the
    // status line that says what happened and what to do.
    void Start(std::function<void(std::string)> onOutcome);

    const Screen& SharedScreen() const { return screen_; }
    // The PipeWire connection of the shared screen, handed over once; -1 when there is none.
    int TakePipeWireFd();
    // Whether the user let the pointer and the keyboard be driven.
    bool CanPoint() const;
    bool CanType() const;

    // Input on the shared screen; ignored while the session lacks the device. Positions are
    // the screen's own, (0, 0) its top left; buttons are evdev codes (BTN_LEFT).
    void MovePointer(double x, double y);
    void PressButton(int button, bool pressed);
    void PressKeysym(int keysym, bool pressed);
    // Whole wheel steps: vertical above 0 down, horizontal above 0 right.
    void TurnWheel(int vertical, int horizontal);

    // Ends the session and any question still open; nothing stays behind in the portal.
    void Close();

private slots:
    void OnResponse(uint code, const QVariantMap& results);

private:
    using Next = std::function<void(const QVariantMap&)>;
    void Ask(const QString& interface, const QString& method, QVariantList arguments,
             QVariantMap options, int timeoutMs, Next next);
    void Listen(const QString& request);
    void StopListening();
    void Fail(const std::string& why);
    void SelectDevices();
    void AskToRemember(QVariantMap& options) const;
    const QString& SessionInterface() const;
    void SelectSources();
    void StartSharing();
    void OpenRemote();
    void Notify(const QString& method, const QVariantList& arguments);
    void SendNextInput();

    QDBusConnection bus_;
    std::filesystem::path tokenFile_;
    int dialogTimeoutMs_;
    std::uint32_t remoteVersion_ = 0;
    std::uint32_t castVersion_ = 0;
    std::uint32_t clipboardVersion_ = 0;
    std::uint32_t cursorModes_ = 0;
    std::function<void(std::string)> onOutcome_;
    int tokens_ = 0;
    // The question waiting for its Response, and what follows it.
    QString request_;
    Next next_;
    QTimer deadline_;
    QString session_;
    std::uint32_t devices_ = 0;
    Screen screen_;
    int pipeWireFd_ = -1;
    // Input waiting to go: the portal may handle calls side by side, so each goes once the one
    // before it was answered, and a release never overtakes its press.
    std::deque<QDBusMessage> input_;
    bool inputUnderWay_ = false;
};

}  // namespace tavrix::platform
