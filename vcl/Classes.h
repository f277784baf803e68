// Component ownership: an owner destroys the components it owns, and components
// that asked for it hear when another component goes away.
#pragma once

#include <cstddef>
#include <vector>

namespace vcl {

class TObject {
public:
    TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
    virtual ~TObject() = default;
};

enum class TOperation { opInsert, opRemove };

class TComponent : public TObject {
public:
    explicit TComponent(TComponent* AOwner);
    ~TComponent() override;

    TComponent* Owner() const noexcept { return FOwner; }
    int ComponentCount() const noexcept { return static_cast<int>(FComponents.size()); }
    TComponent* Components(int index) const {
        return FComponents.at(static_cast<std::size_t>(index));
    }

    // Ask to be told (through Notification with opRemove) when AComponent is destroyed.
    void FreeNotification(TComponent* AComponent);
    void RemoveFreeNotification(TComponent* AComponent);

    // While a form's description is read, property setters only store; Loaded ends that.
    void BeginLoading() noexcept { FLoading = true; }
    bool Loading() const noexcept { return FLoading; }
    virtual void Loaded() { FLoading = false; }

protected:
    // Called on the owner when a component is inserted or removed, and on every
    // component that asked through FreeNotification when one is destroyed.
    virtual void Notification(TComponent* AComponent, TOperation Operation);
    // True from the start of the destructor: overrides must not act on themselves.
    bool Destroying() const noexcept { return FDestroying; }

private:
    void InsertComponent(TComponent* AComponent);
    void RemoveComponent(TComponent* AComponent);

    TComponent* FOwner = nullptr;
    std::vector<TComponent*> FComponents;
    std::vector<TComponent*> FFreeNotifies;
    bool FDestroying = false;
    bool FLoading = false;
};

} // namespace vcl
