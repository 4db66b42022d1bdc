#include <vusa_openfiledialog.h>

#include <vusa_folderdialoghelper.h>

#include <gaxm_scriptenvironmenttestutil.h>

#include <zukp_engine.h>
#include <zukp_scriptobject.h>

#include <wincom_filedialog.h>
#include <wincom_folderbrowser.h>

#include <winuser_dialogitem.h>
#include <winuser_position.h>
#include <winuser_property.h>
#include <winuser_window.h>

#include <kyrma_managedptr.h>

#include <zu3u_v8testenvironment.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

typedef wincom::FileDialogTestHook    Files;
typedef wincom::FolderBrowserTestHook Folders;
const std::chrono::seconds            k_WAIT(10);

std::string text(const RECT &rect)
{
    return std::to_string(rect.left) + "," + std::to_string(rect.top) + "," +
           std::to_string(rect.right) + "," + std::to_string(rect.bottom);
}

std::u16string wide(const std::string &text)
{
    return std::u16string(text.begin(), text.end());  // ASCII test paths
}

// `openFileDialog` as a script global, a callback "record" that keeps each
// result as text in the global "results" and answers the global "answer",
// and a folder holding "docs" (a folder) and "notes.txt".
class OpenFileDialogTest : public ::testing::Test {
  protected:
    OpenFileDialogTest()
    {
        char pattern[] = "/tmp/vusa_openfiledialog.XXXXXX";
        d_root         = mkdtemp(pattern);
        std::system(("mkdir " + d_root + "/docs && touch " + d_root + "/notes.txt").c_str());
        Files::reset();
        Folders::reset();
        d_dialogs  = std::make_shared<vusa::OpenFileDialog>(&d_env.engine(), &d_env.dispatcher());
        d_function = d_env.engine().anonymousFunction(vusa::OpenFileDialog::function(d_dialogs));
        d_env.setGlobal("openFileDialog", d_function.get());
        run("var results = []; var answer;"
            "function record(r) {"
            "  results.push(r === undefined ? 'undefined' : JSON.stringify(r));"
            "  return answer; }");
        run("var root = '" + d_root + "'");
    }

    ~OpenFileDialogTest() override
    {
        // A failed test leaves no dialog waiting.
        while (Files::cancel()) {
        }
        for (HWND dialog : Folders::openDialogs()) {
            Folders::pressCancel(dialog);
        }
        Folders::waitForNoneOpen(k_WAIT);
        std::system(("rm -rf " + d_root).c_str());
    }

    std::string run(const std::string &source) { return d_env.evaluate(source); }

    // Waits for the next result to reach the script thread and delivers it.
    void deliver()
    {
        ASSERT_TRUE(d_env.dispatcher().waitForEvent(k_WAIT));
        d_env.pump();
    }

