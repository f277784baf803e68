/*
 * Puts an icon into the notification area through the NotifyShell interface and brings the shell's
 * mouse messages back to the right object. Each TTrayIcon registers itself under a number, which
 * goes to the shell as uID and returns as WParam; the shared callback window looks it up in the
 * registry and calls HandleMouseMessage. FVisible holds what is wanted and FAdded what the shell
 * has accepted, and changes to the picture or the tip are sent on only while FAdded is true.
 */
#include "app/desktop/TrayIcon.h"

#include "vcl/Forms.h"
#include "vcl/SysUtils.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace {

const char* const CannotRegister = "タスクトレイにアイコンを登録できません。";

// The live instances in the order of their construction, each under the decimal text of
// its identifier; the last entry gives the next identifier.
std::vector<std::pair<std::string, TTrayIcon*>>& IconRegistry() {
    static std::vector<std::pair<std::string, TTrayIcon*>> registry;
    return registry;
}

// Shared by the icons: made by the first constructor that finds it null and used as hWnd when an
// icon is added.
TCallbackWindow* CallbackWindow = nullptr;

} // namespace

TCallbackWindow::~TCallbackWindow() {
    // Clearing the pointer lets the next icon make a new window instead of using a destroyed one.
    if (CallbackWindow == this)
        CallbackWindow = nullptr;
}

void TCallbackWindow::WndProc(std::uint32_t Msg, std::uintptr_t WParam, std::intptr_t LParam) {
    if (Msg != WM_TRAYICON)
        return;
    // WParam carries the icon's identifier and LParam the mouse message. Identifier 3 is looked up
    // as the text "3"; one no longer registered is ignored.
    const std::string id = std::to_string(WParam);
    for (const auto& [text, icon] : IconRegistry()) {
        if (text == id) {
            // The loop ends right after this call, so an event handler may create or destroy icons
            // without disturbing it.
            icon->HandleMouseMessage(LParam);
            return;
        }
    }
}

TTrayIcon::TTrayIcon(vcl::TComponent* AOwner) : vcl::TComponent(AOwner) {
    FIcon.OnChange = [this] { IconChanged(); };
    auto& registry = IconRegistry();
    // Counting on from the last entry keeps the registry ascending and the numbers distinct. With
    // 1, 2 and 3 live, destroying 2 still gives 4 next, while destroying 3 gives 3 again.
    FIconID = registry.empty() ? 1 : std::stoi(registry.back().first) + 1;
    // Thrown before the registry entry is made: a constructor that throws gets no destructor call,
    // so the entry would keep a dead pointer.
    if (FIconID > 99)
        throw vcl::EOutOfMemory(CannotRegister);
    registry.emplace_back(std::to_string(FIconID), this);
    if (CallbackWindow == nullptr) {
        CallbackWindow = new TCallbackWindow(AOwner);
        if (AOwner == nullptr) { // nothing will destroy it: keep it to the end of the program
            static std::unique_ptr<TCallbackWindow> unowned;
            unowned.reset(CallbackWindow);
        }
    }
    FNotifyData.cbSize = 88;
    FNotifyData.uCallbackMessage = WM_TRAYICON;
    FNotifyData.uID = static_cast<std::uint32_t>(FIconID);
}

TTrayIcon::~TTrayIcon() {
    if (FAdded)
        UpdateNotifyIcon(2);
    auto& registry = IconRegistry();
    registry.erase(std::remove_if(registry.begin(), registry.end(),
                                  [this](const auto& entry) { return entry.second == this; }),
                   registry.end());
    // The handler captures this, and FIcon outlives the destructor's body as a member, so it is
    // unhooked first.
    FIcon.OnChange = nullptr;
}

void TTrayIcon::WatchRemoval(vcl::TComponent* previous, vcl::TComponent* next) {
    (void)previous; // still watched if another property refers to it; notices are harmless
    // Asks to be told when the component is destroyed, so that Notification can clear the pointer
    // kept to it.
    if (next != nullptr)
        FreeNotification(next);
}

void TTrayIcon::SetAnimateIcons(vcl::TImageList* value) {
    WatchRemoval(FAnimateIcons, value);
    FAnimateIcons = value;
}

void TTrayIcon::SetAnimateRate(std::int32_t value) {
    if (value == FAnimateRate)
        return;
    // Smaller rates are raised to 100: setting 50 stores 100.
    FAnimateRate = std::max(value, 100);
}

void TTrayIcon::SetIcon(const vcl::TIcon* value) {
    if (value == &FIcon)
        return;
    if (value != nullptr) {
        FIcon.Assign(*value); // its change event brings the tray up to date
        return;
    }
    FIcon.Clear();
    SetVisible(false);
}

void TTrayIcon::SetLBPopupMenu(vcl::TPopupMenu* value) {
    WatchRemoval(FLBPopupMenu, value);
    FLBPopupMenu = value;
}

void TTrayIcon::SetRBPopupMenu(vcl::TPopupMenu* value) {
    WatchRemoval(FRBPopupMenu, value);
    FRBPopupMenu = value;
}

void TTrayIcon::SetTipHelp(const std::string& value) {
    // Cut by bytes before the comparison, so two long tips that differ only after byte 62 count as
    // equal.
    const std::string tip = value.substr(0, TipHelpMax);
    if (tip == FTipHelp)
        return;
    FTipHelp = tip;
    if (FAdded)
        UpdateNotifyIcon(1);
}

