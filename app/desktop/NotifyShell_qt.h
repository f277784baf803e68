// The notification-area shell over Qt's system tray icons.
#pragma once

#include "app/desktop/NotifyShell.h"

#include <QKeySequence>
#include <QObject>
#include <QSystemTrayIcon>

#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace desktop {

// The keys of a class-library shortcut value (see vcl::TMenuItem::ShortCut).
QKeySequence ShortCutKeys(int shortCut);

class TQtNotifyShell : public QObject, public TNotifyShell {
public:
    TQtNotifyShell() = default;
    ~TQtNotifyShell() override;

    // Refuses an add when no tray host runs (as on desktops without a notification area)
    // or when the icon is already there.
    bool Shell_NotifyIcon(std::uint32_t dwMessage, const NOTIFYICONDATA& data) override;
    TPoint GetCursorPos() override;
    void SetForegroundWindow(vcl::TForm* form) override;
    void TrackPopupMenu(vcl::TPopupMenu& menu, TPoint at) override;
    bool ShowNotice(const NOTIFYICONDATA& data, const std::string& title,
                    const std::string& text) override;

    // A shell's click as the mouse messages a tray icon is told of, in order.
    static std::vector<std::intptr_t> MouseMessages(QSystemTrayIcon::ActivationReason reason);

private:
    using TKey = std::pair<vcl::TWinControl*, std::uint32_t>;
    struct TEntry {
        std::unique_ptr<QSystemTrayIcon> icon;
        std::uint32_t callbackMessage = 0;
    };
    void Apply(QSystemTrayIcon& icon, const NOTIFYICONDATA& data);
    void Deliver(TKey key, QSystemTrayIcon::ActivationReason reason);

    std::map<TKey, TEntry> FIcons;
};

} // namespace desktop
