// The tray icon: one icon in the notification area with its picture and tooltip kept up
// to date there, and the shell's mouse messages for it turned into events or a menu.
#pragma once

#include "app/desktop/NotifyShell.h"
#include "vcl/Classes.h"
#include "vcl/Controls.h"
#include "vcl/Graphics.h"
#include "vcl/Menus.h"

#include <cstdint>
#include <functional>
#include <string>

class TTrayIcon;

// The one hidden window that receives the shell's messages for every tray icon.
class TCallbackWindow : public vcl::TWinControl {
public:
    explicit TCallbackWindow(vcl::TComponent* AOwner) : vcl::TWinControl(AOwner) {}
    ~TCallbackWindow() override;
    void WndProc(std::uint32_t Msg, std::uintptr_t WParam, std::intptr_t LParam) override;
};

inline constexpr std::uint32_t WM_TRAYICON = 1224; // WM_USER + 200
inline constexpr std::size_t TipHelpMax = 62;      // bytes; szTip holds 64 with the terminator

class TTrayIcon : public vcl::TComponent {
public:
    using TNotifyEvent = std::function<void(vcl::TObject* Sender)>;
    using TMouseEvent = std::function<void(vcl::TObject* Sender, vcl::TMouseButton Button,
                                           vcl::TShiftState Shift, int X, int Y)>;
    using TMouseMoveEvent =
        std::function<void(vcl::TObject* Sender, vcl::TShiftState Shift, int X, int Y)>;

    // Raises vcl::EOutOfMemory when 99 identifiers are in use.
    explicit TTrayIcon(vcl::TComponent* AOwner);
    ~TTrayIcon() override;

    vcl::TImageList* AnimateIcons() const { return FAnimateIcons; }
    void SetAnimateIcons(vcl::TImageList* value);
    std::int32_t AnimateRate() const { return FAnimateRate; }
    void SetAnimateRate(std::int32_t value);
    bool AutoPopup() const { return FAutoPopup; }
    void SetAutoPopup(bool value) { FAutoPopup = value; }
    vcl::TIcon& Icon() { return FIcon; }
    void SetIcon(const vcl::TIcon* value);
    vcl::TPopupMenu* LBPopupMenu() const { return FLBPopupMenu; }
    void SetLBPopupMenu(vcl::TPopupMenu* value);
    vcl::TPopupMenu* RBPopupMenu() const { return FRBPopupMenu; }
    void SetRBPopupMenu(vcl::TPopupMenu* value);
    const std::string& TipHelp() const { return FTipHelp; }
    void SetTipHelp(const std::string& value);
    bool Visible() const { return FVisible; }
    // Raises vcl::EOutOfMemory when the shell refuses the icon.
    void SetVisible(bool value);

    TNotifyEvent OnDblClick;
    TMouseEvent OnMouseDown;
    TMouseMoveEvent OnMouseMove;
    TMouseEvent OnMouseUp;

    std::int32_t IconID() const { return FIconID; }
    bool Added() const { return FAdded; }
    const desktop::NOTIFYICONDATA& NotifyData() const { return FNotifyData; }

    // 0 add, 1 modify, 2 delete; a refused add or modify raises vcl::EOutOfMemory.
    void UpdateNotifyIcon(int mode);
    void Loaded() override;

    // A notice beside the icon; false when the icon is not in the tray or the shell shows
    // no notices.
    bool ShowNotice(const std::string& title, const std::string& text);

    // Acts on one mouse message from the shell.
    void HandleMouseMessage(std::intptr_t message);

protected:
    void Notification(vcl::TComponent* AComponent, vcl::TOperation Operation) override;

private:
    void IconChanged();
    void Popup(vcl::TPopupMenu& menu, desktop::TPoint at);
    void WatchRemoval(vcl::TComponent* previous, vcl::TComponent* next);

    vcl::TImageList* FAnimateIcons = nullptr;
    std::int32_t FAnimateRate = 500;
    bool FAutoPopup = true;
    vcl::TIcon FIcon;
    vcl::TPopupMenu* FLBPopupMenu = nullptr;
    vcl::TPopupMenu* FRBPopupMenu = nullptr;
    std::string FTipHelp = "TipHelp";
    bool FVisible = false;

    std::int32_t FIconID = 0;
    bool FAdded = false;
    desktop::NOTIFYICONDATA FNotifyData;
};
