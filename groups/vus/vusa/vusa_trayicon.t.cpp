/*
 * Tests the script class TrayIcon from the script on one side and the shell on the other. The
 * fixture builds an icon, publishes it as a script global and sets its construction calls apart,
 * so each test starts with an empty call list. Tests then run script source and inspect the record
 * that reached the hook, or post a callback message to the icon's window and look at what the
 * script handler stored. Since `updated` expects exactly one call and clears the list, every
 * `update` should be paired with one `updated`.
 */
#include <vusa_trayicon.h>

#include <vusa_icon.h>

#include <gaxm_scriptenvironmenttestutil.h>

#include <zuki_factoryutil.h>
#include <zukp_scriptobject.h>

#include <wincom_notifyicon.h>
#include <wingdi_icon.h>
#include <winuser_desktop.h>
#include <winuser_message.h>
#include <winuser_window.h>

#include <kyrma_managedptr.h>

#include <zu3u_v8testenvironment.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;
typedef wincom::NotifyIconTestHook             Hook;

HICON newTrayIcon()
{
    // With a null module the image is the system's own. It is not loaded as shared, so the handle
    // has an owner who must destroy it.
    return static_cast<HICON>(LoadImageW(nullptr, MAKEINTRESOURCEW(IDI_APPLICATION_ID),
                                         IMAGE_ICON, 0, 0, 0));
}

// A tray icon as the script global "tray", the calls it made on
// construction forgotten.
class TrayIconTest : public ::testing::Test {
  protected:
    TrayIconTest()
    {
        Hook::reset();
        kyrma::ManagedPtr<vusa::TrayIcon> tray =
            kyrma::ManagedPtrUtil::make<vusa::TrayIcon>(nullptr, &d_env.engine(), nullptr);
        // The raw pointer and the window are taken before `std::move` gives the object away;
        // `tray` is empty afterwards.
        d_tray   = tray.get();
        d_window = d_tray->window();
        d_object = zuki::FactoryUtil::create(&d_env.engine(), std::move(tray));
        d_env.setGlobal("tray", d_object.get());
        d_constructionCalls = Hook::calls();
        Hook::reset();
    }

    std::string run(const std::string &source) { return d_env.evaluate(source); }

    // The shell's notification with `lParam`, as the main loop delivers it.
    void notify(LPARAM lParam)
    {
        // Posted, fetched and dispatched in one go, so the handler has run by the time this
        // returns. The window filter keeps messages of other windows out.
        ASSERT_TRUE(PostMessageW(d_window, vusa::TrayIcon::k_CALLBACK_MESSAGE, 0, lParam));
        MSG message;
        ASSERT_EQ(TRUE, GetMessageW(&message, d_window, 0, 0));
        DispatchMessageW(&message);
    }

    // The record of the one `update` since the last reset.
    NOTIFYICONDATAW updated()
    {
        const std::vector<Hook::Call> calls = Hook::calls();
        EXPECT_EQ(1u, calls.size());
        // Without a call, 99 is compared instead of reading an element of an empty list, and the
        // check fails as it should.
        EXPECT_EQ(NIM_MODIFY, calls.empty() ? 99u : calls[0].message);
        Hook::reset();
        return calls.empty() ? NOTIFYICONDATAW{} : calls[0].data;
    }

    // Drops the script's and the test's hold and collects.
    void collectTray()
    {
        // The trailing 1 gives the script a known result to compare. `d_tray` is cleared because
        // the collection leaves it dangling, while `d_window` is kept so that tests can ask
        // whether the window is gone.
        EXPECT_EQ("1", run("tray = undefined; 1"));
        d_object.reset();
        d_tray = nullptr;
        d_env.collectGarbage();
    }

    // Declared first and therefore destroyed last: the object held by `d_object` needs its engine
    // until it is released.
    gaxm::ScriptEnvironmentTestUtil d_env;
    vusa::TrayIcon                 *d_tray = nullptr;
    HWND                            d_window = nullptr;
    ObjectPtr                       d_object;
    std::vector<Hook::Call>         d_constructionCalls;
};

