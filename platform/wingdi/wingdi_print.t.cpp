/*
 * Checks the wingdi printing calls against state that the tests set up through PrintTestHook: the
 * dialog's answer, the printers, the spool directory and armed failures. Dialog tests obtain a
 * printer DC, send a document through start and end calls, and compare the text files left in the
 * spool directory. Spooler tests add printers, then read them back by enumeration, capabilities,
 * properties and the default printer. The hook's state is static and outlives a test, so it has to
 * be reset around each one. Calls that block in a held dialog run on a second thread, which the
 * test must release before joining.
 */
#include <wingdi_print.h>

#include <wingdi_blit.h>
#include <wingdi_draw.h>
#include <wingdi_object.h>

#include <winuser_dialogitem.h>
#include <winuser_window.h>

#include <winbase_global.h>
#include <winbase_lasterror.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Gives each test a spool directory of its own, so the files jobs() finds there can only come from
// that test.
class PrintTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        wingdi::PrintTestHook::reset();
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array,
        // and d_spool may be set only after the call.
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
        // The caller owns the returned DC and has to pass it to DeleteDC. The check below is
        // EXPECT, since ASSERT cannot be used in a function that returns a value; a failed dialog
        // therefore shows up as a failed expectation here, and callers may still want to test the
        // handle.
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
        // The iterator's order is unspecified, so comparing the whole vector is reliable only
        // while at most one job exists. Tests with more jobs should compare counts or sort first.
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
    // No answer has been set since SetUp, so this runs against the hook's defaults. The flags and
    // copies are recorded even though the dialog is cancelled.
    PRINTDLGW pd   = {};
    pd.lStructSize = sizeof pd;
    pd.Flags       = PD_RETURNDC | PD_NOSELECTION;
    pd.nCopies     = 3;
    EXPECT_FALSE(PrintDlgW(&pd)) << "cancelled by default";
    EXPECT_EQ(nullptr, pd.hDC);
    EXPECT_EQ(PD_RETURNDC | PD_NOSELECTION, wingdi::PrintTestHook::lastFlags());
    EXPECT_EQ(3, wingdi::PrintTestHook::lastCopies());

    // One byte short is enough to be refused: the size must match the structure.
    pd.lStructSize = sizeof pd - 1;
    EXPECT_FALSE(PrintDlgW(&pd)) << "wrong size";

    // Counted relative to a baseline, so DCs that are alive for other reasons do not matter. It
    // goes up by one with the printer DC and back down after the first DeleteDC; the second delete
    // must not lower it again.
    const int before = wingdi::DcTestHook::liveCount();
    HDC       dc     = printer();
    ASSERT_NE(nullptr, dc);
    EXPECT_EQ(before + 1, wingdi::DcTestHook::liveCount());
    // The three capabilities are the numbers printer() put in the answer: 600 dpi, 4800 by 6400.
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
    // The refused call must leave the open document alone: EndDoc still succeeds afterwards and
    // the job holds just the one document line.
    EXPECT_EQ(SP_ERROR, StartDocW(dc, nullptr));
    EXPECT_GT(EndDoc(dc), 0);
    EXPECT_TRUE(DeleteDC(dc));
    // No page was started, so the job is the title line alone, with the UTF-16 title written as
    // narrow text.
    EXPECT_EQ(std::vector<std::string>{"document Wide report\n"}, jobs());

    wingdi::PrintTestHook::Answer failed;
    failed.extendedError = 0x1008;
    wingdi::PrintTestHook::setAnswer(failed);
    // No dialog is run after setAnswer, so the error code comes straight from the answer.
    EXPECT_EQ(DWORD(0x1008), CommDlgExtendedError());

    // A held dialog keeps its caller until the test lets it go.
    wingdi::PrintTestHook::setHoldDialogs(true);
    std::atomic<bool> returned{false};
    // PrintDlgW blocks while dialogs are held, so it needs a thread of its own; called here, it
    // would stop the test from ever reaching the release.
    std::thread       caller([&returned] {
        PRINTDLGW pd   = {};
        pd.lStructSize = sizeof pd;
        PrintDlgW(&pd);
        returned = true;
    });
    // Waits until the dialog is really open. Without this, returned could be false merely because
    // the thread had not started yet.
    while (wingdi::PrintTestHook::openDialogs() == 0) {
        std::this_thread::yield();
    }
    EXPECT_FALSE(returned.load());
    // The release must come before join, or both threads would wait for each other.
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
    // The refused second start must not disturb the first document, whose pages follow and end up
    // in a single job.
    EXPECT_EQ(SP_ERROR, StartDocA(dc, &doc)) << "one document at a time";
    for (int page = 0; page < 3; ++page) {
        EXPECT_GT(StartPage(dc), 0);
        EXPECT_GT(EndPage(dc), 0);
    }
    // The loop closed its last page, so there is nothing to end; the document itself is still open
    // for EndDoc.
    EXPECT_EQ(SP_ERROR, EndPage(dc)) << "no page open";
    EXPECT_GT(EndDoc(dc), 0);
    EXPECT_EQ(SP_ERROR, EndDoc(dc)) << "no document open";
    EXPECT_TRUE(DeleteDC(dc));
    // Pages are numbered from 1, in the order they were started, and the three rejected calls
    // leave no trace in the text.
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
        // Arms a failure for one step; the sequence below then runs until it reaches that step.
        // For "end page", StartDocA and StartPage succeed, EndPage returns SP_ERROR, and result
        // keeps that value to the check.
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
                // Closes the document after a failed page step without touching result. Left open,
                // it would make the next StartDocA fail as a second document, and the check that
                // the failure happened once would be wrong.
                EndDoc(dc);
            }
        }
        EXPECT_EQ(SP_ERROR, result) << c.name;
        // Also shows that the DC is usable again after the failure. In the "end doc" case this
        // means a failed EndDoc must not leave the document open.
        EXPECT_GT(StartDocA(dc, &doc), 0) << c.name << ": the failure was once";
        EndDoc(dc);
    }
    // The loop has completed some documents, so the check below compares with this count and not
    // with zero.
    const std::size_t written = jobs().size();

    EXPECT_GT(StartDocA(dc, &doc), 0);
    EXPECT_GT(StartPage(dc), 0);
    // Deleted with both a document and a page still open; no job file may appear for it.
    EXPECT_TRUE(DeleteDC(dc)) << "abandons the document";
    EXPECT_EQ(written, jobs().size());
}

