#include "app/desktop/TrayIcon.h"

#include "vcl/Forms.h"
#include "vcl/SysUtils.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace desktop;

// Stands in for the notification area: records every call, refuses on request.
class TFakeShell : public TNotifyShell {
public:
    // The record is copied at the call, so a test can still look at an earlier call after the icon
    // has changed its own record.
    struct TCall {
        std::uint32_t message;
        NOTIFYICONDATA data;
    };
    std::vector<TCall> calls;
    // Foreground and pop-up calls share one list, so a test sees their order as well as their
    // number.
    std::vector<std::string> log;
    bool refuse = false;
    // The messages sent by Click carry no position, so the 640,480 in the expected events can only
    // come from here.
    TPoint cursor{640, 480};

    bool Shell_NotifyIcon(std::uint32_t message, const NOTIFYICONDATA& data) override {
        // Recorded before the answer is given, so a refused call is in the list too.
        calls.push_back({message, data});
        return !refuse;
    }
    TPoint GetCursorPos() override { return cursor; }
    void SetForegroundWindow(vcl::TForm*) override { log.push_back("foreground"); }
    void TrackPopupMenu(vcl::TPopupMenu& menu, TPoint at) override {
        // The first item's caption stands for the whole menu, so a menu given here needs at least
        // one item.
        log.push_back("popup " + menu.Items.at(0).Caption + " at " + std::to_string(at.X) + "," +
                      std::to_string(at.Y));
    }
};

class TrayIconTest : public testing::Test {
protected:
    void SetUp() override {
        SetNotifyShell(&shell);
        picture.LoadFromData("\x89PNG picture");
    }
    // A test's local icons are destroyed before this runs, so their last calls still reach the
    // fake. The pointer has to go before the fixture does, because shell is a member of it.
    void TearDown() override { SetNotifyShell(nullptr); }

    // Puts the icon into the tray, so the shell knows the window that takes its messages.
    void Add(TTrayIcon& icon) {
        // The picture comes first: SetVisible(true) without one leaves the icon invisible.
        icon.SetIcon(&picture);
        icon.SetVisible(true);
        // A failed assertion leaves only this helper; the test that called it goes on.
        ASSERT_TRUE(icon.Added());
        ASSERT_NE(icon.NotifyData().hWnd, nullptr);
    }
    // Sends a mouse message through the shared callback window, as the shell does.
    static void Click(const TTrayIcon& icon, std::intptr_t message) {
        // The icon's identifier is the second argument and the mouse message the third, which is
        // how one window can serve several icons.
        icon.NotifyData().hWnd->WndProc(WM_TRAYICON, icon.NotifyData().uID, message);
    }

    TFakeShell shell;
    vcl::TIcon picture;
    vcl::TForm form{nullptr};
};

TEST_F(TrayIconTest, NewIconHasItsDefaultsAndNothingInTheTray) {
    TTrayIcon tray(&form);
    EXPECT_EQ(tray.AnimateRate(), 500);
    EXPECT_TRUE(tray.AutoPopup());
    EXPECT_EQ(tray.TipHelp(), "TipHelp");
    EXPECT_FALSE(tray.Visible());
    EXPECT_FALSE(tray.Added());
    EXPECT_EQ(tray.NotifyData().cbSize, 88u);
    EXPECT_EQ(tray.NotifyData().uCallbackMessage, 1224u);
    EXPECT_TRUE(shell.calls.empty());
}

// A new identifier is the last live icon's plus one, and gaps are not filled. With 1 and 2 live,
// dropping 2 gives 2 out again; dropping 1 then leaves only 2, so the next is 3 and not the free
// 1.
TEST_F(TrayIconTest, IdentifierIsOneMoreThanTheLastLiveOne) {
    auto first = std::make_unique<TTrayIcon>(&form);
    auto second = std::make_unique<TTrayIcon>(&form);
    EXPECT_EQ(first->IconID(), 1);
    EXPECT_EQ(second->IconID(), 2);
    second.reset();
    auto third = std::make_unique<TTrayIcon>(&form);
    EXPECT_EQ(third->IconID(), 2);
    first.reset();
    auto fourth = std::make_unique<TTrayIcon>(&form);
    EXPECT_EQ(fourth->IconID(), 3);
}

