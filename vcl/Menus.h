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
