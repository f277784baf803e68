// A picture for window and tray icons, held as the bytes of an image file (PNG) so the
// core needs no graphics library; the front end decodes it.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace vcl {

// Identifies one picture; null for none. A new picture gets a new handle.
using TIconHandle = const void*;

class TIcon {
public:
    TIcon() = default;
    TIcon(const TIcon&) = delete;
    TIcon& operator=(const TIcon&) = delete;

    void LoadFromData(std::string imageBytes);
    void Assign(const TIcon& source); // copies the picture
    void Clear();
    bool Empty() const noexcept { return !FData; }
    TIconHandle Handle() const noexcept { return FData.get(); }
    const std::string& Data() const;

    // Runs after every change of the picture.
    std::function<void()> OnChange;

private:
    void Changed();
    std::shared_ptr<const std::string> FData;
};

} // namespace vcl
