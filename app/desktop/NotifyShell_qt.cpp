/*
 * Carries out the notification-area calls with Qt's tray icons. Shell_NotifyIcon keeps one
 * QSystemTrayIcon per window and identifier in FIcons; a click on it passes through the event loop
 * to Deliver, which turns Qt's reason into mouse messages for the window's WndProc. The key holds
 * a plain window pointer, so a window must delete its icon before it goes away.
 */
#include "app/desktop/NotifyShell_qt.h"

#include "vcl/Forms.h"

#include <QAction>
#include <QCursor>
#include <QKeySequence>
#include <QMenu>
#include <QPixmap>
#include <QWidget>

namespace desktop {

namespace {

constexpr int NoticeMilliseconds = 15000; // long enough to read a sentence or three

} // namespace

// The high bits are Shift, Ctrl and Alt; the low byte is used directly as a Qt key, which for
// letters and digits is their ASCII code. 0x4051 is thus Ctrl+Q.
QKeySequence ShortCutKeys(int shortCut) {
    Qt::KeyboardModifiers mods;
    if ((shortCut & 0x2000) != 0)
        mods |= Qt::ShiftModifier;
    if ((shortCut & 0x4000) != 0)
        mods |= Qt::ControlModifier;
    if ((shortCut & 0x8000) != 0)
        mods |= Qt::AltModifier;
    return QKeySequence(QKeyCombination(mods, static_cast<Qt::Key>(shortCut & 0xFF)));
}

TQtNotifyShell::~TQtNotifyShell() = default;

// Qt reports a whole click at once, so the press and the release are both produced here, in that
// order. Other reasons give an empty list and nothing is delivered.
std::vector<std::intptr_t> TQtNotifyShell::MouseMessages(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
    case QSystemTrayIcon::Context:
        return {WM_RBUTTONDOWN, WM_RBUTTONUP};
    case QSystemTrayIcon::Trigger:
        return {WM_LBUTTONDOWN, WM_LBUTTONUP};
    case QSystemTrayIcon::DoubleClick: // follows the Trigger of its first click
        return {WM_LBUTTONDBLCLK};
    case QSystemTrayIcon::MiddleClick:
        return {WM_MBUTTONDOWN, WM_MBUTTONUP};
    default:
        return {};
    }
}

// Without NIF_ICON the old picture stays, but without NIF_TIP the tip is cleared, so a change of
// picture alone has to bring the tip along.
void TQtNotifyShell::Apply(QSystemTrayIcon& icon, const NOTIFYICONDATA& data) {
    if ((data.uFlags & NIF_ICON) != 0) {
        QPixmap picture;
        if (data.hIcon != nullptr) {
            const std::string& bytes = data.hIcon->Data();
            picture.loadFromData(reinterpret_cast<const uchar*>(bytes.data()),
                                 static_cast<uint>(bytes.size()));
        }
        icon.setIcon(QIcon(picture));
    }
    icon.setToolTip((data.uFlags & NIF_TIP) != 0 ? QString::fromUtf8(data.szTip) : QString());
}

bool TQtNotifyShell::Shell_NotifyIcon(std::uint32_t dwMessage, const NOTIFYICONDATA& data) {
    const TKey key{data.hWnd, data.uID};
    const auto found = FIcons.find(key);
    switch (dwMessage) {
    case NIM_ADD: {
        // Refuses a second icon under the same key, an icon with no window to notify, and any icon
        // while the desktop has no tray.
        if (found != FIcons.end() || data.hWnd == nullptr ||
            !QSystemTrayIcon::isSystemTrayAvailable())
            return false;
        TEntry entry;
        entry.icon = std::make_unique<QSystemTrayIcon>();
        entry.callbackMessage = data.uCallbackMessage;
        Apply(*entry.icon, data);
        QObject::connect(entry.icon.get(), &QSystemTrayIcon::activated, this,
                         [this, key](QSystemTrayIcon::ActivationReason reason) {
                             // Later, so a handler may remove the icon that was clicked.
                             QMetaObject::invokeMethod(
                                 this, [this, key, reason] { Deliver(key, reason); },
                                 Qt::QueuedConnection);
                         });
        entry.icon->show();
        FIcons.emplace(key, std::move(entry));
        return true;
    }
    case NIM_MODIFY:
        if (found == FIcons.end())
            return false;
        // Only picture and tip change; the callback message stays the one given at the add.
        Apply(*found->second.icon, data);
        return true;
    case NIM_DELETE:
        if (found == FIcons.end())
            return false;
        FIcons.erase(found);
        return true;
    default:
        return false;
    }
}

// The notice needs an icon added earlier under the same key. True means it was handed to Qt, which
// does not report whether it appeared.
bool TQtNotifyShell::ShowNotice(const NOTIFYICONDATA& data, const std::string& title,
                                const std::string& text) {
    const auto found = FIcons.find(TKey{data.hWnd, data.uID});
    if (found == FIcons.end() || !QSystemTrayIcon::supportsMessages())
        return false;
    found->second.icon->showMessage(QString::fromStdString(title), QString::fromStdString(text),
                                    QSystemTrayIcon::Warning, NoticeMilliseconds);
    return true;
}

// The icon is looked up again for each message, because the click was queued and a handler may
// erase the entry in between; a kept iterator would then dangle.
void TQtNotifyShell::Deliver(TKey key, QSystemTrayIcon::ActivationReason reason) {
    for (std::intptr_t message : MouseMessages(reason)) {
        const auto found = FIcons.find(key);
        if (found == FIcons.end())
            return; // deleted by the handler of an earlier message
        key.first->WndProc(found->second.callbackMessage, key.second, message);
    }
}

TPoint TQtNotifyShell::GetCursorPos() {
    const QPoint p = QCursor::pos();
    return {p.x(), p.y()};
}

void TQtNotifyShell::SetForegroundWindow(vcl::TForm* form) {
    // TForm is not itself a QWidget, so this cross-casts to the widget side of the same object. A
    // null or hidden form is left as it is.
    auto* widget = dynamic_cast<QWidget*>(form);
    if (widget != nullptr && widget->isVisible()) {
        widget->raise();
        widget->activateWindow();
    }
}

void TQtNotifyShell::TrackPopupMenu(vcl::TPopupMenu& menu, TPoint at) {
    // The menu has no parent and popup() below returns at once, so it deletes itself when closed.
    auto* popup = new QMenu;
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->setObjectName("TrayMenu");
    for (const vcl::TMenuItem& item : menu.Items) {
        if (item.Caption == "-") {
            popup->addSeparator();
            continue;
        }
        QAction* action = popup->addAction(QString::fromStdString(item.Caption));
        action->setEnabled(item.Enabled);
        if (item.ShortCut != 0)
            action->setShortcut(ShortCutKeys(item.ShortCut));
        // The handler is copied: the menu may change while this pop-up is open.
        std::function<void()> onClick = item.OnClick;
        QObject::connect(action, &QAction::triggered, popup, [onClick] {
            try {
                if (onClick)
                    onClick();
            } catch (const std::exception& e) { // never out of Qt's event loop
                vcl::Application->HandleException(nullptr, e);
            }
        });
    }
    popup->popup(QPoint(at.X, at.Y));
}

} // namespace desktop