TEST_F(TrayIconTest, HundredthIdentifierIsRefused) {
    std::vector<std::unique_ptr<TTrayIcon>> icons;
    for (int i = 0; i < 99; ++i)
        icons.push_back(std::make_unique<TTrayIcon>(&form));
    EXPECT_EQ(icons.back()->IconID(), 99);
    try {
        TTrayIcon extra(&form);
        ADD_FAILURE() << "constructed";
    } catch (const vcl::EOutOfMemory& e) {
        EXPECT_EQ(e.Message(), "タスクトレイにアイコンを登録できません。");
    }
    // With 99 gone the last live icon is 98, so the next must be 99. An entry left behind by the
    // failed construction would upset that count.
    icons.pop_back();
    EXPECT_EQ(TTrayIcon(&form).IconID(), 99) << "a failed construction leaves no entry";
}

TEST_F(TrayIconTest, VisibleAddsAndDeletesWithTheRecordFilled) {
    TTrayIcon tray(&form);
    tray.SetIcon(&picture);
    tray.SetVisible(true);
    ASSERT_EQ(shell.calls.size(), 1u);
    // This reference points into the vector and may dangle once another call is recorded, so it is
    // used only up to the next change of visibility.
    const NOTIFYICONDATA& d = shell.calls[0].data;
    EXPECT_EQ(shell.calls[0].message, NIM_ADD);
    // 7 is 1 + 2 + 4: the message, icon and tip fields are all valid.
    EXPECT_EQ(d.uFlags, 7u);
    EXPECT_EQ(d.uID, static_cast<std::uint32_t>(tray.IconID()));
    EXPECT_NE(d.hWnd, nullptr);
    EXPECT_EQ(d.hIcon->Data(), "\x89PNG picture");
    EXPECT_STREQ(d.szTip, "TipHelp");
    EXPECT_TRUE(tray.Added());

    tray.SetVisible(true); // unchanged: nothing
    tray.SetVisible(false);
    ASSERT_EQ(shell.calls.size(), 2u);
    EXPECT_EQ(shell.calls[1].message, NIM_DELETE);
    EXPECT_FALSE(tray.Added());
}

TEST_F(TrayIconTest, TipHelpIsCutAt62BytesAndAnEmptyTipAddsWithoutOne) {
    TTrayIcon tray(&form);
    tray.SetIcon(&picture);
    tray.SetTipHelp(std::string(70, 'q'));
    // The cut is made in the property itself and not only in the record sent to the shell.
    EXPECT_EQ(tray.TipHelp(), std::string(62, 'q'));
    tray.SetVisible(true);
    EXPECT_EQ(std::string(shell.calls.back().data.szTip), std::string(62, 'q'));

    tray.SetTipHelp(std::string(62, 'q') + "more"); // same 62 bytes: nothing
    EXPECT_EQ(shell.calls.size(), 1u);
    tray.SetTipHelp("");
    ASSERT_EQ(shell.calls.size(), 2u);
    EXPECT_EQ(shell.calls[1].message, NIM_MODIFY);
    // 3 is 1 + 2, message and icon; the 4 for the tip is missing because the text is empty.
    EXPECT_EQ(shell.calls[1].data.uFlags, 3u);
}

