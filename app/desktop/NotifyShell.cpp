#include "app/desktop/NotifyShell.h"

namespace desktop {

namespace {

// No notification area at all: icons are refused, nothing else happens.
class TNoShell : public TNotifyShell {
public:
    bool Shell_NotifyIcon(std::uint32_t, const NOTIFYICONDATA&) override { return false; }
    TPoint GetCursorPos() override { return {}; }
    void SetForegroundWindow(vcl::TForm*) override {}
    void TrackPopupMenu(vcl::TPopupMenu&, TPoint) override {}
};

TNoShell NoShell;
TNotifyShell* Current = &NoShell;

} // namespace

TNotifyShell& NotifyShell() {
    return *Current;
}

void SetNotifyShell(TNotifyShell* shell) {
    Current = shell != nullptr ? shell : &NoShell;
}

} // namespace desktop
