#include <wingdi_print.h>

#include <winbase_global.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

class PrintTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        wingdi::PrintTestHook::reset();
        char pattern[] = "/tmp/wingdi-spool-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        d_spool = pattern;
        wingdi::PrintTestHook::setSpoolDirectory(d_spool);
    }
    void TearDown() override
    {
        wingdi::PrintTestHook::reset();
        std::filesystem::remove_all(d_spool);
    }

    // A printer DC from the dialog (the test answer: chosen).
    HDC printer()
    {
        wingdi::PrintTestHook::Answer answer;
        answer.chosen = true;
        answer.width  = 4800;
        answer.height = 6400;
        answer.dpi    = 600;
        wingdi::PrintTestHook::setAnswer(answer);
        PRINTDLGW pd   = {};
        pd.lStructSize = sizeof pd;
        pd.Flags       = PD_RETURNDC;
        pd.nCopies     = 1;
        EXPECT_TRUE(PrintDlgW(&pd));
        return pd.hDC;
    }

    // The job files written, each as its text.
    std::vector<std::string> jobs()
    {
        std::vector<std::string> texts;
        for (const auto &entry : std::filesystem::directory_iterator(d_spool)) {
            std::ifstream     file(entry.path());
            std::stringstream text;
            text << file.rdbuf();
            texts.push_back(text.str());
        }
        return texts;
    }

    std::string d_spool;
};

TEST_F(PrintTest, TheDialogGivesTheTestAnswer)
{
    PRINTDLGW pd   = {};
    pd.lStructSize = sizeof pd;
    pd.Flags       = PD_RETURNDC | PD_NOSELECTION;
    pd.nCopies     = 3;
    EXPECT_FALSE(PrintDlgW(&pd)) << "cancelled by default";
    EXPECT_EQ(nullptr, pd.hDC);
    EXPECT_EQ(PD_RETURNDC | PD_NOSELECTION, wingdi::PrintTestHook::lastFlags());
    EXPECT_EQ(3, wingdi::PrintTestHook::lastCopies());

    pd.lStructSize = sizeof pd - 1;
    EXPECT_FALSE(PrintDlgW(&pd)) << "wrong size";

    const int before = wingdi::DcTestHook::liveCount();
    HDC       dc     = printer();
    ASSERT_NE(nullptr, dc);
    EXPECT_EQ(before + 1, wingdi::DcTestHook::liveCount());
    EXPECT_EQ(600, GetDeviceCaps(dc, LOGPIXELSX));
    EXPECT_EQ(4800, GetDeviceCaps(dc, HORZRES));
    EXPECT_EQ(6400, GetDeviceCaps(dc, VERTRES));
    EXPECT_TRUE(DeleteDC(dc));
    EXPECT_FALSE(DeleteDC(dc)) << "twice";
    EXPECT_EQ(before, wingdi::DcTestHook::liveCount());
}

TEST_F(PrintTest, WideDocumentsHeldDialogsAndTheExtendedError)
{
    HDC            dc  = printer();
    const DOCINFOW doc = {sizeof doc, u"Wide report", nullptr, nullptr, 0};
    EXPECT_GT(StartDocW(dc, &doc), 0);
    EXPECT_EQ(SP_ERROR, StartDocW(dc, nullptr));
    EXPECT_GT(EndDoc(dc), 0);
    EXPECT_TRUE(DeleteDC(dc));
    EXPECT_EQ(std::vector<std::string>{"document Wide report\n"}, jobs());

    wingdi::PrintTestHook::Answer failed;
    failed.extendedError = 0x1008;
    wingdi::PrintTestHook::setAnswer(failed);
    EXPECT_EQ(DWORD(0x1008), CommDlgExtendedError());

    // A held dialog keeps its caller until the test lets it go.
    wingdi::PrintTestHook::setHoldDialogs(true);
    std::atomic<bool> returned{false};
    std::thread       caller([&returned] {
        PRINTDLGW pd   = {};
        pd.lStructSize = sizeof pd;
        PrintDlgW(&pd);
        returned = true;
    });
    while (wingdi::PrintTestHook::openDialogs() == 0) {
        std::this_thread::yield();
    }
    EXPECT_FALSE(returned.load());
    wingdi::PrintTestHook::setHoldDialogs(false);
    caller.join();
    EXPECT_TRUE(returned.load());
    EXPECT_EQ(0, wingdi::PrintTestHook::openDialogs());
}