TEST(PrinterStandInTest, PrintersOpenByNameAndTheDialogHandsOutBlocksWhenAsked)
{
    wingdi::PrintTestHook::setPrinters({u"Office"});
    // Starts as a non-null value so that the check after the failed open proves the handle was
    // overwritten with null.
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
    // Baseline for the two blocks, the device mode and the device names. They are handed out
    // although the dialog returns FALSE, and the caller has to free them.
    const int blocks = winbase::GlobalMemoryTestHook::liveCount();
    PRINTDLGW dialog   = {};
    dialog.lStructSize = sizeof dialog;
    EXPECT_FALSE(PrintDlgW(&dialog));
    ASSERT_NE(nullptr, dialog.hDevMode);
    ASSERT_NE(nullptr, dialog.hDevNames);
    const DEVNAMES *names = static_cast<const DEVNAMES *>(GlobalLock(dialog.hDevNames));
    // wDeviceOffset counts characters from the start of the block, not bytes, so the pointer is
    // cast to char16_t before the offset is added.
    EXPECT_EQ(std::u16string(u"Sorvel Printer"),
              std::u16string(reinterpret_cast<const char16_t *>(names) + names->wDeviceOffset));
    GlobalUnlock(dialog.hDevNames);
    EXPECT_EQ(blocks + 2, winbase::GlobalMemoryTestHook::liveCount());
    GlobalFree(dialog.hDevMode);
    GlobalFree(dialog.hDevNames);
    // This test has no fixture, so it must clear the printers and the answer itself or they would
    // carry over into later tests.
    wingdi::PrintTestHook::reset();
}

