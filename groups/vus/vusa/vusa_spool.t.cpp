#include <vusa_spool.h>

#include <vusu_printerutil.h>

#include <gaxi_scriptmanagedeventdispatcher.h>
#include <gaxm_scriptenvironmenttestutil.h>

#include <zuki_factoryutil.h>
#include <zukp_scriptobject.h>

#include <kemmt_threadpool.h>
#include <kyrma_managedptr.h>
#include <kyrmt_semaphore.h>

#include <wingdi_blit.h>
#include <wingdi_draw.h>
#include <wingdi_object.h>
#include <wingdi_print.h>

#include <winuser_dialogitem.h>
#include <winuser_window.h>

#include <winbase_lasterror.h>

#include <zukt_blueprint.h>

#include <gtest/gtest.h>

#include <vusa_gdiobject.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <map>
#include <set>
#include <string>
#include <thread>

#include <unistd.h>

namespace vusa_spool_test {
namespace {

using vusa::Gdi;
using vusa::Spool;
typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;

// A script environment with "winspool" over the environment's queueing
// dispatcher, which the test pumps.
class SpoolTest : public ::testing::Test {
  protected:
    SpoolTest()
    {
        wingdi::PrintTestHook::reset();
        auto native = kyrma::ManagedPtrUtil::make<Spool>(nullptr, &d_env.engine(),
                                                         &d_env.dispatcher(), nullptr);
        d_spool  = native.get();
        d_object = zuki::FactoryUtil::create(&d_env.engine(), std::move(native));
        d_env.setGlobal("winspool", d_object.get());
    }

    ~SpoolTest() override { wingdi::PrintTestHook::reset(); }

    std::string run(const std::string &source) { return d_env.evaluate(source); }

    // Waits until the worker has run every job queued so far (one thread,
    // first in first out), then runs the deliveries on this thread.
    void settle()
    {
        kyrmt::Semaphore done;
        ASSERT_EQ(0, d_spool->threadPool()->enqueueJob([&done] { done.post(); }));
        done.wait();
        d_env.pump();
    }

    // Waits until the worker shows a held dialog.
    static void awaitDialog()
    {
        while (wingdi::PrintTestHook::openDialogs() == 0) {
            std::this_thread::yield();
        }
    }