void TTrayIcon::SetVisible(bool value) {
    if (value == FVisible)
        return;
    // An empty picture can't be shown, so asking for it leaves FVisible false.
    FVisible = value && !FIcon.Empty();
    // During loading only the wish is recorded; Loaded then adds the icon if FVisible is set.
    if (Loading())
        return;
    if (FVisible)
        UpdateNotifyIcon(0);
    else if (FAdded)
        UpdateNotifyIcon(2);
}

void TTrayIcon::UpdateNotifyIcon(int mode) {
    // Points at the member itself, so the data given to the shell refers to memory of this object.
    FNotifyData.hIcon = FIcon.Empty() ? nullptr : &FIcon;
    std::memset(FNotifyData.szTip, 0, sizeof FNotifyData.szTip);
    // SetTipHelp keeps the tip to 62 bytes, so the cleared 64-byte field always ends in a zero.
    std::memcpy(FNotifyData.szTip, FTipHelp.data(), FTipHelp.size());
    using namespace desktop;
    FNotifyData.uFlags = NIF_MESSAGE | NIF_ICON | (FTipHelp.empty() ? 0u : NIF_TIP);
    switch (mode) {
    case 0:
        if (!FVisible)
            return;
        FNotifyData.hWnd = CallbackWindow;
        // On a refusal FVisible stays true and FAdded false. A further SetVisible(true) then
        // returns early, but UpdateNotifyIcon(0) can be called again to retry.
        if (!NotifyShell().Shell_NotifyIcon(NIM_ADD, FNotifyData))
            throw vcl::EOutOfMemory(CannotRegister);
        FAdded = true;
        break;
    case 1:
        if (!NotifyShell().Shell_NotifyIcon(NIM_MODIFY, FNotifyData))
            throw vcl::EOutOfMemory(CannotRegister);
        break;
    case 2:
        NotifyShell().Shell_NotifyIcon(NIM_DELETE, FNotifyData);
        FAdded = false;
        break;
    default:
        break;
    }
}

bool TTrayIcon::ShowNotice(const std::string& title, const std::string& text) {
    return FAdded && desktop::NotifyShell().ShowNotice(FNotifyData, title, text);
}

void TTrayIcon::Loaded() {
    vcl::TComponent::Loaded();
    UpdateNotifyIcon(0);
}

void TTrayIcon::IconChanged() {
    if (FAdded)
        UpdateNotifyIcon(1);
}

void TTrayIcon::Notification(vcl::TComponent* AComponent, vcl::TOperation Operation) {
    vcl::TComponent::Notification(AComponent, Operation);
    if (Operation != vcl::TOperation::opRemove)
        return;
    // Compared by address: the component is already partly destroyed.
    if (AComponent == FLBPopupMenu)
        FLBPopupMenu = nullptr;
    // Tested separately and not with else, because one menu may serve both buttons and both
    // pointers must then be cleared.
    if (AComponent == FRBPopupMenu)
        FRBPopupMenu = nullptr;
    if (AComponent == FAnimateIcons)
        FAnimateIcons = nullptr;
}

void TTrayIcon::Popup(vcl::TPopupMenu& menu, desktop::TPoint at) {
    if (auto* form = dynamic_cast<vcl::TForm*>(Owner()); form != nullptr) {
        // On Windows a tray menu does not close on a click elsewhere unless its window is in
        // front, so the form comes forward and pending messages are handled before the menu opens.
        desktop::NotifyShell().SetForegroundWindow(form);
        vcl::Application->ProcessMessages();
    }
    desktop::NotifyShell().TrackPopupMenu(menu, at);
}

void TTrayIcon::HandleMouseMessage(std::intptr_t message) {
    using namespace desktop;
    using vcl::TMouseButton;
    const TPoint at = NotifyShell().GetCursorPos();
    switch (message) {
    case WM_MOUSEMOVE:
        if (OnMouseMove)
            OnMouseMove(this, 0, at.X, at.Y);
        break;
    case WM_LBUTTONDOWN:
        // The menu takes the place of OnMouseDown; the event runs only without a menu or with
        // FAutoPopup off.
        if (FLBPopupMenu != nullptr && FAutoPopup)
            Popup(*FLBPopupMenu, at);
        else if (OnMouseDown)
            OnMouseDown(this, TMouseButton::mbLeft, vcl::ssLeft, at.X, at.Y);
        break;
    case WM_LBUTTONUP:
        if (OnMouseUp)
            OnMouseUp(this, TMouseButton::mbLeft, vcl::ssLeft, at.X, at.Y);
        break;
    case WM_LBUTTONDBLCLK:
        if (OnDblClick)
            OnDblClick(this);
        break;
    case WM_RBUTTONDOWN:
        if (FRBPopupMenu != nullptr && FAutoPopup)
            Popup(*FRBPopupMenu, at);
        else if (OnMouseDown)
            OnMouseDown(this, TMouseButton::mbRight, vcl::ssRight, at.X, at.Y);
        break;
    case WM_RBUTTONUP:
        if (OnMouseUp)
            OnMouseUp(this, TMouseButton::mbRight, vcl::ssRight, at.X, at.Y);
        break;
    case WM_MBUTTONDOWN:
        if (OnMouseDown)
            OnMouseDown(this, TMouseButton::mbMiddle, vcl::ssMiddle, at.X, at.Y);
        break;
    case WM_MBUTTONUP:
        if (OnMouseUp)
            OnMouseUp(this, TMouseButton::mbMiddle, vcl::ssMiddle, at.X, at.Y);
        break;
    default: // WM_RBUTTONDBLCLK and anything else
        break;
    }
}