TEST_F(TrayIconTest, ConstructionAddsTheIconHiddenAndSetsTheVersion)
{
    ASSERT_EQ(2u, d_constructionCalls.size());
    EXPECT_EQ(NIM_ADD, d_constructionCalls[0].message);
    EXPECT_EQ(NIM_SETVERSION, d_constructionCalls[1].message);
    for (const Hook::Call &call : d_constructionCalls) {
        const NOTIFYICONDATAW &data = call.data;
        EXPECT_TRUE(call.result);
        EXPECT_EQ(sizeof(NOTIFYICONDATAW), data.cbSize);
        EXPECT_EQ(d_window, data.hWnd);
        EXPECT_EQ(0u, data.uID);
        // Message, icon, tip and state: 1 + 2 + 4 + 8. The balloon flag is absent until `setInfo`.
        EXPECT_EQ(15u, data.uFlags);
        EXPECT_EQ(1025u, data.uCallbackMessage);
        EXPECT_EQ(nullptr, data.hIcon);
        EXPECT_EQ(u"", std::u16string(data.szTip));
        EXPECT_EQ(NIS_HIDDEN, data.dwState);
        EXPECT_EQ(NIS_HIDDEN, data.dwStateMask);
        EXPECT_EQ(3u, data.uVersion);
        EXPECT_EQ(0u, data.dwInfoFlags);
    }
    EXPECT_TRUE(IsWindow(d_window));
    char className[32] = {};
    GetClassNameA(d_window, className, sizeof className);
    EXPECT_STREQ("VUSA.TRAYICON", className);
    EXPECT_TRUE(Hook::contains(d_window, 0));

    // A second icon reuses the class and has a window of its own.
    vusa::TrayIcon second(&d_env.engine());
    // This one lives on the stack and is never published to the script, so its destructor removes
    // it when the test ends.
    EXPECT_TRUE(IsWindow(second.window()));
    EXPECT_NE(d_window, second.window());
    EXPECT_EQ("0,1,2,3,4,16,15",
              run("[tray.NIIF_NONE, tray.NIIF_INFO, tray.NIIF_WARNING, tray.NIIF_ERROR,"
                  " tray.NIIF_USER, tray.NIIF_NOSOUND, tray.NIIF_ICON_MASK].join()"));
}

TEST_F(TrayIconTest, SettersChangeTheRecordAndOnlyUpdateSendsIt)
{
    EXPECT_EQ("[nil]", run("tray.setVisible(true)"));  // every method gives null
    run("tray.setTip('tip')");
    EXPECT_TRUE(Hook::calls().empty());
    run("tray.update()");
    NOTIFYICONDATAW data = updated();
    EXPECT_EQ(0u, data.dwState);
    EXPECT_EQ(NIS_HIDDEN, data.dwStateMask);
    EXPECT_EQ(u"tip", std::u16string(data.szTip));

    // Hiding without an update leaves the shell's icon visible.
    run("tray.setVisible(false)");
    EXPECT_TRUE(Hook::calls().empty());
    // The object's own record has changed although the shell was told nothing.
    EXPECT_EQ(NIS_HIDDEN, d_tray->data().dwState);

    // The tip field has room for 127 units and a terminator: 200 are cut, 127 just fit. The third
    // text has 128 units, so one of its two accented letters is dropped; as each takes two bytes
    // in UTF-8, a cut by bytes would give another result. The empty text must replace the tip
    // before it.
    const struct {
        const char    *source;
        std::u16string tip;
    } tips[] = {
        {"'a'.repeat(200)", std::u16string(127, u'a')},
        {"'b'.repeat(127)", std::u16string(127, u'b')},
        {"'c'.repeat(126) + '\\u00e9\\u00e9'", std::u16string(126, u'c') + u"\u00e9"},
        {"''", u""},
    };
    for (const auto &c : tips) {
        run(std::string("tray.setTip(") + c.source + "); tray.update()");
        EXPECT_EQ(c.tip, std::u16string(updated().szTip)) << c.source;
    }
}

TEST_F(TrayIconTest, InfoIsAddedAndRemovedWithItsFlag)
{
    run("tray.setInfo('text', 'title', tray.NIIF_INFO, 5000); tray.update()");
    NOTIFYICONDATAW data = updated();
    // The 15 from construction plus 16 for NIF_INFO.
    EXPECT_EQ(31u, data.uFlags);
    EXPECT_EQ(u"text", std::u16string(data.szInfo));
    EXPECT_EQ(u"title", std::u16string(data.szInfoTitle));
    EXPECT_EQ(NIIF_INFO, data.dwInfoFlags);
    EXPECT_EQ(5000u, data.uTimeout);

    run("tray.clearInfo(); tray.update()");
    data = updated();
    EXPECT_EQ(15u, data.uFlags);
    EXPECT_EQ(u"text", std::u16string(data.szInfo));  // the texts stay

    // The fields hold 256 and 64 units, terminator included, which leaves 255 and 63 for text.
    run("tray.setInfo('x'.repeat(300), 'y'.repeat(100), 2, 0); tray.update()");
    data = updated();
    EXPECT_EQ(std::u16string(255, u'x'), std::u16string(data.szInfo));
    EXPECT_EQ(std::u16string(63, u'y'), std::u16string(data.szInfoTitle));

    // Bad arguments change nothing.
    for (const char *bad : {"tray.setInfo('a', 'b', 1)", "tray.setInfo('a', 'b', 'c', 1)",
                            "tray.setInfo(1, 'b', 1, 1)", "tray.setVisible(1)",
                            "tray.setTip()"}) {
        // Too few arguments or a wrong type are refused before the setter runs. A number does not
        // pass for a boolean either, so `setVisible(1)` leaves the icon hidden, as the last check
        // shows.
        EXPECT_NE(std::string::npos, run(bad).find("Type Error")) << bad;
    }
    run("tray.update()");
    data = updated();
    EXPECT_EQ(std::u16string(255, u'x'), std::u16string(data.szInfo));
    EXPECT_EQ(2u, data.dwInfoFlags);
    EXPECT_EQ(NIS_HIDDEN, data.dwState);
}

