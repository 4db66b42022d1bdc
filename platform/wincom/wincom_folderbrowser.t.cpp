/*
 * Runs the folder browser against live windows and directories on disk. The fixture makes a
 * temporary root with folders `a` and `b`; `start` runs the blocking call on another thread and
 * returns its window, the test posts actions through the hook, and `finish` joins the thread and
 * returns the chosen path. The browse callback notes what it sees for the test to compare, under a
 * mutex that both threads use. A test must call `finish` before it calls `start` again.
 */
#include <wincom_folderbrowser.h>

#include <winuser_dialogitem.h>
#include <winuser_message.h>
#include <winuser_position.h>
#include <winuser_window.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

// The whole file, tests too, in a namespace of its own: the test files
// of this package are compiled in batches (UNITY_TESTS), and its
// file-local names must not meet another file's.
namespace wincom_folderbrowser_test {
namespace {

typedef wincom::FolderBrowserTestHook Hook;
const std::chrono::seconds            k_WAIT(10);

std::u16string wide(const std::string &text)
{
    return std::u16string(text.begin(), text.end());
}

// What the browse callback saw, as "INIT" and "SEL:<path>" ("SEL:-" for an
// item without a file-system path).
struct Seen {
    std::recursive_mutex     mutex;  // the callback nests through SendMessageW
    std::vector<std::string> events;
    std::u16string           initialSelection;  // set at BFFM_INITIALIZED
    HWND                     window = nullptr;
};

int callback(HWND hwnd, UINT message, LPARAM lParam, LPARAM data)
{
    Seen                       *seen = reinterpret_cast<Seen *>(data);
    std::lock_guard<std::recursive_mutex> guard(seen->mutex);
    if (message == BFFM_INITIALIZED) {
        seen->window = hwnd;
        seen->events.push_back("INIT");
        if (!seen->initialSelection.empty()) {
            PIDLIST_ABSOLUTE item = ILCreateFromPathW(seen->initialSelection.c_str());
            // Sent on the dialog's own thread, so the dialog handles it at once and calls back
            // here with `BFFM_SELCHANGED` before this returns. INIT is already noted and so comes
            // first, and the list may be freed right after.
            SendMessageW(hwnd, BFFM_SETSELECTIONW, FALSE, reinterpret_cast<LPARAM>(item));
            ILFree(item);
        }
    }
    else if (message == BFFM_SELCHANGED) {
        WCHAR      path[MAX_PATH];
        const bool ok = SHGetPathFromIDListW(reinterpret_cast<PCIDLIST_ABSOLUTE>(lParam), path);
        const std::u16string text(path);
        seen->events.push_back("SEL:" + (ok ? std::string(text.begin(), text.end()) : "-"));
    }
    return 0;
}

// A browse call on its own thread; its result path ("" for none).
class FolderBrowserTest : public ::testing::Test {
  protected:
    FolderBrowserTest()
    {
        char pattern[] = "/tmp/wincom_folderbrowser.XXXXXX";
        d_root         = mkdtemp(pattern);
        std::system(("mkdir " + d_root + "/a " + d_root + "/b").c_str());
        // The records outlive a single test; without this, tests that count calls would see
        // earlier ones.
        Hook::reset();
    }
    ~FolderBrowserTest() override
    {
        // The order matters: an open dialog would keep the join waiting, and destroying a joinable
        // thread ends the program. The folders go last, when no dialog uses them.
        for (HWND dialog : Hook::openDialogs()) {
            Hook::pressCancel(dialog);  // a failed test leaves none behind
        }
        if (d_thread.joinable()) {
            d_thread.join();
        }
        std::system(("rm -rf " + d_root).c_str());
    }

    HWND start(HWND owner = nullptr)
    {
        // Assigning to a `std::thread` that is still joinable terminates the program, so the
        // previous dialog's thread must have been joined.
        d_thread = std::thread([this, owner] {
            BROWSEINFOW info    = {};
            info.hwndOwner      = owner;
            info.pszDisplayName = d_display;
            info.lpszTitle      = u"Choose";
            // 0x200 + 0x40 + 0x10 + 0x8 + 0x1, the five `BIF_` flags of the header together.
            info.ulFlags        = 0x259;
            info.lpfn           = &callback;
            info.lParam         = reinterpret_cast<LPARAM>(&d_seen);
            info.iImage         = -1;
            PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&info);
            WCHAR            path[MAX_PATH] = {};
            SHGetPathFromIDListW(chosen, path);
            d_result = chosen ? std::u16string(path) : u"(none)";
            IMalloc *malloc = nullptr;
            SHGetMalloc(&malloc);
            malloc->Free(chosen);
        });
        // Once this returns true the callback has handled `BFFM_INITIALIZED`, since the dialog is
        // listed as open after that.
        EXPECT_TRUE(Hook::waitForOpen(1, k_WAIT));
        const std::vector<HWND> open = Hook::openDialogs();
        return open.empty() ? nullptr : open.back();
    }

