#include <vusu_printerutil.h>

#include <wingdi_dc.h>
#include <wingdi_print.h>

#include <winbase_global.h>

#include <gtest/gtest.h>

namespace {

class PrinterUtilTest : public ::testing::Test {
  protected:
    void TearDown() override { wingdi::PrintTestHook::reset(); }
};

TEST_F(PrinterUtilTest, OpensKnownPrintersAndClosesWithTheLastShare)
{
    wingdi::PrintTestHook::setPrinters({u"Office"});
    EXPECT_EQ(nullptr, vusu::PrinterUtil::openPrinter(u"Cellar"));
    EXPECT_EQ(nullptr, vusu::PrinterUtil::openPrinter(nullptr));
    {
        std::shared_ptr<void> printer = vusu::PrinterUtil::openPrinter(u"Office");
        ASSERT_NE(nullptr, printer);
        std::shared_ptr<void> share = printer;
        printer.reset();
        EXPECT_EQ(1, wingdi::PrintTestHook::openPrinters());
    }
    EXPECT_EQ(0, wingdi::PrintTestHook::openPrinters());
}

TEST_F(PrinterUtilTest, DialogGivesThePrinterDcAndFreesTheBlocksEitherWay)
{
    const int blocks = winbase::GlobalMemoryTestHook::liveCount();
    const int dcs    = wingdi::DcTestHook::liveCount();
    HWND      owner  = reinterpret_cast<HWND>(std::uintptr_t(0x10010));

    wingdi::PrintTestHook::Answer answer;
    answer.chosen       = true;
    answer.width        = 4960;
    answer.height       = 7016;
    answer.dpi          = 600;
    answer.deviceBlocks = true;
    wingdi::PrintTestHook::setAnswer(answer);
    {
        std::shared_ptr<HDC__> dc = vusu::PrinterUtil::printDialog(owner);
        ASSERT_NE(nullptr, dc);
        EXPECT_EQ(4960, GetDeviceCaps(dc.get(), HORZRES));
        EXPECT_EQ(0x40100u, wingdi::PrintTestHook::lastFlags());
        EXPECT_EQ(owner, wingdi::PrintTestHook::lastOwner());
        EXPECT_EQ(blocks, winbase::GlobalMemoryTestHook::liveCount());
    }
    EXPECT_EQ(dcs, wingdi::DcTestHook::liveCount()) << "the DC goes with the last share";

    answer.chosen = false;
    wingdi::PrintTestHook::setAnswer(answer);
    EXPECT_EQ(nullptr, vusu::PrinterUtil::printDialog(owner));
    EXPECT_EQ(blocks, winbase::GlobalMemoryTestHook::liveCount()) << "cancelled: no block leaks";
    EXPECT_EQ(dcs, wingdi::DcTestHook::liveCount());
}

}  // close unnamed namespace