TEST_F(TrayIconTest, NoPictureMeansNotVisibleAndClearingTheIconDeletesIt) {
    TTrayIcon tray(&form);
    tray.SetVisible(true);
    // The request is not kept, so it is made again below once there is a picture.
    EXPECT_FALSE(tray.Visible());
    EXPECT_TRUE(shell.calls.empty());

    tray.SetIcon(&picture);
    tray.SetVisible(true);
    vcl::TIcon other;
    other.LoadFromData("another picture");
    tray.SetIcon(&other); // the change modifies the added icon
    ASSERT_EQ(shell.calls.size(), 2u);
    EXPECT_EQ(shell.calls[1].message, NIM_MODIFY);
    EXPECT_EQ(shell.calls[1].data.hIcon->Data(), "another picture");

    tray.SetIcon(nullptr);
    EXPECT_FALSE(tray.Visible());
    EXPECT_FALSE(tray.Added());
    EXPECT_EQ(shell.calls.back().message, NIM_DELETE);
}

TEST_F(TrayIconTest, RefusedAddRaisesAndLeavesVisibleButNotAdded) {
    TTrayIcon tray(&form);
    tray.SetIcon(&picture);
    shell.refuse = true;
    EXPECT_THROW(tray.SetVisible(true), vcl::EOutOfMemory);
    // Visible holds what was asked for and Added what the shell accepted, so they differ after a
    // refusal.
    EXPECT_TRUE(tray.Visible());
    EXPECT_FALSE(tray.Added());
}

TEST_F(TrayIconTest, WithoutAnyShellTheAddIsRefused) {
    // Taken away before the icon is shown, so the add has nobody to ask; that ends in the same
    // exception as a refusal.
    SetNotifyShell(nullptr);
    TTrayIcon tray(&form);
    tray.SetIcon(&picture);
    EXPECT_THROW(tray.SetVisible(true), vcl::EOutOfMemory);
    EXPECT_FALSE(tray.Added());
}

TEST_F(TrayIconTest, WhileLoadingVisibleOnlyStoresAndLoadedAdds) {
    TTrayIcon tray(&form);
    tray.SetIcon(&picture);
    tray.BeginLoading();
    tray.SetVisible(true);
    EXPECT_TRUE(shell.calls.empty());
    tray.Loaded();
    // The stored wish becomes exactly one add.
    ASSERT_EQ(shell.calls.size(), 1u);
    EXPECT_EQ(shell.calls[0].message, NIM_ADD);
}

TEST_F(TrayIconTest, DestroyingAnAddedIconDeletesIt) {
    auto tray = std::make_unique<TTrayIcon>(&form);
    tray->SetIcon(&picture);
    tray->SetVisible(true);
    tray.reset();
    ASSERT_EQ(shell.calls.size(), 2u);
    EXPECT_EQ(shell.calls[1].message, NIM_DELETE);
}

TEST_F(TrayIconTest, AnimateRateBelow100IsRaisedTo100) {
    TTrayIcon tray(&form);
    tray.SetAnimateRate(50);
    EXPECT_EQ(tray.AnimateRate(), 100);
    tray.SetAnimateRate(250);
    EXPECT_EQ(tray.AnimateRate(), 250);
}