// ---- The spooler calls

class SpoolerTest : public ::testing::Test {
  protected:
    // Drops printers, defaults and armed failures on both sides of a test, so that one which stops
    // at an ASSERT leaves nothing behind.
    void SetUp() override { wingdi::PrintTestHook::reset(); }
    void TearDown() override { wingdi::PrintTestHook::reset(); }

    // A server name marks the printer as a network one; without it the attributes keep their
    // default, which enumeration treats as local.
    static wingdi::PrintTestHook::Printer printerNamed(const std::u16string &name,
                                                       const std::u16string &server = u"")
    {
        wingdi::PrintTestHook::Printer printer;
        printer.name   = name;
        printer.server = server;
        if (!server.empty()) {
            printer.attributes = PRINTER_ATTRIBUTE_NETWORK;
        }
        return printer;
    }

    // The caller must close the handle with ClosePrinter. If the open fails, the expectation fails
    // and the handle may be null.
    static HANDLE open(const std::u16string &name)
    {
        HANDLE printer = nullptr;
        EXPECT_TRUE(OpenPrinterW(name.c_str(), &printer, nullptr));
        return printer;
    }
};

TEST_F(SpoolerTest, EnumerationPacksTheChosenPrintersAndTheirNamesInOneBuffer)
{
    // The sevens show that both counts are really written as zero and not just left alone.
    DWORD needed = 7, returned = 7;
    EXPECT_TRUE(EnumPrintersW(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, nullptr, 4, nullptr,
                              0, &needed, &returned))
        << "no printers: nothing needed";
    EXPECT_EQ(0u, needed);
    EXPECT_EQ(0u, returned);

    wingdi::PrintTestHook::addPrinter(printerNamed(u"Office"));
    wingdi::PrintTestHook::addPrinter(printerNamed(u"Hall", u"\\\\print"));
    EXPECT_FALSE(EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 4, nullptr, 0, &needed, &returned));
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
    // One entry plus its name: u"Office" takes 14 bytes, six letters and the terminator at two
    // bytes each. The network printer adds nothing, since only local ones were asked for.
    EXPECT_EQ(sizeof(PRINTER_INFO_4W) + sizeof u"Office", needed);

    struct Case {
        DWORD                    flags;
        std::vector<std::string> names;  // printer@server
    } const cases[] = {
        {PRINTER_ENUM_LOCAL, {"Office@"}},
        {PRINTER_ENUM_CONNECTIONS, {"Hall@\\\\print"}},
        {PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, {"Office@", "Hall@\\\\print"}},
        {0, {}},
    };
    for (const Case &c : cases) {
        // Sizing call; only needed matters here, so the return value is not checked. With flags 0
        // it asks for no bytes at all.
        EnumPrintersW(c.flags, nullptr, 4, nullptr, 0, &needed, &returned);
        std::vector<BYTE> buffer(needed);
        ASSERT_TRUE(EnumPrintersW(c.flags, nullptr, 4, buffer.data(), needed, &needed, &returned));
        ASSERT_EQ(c.names.size(), returned) << c.flags;
        const auto *entries = reinterpret_cast<const PRINTER_INFO_4W *>(buffer.data());
        for (DWORD i = 0; i < returned; ++i) {
            // Narrows unit by unit, which is enough for the ASCII names used here. A null pointer
            // gives an empty string, so a printer without a server reads as "Office@".
            const auto text = [](LPCWSTR units) {
                std::string out;
                for (; units && *units; ++units) {
                    out += char(*units);
                }
                return out;
            };
            EXPECT_EQ(c.names[i], text(entries[i].pPrinterName) + "@" + text(entries[i].pServerName));
            // The name pointers point into buffer itself, so entries and names are valid only as
            // long as it lives.
            const BYTE *name = reinterpret_cast<const BYTE *>(entries[i].pPrinterName);
            EXPECT_TRUE(name >= buffer.data() && name < buffer.data() + buffer.size())
                << "names live in the caller's buffer";
        }
        // Only the single-kind cases return one entry, so the flag alone tells which attribute to
        // expect.
        if (returned == 1) {
            EXPECT_EQ(c.flags == PRINTER_ENUM_LOCAL ? PRINTER_ATTRIBUTE_LOCAL
                                                    : PRINTER_ATTRIBUTE_NETWORK,
                      entries[0].Attributes);
        }
    }
    EXPECT_FALSE(EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &returned));
    EXPECT_EQ(ERROR_INVALID_LEVEL, GetLastError());
    // Armed before the sizing call, which must not use it up: the failure has to hit the second
    // call, the one with a buffer.
    wingdi::PrintTestHook::failNext(wingdi::PrintTestHook::e_ENUM_PRINTERS);
    EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 4, nullptr, 0, &needed, &returned);
    std::vector<BYTE> buffer(needed);
    EXPECT_FALSE(EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 4, buffer.data(), needed, &needed,
                               &returned));
    EXPECT_EQ(0u, returned);
}