    gaxm::ScriptEnvironmentTestUtil d_env;
    Spool                          *d_spool = nullptr;
    ObjectPtr                       d_object;
};

TEST(SpoolConstantsTest, The48ConstantsInOrderWithTheSystemsValues)
{
    const auto table = Spool::constants();
    ASSERT_EQ(48u, table.size());
    std::map<std::string, int> byName;
    for (const auto &entry : table) {
        EXPECT_TRUE(byName.emplace(entry.name, entry.value).second) << entry.name << " twice";
    }
    const std::map<std::string, int> known = {
        {"DC_PAPERNAMES", 16},       {"PRINTER_ENUM_LOCAL", 2}, {"PRINTRATEUNIT_PPM", 1},
        {"DI_ROPS_READ_DESTINATION", 2}, {"PRINTER_ENUM_NETWORK", 64},
        {"PRINTER_ATTRIBUTE_LOCAL", 64}, {"DC_MEDIATYPES", 35}, {"DC_VERSION", 10},
        {"DCTT_SUBDEV", 4},          {"PW_CLIENTONLY", 1},
    };
    for (const auto &[name, value] : known) {
        ASSERT_TRUE(byName.count(name)) << name;
        EXPECT_EQ(value, byName[name]) << name;
    }
    // The families in registration order: DI_ 2, PRINTER_ENUM_ 6,
    // PRINTER_ATTRIBUTE_ 2, DC_ 30, PRINTRATEUNIT_ 4, DCTT_ 3, PW_ 1.
    const char *const starts[] = {"DI_APPBANDING", "PRINTER_ENUM_LOCAL",
                                  "PRINTER_ATTRIBUTE_LOCAL", "DC_BINNAMES",
                                  "PRINTRATEUNIT_CPS", "DCTT_BITMAP", "PW_CLIENTONLY"};
    const std::size_t at[]      = {0, 2, 8, 10, 40, 44, 47};
    for (std::size_t i = 0; i < std::size(starts); ++i) {
        EXPECT_EQ(starts[i], std::string(table[at[i]].name));
    }
}

TEST_F(SpoolTest, ScriptsReadTheConstantsOfTheClassSpool)
{
    EXPECT_EQ("16", run("winspool.DC_PAPERNAMES"));
    EXPECT_EQ("2", run("winspool.PRINTER_ENUM_LOCAL"));
    EXPECT_EQ("1", run("winspool.PRINTRATEUNIT_PPM"));
    EXPECT_EQ("undefined", run("typeof winspool.dispose")) << "no script-visible dispose";
    EXPECT_EQ("undefined", run("typeof winspool.pageSetupDialog"));
}

TEST_F(SpoolTest, OneWorkerRunsTheJobsOneAtATimeInOrder)
{
    kemmt::ThreadPool *pool = d_spool->threadPool();
    ASSERT_NE(nullptr, pool);
    EXPECT_EQ(1, pool->minThreads());
    EXPECT_EQ(1, pool->maxThreads());
    EXPECT_TRUE(pool->isEnabled());

    std::atomic<int> running{0};
    std::atomic<int> overlaps{0};
    std::string      order;
    kyrmt::Semaphore done;
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(0, pool->enqueueJob([&, i] {
            if (running.fetch_add(1) != 0) {
                ++overlaps;
            }
            order += char('0' + i);
            std::this_thread::yield();
            running.fetch_sub(1);
            if (i == 4) {
                done.post();
            }
        }));
    }
    done.wait();
    EXPECT_EQ("01234", order);
    EXPECT_EQ(0, overlaps.load());
}

TEST_F(SpoolTest, TheScriptObjectBecomesTheDispatchersOwner)
{
    EXPECT_EQ(d_object.get(), d_spool->dispatcher()->owner());
}

TEST_F(SpoolTest, DisposeSwitchesTheDispatcherOffAndRetiresThePoolOnce)
{
    std::shared_ptr<gaxi::ScriptManagedEventDispatcher> dispatcher = d_spool->dispatcher();
    std::atomic<bool> ran{false};
    int               delivered = 0;
    kyrmt::Semaphore  gate;
    kyrmt::Semaphore  finished;
    // A job still running at dispose: it finishes and its delivery drops.
    d_spool->threadPool()->enqueueJob([&, dispatcher] {
        gate.wait();
        ran = true;
        dispatcher->dispatch([&delivered] { ++delivered; });
        finished.post();
    });
    d_spool->dispose();  // does not wait for the job held at the gate
    EXPECT_TRUE(d_spool->isDisposed());
    EXPECT_FALSE(dispatcher->isAlive());
    EXPECT_EQ(nullptr, d_spool->threadPool());
    d_spool->dispose();  // a second dispose does nothing
    gate.post();
    finished.wait();
    EXPECT_TRUE(ran.load());
    d_env.pump();
    EXPECT_EQ(0, delivered);
}

TEST_F(SpoolTest, ASpoolHandleClosesItsPrinterOnceAtTheLastReference)
{
    wingdi::PrintTestHook::setPrinters({u"Office"});
    Spool::Handle::Printer printer = vusu::PrinterUtil::openPrinter(u"Office");
    ASSERT_TRUE(printer);
    EXPECT_FALSE(vusu::PrinterUtil::openPrinter(u"Nowhere"));
    EXPECT_EQ(1, wingdi::PrintTestHook::openPrinters());

    Spool::Handle::Printer jobsCopy = printer;  // what a pending job holds
    ObjectPtr handle = Spool::Handle::create(&d_env.engine(), nullptr, std::move(printer));
    d_env.setGlobal("printer", handle.get());
    EXPECT_EQ("function", run("typeof printer.dispose"));
    EXPECT_EQ("ok", run("printer.dispose(); printer.dispose(); 'ok'"));
    EXPECT_EQ(1, wingdi::PrintTestHook::openPrinters()) << "the job still holds the printer";
    jobsCopy.reset();
    EXPECT_EQ(0, wingdi::PrintTestHook::openPrinters());
    auto *native = dynamic_cast<Spool::Handle *>(handle->hostedObject());
    ASSERT_NE(nullptr, native);
    EXPECT_EQ(nullptr, native->get());
}

TEST_F(SpoolTest, PendingCallbacksAreReportedToTheCollector)
{
    std::pmr::vector<zukp::ScriptObject *> references;
    d_spool->getReferences(&references);
    EXPECT_TRUE(references.empty());
}

TEST_F(SpoolTest, OpenPrinterDeliversAHandleOrItsFailureInCallOrder)
{
    wingdi::PrintTestHook::setPrinters({u"Office"});
    run("var log = [];"
        "var record = function (tag) { return function (error, result) {"
        "  log.push(tag + ':' + error + ':' + (result && typeof result.dispose)); }; };");
    EXPECT_EQ("null", run("String(winspool.openPrinter('Office', record('a')))"))
        << "the call itself returns null";
    run("winspool.openPrinter('Nowhere', record('b'))");
    EXPECT_EQ(2u, d_spool->callbacks().size());
    std::pmr::vector<zukp::ScriptObject *> references;
    d_spool->getReferences(&references);
    EXPECT_EQ(2u, references.size()) << "pending callbacks stay alive";
    EXPECT_EQ("", run("log.join()")) << "nothing before the script thread runs the deliveries";
    settle();
    EXPECT_EQ("a:null:function,b:Failed to open printer:null", run("log.join()"));
    EXPECT_TRUE(d_spool->callbacks().empty());
    EXPECT_EQ(1, wingdi::PrintTestHook::openPrinters());
}

TEST_F(SpoolTest, APrintedDocumentGoesPageByPageToTheSpool)
{
    // Named after the process: copies of this program running at once must
    // not clear or fill each other's spool.
    const std::string spool =
        ::testing::TempDir() + "vusa_spool_pages_" + std::to_string(::getpid());
    std::filesystem::remove_all(spool);
    std::filesystem::create_directories(spool);
    wingdi::PrintTestHook::setSpoolDirectory(spool);
    wingdi::PrintTestHook::Answer answer;
    answer.chosen = true;
    answer.width = 850;
    answer.height = 1100;
    answer.dpi = 100;
    wingdi::PrintTestHook::setAnswer(answer);
    run("var log = []; var dc = null;"
        "var note = function (tag) { return function (e, r) { log.push(tag + ':' + e + ':' + r); }; };"
        "winspool.printDialog(0, function (e, r) { log.push('dialog:' + e); dc = r; });");
    settle();
    EXPECT_EQ("dialog:null", run("log.join()"));
    EXPECT_EQ("function", run("typeof dc.handle"));
    EXPECT_EQ(DWORD(0x40100), wingdi::PrintTestHook::lastFlags());
    run("winspool.startDocument(dc, {documentName: 'Report', type: 0, output: ''}, note('doc'));"
        "winspool.startPage(dc, note('sp')); winspool.endPage(dc, note('ep'));"
        "winspool.startPage(dc, note('sp')); winspool.endPage(dc, note('ep'));"
        "winspool.endDocument(dc, note('ed'));");
    settle();
    const std::string log = run("log.slice(1).join()");
    EXPECT_EQ(0u, log.find("doc:null:")) << log;
    EXPECT_EQ(std::string::npos, log.find("doc:null:null")) << "a job number comes back";
    EXPECT_NE(std::string::npos,
              log.find("sp:null:null,ep:null:null,sp:null:null,ep:null:null,ed:null:null"))
        << log;
    std::ifstream job(spool + "/job" + run("log[1].split(':')[2]") + ".txt");
    std::stringstream text;
    text << job.rdbuf();
    EXPECT_EQ("document Report\npage 1\npage 2\n", text.str());

    // Each call reports its own failure text.
    struct Case {
        wingdi::PrintTestHook::Step step;
        const char                 *call;
        const char                 *text;
    } const cases[] = {
        {wingdi::PrintTestHook::e_START_DOC,
         "winspool.startDocument(dc, {documentName: 'x', type: 0}, note('f'))",
         "failed to start document"},
        {wingdi::PrintTestHook::e_START_PAGE, "winspool.startPage(dc, note('f'))",
         "failed to start page"},
        {wingdi::PrintTestHook::e_END_PAGE, "winspool.endPage(dc, note('f'))",
         "failed to end page"},
        {wingdi::PrintTestHook::e_END_DOC, "winspool.endDocument(dc, note('f'))",
         "Failed to end document"},
    };
    for (const Case &c : cases) {
        wingdi::PrintTestHook::failNext(c.step);
        run(std::string("log = []; ") + c.call);
        settle();
        EXPECT_EQ(std::string("f:") + c.text + ":null", run("log.join()")) << c.call;
    }
    run("dc.dispose()");
    std::filesystem::remove_all(spool);
}

TEST_F(SpoolTest, ACancelledOrFailedDialog)
{
    run("var log = []; var note = function (e, r) { log.push(e + ':' + r); };"
        "winspool.printDialog(0, note);");
    settle();
    EXPECT_EQ("null:null", run("log.join()")) << "cancelled: two nulls";
    wingdi::PrintTestHook::Answer answer;
    answer.extendedError = 0x1008;
    wingdi::PrintTestHook::setAnswer(answer);
    run("log = []; winspool.printDialog(0, note);");
    settle();
    EXPECT_EQ("4104:null", run("log.join()") ) << "the extended error as an integer";
    EXPECT_EQ("number", run("typeof 4104"));
}

TEST_F(SpoolTest, ArgumentsThatDoNotConvertFailAtOnceWithNothingQueued)
{
    struct Case {
        const char *call;
        const char *error;
    } const cases[] = {
        {"winspool.openPrinter('Office', 5)",
         "Type Error: expected 'object', but received 'integer' from arguments[1]"},
        {"winspool.openPrinter()",
         "Type Error: expected 'string', but received 'undefined' from arguments[0]"},
        {"winspool.startDocument(dc, {documentName: 'd'}, function () {})",
         "Type Error: expected 'int', but received 'undefined' from arguments[1].type"},
        {"winspool.startPage({}, function () {})", nullptr},
    };
    ObjectPtr dc = Gdi::Object::create<Gdi::DC>(&d_env.engine(), nullptr, Gdi::Object::Handle());
    d_env.setGlobal("dc", dc.get());
    for (const Case &c : cases) {
        const std::string outcome =
            run(std::string("try { ") + c.call + "; 'no error' } catch (e) { e.message }");
        if (c.error) {
            EXPECT_EQ(c.error, outcome) << c.call;
        }
        else {
            EXPECT_NE("no error", outcome) << c.call;
        }
        EXPECT_TRUE(d_spool->callbacks().empty()) << c.call;
    }
}

TEST_F(SpoolTest, ACallbackThatThrowsDoesNotStopTheNext)
{
    wingdi::PrintTestHook::setPrinters({u"Office"});
    run("var log = [];"
        "winspool.openPrinter('Office', function () { throw new Error('boom'); });"
        "winspool.openPrinter('Office', function (e, r) { log.push('second:' + e); });");
    settle();
    EXPECT_EQ("second:null", run("log.join()"));
    EXPECT_TRUE(d_spool->callbacks().empty());
}

TEST_F(SpoolTest, AHeldDialogDelaysLaterCallsAndDisposeDoesNotWaitForIt)
{
    wingdi::PrintTestHook::setPrinters({u"Office"});
    wingdi::PrintTestHook::setHoldDialogs(true);
    run("var log = []; var note = function (tag) { return function (e) { log.push(tag); }; };"
        "winspool.printDialog(0, note('dialog')); winspool.openPrinter('Office', note('open'));");
    awaitDialog();
    d_env.pump();
    EXPECT_EQ("", run("log.join()"));
    EXPECT_EQ(0, wingdi::PrintTestHook::printersOpened())
        << "the later call waits behind the dialog";

    std::shared_ptr<gaxi::ScriptManagedEventDispatcher> dispatcher = d_spool->dispatcher();
    d_spool->dispose();  // returns although the worker sits in the dialog
    EXPECT_EQ("The object has already been garbage collected.",
              run("try { winspool.openPrinter('Office', note('late')); 'no error' }"
                  " catch (e) { e.message }"));

    wingdi::PrintTestHook::setHoldDialogs(false);
    // The queued job still runs (the printer opens), its delivery is dropped.
    while (wingdi::PrintTestHook::printersOpened() == 0) {
        std::this_thread::yield();
    }
    d_env.pump();
    EXPECT_EQ("", run("log.join()")) << "no callback after dispose";
    EXPECT_FALSE(dispatcher->isAlive());
}

TEST_F(SpoolTest, ACallRefusedByTheStoppedPoolFailsWithDisposedObject)
{
    kemd::ManagedDatum result;
    d_spool->dispose();
    d_spool->submit(&result, nullptr, [](Spool::ResultPair *) { return Spool::Completion(); });
    ASSERT_EQ(kemd::Datum::e_ERROR, result.datum().type());
    EXPECT_EQ(2, result.datum().theError().code());
    EXPECT_TRUE(d_spool->callbacks().empty()) << "the node is removed again";
}

// ---- Printers, capabilities, device modes and windows

TEST(SpoolBlueprintTest, TheClassHasTheTwelveMethods)
{
    zukt::Blueprint blueprint;
    Spool::blueprint(&blueprint);
    EXPECT_EQ("Spool", std::string(blueprint.name()));
    std::set<std::string> methods;
    for (const auto &[name, entry] : blueprint.entries()) {
        if (entry.method()) {
            methods.insert(std::string(name));
        }
    }
    const std::set<std::string> expected = {
        "deviceCapabilities", "documentProperties", "endDocument", "endPage",
        "enumPrinters4",      "getDefaultPrinter",  "openPrinter", "printDialog",
        "printWindow",        "setPrinter9",        "startDocument", "startPage"};
    EXPECT_EQ(expected, methods);
}

// Each callback's (error, result) as JSON, in the order they came.
const char k_NOTE[] =
    "var log = []; var note = function (e, r) { log.push(JSON.stringify([e, r])); };";

TEST_F(SpoolTest, EnumPrinters4DeliversTheRecordsOfThePrintersTheFlagsAskFor)
{
    run(k_NOTE);
    EXPECT_EQ("null", run("String(winspool.enumPrinters4("
                          "winspool.PRINTER_ENUM_LOCAL | winspool.PRINTER_ENUM_CONNECTIONS, note))"));
    settle();
    EXPECT_EQ("[null,[]]", run("log.join()")) << "no printers: an empty array";

    wingdi::PrintTestHook::Printer office;
    office.name = u"Office";
    wingdi::PrintTestHook::addPrinter(office);
    wingdi::PrintTestHook::Printer hall;
    hall.name       = u"Hall";
    hall.server     = u"print-server";
    hall.attributes = PRINTER_ATTRIBUTE_NETWORK;
    wingdi::PrintTestHook::addPrinter(hall);
    run("log = [];"
        "winspool.enumPrinters4(winspool.PRINTER_ENUM_LOCAL | winspool.PRINTER_ENUM_CONNECTIONS, note);"
        "winspool.enumPrinters4(winspool.PRINTER_ENUM_CONNECTIONS, note);");
    settle();
    EXPECT_EQ("[null,[{\"printerName\":\"Office\",\"attributes\":64},"
              "{\"printerName\":\"Hall\",\"serverName\":\"print-server\",\"attributes\":16}]]|"
              "[null,[{\"printerName\":\"Hall\",\"serverName\":\"print-server\",\"attributes\":16}]]",
              run("log.join('|')"));

    wingdi::PrintTestHook::failNext(wingdi::PrintTestHook::e_ENUM_PRINTERS);
    run("log = []; winspool.enumPrinters4(winspool.PRINTER_ENUM_LOCAL, note);");
    settle();
    EXPECT_EQ("[\"failed to decode printer name\",null]", run("log.join()"));
}

TEST_F(SpoolTest, GetDefaultPrinterNamesThePrinterOrTheReasonThereIsNone)
{
    run(k_NOTE);
    struct Case {
        std::u16string name;
        DWORD          failure;
        const char    *expected;
    } const cases[] = {
        {u"", 0, "[\"Failed to retrieve default printer: No default printer\",null]"},
        {u"Office", 0, "[null,\"Office\"]"},
        {u"Office", ERROR_INSUFFICIENT_BUFFER,
         "[\"Failed to retrieve default printer: Insufficient buffer size\",null]"},
        {u"Office", ERROR_FILE_NOT_FOUND,
         "[\"Failed to retrieve default printer: No default printer\",null]"},
        {u"Office", ERROR_INVALID_PARAMETER,
         "[\"Failed to retrieve default printer: Unknown error\",null]"},
        {u"Bad\xD800", 0, "[\"Failed to decode printer name\",null]"},
    };
    for (const Case &c : cases) {
        wingdi::PrintTestHook::setDefaultPrinter(c.name);
        wingdi::PrintTestHook::failNextDefaultPrinter(c.failure);
        EXPECT_EQ("null", run("log = []; String(winspool.getDefaultPrinter(note))"));
        settle();
        EXPECT_EQ(c.expected, run("log.join()")) << c.failure;
    }
}

TEST_F(SpoolTest, DeviceCapabilitiesGiveANumberOrTheArrayOfTheCapability)
{
    wingdi::PrintTestHook::Printer office;
    office.name              = u"Office";
    office.values[DC_COPIES] = 99;
    office.arrays[DC_BINNAMES] =
        wingdi::PrintTestHook::nameArray({u"Upper", u"Lower", u"Manual feed"}, 24);
    office.arrays[DC_ENUMRESOLUTIONS] =
        wingdi::PrintTestHook::arrayBytes(std::vector<LONG>{300, 300, 600, 600});
    office.arrays[DC_PAPERSIZE] = wingdi::PrintTestHook::arrayBytes(std::vector<LONG>{2100, 2970});
    office.arrays[DC_BINS] = wingdi::PrintTestHook::arrayBytes(std::vector<WORD>{1, 65535});
    office.arrays[DC_PAPERS] = wingdi::PrintTestHook::arrayBytes(std::vector<WORD>{9, 1, 5});
    wingdi::PrintTestHook::addPrinter(office);
    run(k_NOTE);
    struct Case {
        const char *device;
        const char *capability;
        const char *expected;
    } const cases[] = {
        {"Office", "DC_COPIES", "[null,99]"},
        {"Office", "DC_BINNAMES", "[null,[\"Upper\",\"Lower\",\"Manual feed\"]]"},
        {"Office", "DC_ENUMRESOLUTIONS", "[null,[300,300,600,600]]"},
        {"Office", "DC_PAPERSIZE", "[null,[{\"x\":2100,\"y\":2970}]]"},
        {"Office", "DC_BINS", "[null,[1,65535]]"},
        {"Office", "DC_PAPERNAMES", "[null,[]]"},
        {"Office", "DC_PAPERS", "[null,3]"},
        {"Office", "DC_COLLATE", "[null,0]"},
        {"Nowhere", "DC_COPIES", "[\"Failed to get capability\",null]"},
        {"Nowhere", "DC_BINNAMES", "[\"Failed to get capability\",null]"},
    };
    for (const Case &c : cases) {
        run(std::string("log = []; winspool.deviceCapabilities('") + c.device + "', 'LPT1:', winspool."
            + c.capability + ", note);");
        settle();
        EXPECT_EQ(c.expected, run("log.join()")) << c.device << " " << c.capability;
    }
}

TEST_F(SpoolTest, DocumentPropertiesDeliverTheModeTheUserSettledOrNullAfterCancel)
{
    wingdi::PrintTestHook::Printer office;
    office.name             = u"Office";
    office.devMode.dmFields = DM_COPIES;
    office.devMode.dmCopies = 3;
    wingdi::PrintTestHook::addPrinter(office);
    wingdi::PrintTestHook::Printer old = office;
    old.name                           = u"Old";
    old.devModeSize                    = 156;  // an older driver's shorter mode
    wingdi::PrintTestHook::addPrinter(old);
    wingdi::PrintTestHook::Printer broken = office;
    broken.name                           = u"Broken";
    broken.devModeSize                    = 0;
    wingdi::PrintTestHook::addPrinter(broken);
    run(k_NOTE);
    run("var printers = {};"
        "['Office', 'Old', 'Broken'].forEach(function (name) {"
        "  winspool.openPrinter(name, function (e, r) { printers[name] = r; }); });");
    settle();

    run("winspool.documentProperties(77, printers.Office, 'Office', function (e, r) {"
        "  log.push(e + ':' + r.deviceName + ':' + r.copies); });");
    settle();
    EXPECT_EQ("null:Office:3", run("log.join()"));
    EXPECT_EQ(HWND(77), wingdi::PrintTestHook::lastPropertiesOwner());

    run("log = []; winspool.documentProperties(0, printers.Old, 'Old', function (e, r) {"
        "  log.push(e + ':' + r.deviceName); });");
    settle();
    EXPECT_EQ("null:Old", run("log.join()")) << "a shorter mode is read into a whole structure";

    struct Case {
        LONG        answer;
        const char *printer;
        const char *expected;
    } const cases[] = {
        {IDCANCEL, "Office", "[null,null]"},
        {-1, "Office", "[\"Failure closing the document properties prompt\",null]"},
        {IDOK, "Broken", "[\"Failed to get DEVMODE size \",null]"},
    };
    for (const Case &c : cases) {
        wingdi::PrintTestHook::setPropertiesAnswer(c.answer);
        run(std::string("log = []; winspool.documentProperties(0, printers.") + c.printer + ", '"
            + c.printer + "', note);");
        settle();
        EXPECT_EQ(c.expected, run("log.join()")) << c.answer << " " << c.printer;
    }

    // A disposed handle reaches the spooler as null, which it refuses.
    wingdi::PrintTestHook::setPropertiesAnswer(IDOK);
    run("log = []; printers.Office.dispose(); winspool.documentProperties(0, printers.Office, 'Office', note);");
    settle();
    EXPECT_EQ("[\"Failed to get DEVMODE size \",null]", run("log.join()"));
    EXPECT_EQ(nullptr, wingdi::PrintTestHook::lastPropertiesPrinter());
    run("printers.Old.dispose(); printers.Broken.dispose();");
}

TEST_F(SpoolTest, SetPrinter9SetsThePerUserDefaultThatLaterPropertiesStartFrom)
{
    wingdi::PrintTestHook::setPrinters({u"Office"});
    run(k_NOTE);
    run("var printer = null; winspool.openPrinter('Office', function (e, r) { printer = r; });");
    settle();
    run("winspool.setPrinter9(printer, {driverVersion: 0, driverExtra: 0, copies: 5}, note);"
        "winspool.documentProperties(0, printer, 'Office', function (e, r) {"
        "  log.push(e + ':' + r.copies); });");
    settle();
    EXPECT_EQ("[null,1],null:5", run("log.join()"));

    wingdi::PrintTestHook::failNext(wingdi::PrintTestHook::e_SET_PRINTER);
    run("log = []; winspool.setPrinter9(printer, {driverVersion: 0, driverExtra: 0}, note);"
        "printer.dispose(); winspool.setPrinter9(printer, {driverVersion: 0, driverExtra: 0}, note);");
    settle();
    EXPECT_EQ("[\"Failure setting printer defaults\",null],"
              "[\"Failure setting printer defaults\",null]",
              run("log.join()"));
    EXPECT_EQ(0, wingdi::PrintTestHook::openPrinters());
}

LRESULT spoolTestWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}