TEST_F(PrintTest, ADocumentGoesToTheSpoolWithItsPages)
{
    HDC      dc  = printer();
    DOCINFOA doc = {sizeof doc, "Quarterly report", nullptr, nullptr, 0};
    EXPECT_GT(StartDocA(dc, &doc), 0);
    EXPECT_EQ(SP_ERROR, StartDocA(dc, &doc)) << "one document at a time";
    for (int page = 0; page < 3; ++page) {
        EXPECT_GT(StartPage(dc), 0);
        EXPECT_GT(EndPage(dc), 0);
    }
    EXPECT_EQ(SP_ERROR, EndPage(dc)) << "no page open";
    EXPECT_GT(EndDoc(dc), 0);
    EXPECT_EQ(SP_ERROR, EndDoc(dc)) << "no document open";
    EXPECT_TRUE(DeleteDC(dc));
    EXPECT_EQ(std::vector<std::string>{"document Quarterly report\npage 1\npage 2\npage 3\n"}, jobs());
}

TEST_F(PrintTest, FailuresAndAbandonedDocumentsWriteNothing)
{
    HDC      dc  = printer();
    DOCINFOA doc = {sizeof doc, "Doc", nullptr, nullptr, 0};
    EXPECT_EQ(SP_ERROR, StartDocA(nullptr, &doc)) << "not a printer DC";
    EXPECT_EQ(SP_ERROR, StartDocA(dc, nullptr));
    EXPECT_EQ(SP_ERROR, StartPage(dc)) << "no document";

    struct Case {
        wingdi::PrintTestHook::Step step;
        const char                 *name;
    };
    for (const Case &c : {Case{wingdi::PrintTestHook::e_START_DOC, "start doc"},
                          Case{wingdi::PrintTestHook::e_START_PAGE, "start page"},
                          Case{wingdi::PrintTestHook::e_END_PAGE, "end page"},
                          Case{wingdi::PrintTestHook::e_END_DOC, "end doc"}}) {
        wingdi::PrintTestHook::failNext(c.step);
        int result = StartDocA(dc, &doc);
        if (result > 0) {
            result = StartPage(dc);
            if (result > 0) {
                result = EndPage(dc);
            }
            if (result > 0) {
                result = EndDoc(dc);
            }
            else {
                EndDoc(dc);
            }
        }
        EXPECT_EQ(SP_ERROR, result) << c.name;
        EXPECT_GT(StartDocA(dc, &doc), 0) << c.name << ": the failure was once";
        EndDoc(dc);
    }
    const std::size_t written = jobs().size();

    EXPECT_GT(StartDocA(dc, &doc), 0);
    EXPECT_GT(StartPage(dc), 0);
    EXPECT_TRUE(DeleteDC(dc)) << "abandons the document";
    EXPECT_EQ(written, jobs().size());
}

TEST(PrinterStandInTest, PrintersOpenByNameAndTheDialogHandsOutBlocksWhenAsked)
{
    wingdi::PrintTestHook::setPrinters({u"Office"});
    HANDLE printer = reinterpret_cast<HANDLE>(1);
    EXPECT_FALSE(OpenPrinterW(u"Cellar", &printer, nullptr));
    EXPECT_EQ(nullptr, printer);
    ASSERT_TRUE(OpenPrinterW(u"Office", &printer, nullptr));
    EXPECT_EQ(1, wingdi::PrintTestHook::openPrinters());
    EXPECT_TRUE(ClosePrinter(printer));
    EXPECT_FALSE(ClosePrinter(printer));

    wingdi::PrintTestHook::Answer answer;
    answer.deviceBlocks = true;  // cancelled, with blocks
    wingdi::PrintTestHook::setAnswer(answer);
    const int blocks = winbase::GlobalMemoryTestHook::liveCount();
    PRINTDLGW dialog   = {};
    dialog.lStructSize = sizeof dialog;
    EXPECT_FALSE(PrintDlgW(&dialog));
    ASSERT_NE(nullptr, dialog.hDevMode);
    ASSERT_NE(nullptr, dialog.hDevNames);
    const DEVNAMES *names = static_cast<const DEVNAMES *>(GlobalLock(dialog.hDevNames));
    EXPECT_EQ(std::u16string(u"Sorvel Printer"),
              std::u16string(reinterpret_cast<const char16_t *>(names) + names->wDeviceOffset));
    GlobalUnlock(dialog.hDevNames);
    EXPECT_EQ(blocks + 2, winbase::GlobalMemoryTestHook::liveCount());
    GlobalFree(dialog.hDevMode);
    GlobalFree(dialog.hDevNames);
    wingdi::PrintTestHook::reset();
}

}  // close unnamed namespace