TEST_F(SpoolerTest, TheDefaultPrinterWithItsSizeAndLastErrors)
{
    DWORD size = 0;
    EXPECT_FALSE(GetDefaultPrinterW(nullptr, &size));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
    wingdi::PrintTestHook::setDefaultPrinter(u"Office");
    EXPECT_FALSE(GetDefaultPrinterW(nullptr, &size));
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
    // Counted in characters with the terminator: six letters plus one.
    EXPECT_EQ(7u, size);
    std::u16string name(7, u'x');
    // One character too few, so the call fails and replaces the 6 with the required 7.
    DWORD          small = 6;
    EXPECT_FALSE(GetDefaultPrinterW(name.data(), &small));
    EXPECT_EQ(7u, small);
    ASSERT_TRUE(GetDefaultPrinterW(name.data(), &size));
    // The explicit length 7 keeps the terminator in the comparison; built from the literal alone,
    // the string would stop at six.
    EXPECT_EQ(std::u16string(u"Office\0", 7), name);
    wingdi::PrintTestHook::failNextDefaultPrinter(ERROR_GEN_FAILURE);
    EXPECT_TRUE(GetDefaultPrinterW(nullptr, &size) == FALSE) << "the sizing call is not failed";
    EXPECT_FALSE(GetDefaultPrinterW(name.data(), &size));
    EXPECT_EQ(ERROR_GEN_FAILURE, GetLastError());
    EXPECT_TRUE(GetDefaultPrinterW(name.data(), &size)) << "once";
}

