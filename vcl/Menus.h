// Popup menus as the core sees them: a list of items with captions and click handlers.
// The front end shows them.
#pragma once

#include "vcl/Classes.h"

#include <functional>
#include <string>
#include <vector>

namespace vcl {

struct TMenuItem {
    std::string Caption; // "-" is a separator
    std::function<void()> OnClick;
    bool Enabled = true;
    // The class library's shortcut value: key code in the low byte, plus 0x2000 Shift,
    // 0x4000 Ctrl, 0x8000 Alt (Ctrl+X is 16472); 0 for none.
    int ShortCut = 0;
};

class TPopupMenu : public TComponent {
public:
    using TComponent::TComponent;
    std::vector<TMenuItem> Items;
};

// A list of pictures (stored; nothing here animates them).
class TImageList : public TComponent {
public:
    using TComponent::TComponent;
};

} // namespace vcl