TEST_F(SpoolTest, PrintWindowRendersTheWindowIntoTheDc)
{
    static const bool registered = [] {
        WNDCLASSW wc     = {};
        wc.lpfnWndProc   = &spoolTestWindowProc;
        wc.lpszClassName = u"vusa-spool-test";
        return RegisterClassW(&wc) != 0;
    }();
    ASSERT_TRUE(registered);
    HWND window = CreateWindowExW(0, u"vusa-spool-test", u"", WS_VISIBLE, 0, 0, 40, 30, nullptr,
                                  nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, window);
    {
        HDC        drawn = GetDC(window);
        const RECT spot  = {2, 3, 3, 4};
        HBRUSH     brush = CreateSolidBrush(RGB(1, 2, 3));
        FillRect(drawn, &spot, brush);
        DeleteObject(brush);
        ReleaseDC(window, drawn);
    }
    HDC     memory = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(memory, 8, 8);
    HGDIOBJ before = SelectObject(memory, bitmap);
    ObjectPtr dc   = Gdi::Object::create<Gdi::DC>(
        &d_env.engine(), nullptr, Gdi::Object::Handle(memory, nullptr, [](void *, void *) {}));
    d_env.setGlobal("dc", dc.get());
    run(k_NOTE);
    run("winspool.printWindow(" + std::to_string(reinterpret_cast<std::uintptr_t>(window))
        + ", dc, winspool.PW_CLIENTONLY, note); winspool.printWindow(0, dc, 0, note);");
    settle();
    EXPECT_EQ("[null,1],[\"Failed to print window\",null]", run("log.join()"));
    EXPECT_EQ(RGB(1, 2, 3), GetPixel(memory, 2, 3));
    run("dc.dispose()");
    SelectObject(memory, before);
    DeleteObject(bitmap);
    DeleteDC(memory);
    DestroyWindow(window);
}