TEST_F(SpoolerTest, CapabilitiesComeFromThePrintersTables)
{
    wingdi::PrintTestHook::Printer printer = printerNamed(u"Office");
    printer.values[DC_COPIES] = 99;
    // Each name fills a fixed slot of 24 characters, so name i starts at i * 24 in the copied
    // array.
    printer.arrays[DC_BINNAMES] =
        wingdi::PrintTestHook::nameArray({u"Upper", u"Lower", u"Manual feed"}, 24);
    // Four LONGs make two entries, because a resolution is an x and y pair of 8 bytes.
    printer.arrays[DC_ENUMRESOLUTIONS] =
        wingdi::PrintTestHook::arrayBytes(std::vector<LONG>{300, 300, 600, 600});
    // Present but empty, unlike DC_PAPERNAMES, which the printer lacks altogether. Both report 0;
    // only an unknown printer gives -1.
    printer.arrays[DC_BINS] = {};
    wingdi::PrintTestHook::addPrinter(printer);

    EXPECT_EQ(99, DeviceCapabilitiesW(u"Office", u"", DC_COPIES, nullptr, nullptr));
    WCHAR untouched[1] = {u'#'};
    EXPECT_EQ(0, DeviceCapabilitiesW(u"Office", u"", DC_BINS, untouched, nullptr))
        << "an empty table copies nothing";
    EXPECT_EQ(u'#', untouched[0]);
    EXPECT_EQ(0, DeviceCapabilitiesW(u"Office", u"", 77, nullptr, nullptr));
    EXPECT_EQ(-1, DeviceCapabilitiesW(u"Nowhere", u"", DC_COPIES, nullptr, nullptr));
    EXPECT_EQ(0, DeviceCapabilitiesW(u"Office", u"", DC_PAPERNAMES, nullptr, nullptr))
        << "an array the printer has no entries of";
    ASSERT_EQ(3, DeviceCapabilitiesW(u"Office", u"", DC_BINNAMES, nullptr, nullptr));
    std::vector<WCHAR> names(3 * 24, u'#');
    EXPECT_EQ(3, DeviceCapabilitiesW(u"Office", u"", DC_BINNAMES, names.data(), nullptr));
    // The second slot starts at 24. The string ends at its terminator, so the '#' fill must have
    // been overwritten right after the name.
    EXPECT_EQ(std::u16string(u"Lower"), std::u16string(names.data() + 24));
    ASSERT_EQ(2, DeviceCapabilitiesW(u"Office", u"", DC_ENUMRESOLUTIONS, nullptr, nullptr));
    LONG dpi[4] = {};
    DeviceCapabilitiesW(u"Office", u"", DC_ENUMRESOLUTIONS, reinterpret_cast<LPWSTR>(dpi), nullptr);
    // Index 2 is the x value of the second pair, 600 by 600.
    EXPECT_EQ(600, dpi[2]);

    // Bytes per array element: a 24-character bin name takes 48, a 64-character paper name 128.
    // DC_COPIES is a plain value with no array, hence 0.
    const std::pair<WORD, int> sizes[] = {
        {DC_PAPERSIZE, 8}, {DC_BINS, 2},         {DC_BINNAMES, 48},      {DC_ENUMRESOLUTIONS, 8},
        {DC_PAPERNAMES, 128}, {DC_PERSONALITY, 64}, {DC_MEDIATYPES, 4}, {DC_COPIES, 0},
    };
    for (const auto &[capability, size] : sizes) {
        EXPECT_EQ(size, wingdi::PrintTestHook::elementSize(capability)) << capability;
    }
}