    // Waits until the last folder dialog's browse call has returned, and
    // delivers what its end sends (it may have come with the last report).
    void settle()
    {
        for (int i = 0; i < 1000 && !(Folders::calls().empty() || Folders::calls().back().ended); ++i) {
            d_env.dispatcher().waitForEvent(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(Folders::calls().back().ended);
        d_env.dispatcher().waitForEvent(std::chrono::milliseconds(500));
        d_env.pump();
    }

    std::string results() { return run("results.join(' | ')"); }

    // The message of a script error: what `run` gives up to the stack.
    std::string error(const std::string &source)
    {
        const std::string text = run(source);
        return text.substr(0, text.find('\n'));
    }

    HWND openFolderDialog()
    {
        EXPECT_TRUE(Folders::waitForOpen(1, k_WAIT));
        const std::vector<HWND> open = Folders::openDialogs();
        return open.empty() ? nullptr : open.back();
    }

    gaxm::ScriptEnvironmentTestUtil       d_env;
    std::string                           d_root;
    std::shared_ptr<vusa::OpenFileDialog> d_dialogs;
    kyrma::ManagedPtr<zukp::ScriptObject> d_function;
};

TEST_F(OpenFileDialogTest, BadArgumentsStartNothing)
{
    const struct {
        const char *call;
        const char *error;
    } cases[] = {
        {"openFileDialog({})", "Function expecting 2 arguments called with 1."},
        {"openFileDialog()", "Function expecting 2 arguments called with 0."},
        {"openFileDialog('x', record)",
         "Type Error: expected 'object', but received 'string' from arguments[0]"},
        {"openFileDialog({}, {})",
         "Type Error: expected 'function', but received 'aggregate' from arguments[1]"},
        {"openFileDialog({selectFiles: true, filters: ['Text', '*.txt', 3]}, record)",
         "Expected: string but received: int from arguments[0].filters[2]"},
        {"openFileDialog({filters: [null]}, record)",
         "Expected: string but received: null from arguments[0].filters[0]"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(std::string("error 1: Uncaught Error: ") + c.error, error(c.call)) << c.call;
    }
    EXPECT_EQ(0u, d_dialogs->openDialogCount());
    EXPECT_TRUE(Files::calls().empty());
    EXPECT_TRUE(Folders::calls().empty());
    EXPECT_EQ(0, d_env.dispatcher().numQueued());
}

TEST_F(OpenFileDialogTest, OpenDialogInAFolderWithFilters)
{
    EXPECT_EQ("undefined",
              run("String(openFileDialog({selectFiles: true, title: 'Pick \\u00e9', path: root + '/docs',"
                  " filters: ['Text', '*.txt', 'All', '*.*'], ownerHwnd: 4660, extra: 1}, record, 7))"));
    ASSERT_TRUE(Files::waitForOpen(1, k_WAIT));
    EXPECT_EQ(1u, d_dialogs->openDialogCount());
    const Files::Call call = Files::calls().at(0);
    EXPECT_FALSE(call.save);
    EXPECT_EQ(sizeof(OPENFILENAMEW), call.structSize);
    EXPECT_EQ(0x10000008u, call.flags);
    EXPECT_EQ(1u, call.filterIndex);
    EXPECT_EQ(2600u, call.maxFile);
    EXPECT_NE(0, call.custData);
    EXPECT_EQ(reinterpret_cast<HWND>(4660), call.owner);
    EXPECT_EQ((std::vector<std::u16string>{u"Text", u"*.txt", u"All", u"*.*"}), call.filters);
    EXPECT_EQ(u"Pick \u00e9", call.title);
    EXPECT_EQ(wide(d_root + "/docs"), call.initialDir);
    EXPECT_EQ(u"", call.proposedName);

    ASSERT_TRUE(Files::chooseFile(wide(d_root + "/docs/a.txt")));
    deliver();
    EXPECT_EQ("[\"" + d_root + "/docs/a.txt\"]", results());
    EXPECT_EQ(0u, d_dialogs->openDialogCount());
}

TEST_F(OpenFileDialogTest, SaveAndMultipleSelectionDialogs)
{
    // A save dialog proposes the file's name and ignores "multiSelect".
    run("openFileDialog({selectFiles: true, saveDialog: true, multiSelect: true,"
        " path: root + '/notes.txt', ownerHwnd: 'x', filters: 'none'}, record)");
    ASSERT_TRUE(Files::waitForOpen(1, k_WAIT));
    Files::Call call = Files::calls().at(0);
    EXPECT_TRUE(call.save);
    EXPECT_EQ(0x1000000Au, call.flags);
    EXPECT_EQ(nullptr, call.owner);
    EXPECT_FALSE(call.hasFilter);
    EXPECT_FALSE(call.hasInitialDir);
    EXPECT_EQ(u"", call.title);
    EXPECT_EQ(wide(d_root + "/notes.txt"), call.proposedName);
    ASSERT_TRUE(Files::chooseFiles(wide(d_root), {u"new.txt", u"other.txt"}));
    deliver();

    // Three files chosen: their full paths in the dialog's order.
    Files::reset();
    run("openFileDialog({selectFiles: true, multiSelect: true}, record)");
    ASSERT_TRUE(Files::waitForOpen(1, k_WAIT));
    EXPECT_EQ(0x10080208u, Files::calls().at(0).flags);
    ASSERT_TRUE(Files::chooseFiles(u"/d", {u"c", u"a", u"b"}));
    deliver();

    // A selection too large for the buffer, and a cancel: undefined.
    run("openFileDialog({selectFiles: true, multiSelect: true}, record)");
    ASSERT_TRUE(Files::waitForOpen(1, k_WAIT));
    ASSERT_TRUE(Files::chooseFiles(u"/d", {std::u16string(2000, u'x'), std::u16string(1000, u'y')}));
    deliver();
    run("openFileDialog({selectFiles: true}, record)");
    ASSERT_TRUE(Files::waitForOpen(1, k_WAIT));
    ASSERT_TRUE(Files::cancel());
    deliver();

    EXPECT_EQ("[\"" + d_root + "/new.txt\"] | [\"/d/c\",\"/d/a\",\"/d/b\"] | undefined | undefined",
              results());
    EXPECT_EQ(0u, d_dialogs->openDialogCount());
}

TEST_F(OpenFileDialogTest, FolderDialogReportsWhileOpenAndTheScriptDecides)
{
    WNDCLASSW windowClass     = {};
    windowClass.lpfnWndProc   = &DefWindowProcW;
    windowClass.lpszClassName = u"OpenFileDialogTestOwner";
    RegisterClassW(&windowClass);
    const HWND owner = CreateWindowExW(0, u"OpenFileDialogTestOwner", u"", 0, 10, 20, 300, 200,
                                       nullptr, nullptr, nullptr, nullptr);
    run("openFileDialog({title: 'Folder', path: root + '/docs/../docs/', ownerHwnd: " +
        std::to_string(reinterpret_cast<std::intptr_t>(owner)) + "}, record)");
    const HWND dialog = openFolderDialog();
    ASSERT_NE(nullptr, dialog);
    const Folders::Call call = Folders::calls().at(0);
    EXPECT_EQ(owner, call.owner);
    EXPECT_EQ(0x259u, call.flags);
    EXPECT_EQ(u"Folder", call.title);
    EXPECT_TRUE(call.hasDisplayName);
    EXPECT_FALSE(call.hasRoot);
    EXPECT_EQ(-1, call.image);

    // The dialog grew by 200 each way and sits in the middle of the
    // 1920 x 1080 screen; the owner stays where it was.
    RECT rect = {};
    ASSERT_TRUE(GetWindowRect(dialog, &rect));
    EXPECT_EQ("650,250,1270,830", text(rect));
    ASSERT_TRUE(GetWindowRect(owner, &rect));
    EXPECT_EQ("10,20,310,220", text(rect));
    EXPECT_NE(nullptr, GetPropW(dialog, u"thisObject"));
    EXPECT_EQ(GetPropW(dialog, u"thisObject"),
              GetPropW(GetDlgItem(dialog, vusa::FolderDialogHelper::k_EDIT_BOX_ID), u"thisObject"));

    // OK reports the initial selection; false keeps the dialog open.
    run("answer = false");
    ASSERT_TRUE(Folders::pressOk(dialog));
    deliver();
    EXPECT_TRUE(IsWindow(dialog));
    EXPECT_EQ(1u, d_dialogs->openDialogCount());

    // Another folder, OK twice quickly; the first report closes it and a
    // second one reaches no callback.
    run("answer = 0");
    ASSERT_TRUE(Folders::select(dialog, wide(d_root)));
    ASSERT_TRUE(Folders::pressOk(dialog));
    ASSERT_TRUE(Folders::pressOk(dialog));
    deliver();
    EXPECT_TRUE(Folders::waitForNoneOpen(k_WAIT));
    EXPECT_FALSE(IsWindow(dialog));
    EXPECT_EQ(0u, d_dialogs->openDialogCount());

    // The browse call's own end (no item) reaches no callback.
    settle();
    EXPECT_EQ("[\"" + d_root + "/docs\"] | [\"" + d_root + "\"]", results());
    EXPECT_FALSE(Folders::calls().at(0).chosen);
    DestroyWindow(owner);
}

TEST_F(OpenFileDialogTest, FolderDialogTypingCloseButtonAndCancel)
{
    // Typed text: OK goes to the dialog first; the report follows the
    // selection change and the dialog ends by itself.
    run("openFileDialog({path: root}, record)");
    HWND dialog = openFolderDialog();
    ASSERT_TRUE(Folders::type(dialog, u'/'));
    for (char c : std::string("docs")) {
        ASSERT_TRUE(Folders::type(dialog, static_cast<WCHAR>(c)));
    }
    ASSERT_TRUE(Folders::pressOk(dialog));
    deliver();
    EXPECT_TRUE(Folders::waitForNoneOpen(k_WAIT));
    EXPECT_TRUE(Folders::calls().at(0).chosen);
    EXPECT_EQ(wide(d_root + "/docs"), Folders::calls().at(0).chosenPath);
    EXPECT_EQ(0, d_env.dispatcher().numQueued());  // an item chosen: no second result

    // The close button reports one empty path, even to a script that
    // answers false; then the end of the browse call is dropped.
    run("answer = false");
    run("openFileDialog({path: root}, record)");
    dialog = openFolderDialog();
    ASSERT_TRUE(Folders::pressClose(dialog));
    deliver();
    EXPECT_TRUE(Folders::waitForNoneOpen(k_WAIT));
    settle();  // the browse call's end: undefined to the entry kept open

    // Cancel, and a folder without a file-system path.
    run("answer = undefined");
    run("openFileDialog({}, record)");
    dialog = openFolderDialog();
    ASSERT_TRUE(Folders::pressCancel(dialog));
    deliver();
    run("openFileDialog({}, record)");
    dialog = openFolderDialog();
    ASSERT_TRUE(Folders::select(dialog, u""));
    ASSERT_TRUE(Folders::pressOk(dialog));
    deliver();
    EXPECT_TRUE(Folders::waitForNoneOpen(k_WAIT));
    settle();

    EXPECT_EQ("[\"" + d_root + "/docs\"] | [\"\"] | undefined | undefined | [\"\"]", results());
    EXPECT_EQ(0u, d_dialogs->openDialogCount());
}

TEST_F(OpenFileDialogTest, TwoDialogsAtOnceReportToTheirOwnCallbacks)
{
    run("var first = [], second = [];"
        "openFileDialog({path: root}, function(r) { first.push(JSON.stringify(r)); });"
        "openFileDialog({selectFiles: true}, function(r) { second.push(JSON.stringify(r)); })");
    const HWND dialog = openFolderDialog();
    ASSERT_TRUE(Files::waitForOpen(1, k_WAIT));
    EXPECT_EQ(2u, d_dialogs->openDialogCount());
    ASSERT_TRUE(Files::chooseFile(u"/f.txt"));
    deliver();
    ASSERT_TRUE(Folders::pressOk(dialog));
    deliver();
    EXPECT_EQ("[\"/f.txt\"]", run("second.join()"));
    EXPECT_EQ("[\"" + d_root + "\"]", run("first.join()"));
    EXPECT_TRUE(Folders::waitForNoneOpen(k_WAIT));
    settle();  // what the folder dialog's end sends, before the test's end
}

TEST_F(OpenFileDialogTest, ResultsOnTheWayAreDroppedWithTheDialogObject)
{
    // A function that does not keep the dialog object alive.
    std::weak_ptr<vusa::OpenFileDialog>   weak  = d_dialogs;
    kyrma::ManagedPtr<zukp::ScriptObject> local = d_env.engine().anonymousFunction(
        [weak](zukp::ScriptObject *, zukt::CallContext *context, const zukt::CallArgs &arguments) {
            std::shared_ptr<vusa::OpenFileDialog> dialogs = weak.lock();
            return dialogs ? dialogs->openFileDialog(context, arguments) : kemd::Datum::createNull();
        });
    d_env.setGlobal("openLocal", local.get());
    run("openLocal({selectFiles: true}, record)");
    ASSERT_TRUE(Files::waitForOpen(1, k_WAIT));
    ASSERT_TRUE(Files::chooseFile(u"/late.txt"));
    ASSERT_TRUE(d_env.dispatcher().waitForEvent(k_WAIT));
    d_env.setGlobal("openFileDialog", nullptr);
    d_function.reset();
    d_env.collectGarbage();
    d_dialogs.reset();
    ASSERT_TRUE(weak.expired());
    d_env.pump();
    EXPECT_EQ("", results());
}

}  // close unnamed namespace
