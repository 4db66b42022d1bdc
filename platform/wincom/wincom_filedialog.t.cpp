/*
 * Checks the file dialogs by letting the blocking call run on a thread of its own while the test
 * thread waits through the hook until it is open and answers it. The caller's buffer and return
 * value are read after the join, when the dialog thread has finished with them. The hook's records
 * are shared by the tests, so each test resets them before it counts calls.
 */
#include <wincom_filedialog.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

typedef wincom::FileDialogTestHook Hook;
const std::chrono::seconds         k_WAIT(10);

// Runs one dialog on its own thread, answers it with `answer` once open,
// and returns its result with the buffer's units.
struct Outcome {
    BOOL           result;
    std::u16string buffer;
};

// `maxFile` must be at least 1, since `at(0)` throws on an empty buffer. The dialog thread uses
// `ofn`, `buffer` and `result` by reference, so the join must come before they are read or go out
// of scope.
Outcome run(bool save, DWORD flags, DWORD maxFile, const std::function<bool()> &answer)
{
    std::vector<WCHAR> buffer(maxFile, 0);
    buffer.at(0)       = u'p';  // a proposed name
    OPENFILENAMEW ofn  = {};
    ofn.lStructSize    = sizeof ofn;
    ofn.lpstrFile      = buffer.data();
    ofn.nMaxFile       = maxFile;
    ofn.Flags          = flags;
    // Neither TRUE nor FALSE, so a result that was not written cannot pass for an answer.
    BOOL        result = -1;
    std::thread dialog([&] { result = save ? GetSaveFileNameW(&ofn) : GetOpenFileNameW(&ofn); });
    // EXPECT rather than ASSERT: a fatal assertion returns without a value, which does not compile
    // here.
    EXPECT_TRUE(Hook::waitForOpen(1, k_WAIT));
    EXPECT_TRUE(answer());
    dialog.join();
    return Outcome{result, std::u16string(buffer.begin(), buffer.end())};
}

std::u16string padded(std::u16string text, std::size_t size)
{
    text.resize(size, u'\0');
    return text;
}

TEST(FileDialogTest, AnswersWrittenIntoTheBuffer)
{
    const DWORD multi = OFN_ALLOWMULTISELECT | OFN_EXPLORER;
    const auto  one   = [] { return Hook::chooseFile(u"/d/one.txt"); };
    const auto  three = [] { return Hook::chooseFiles(u"/d", {u"a", u"b", u"c"}); };
    // A buffer that is too small gets the needed size in its first unit, written here in octal.
    // The three names take 3 units for `/d` and its null, 2 for each name and 1 to end the list: 3
    // + 6 + 1 = 10, or '\12', so 9 are too few. `/d/one.txt` takes 10 and a null, so 11, or '\13'.
    const struct {
        bool                  save;
        DWORD                 flags;
        DWORD                 maxFile;
        std::function<bool()> answer;
        BOOL                  result;
        std::u16string        buffer;
    } cases[] = {
        {false, 0, 16, one, TRUE, padded(u"/d/one.txt", 16)},
        {false, multi, 16, one, TRUE, padded(u"/d/one.txt", 16)},
        {false, multi, 16, three, TRUE, padded(std::u16string(u"/d\0a\0b\0c\0\0", 11), 16)},
        {false, 0, 16, three, TRUE, padded(u"/d/a", 16)},             // one name without multi-select
        {true, multi, 16, three, TRUE, padded(u"/d/a", 16)},          // a save dialog chooses one
        {false, multi, 9, three, FALSE, padded(std::u16string(1, u'\12'), 9)},  // 10 units needed
        {false, 0, 10, one, FALSE, padded(std::u16string(1, u'\13'), 10)},
        {false, 0, 16, Hook::cancel, FALSE, padded(u"p", 16)},
    };
    for (const auto &c : cases) {
        Hook::reset();
        const Outcome outcome = run(c.save, c.flags, c.maxFile, c.answer);
        EXPECT_EQ(c.result, outcome.result);
        EXPECT_EQ(c.buffer, outcome.buffer);
        ASSERT_EQ(1u, Hook::calls().size());
        EXPECT_EQ(c.save, Hook::calls()[0].save);
        EXPECT_EQ(c.result, Hook::calls()[0].result);
    }
    EXPECT_FALSE(Hook::cancel());  // none open
}

