// The notification-area shell: one icon per (window, identifier), with a picture and a
// tooltip; the shell tells the window of mouse activity on the icon by a message whose
// word parameter is the identifier and whose long parameter is the mouse message.
// The desktop front end installs a real shell; until then every add is refused, as on a
// desktop without a tray host.
#pragma once

#include "vcl/Controls.h"
#include "vcl/Graphics.h"
#include "vcl/Menus.h"

#include <cstdint>
#include <string>

namespace desktop {

inline constexpr std::uint32_t NIM_ADD = 0;
inline constexpr std::uint32_t NIM_MODIFY = 1;
inline constexpr std::uint32_t NIM_DELETE = 2;

inline constexpr std::uint32_t NIF_MESSAGE = 0x1;
inline constexpr std::uint32_t NIF_ICON = 0x2;
inline constexpr std::uint32_t NIF_TIP = 0x4;

// Mouse messages the shell reports.
inline constexpr std::intptr_t WM_MOUSEMOVE = 512;
inline constexpr std::intptr_t WM_LBUTTONDOWN = 513;
inline constexpr std::intptr_t WM_LBUTTONUP = 514;
inline constexpr std::intptr_t WM_LBUTTONDBLCLK = 515;
inline constexpr std::intptr_t WM_RBUTTONDOWN = 516;
inline constexpr std::intptr_t WM_RBUTTONUP = 517;
inline constexpr std::intptr_t WM_RBUTTONDBLCLK = 518;
inline constexpr std::intptr_t WM_MBUTTONDOWN = 519;
inline constexpr std::intptr_t WM_MBUTTONUP = 520;

struct NOTIFYICONDATA {
    std::uint32_t cbSize = 88;
    vcl::TWinControl* hWnd = nullptr; // receives uCallbackMessage
    std::uint32_t uID = 0;
    std::uint32_t uFlags = 0;
    std::uint32_t uCallbackMessage = 0;
    const vcl::TIcon* hIcon = nullptr; // the picture, read during the call
    char szTip[64] = {};
};

struct TPoint {
    int X = 0;
    int Y = 0;
};

class TNotifyShell {
public:
    virtual ~TNotifyShell() = default;
    // True when the shell did it.
    virtual bool Shell_NotifyIcon(std::uint32_t dwMessage, const NOTIFYICONDATA& data) = 0;
    virtual TPoint GetCursorPos() = 0;
    virtual void SetForegroundWindow(vcl::TForm* form) = 0;
    // Shows the menu at a screen point; its items' handlers run on the window thread.
    virtual void TrackPopupMenu(vcl::TPopupMenu& menu, TPoint at) = 0;
    // A notice beside the icon data names (a desktop notification), which goes by itself.
    // True when the shell showed it; a shell without notices shows none.
    virtual bool ShowNotice(const NOTIFYICONDATA& /*data*/, const std::string& /*title*/,
                            const std::string& /*text*/) {
        return false;
    }
};

// The shell in use; never null.
TNotifyShell& NotifyShell();
// Installs a shell (nullptr puts back the one that refuses every icon). Not owned.
void SetNotifyShell(TNotifyShell* shell);

} // namespace desktop
