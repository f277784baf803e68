/*
 * Checks how components and their owners tell each other of a destruction, by comparing an exact
 * log. Each TProbe writes a line when its destructor starts and another for each opRemove notice
 * it receives, so one vector holds both kinds of event in the order they happen. The log is
 * declared ahead of the probes in each test, because they keep a reference to it and write to it
 * until they are gone.
 */
#include "vcl/Classes.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using vcl::TComponent;
using vcl::TOperation;

// Names by address: a notice arrives while the sender is being destroyed, so only its
// address may be used, as a real receiver would.
std::map<const TComponent*, std::string> Names;

// Records its own destruction and the removal notices it hears.
class TProbe : public TComponent {
public:
    TProbe(TComponent* owner, std::string name, std::vector<std::string>& log)
        : TComponent(owner), FName(std::move(name)), FLog(log) {
        // Entries stay after the probe is destroyed, since the lookup happens at that point. An
        // address that is used again simply gets the new probe's name.
        Names[this] = FName;
    }
    // This body runs before the base destructor, so a "destroy" line comes ahead of whatever the
    // base part sets off.
    ~TProbe() override { FLog.push_back("destroy " + FName); }

protected:
    void Notification(TComponent* c, TOperation op) override {
        if (op == TOperation::opRemove)
            FLog.push_back(FName + " hears removal of " + Names[c]);
    }

private:
    std::string FName;
    std::vector<std::string>& FLog;
};

TEST(ComponentTest, OwnerDestroysWhatItOwnsLastInsertedFirst) {
    std::vector<std::string> log;
    auto* owner = new TProbe(nullptr, "form", log);
    new TProbe(owner, "comm", log);
    new TProbe(owner, "tray", log);
    EXPECT_EQ(owner->ComponentCount(), 2);
    // The form's own line comes first because its destructor body runs before the base part
    // deletes the owned probes. Once that body is done the object is no longer a TProbe, so no
    // "form hears" line can follow.
    delete owner;
    EXPECT_EQ(log, (std::vector<std::string>{"destroy form", "destroy tray", "destroy comm"}));
}

TEST(ComponentTest, OwnedComponentDestroyedAloneLeavesItsOwnerAndIsHeard) {
    std::vector<std::string> log;
    TProbe owner(nullptr, "form", log);
    auto* comm = new TProbe(&owner, "comm", log);
    auto* tray = new TProbe(&owner, "tray", log);
    delete comm;
    EXPECT_EQ(log, (std::vector<std::string>{"destroy comm", "form hears removal of comm"}));
    ASSERT_EQ(owner.ComponentCount(), 1);
    EXPECT_EQ(owner.Components(0), tray);
}

TEST(ComponentTest, FreeNotificationTellsOnlyThoseWhoAskedAndIsUndone) {
    std::vector<std::string> log;
    TProbe owner(nullptr, "form", log);
    auto* menu = new TProbe(nullptr, "menu", log);
    auto* tray = new TProbe(&owner, "tray", log);
    auto* other = new TProbe(&owner, "other", log);
    tray->FreeNotification(menu);
    tray->FreeNotification(menu); // asking twice is one notice
    delete menu;
    EXPECT_EQ(log, (std::vector<std::string>{"destroy menu", "tray hears removal of menu"}));

    // Starts the second half with an empty log, so that only the withdrawn request is measured.
    log.clear();
    auto* menu2 = new TProbe(nullptr, "menu2", log);
    other->FreeNotification(menu2);
    other->RemoveFreeNotification(menu2);
    delete menu2;
    EXPECT_EQ(log, (std::vector<std::string>{"destroy menu2"}));
}

TEST(ComponentTest, ComponentDestroyedBeforeWatchedOneLeavesNoDanglingNotice) {
    std::vector<std::string> log;
    auto* menu = new TProbe(nullptr, "menu", log);
    auto* tray = new TProbe(nullptr, "tray", log);
    tray->FreeNotification(menu);
    delete tray; // menu is told tray went, and must not tell it again later
    delete menu;
    EXPECT_EQ(log, (std::vector<std::string>{"destroy tray", "menu hears removal of tray",
                                             "destroy menu"}));
}

} // namespace