TEST(FileDialogTest, CallsAreRecordedAndAnsweredInOrder)
{
    Hook::reset();
    std::vector<WCHAR> first(32, 0), second(32, 0);
    std::u16string     proposed = u"name.txt";
    std::copy(proposed.begin(), proposed.end(), first.begin());
    const WCHAR filter[] = u"Text\0*.txt\0All\0*.*\0";
    OPENFILENAMEW a = {}, b = {};
    a.lStructSize     = sizeof a;
    a.hwndOwner       = reinterpret_cast<HWND>(0x1234);
    a.lpstrFilter     = filter;
    a.nFilterIndex    = 1;
    a.lpstrFile       = first.data();
    a.nMaxFile        = 32;
    a.lpstrTitle      = u"Pick";
    a.lCustData       = 77;
    a.Flags           = OFN_FORCESHOWHIDDEN | OFN_NOCHANGEDIR;
    // Copied before the changes below, so the second call keeps the owner, flags and custom data
    // of the first.
    b                 = a;
    b.lpstrFile       = second.data();
    b.lpstrFilter     = nullptr;
    b.lpstrTitle      = nullptr;
    b.lpstrInitialDir = u"/home";
    BOOL        ra = -1, rb = -1;
    std::thread ta([&] { ra = GetOpenFileNameW(&a); });
    // The second thread starts once the first dialog is open; this fixes which call is record 0
    // and which is answered first.
    ASSERT_TRUE(Hook::waitForOpen(1, k_WAIT));
    std::thread tb([&] { rb = GetSaveFileNameW(&b); });
    ASSERT_TRUE(Hook::waitForOpen(2, k_WAIT));
    ASSERT_EQ(2u, Hook::openCount());

    const std::vector<Hook::Call> calls = Hook::calls();
    ASSERT_EQ(2u, calls.size());
    EXPECT_FALSE(calls[0].save);
    EXPECT_EQ(sizeof(OPENFILENAMEW), calls[0].structSize);
    EXPECT_EQ(a.hwndOwner, calls[0].owner);
    // 0x10000000 for `OFN_FORCESHOWHIDDEN` plus 0x8 for `OFN_NOCHANGEDIR`.
    EXPECT_EQ(0x10000008u, calls[0].flags);
    EXPECT_EQ(1u, calls[0].filterIndex);
    EXPECT_EQ(32u, calls[0].maxFile);
    EXPECT_EQ(77, calls[0].custData);
    EXPECT_TRUE(calls[0].hasFilter);
    EXPECT_EQ((std::vector<std::u16string>{u"Text", u"*.txt", u"All", u"*.*"}), calls[0].filters);
    EXPECT_EQ(u"Pick", calls[0].title);
    EXPECT_FALSE(calls[0].hasInitialDir);
    EXPECT_EQ(u"name.txt", calls[0].proposedName);
    EXPECT_TRUE(calls[1].save);
    EXPECT_FALSE(calls[1].hasFilter);
    EXPECT_FALSE(calls[1].hasTitle);
    EXPECT_EQ(u"/home", calls[1].initialDir);
    EXPECT_EQ(u"", calls[1].proposedName);

    ASSERT_TRUE(Hook::cancel());              // the first one opened
    ASSERT_TRUE(Hook::chooseFile(u"/x"));     // then the second
    ta.join();
    tb.join();
    EXPECT_FALSE(ra);
    EXPECT_TRUE(rb);
    EXPECT_EQ(u"/x", std::u16string(second.data()));
}

TEST(FileDialogTest, WrongStructureSizeFailsAtOnce)
{
    Hook::reset();
    WCHAR         buffer[8] = {};
    OPENFILENAMEW ofn       = {};
    ofn.lStructSize         = 88;
    ofn.lpstrFile           = buffer;
    ofn.nMaxFile            = 8;
    // Called on the test's own thread: if a dialog did open here, nothing would answer it and the
    // test would hang. The refused call is still recorded.
    EXPECT_FALSE(GetOpenFileNameW(&ofn));
    EXPECT_EQ(0u, Hook::openCount());
    ASSERT_EQ(1u, Hook::calls().size());
    EXPECT_EQ(88u, Hook::calls()[0].structSize);
    EXPECT_FALSE(GetOpenFileNameW(nullptr));
}

}  // close unnamed namespace