TEST_F(TrayIconTest, MouseMessagesBecomeEventsOrAMenu) {
    TTrayIcon tray(&form);
    Add(tray);
    vcl::TPopupMenu menu(&form);
    menu.Items.push_back({"元のサイズ", nullptr});
    std::vector<std::string> events;
    const auto name = [](vcl::TMouseButton b) {
        return b == vcl::TMouseButton::mbLeft    ? "left"
               : b == vcl::TMouseButton::mbRight ? "right"
                                                 : "middle";
    };
    tray.OnMouseDown = [&](vcl::TObject* s, vcl::TMouseButton b, vcl::TShiftState sh, int x,
                           int y) {
        EXPECT_EQ(s, &tray);
        events.push_back(std::string("down ") + name(b) + " " + std::to_string(sh) + " " +
                         std::to_string(x) + "," + std::to_string(y));
    };
    tray.OnMouseUp = [&](vcl::TObject*, vcl::TMouseButton b, vcl::TShiftState sh, int, int) {
        events.push_back(std::string("up ") + name(b) + " " + std::to_string(sh));
    };
    tray.OnMouseMove = [&](vcl::TObject*, vcl::TShiftState sh, int x, int) {
        events.push_back("move " + std::to_string(sh) + " " + std::to_string(x));
    };
    tray.OnDblClick = [&](vcl::TObject*) { events.push_back("double"); };

    // Messages are the Windows numbers: 512 is a move, 513 to 515 left down, up and double click,
    // 516 to 518 the same for right, 519 to 521 for middle. The number after the button is the
    // shift state: 8 left, 16 right, 32 middle. In the first row 516 opens the menu instead of
    // raising a down event, while 517 still raises the up event.
    struct Row {
        const char* what;
        bool withMenu;
        bool autoPopup;
        std::vector<std::intptr_t> messages;
        std::vector<std::string> events;
        std::vector<std::string> shellLog;
    } rows[] = {
        {"right click pops the menu up",
         true,
         true,
         {516, 517},
         {"up right 16"},
         {"foreground", "popup 元のサイズ at 640,480"}},
        {"right click without auto pop-up",
         true,
         false,
         {516, 517},
         {"down right 16 640,480", "up right 16"},
         {}},
        {"right click without a menu",
         false,
         true,
         {516, 517},
         {"down right 16 640,480", "up right 16"},
         {}},
        {"left double click",
         true,
         true,
         {513, 514, 515, 514},
         {"down left 8 640,480", "up left 8", "double", "up left 8"},
         {}},
        {"middle click", false, true, {519, 520}, {"down middle 32 640,480", "up middle 32"}, {}},
        {"move", false, true, {512}, {"move 0 640"}, {}},
        {"right and middle double clicks and others do nothing", true, true, {518, 521, 0}, {}, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        events.clear();
        shell.log.clear();
        // One icon serves all rows, so the menu, the auto pop-up and both lists are set anew for
        // each.
        tray.SetRBPopupMenu(r.withMenu ? &menu : nullptr);
        tray.SetAutoPopup(r.autoPopup);
        for (std::intptr_t m : r.messages)
            Click(tray, m);
        EXPECT_EQ(events, r.events);
        EXPECT_EQ(shell.log, r.shellLog);
    }
}

TEST_F(TrayIconTest, MessagesReachTheIconTheirIdentifierNamesOnly) {
    TTrayIcon one(&form);
    TTrayIcon two(&form);
    Add(one);
    Add(two);
    int doubles1 = 0, doubles2 = 0;
    one.OnDblClick = [&](vcl::TObject*) { ++doubles1; };
    two.OnDblClick = [&](vcl::TObject*) { ++doubles2; };
    // The identifiers here are 1 and 2. This message is counted by the second icon; the next finds
    // no icon 77, and the last carries a live identifier but the wrong message number.
    Click(two, WM_LBUTTONDBLCLK);
    two.NotifyData().hWnd->WndProc(WM_TRAYICON, 77, WM_LBUTTONDBLCLK);    // nobody's
    two.NotifyData().hWnd->WndProc(WM_TRAYICON + 1, 1, WM_LBUTTONDBLCLK); // another message
    EXPECT_EQ(doubles1, 0);
    EXPECT_EQ(doubles2, 1);
}

TEST_F(TrayIconTest, DestroyedMenuLeavesBothMenuPropertiesEmpty) {
    TTrayIcon tray(&form);
    Add(tray);
    auto* menu = new vcl::TPopupMenu(&form);
    auto* images = new vcl::TImageList(&form);
    tray.SetLBPopupMenu(menu);
    tray.SetRBPopupMenu(menu);
    tray.SetAnimateIcons(images);
    // One delete has to clear both properties, while the image list, a different component, stays
    // set until it is deleted itself.
    delete menu;
    EXPECT_EQ(tray.LBPopupMenu(), nullptr);
    EXPECT_EQ(tray.RBPopupMenu(), nullptr);
    EXPECT_EQ(tray.AnimateIcons(), images);
    delete images;
    EXPECT_EQ(tray.AnimateIcons(), nullptr);
    Click(tray, WM_RBUTTONDOWN); // no menu left to pop up
    EXPECT_TRUE(shell.log.empty());
}

} // namespace
