/*
 * Maintains two kinds of link between components: owner to owned, and a free-notification link
 * recorded in both partners' lists. Since both sides know of the link, whichever is destroyed
 * first can take itself out of the other's list, and no dangling pointer stays behind.
 */
#include "vcl/Classes.h"

#include <algorithm>

namespace vcl {

namespace {
void Erase(std::vector<TComponent*>& list, TComponent* item) {
    list.erase(std::remove(list.begin(), list.end(), item), list.end());
}
} // namespace

TComponent::TComponent(TComponent* AOwner) {
    if (AOwner != nullptr)
        AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
    FDestroying = true;
    // Tell everyone who asked, then free what we own (last inserted first), then leave our owner.
    while (!FFreeNotifies.empty()) {
        // The last entry is fetched anew each round, because a Notification override may change
        // the list meanwhile.
        TComponent* other = FFreeNotifies.back();
        FFreeNotifies.pop_back();
        Erase(other->FFreeNotifies, this);
        other->Notification(this, TOperation::opRemove);
    }
    while (!FComponents.empty())
        delete FComponents.back(); // its destructor removes it from FComponents
    if (FOwner != nullptr)
        FOwner->RemoveComponent(this);
}

void TComponent::InsertComponent(TComponent* AComponent) {
    AComponent->FOwner = this;
    FComponents.push_back(AComponent);
    // Runs from the new component's base constructor: its derived part does not exist yet, so
    // overrides may keep the pointer but not use it as the derived type.
    Notification(AComponent, TOperation::opInsert);
}

void TComponent::RemoveComponent(TComponent* AComponent) {
    Notification(AComponent, TOperation::opRemove);
    Erase(FComponents, AComponent);
    AComponent->FOwner = nullptr;
}

void TComponent::FreeNotification(TComponent* AComponent) {
    if (AComponent == nullptr || AComponent == this)
        return;
    // Asking twice leaves one link, hence one notification.
    if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent) == FFreeNotifies.end()) {
        FFreeNotifies.push_back(AComponent);
        AComponent->FFreeNotifies.push_back(this);
    }
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
    if (AComponent == nullptr)
        return;
    Erase(FFreeNotifies, AComponent);
    Erase(AComponent->FFreeNotifies, this);
}

void TComponent::Notification(TComponent*, TOperation) {}

} // namespace vcl