TEST_F(SpoolerTest, DocumentPropertiesReportTheSizeAndWriteExactlyThatMuch)
{
    wingdi::PrintTestHook::Printer printer = printerNamed(u"Office");
    // The 16 bytes past the structure are the driver's private part, and come back as
    // dmDriverExtra.
    printer.devModeSize            = sizeof(DEVMODEW) + 16;
    printer.devMode.dmFields       = DM_COPIES;
    printer.devMode.dmCopies       = 2;
    wingdi::PrintTestHook::addPrinter(printer);
    wingdi::PrintTestHook::Printer old = printerNamed(u"Old");
    old.devModeSize                    = 156;
    wingdi::PrintTestHook::addPrinter(old);
    HANDLE office = open(u"Office");
    HANDLE older  = open(u"Old");
    // Never used as a real window; the value only has to be recognisable when the hook reports the
    // owner.
    HWND   owner  = reinterpret_cast<HWND>(std::uintptr_t(0x1234));

    EXPECT_EQ(LONG(sizeof(DEVMODEW) + 16),
              DocumentPropertiesW(owner, office, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(156, DocumentPropertiesW(owner, older, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(-1, DocumentPropertiesW(owner, nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());

    // Holds 16 bytes more than the printer reports, filled with a pattern, so a write beyond the
    // reported size would show.
    std::vector<BYTE> buffer(sizeof(DEVMODEW) + 32, 0x11);
    auto *mode = reinterpret_cast<DEVMODEW *>(buffer.data());
    EXPECT_EQ(IDOK, DocumentPropertiesW(owner, office, nullptr, mode, nullptr,
                                        DM_IN_PROMPT | DM_OUT_BUFFER));
    EXPECT_EQ(owner, wingdi::PrintTestHook::lastPropertiesOwner());
    EXPECT_EQ(office, wingdi::PrintTestHook::lastPropertiesPrinter());
    EXPECT_EQ(std::u16string(u"Office"), std::u16string(mode->dmDeviceName));
    EXPECT_EQ(2, mode->dmCopies);
    EXPECT_EQ(16, mode->dmDriverExtra);
    // The last private byte, at offset 15 of 16, has been filled in; the next one still has the
    // pattern.
    EXPECT_EQ(0xA5, buffer[sizeof(DEVMODEW) + 15]);
    EXPECT_EQ(0x11, buffer[sizeof(DEVMODEW) + 16]) << "nothing past the reported size";

    // The pattern is restored, since the previous call overwrote most of the buffer and would hide
    // what this one writes.
    std::fill(buffer.begin(), buffer.end(), 0x11);
    EXPECT_EQ(IDOK, DocumentPropertiesW(owner, older, nullptr, mode, nullptr, DM_OUT_BUFFER));
    EXPECT_EQ(0x11, buffer[156]) << "an older driver writes its shorter mode only";

    for (const LONG answer : {IDCANCEL, LONG(-1)}) {
        wingdi::PrintTestHook::setPropertiesAnswer(answer);
        std::fill(buffer.begin(), buffer.end(), 0x11);
        EXPECT_EQ(answer, DocumentPropertiesW(owner, office, nullptr, mode, nullptr,
                                              DM_IN_PROMPT | DM_OUT_BUFFER));
        EXPECT_EQ(0x11, buffer[0]) << "nothing written";
    }
    ClosePrinter(office);
    ClosePrinter(older);
}

TEST_F(SpoolerTest, APropertiesDialogIsHeldOpenLikeThePrintDialog)
{
    wingdi::PrintTestHook::addPrinter(printerNamed(u"Office"));
    HANDLE office = open(u"Office");
    wingdi::PrintTestHook::setHoldDialogs(true);
    // Zero differs from IDOK, so it can stand for "has not returned yet" while the dialog is held.
    std::atomic<LONG> answer{0};
    std::thread       worker([&] {
        DEVMODEW mode = {};
        answer        = DocumentPropertiesW(nullptr, office, nullptr, &mode, nullptr,
                                            DM_IN_PROMPT | DM_OUT_BUFFER);
    });
    // Waits for the dialog to open, so that the zero below means blocked and not merely unstarted.
    while (wingdi::PrintTestHook::openDialogs() == 0) {
        std::this_thread::yield();
    }
    EXPECT_EQ(0, answer.load());
    wingdi::PrintTestHook::setHoldDialogs(false);
    worker.join();
    EXPECT_EQ(IDOK, answer.load());
    ClosePrinter(office);
}

TEST_F(SpoolerTest, SetPrinterKeepsThePerUserDefaultThatPropertiesStartFrom)
{
    wingdi::PrintTestHook::addPrinter(printerNamed(u"Office"));
    HANDLE   office = open(u"Office");
    DEVMODEW wanted = {};
    wanted.dmSize   = sizeof wanted;
    wanted.dmFields = DM_COPIES;
    wanted.dmCopies = 5;
    // Level 9 takes a structure that only points to the mode, so wanted has to stay alive during
    // the call.
    PRINTER_INFO_9W info = {&wanted};
    EXPECT_FALSE(SetPrinterW(nullptr, 9, reinterpret_cast<BYTE *>(&info), 0));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    EXPECT_FALSE(SetPrinterW(office, 2, reinterpret_cast<BYTE *>(&info), 0));
    EXPECT_EQ(ERROR_INVALID_LEVEL, GetLastError());
    EXPECT_FALSE(SetPrinterW(office, 9, nullptr, 0));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    ASSERT_TRUE(SetPrinterW(office, 9, reinterpret_cast<BYTE *>(&info), 0));
    ClosePrinter(office);

    // The default outlives the handle it was set through.
    office        = open(u"Office");
    DEVMODEW seen = {};
    ASSERT_EQ(IDOK, DocumentPropertiesW(nullptr, office, nullptr, &seen, nullptr, DM_OUT_BUFFER));
    EXPECT_EQ(5, seen.dmCopies);
    // The name is the printer's own, although the stored mode left dmDeviceName empty.
    EXPECT_EQ(std::u16string(u"Office"), std::u16string(seen.dmDeviceName));

    info.pDevMode = nullptr;  // removes it again
    ASSERT_TRUE(SetPrinterW(office, 9, reinterpret_cast<BYTE *>(&info), 0));
    ASSERT_EQ(IDOK, DocumentPropertiesW(nullptr, office, nullptr, &seen, nullptr, DM_OUT_BUFFER));
    // seen still held 5 from the earlier call, so 0 proves that the mode was written afresh from
    // the printer's own settings.
    EXPECT_EQ(0, seen.dmCopies);
    wingdi::PrintTestHook::failNext(wingdi::PrintTestHook::e_SET_PRINTER);
    info.pDevMode = &wanted;
    EXPECT_FALSE(SetPrinterW(office, 9, reinterpret_cast<BYTE *>(&info), 0));
    ClosePrinter(office);
}

LRESULT printWindowTestProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}

TEST_F(SpoolerTest, PrintWindowCopiesTheWindowsPixelsIntoTheDc)
{
    // A window class name can be registered only once per process, so the static keeps a repeated
    // run of this test from registering it again and failing.
    static const bool registered = [] {
        WNDCLASSW wc     = {};
        wc.lpfnWndProc   = &printWindowTestProc;
        wc.lpszClassName = u"wingdi-print-window";
        return RegisterClassW(&wc) != 0;
    }();
    ASSERT_TRUE(registered);
    HWND window = CreateWindowExW(0, u"wingdi-print-window", u"", WS_VISIBLE, 0, 0, 40, 30,
                                  nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, window);
    HDC drawn = GetDC(window);
    // Right and bottom are exclusive, so the rectangle covers exactly one pixel, (3, 4).
    const RECT spot  = {3, 4, 4, 5};
    HBRUSH     brush = CreateSolidBrush(RGB(200, 10, 20));
    FillRect(drawn, &spot, brush);
    DeleteObject(brush);
    ReleaseDC(window, drawn);

    HDC     memory = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(memory, 8, 8);
    HGDIOBJ before = SelectObject(memory, bitmap);
    // Black beforehand, so the colour found after PrintWindow can only have come from the window.
    // The 8 by 8 bitmap is smaller than the window but contains this pixel.
    EXPECT_EQ(RGB(0, 0, 0), GetPixel(memory, 3, 4));
    EXPECT_TRUE(PrintWindow(window, memory, PW_CLIENTONLY));
    EXPECT_EQ(RGB(200, 10, 20), GetPixel(memory, 3, 4));

    EXPECT_FALSE(PrintWindow(nullptr, memory, 0));
    EXPECT_FALSE(PrintWindow(window, nullptr, 0));
    wingdi::PrintTestHook::failNext(wingdi::PrintTestHook::e_PRINT_WINDOW);
    EXPECT_FALSE(PrintWindow(window, memory, 0));
    // The original bitmap goes back in first, because a bitmap should not be deleted while it is
    // selected into a DC.
    SelectObject(memory, before);
    DeleteObject(bitmap);
    DeleteDC(memory);
    DestroyWindow(window);
}

}  // close unnamed namespace
