#include "vcl/Graphics.h"

namespace vcl {

void TIcon::LoadFromData(std::string imageBytes) {
    FData =
        imageBytes.empty() ? nullptr : std::make_shared<const std::string>(std::move(imageBytes));
    Changed();
}

void TIcon::Assign(const TIcon& source) {
    if (&source == this)
        return;
    FData = source.FData; // pictures never change in place, so sharing is a copy
    Changed();
}

void TIcon::Clear() {
    FData.reset();
    Changed();
}

const std::string& TIcon::Data() const {
    static const std::string none;
    return FData ? *FData : none;
}

void TIcon::Changed() {
    if (OnChange)
        OnChange();
}

} // namespace vcl
