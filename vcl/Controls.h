// Windows as the core sees them: something that takes messages, and forms.
#pragma once

#include "vcl/Classes.h"

#include <cstdint>

namespace vcl {

enum class TMouseButton : std::uint8_t { mbLeft = 0, mbRight = 1, mbMiddle = 2 };

// Shift state; only the button members are used here.
using TShiftState = std::uint8_t;
inline constexpr TShiftState ssLeft = 0x08;
inline constexpr TShiftState ssRight = 0x10;
inline constexpr TShiftState ssMiddle = 0x20;

class TWinControl : public TComponent {
public:
    using TComponent::TComponent;
    // Handles one window message; messages arrive on the window thread.
    virtual void WndProc(std::uint32_t Msg, std::uintptr_t WParam, std::intptr_t LParam) = 0;
};

class TForm : public TComponent {
public:
    using TComponent::TComponent;
};

} // namespace vcl