    // The join makes `d_result` and `d_display` readable here. It blocks until something has ended
    // the dialog, so the test must act first.
    std::u16string finish()
    {
        d_thread.join();
        return d_result;
    }

    std::vector<std::string> events()
    {
        std::lock_guard<std::recursive_mutex> guard(d_seen.mutex);
        return d_seen.events;
    }

    std::string    d_root;
    Seen           d_seen;
    WCHAR          d_display[MAX_PATH] = {};
    std::thread    d_thread;
    std::u16string d_result;
};

TEST_F(FolderBrowserTest, DialogWindowAndInitialSelection)
{
    // Must be set before `start`, as the callback reads it before the dialog counts as open.
    d_seen.initialSelection = wide(d_root + "/a");
    const HWND dialog       = start();
    ASSERT_NE(nullptr, dialog);
    EXPECT_EQ(dialog, d_seen.window);
    EXPECT_NE(nullptr, GetDlgItem(dialog, k_FOLDER_BROWSER_EDIT_ID));
    EXPECT_NE(nullptr, GetDlgItem(dialog, IDOK));
    EXPECT_NE(nullptr, GetDlgItem(dialog, IDCANCEL));
    RECT rect;
    ASSERT_TRUE(GetWindowRect(dialog, &rect));
    EXPECT_EQ(100, rect.left);
    EXPECT_EQ(100, rect.top);
    EXPECT_EQ(420, rect.right - rect.left);
    EXPECT_EQ(380, rect.bottom - rect.top);

    ASSERT_TRUE(Hook::pressOk(dialog));
    EXPECT_EQ(wide(d_root + "/a"), finish());
    EXPECT_EQ((std::vector<std::string>{"INIT", "SEL:" + d_root + "/a"}), events());
    EXPECT_EQ(u"a", std::u16string(d_display));
    EXPECT_FALSE(IsWindow(dialog));
    const std::vector<Hook::Call> calls = Hook::calls();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(0x259u, calls[0].flags);
    EXPECT_EQ(u"Choose", calls[0].title);
    EXPECT_EQ(-1, calls[0].image);
    EXPECT_TRUE(calls[0].hasDisplayName);
    EXPECT_FALSE(calls[0].hasRoot);
    EXPECT_TRUE(calls[0].ended);
    EXPECT_TRUE(calls[0].chosen);
    EXPECT_EQ(wide(d_root + "/a"), calls[0].chosenPath);
    EXPECT_TRUE(Hook::waitForNoneOpen(k_WAIT));
    EXPECT_FALSE(Hook::pressOk(dialog));  // gone
}

TEST_F(FolderBrowserTest, SelectionsTypingAndOk)
{
    const HWND dialog = start();
    ASSERT_TRUE(Hook::pressOk(dialog));  // nothing selected: stays
    ASSERT_TRUE(Hook::select(dialog, wide(d_root)));
    ASSERT_TRUE(Hook::select(dialog, u""));  // a folder without a path
    ASSERT_TRUE(Hook::select(dialog, wide(d_root)));
    // Typed after the shown path: selected (if a folder) when OK is pressed.
    ASSERT_TRUE(Hook::type(dialog, u'x'));
    ASSERT_TRUE(Hook::type(dialog, 8));  // backspace
    ASSERT_TRUE(Hook::type(dialog, u'/'));
    ASSERT_TRUE(Hook::type(dialog, u'b'));
    ASSERT_TRUE(Hook::pressOk(dialog));
    EXPECT_EQ(wide(d_root + "/b"), finish());
    // Typing makes no event by itself; the last one comes from OK, which selects the typed text
    // before it ends the dialog. The edit box went from the root to root + `x`, back to the root,
    // then to root + `/b`.
    EXPECT_EQ((std::vector<std::string>{"INIT", "SEL:" + d_root, "SEL:-", "SEL:" + d_root,
                                        "SEL:" + d_root + "/b"}),
              events());
}

TEST_F(FolderBrowserTest, TypedTextThatIsNoFolderKeepsTheDialog)
{
    const HWND dialog = start();
    ASSERT_TRUE(Hook::select(dialog, wide(d_root)));
    ASSERT_TRUE(Hook::type(dialog, u'z'));  // "<root>z" does not exist
    // Refused: the text differs from the shown root and is no folder, so the dialog stays and
    // keeps the text. Backspace, `/` and `a` then turn `<root>z` into `<root>/a`, and the refused
    // text leaves no event.
    ASSERT_TRUE(Hook::pressOk(dialog));
    ASSERT_TRUE(Hook::type(dialog, 8));
    ASSERT_TRUE(Hook::type(dialog, u'/'));
    ASSERT_TRUE(Hook::type(dialog, u'a'));
    ASSERT_TRUE(Hook::pressOk(dialog));
    EXPECT_EQ(wide(d_root + "/a"), finish());
    EXPECT_EQ((std::vector<std::string>{"INIT", "SEL:" + d_root, "SEL:" + d_root + "/a"}),
              events());
}

TEST_F(FolderBrowserTest, CancelCloseAndBadOwner)
{
    HWND dialog = start();
    ASSERT_TRUE(Hook::select(dialog, wide(d_root)));
    ASSERT_TRUE(Hook::pressCancel(dialog));
    EXPECT_EQ(u"(none)", finish());

    dialog = start();
    ASSERT_TRUE(Hook::select(dialog, wide(d_root)));
    ASSERT_TRUE(Hook::pressClose(dialog));
    EXPECT_EQ(u"(none)", finish());

    // The dialog's own end: destroyed by a send from another thread.
    dialog = start();
    // The send is handled while the dialog's thread waits in `GetMessageW`, and returns once the
    // window is destroyed. The loop ends because the buttons post a wake-up as they are destroyed;
    // without that, `finish` would hang.
    EXPECT_EQ(0, SendMessageW(dialog, WM_CLOSE, 0, 0));
    EXPECT_EQ(u"(none)", finish());

    // This call returns without a dialog being listed, so `start` would wait out its ten seconds
    // and fail.
    d_thread = std::thread([this] {
        BROWSEINFOW info = {};
        info.hwndOwner   = reinterpret_cast<HWND>(0x7ffffff0);
        d_result         = SHBrowseForFolderW(&info) ? u"chosen" : u"(none)";
    });
    EXPECT_EQ(u"(none)", finish());
    const std::vector<Hook::Call> calls = Hook::calls();
    ASSERT_EQ(4u, calls.size());
    for (const Hook::Call &call : calls) {
        EXPECT_TRUE(call.ended);
        EXPECT_FALSE(call.chosen);
    }
}

TEST_F(FolderBrowserTest, ADialogNoLongerOpenHasItsCallsEndNoted)
{
    // A test that sees no dialog open reads how each call ended, however
    // soon it looks: the test looks the moment the dialog is gone.
    for (int i = 0; i < 50; ++i) {
        SCOPED_TRACE(i);
        Hook::reset();
        const HWND dialog = start();
        ASSERT_TRUE(Hook::select(dialog, wide(d_root)));
        // Odd rounds press OK and expect the root as the path, even rounds cancel and expect none,
        // 25 of each.
        ASSERT_TRUE(i % 2 ? Hook::pressOk(dialog) : Hook::pressCancel(dialog));
        // Polling without a sleep leaves the dialog's thread little time between leaving the list
        // and the reads below. They hold because `noteCall` records the end and removes the dialog
        // under one lock.
        while (!Hook::openDialogs().empty()) {
        }
        const std::vector<Hook::Call> calls = Hook::calls();
        ASSERT_EQ(1u, calls.size());
        EXPECT_TRUE(calls[0].ended);
        EXPECT_EQ(i % 2 == 1, calls[0].chosen);
        EXPECT_EQ(i % 2 ? wide(d_root) : u"", calls[0].chosenPath);
        EXPECT_TRUE(Hook::waitForNoneOpen(std::chrono::milliseconds(0))) << "none open, at once";
        // Joins the thread so that the next round can assign a new one.
        finish();
    }
}

}  // close unnamed namespace
}  // close namespace wincom_folderbrowser_test