TEST_F(SpoolTest, APendingCallKeepsTheDcAndPrinterItUsesOpenUntilItsWorkIsDone)
{
    wingdi::PrintTestHook::setPrinters({u"Office"});
    wingdi::PrintTestHook::Answer answer;
    answer.chosen = true;
    answer.width  = 100;
    answer.height = 100;
    answer.dpi    = 100;
    wingdi::PrintTestHook::setAnswer(answer);
    run(k_NOTE);
    run("var dc = null, printer = null;"
        "winspool.printDialog(0, function (e, r) { dc = r; });"
        "winspool.openPrinter('Office', function (e, r) { printer = r; });");
    settle();
    const HDC hdc = reinterpret_cast<HDC>(std::uintptr_t(std::stoul(run("dc.handle()"))));
    ASSERT_TRUE(wingdi::isDc(hdc, wingdi::DcKind::e_PRINTER));

    // The worker waits in a dialog while the script queues calls on the DC
    // and the printer and then disposes both.
    wingdi::PrintTestHook::setHoldDialogs(true);
    run("winspool.printDialog(0, function () {});"
        "winspool.startDocument(dc, {documentName: 'Late', type: 0}, note);"
        "winspool.documentProperties(0, printer, 'Office', function (e, r) {"
        "  log.push(e + ':' + r.deviceName); });"
        "winspool.endDocument(dc, note);"
        "dc.dispose(); printer.dispose();");
    awaitDialog();
    EXPECT_EQ("0", run("dc.handle()"));
    EXPECT_TRUE(wingdi::isDc(hdc, wingdi::DcKind::e_PRINTER)) << "the queued calls hold it";
    EXPECT_EQ(1, wingdi::PrintTestHook::openPrinters());
    wingdi::PrintTestHook::setHoldDialogs(false);
    settle();
    const std::string log = run("log.join('|')");
    EXPECT_EQ(0u, log.find("[null,")) << log;
    EXPECT_NE(std::string::npos, log.find("|null:Office|[null,null]")) << log;
    EXPECT_FALSE(wingdi::isDc(hdc, wingdi::DcKind::e_PRINTER)) << "deleted with the last share";
    EXPECT_EQ(0, wingdi::PrintTestHook::openPrinters());
}

