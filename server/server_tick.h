// The 5 ms tick that drives all periodic work of the server: the window's tray visibility, the
// data rate once a second, the listening socket, and the frame step once every frame interval.
#pragma once

namespace tavrix::server {

class CTavrixServerDlg;

inline constexpr int kServerTickMs = 5;
inline constexpr int kDataRatePeriodMs = 1000;

void OnServerTick(CTavrixServerDlg& window);

// Both next times due at once, as at program start.
void ResetServerTick();

}  // namespace tavrix::server