TEST_F(TrayIconTest, SetIconTakesOnlyIconsAndKeepsThemAlive)
{
    // Other icons may be alive already, so the test compares with this count and not with zero.
    const int   before = wingdi::IconTestHook::liveCount();
    const HICON handle = newTrayIcon();
    {
        // The inner scope drops this hold at its end and leaves the script global as the one that
        // keeps the icon.
        ObjectPtr icon = zuki::FactoryUtil::create(
            &d_env.engine(),
            kyrma::ManagedPtrUtil::make<vusa::Icon>(nullptr, &d_env.engine(), handle, nullptr));
        d_env.setGlobal("icon", icon.get());
    }
    // The global is given up only after `setIcon` has taken its own reference.
    run("tray.setIcon(icon); icon = undefined; tray.update()");
    EXPECT_EQ(handle, updated().hIcon);

    for (const char *bad : {"tray.setIcon('x')", "tray.setIcon({})", "tray.setIcon()"}) {
        const std::string error = run(bad);
        // The refused calls must leave the earlier image in place, which the next `update`
        // confirms.
        EXPECT_NE(std::string::npos, error.find("expected 'vusa::Icon'")) << bad << ": " << error;
    }
    run("tray.update()");
    EXPECT_EQ(handle, updated().hIcon);

    // Only the tray icon holds the icon now.
    d_env.collectGarbage();
    // One more than at the start: the collection passed over the icon because the tray icon
    // reports it as a reference.
    EXPECT_EQ(before + 1, wingdi::IconTestHook::liveCount());
    run("tray.clearIcon(); tray.update()");
    EXPECT_EQ(nullptr, updated().hIcon);
    d_env.collectGarbage();
    EXPECT_EQ(before, wingdi::IconTestHook::liveCount());
}

TEST_F(TrayIconTest, NotificationsCallTheLatestHandler)
{
    // The expected text below holds a single 514, so this one is neither queued nor delivered
    // later.
    notify(514);  // no handler yet: dropped
    run("var first = [], second = [], thrown = 0;"
        "tray.setHandler(function (m) { first.push(m); })");
    notify(514);
    run("tray.setHandler(function (m) { second.push(m, arguments.length); })");
    notify(517);
    notify(1029);
    // The second handler stores the argument count after each value, hence the ones: it gets the
    // message and nothing else.
    EXPECT_EQ("514|517,1,1029,1", run("first.join() + '|' + second.join()"));

    run("tray.setHandler(function (m) { ++thrown; throw new Error('no'); })");
    notify(512);
    notify(512);
    // A handler that throws stays installed, and the second notification reaches it like the
    // first.
    EXPECT_EQ("2", run("thrown"));
    EXPECT_NE(std::string::npos, run("tray.setHandler(3)").find("object"));
}

TEST_F(TrayIconTest, HandlerSurvivesCollection)
{
    // The function has no script variable of its own, so after the collection only the tray icon
    // can have kept it.
    run("var seen = [];"
        "tray.setHandler(function (m) { seen.push(m); })");
    d_env.collectGarbage();
    notify(7);
    EXPECT_EQ("7", run("seen.join()"));
}

TEST_F(TrayIconTest, DisposalOnlyMarksAndDestructionRemoves)
{
    d_tray->dispose();
    // After disposal the script's call is refused before it reaches `update`, so no shell call is
    // recorded.
    EXPECT_NE(std::string::npos,
              run("tray.update()").find("The object has already been garbage collected."));
    EXPECT_TRUE(Hook::calls().empty());
    EXPECT_TRUE(Hook::contains(d_window, 0));
    EXPECT_TRUE(IsWindow(d_window));

    collectTray();
    const std::vector<Hook::Call> calls = Hook::calls();
    // Exactly one call, NIM_DELETE from the destructor: the disposal before it added none.
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(NIM_DELETE, calls[0].message);
    EXPECT_EQ(d_window, calls[0].data.hWnd);
    EXPECT_FALSE(Hook::contains(d_window, 0));
    EXPECT_FALSE(IsWindow(d_window));
}

TEST_F(TrayIconTest, CollectionWithoutDisposalRemovesTheIcon)
{
    // The same clean-up without `dispose`: removing the icon depends on destruction alone.
    collectTray();
    EXPECT_FALSE(Hook::contains(d_window, 0));
    EXPECT_FALSE(IsWindow(d_window));
}

}  // namespace