TEST_F(SpoolTest, AnInlineCallbackSurvivesACollectionWhileItsCallIsPending)
{
    wingdi::PrintTestHook::setDefaultPrinter(u"Office");
    run("var seen = [];"
        "winspool.getDefaultPrinter(function (e, r) { seen.push(r); });"
        "winspool.enumPrinters4(winspool.PRINTER_ENUM_LOCAL, function (e, r) { seen.push(r.length); });");
    d_env.collectGarbage();
    settle();
    EXPECT_EQ("Office,0", run("seen.join()"));
}

TEST_F(SpoolTest, TheNewMethodsRefuseArgumentsThatDoNotConvert)
{
    struct Case {
        const char *call;
        const char *part;  // a part of the error's text
    } const cases[] = {
        {"winspool.enumPrinters4('x', function () {})", "from arguments[0]"},
        {"winspool.getDefaultPrinter()", "expected 'object', but received 'undefined' from arguments[0]"},
        {"winspool.deviceCapabilities('Office', 'LPT1:', function () {})", "from arguments[2]"},
        {"winspool.documentProperties(0, {}, 'Office', function () {})", "Spool::Handle"},
        {"winspool.setPrinter9({}, {driverVersion: 0, driverExtra: 0}, function () {})",
         "Spool::Handle"},
        {"winspool.printWindow(0, {}, 0, function () {})", "from arguments[1]"},
        {"winspool.printWindow(0, dc, 0)", "from arguments[3]"},
    };
    ObjectPtr dc = Gdi::Object::create<Gdi::DC>(&d_env.engine(), nullptr, Gdi::Object::Handle());
    d_env.setGlobal("dc", dc.get());
    for (const Case &c : cases) {
        const std::string outcome =
            run(std::string("try { ") + c.call + "; 'no error' } catch (e) { e.message }");
        EXPECT_NE(std::string::npos, outcome.find(c.part)) << c.call << ": " << outcome;
        EXPECT_TRUE(d_spool->callbacks().empty()) << c.call;
    }
    wingdi::PrintTestHook::setPrinters({u"Office"});
    run("var printer = null; winspool.openPrinter('Office', function (e, r) { printer = r; });");
    settle();
    EXPECT_EQ("Type Error: expected 'unsigned short', but received 'undefined' from "
              "arguments[1].driverVersion",
              run("try { winspool.setPrinter9(printer, {}, function () {}); 'no error' }"
                  " catch (e) { e.message }"));
    run("printer.dispose()");
}

}  // namespace
}  // namespace vusa_spool_test
