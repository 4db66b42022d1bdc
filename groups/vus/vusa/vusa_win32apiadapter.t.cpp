#include <vusa_win32apiadapter.h>

#include <gaxm_scriptenvironmenttestutil.h>

#include <zuki_factoryutil.h>
#include <zukp_engine.h>
#include <zukp_scriptobject.h>
#include <zukt_blueprint.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>

#include <kemd_datum.h>
#include <kemma_localsequentialallocator.h>
#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>

#include <wincom_apartment.h>
#include <wincom_shellexecute.h>

#include <winbase_lasterror.h>
#include <winbase_module.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

typedef vusa::Win32ApiAdapter Adapter;

int  s_systemCalls = 0;
BOOL systemIsWow64(HANDLE, PBOOL isWow64)
{
    ++s_systemCalls;
    *isWow64 = TRUE;
    return TRUE;
}

// One test: the probe's outcomes depend on the order in which the process
// state (the entry, the pseudo-module "kernel32") changes.
TEST(VusaWin32ApiAdapter, ProbesIsWow64ProcessOnceWithAFallback)
{
    EXPECT_EQ(nullptr, Adapter::isWow64ProcessEntry()) << "null until the probe ran";

    // This platform's "kernel32" has no such export: the fallback, success.
    {
        std::ostringstream errors;
        EXPECT_EQ(0, Adapter::initIsWow64Process(errors));
        EXPECT_EQ("", errors.str());
        Adapter::IsWow64ProcessFunction entry = Adapter::isWow64ProcessEntry();
        ASSERT_NE(nullptr, entry);
        BOOL wow = 7;
        EXPECT_TRUE(entry(nullptr, &wow));
        EXPECT_EQ(FALSE, wow) << "not a WOW64 process";
    }
    // A system that has it: the export becomes the entry.
    {
        winbase::ModuleRegistry::addPseudoModule(
            "kernel32", true, {{"IsWow64Process", winbase::exportOf(&systemIsWow64)}});
        std::ostringstream errors;
        EXPECT_EQ(0, Adapter::initIsWow64Process(errors));
        EXPECT_EQ("", errors.str());
        BOOL wow = FALSE;
        EXPECT_TRUE(Adapter::isWow64ProcessEntry()(nullptr, &wow));
        EXPECT_EQ(TRUE, wow);
        EXPECT_EQ(1, s_systemCalls);
    }
    // No "kernel32" loaded: -1 with the reason, and the fallback again.
    {
        ASSERT_TRUE(winbase::ModuleRegistry::removePseudoModule("kernel32"));
        std::ostringstream errors;
        EXPECT_EQ(-1, Adapter::initIsWow64Process(errors));
        EXPECT_EQ("Couldn't get module kernel32, reason: 126\n", errors.str());
        BOOL wow = TRUE;
        EXPECT_TRUE(Adapter::isWow64ProcessEntry()(nullptr, &wow));
        EXPECT_EQ(FALSE, wow);
        EXPECT_EQ(1, s_systemCalls);
    }
}


kivl_LoggerManagerConfiguration allAdapterRecords()
{
    kivl_LoggerManagerConfiguration c;
    c.setDefaultThresholdLevels(0, 255, 0, 0);
    return c;
}

std::string printedValue(const kemd::Datum &value)
{
    std::ostringstream stream;
    value.print(stream, 0, -1);
    return stream.str();
}

// One adapter as the script global "win32", completions posted to a test
// dispatcher that the tests pump, and the log of the adapter's category.
class Win32ApiAdapterTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        wincom::ShellExecuteTestHook::reset();
        make(Adapter::ThreadStarter());
    }

    void TearDown() override { wincom::ShellExecuteTestHook::reset(); }

    // (Re)makes the adapter; an empty starter: the real one.
    void make(const Adapter::ThreadStarter &starter)
    {
        d_object.reset();
        auto adapter = starter ? kyrma::ManagedPtrUtil::make<Adapter>(
                                     nullptr, &d_env.engine(), &d_dispatcher, starter, nullptr)
                               : kyrma::ManagedPtrUtil::make<Adapter>(
                                     nullptr, &d_env.engine(), &d_dispatcher, nullptr);
        d_object = zuki::FactoryUtil::create(&d_env.engine(), std::move(adapter));
        ASSERT_TRUE(d_object);
        d_env.setGlobal("win32", d_object.get());
        d_adapter = dynamic_cast<Adapter *>(d_object->hostedObject());
        ASSERT_NE(nullptr, d_adapter);
    }

    std::string app(const std::string &source) { return d_env.evaluate(source); }

    std::string thrown(const std::string &source)
    {
        return app("try { " + source + "; 'no error' } catch (e) { e.message }");
    }

    // Calls the bound entry `name` directly: "<code> <message>" for a
    // failure, else the printed result.
    std::string call(const char *name, const std::vector<kemd::Datum> &arguments = {},
                     zukp::ScriptObject *self = nullptr)
    {
        if (d_blueprint.entries().empty()) {
            Adapter::setUpBlueprint(&d_blueprint);
        }
        const auto found = d_blueprint.entries().find(name);
        if (found == d_blueprint.entries().end()) {
            return "no entry";
        }
        kemma::LocalSequentialAllocator<2048> arena;
        zukt::CallContext                     context(&arena);
        const zukt::CallArgs args(arguments.data(), int(arguments.size()));
        const kemd::Datum    value = found->second.method()(self ? self : d_object.get(), &context,
                                                         args);
        if (context.hasError()) {
            const kemd::DatumError error = context.pendingError();
            return std::to_string(error.code()) + " " + std::string(error.message());
        }
        return printedValue(value);
    }

    // Waits for the worker's completion and runs it.
    void completeOne()
    {
        ASSERT_TRUE(d_dispatcher.waitForEvent(std::chrono::seconds(30)));
        d_dispatcher.pump();
    }

    std::vector<std::string> logged(int severity)
    {
        std::vector<std::string> lines;
        for (int i = 0; i < d_observer.numPublications(); ++i) {
            const auto p = d_observer.publication(i);
            if (p.category == "VUSA.WIN32APIADAPTER" && p.severity == severity) {
                lines.push_back(p.message);
            }
        }
        return lines;
    }

    kivl_TestObserver                     d_observer;
    kivl_LoggerManager                    d_manager{&d_observer, allAdapterRecords()};
    gaxm::TestEventDispatcher             d_dispatcher;
    gaxm::ScriptEnvironmentTestUtil       d_env;
    zukt::Blueprint                       d_blueprint;
    kyrma::ManagedPtr<zukp::ScriptObject> d_object;
    Adapter                              *d_adapter = nullptr;
};

// ---- The class

TEST_F(Win32ApiAdapterTest, ConstantsInListOrderWithTheirValues)
{
    EXPECT_EQ(214, Adapter::numConstants());
    struct Case {
        const char *name;
        const char *value;
    } cases[] = {
        {"KEY_ALL_ACCESS", "983103"},          {"KEY_READ", "131097"},
        {"ABOVE_NORMAL_PRIORITY_CLASS", "32768"}, {"MOD_WIN", "8"},
        {"CF_UNICODETEXT", "13"},              {"CF_GDIOBJLAST", "1023"},
        {"REG_OPENED_EXISTING_KEY", "2"},      {"QS_INPUT", "1031"},
        {"QS_ALLINPUT", "1279"},               {"PM_QS_INPUT", "67567616"},
        {"PM_QS_POSTMESSAGE", "9961472"},      {"VK_F24", "135"},
        {"VK_HANGUL", "21"},                   {"VK_OEM_CLEAR", "254"},
        {"HKEY_CLASSES_ROOT", "-2147483648"},  {"HKEY_CURRENT_USER", "-2147483647"},
        {"HKEY_CURRENT_CONFIG", "-2147483643"}, {"HKEY_USERS", "-2147483645"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.value, app(std::string("String(win32.") + c.name + ")")) << c.name;
    }
}

TEST_F(Win32ApiAdapterTest, TheMethodsOfWindowsMessagesMonitorsAndTheWorker)
{
    Adapter::setUpBlueprint(&d_blueprint);
    EXPECT_EQ("Win32ApiAdapter", d_blueprint.name());
    for (const char *name :
         {"attachThreadInput", "bringWindowToTop", "childWindowFromPointEx", "clientToScreen",
          "defWindowProc", "destroyIcon", "enableWindow", "enumChildWindows", "enumWindows",
          "findWindow", "findWindowEx", "flashWindowEx", "forceForegroundWindow",
          "getActiveWindow", "getAncestor", "getCapture", "getClassName", "getClientRect",
          "getDesktopWindow", "getFocus", "getForegroundWindow", "getHiddenTopLevelWindow",
          "getInputState", "getLastError", "getLastErrorString", "getMessageExtraInfo",
          "getMinMaxInfo", "getParent", "getQueueStatus", "getTitleBarInfoEx", "getWindow",
          "getWindowLong", "getWindowPlacement", "getWindowRect", "getWindowText",
          "getWindowThreadProcessId", "isWindowVisible", "peekMessage", "postMessage",
          "realChildWindowFromPoint", "redrawWindow", "releaseCapture", "screenToClient",
          "sendMessage", "setActiveWindow", "setCapture", "setFocus", "setForegroundWindow",
          "setLayeredWindowAttributes", "setWindowLong", "setWindowPlacement", "setWindowPos",
          "showWindow", "showWindowAsync", "unlockForegroundWindow", "waitForInputIdle",
          "windowFromPoint", "windowOrDescendantHasFocus", "enumDisplayMonitors",
          "getMonitorInfo", "getSystemMetrics", "monitorFromPoint", "monitorFromRect",
          "monitorFromWindow", "openFile", "selectFileInExplorerAsync"}) {
        EXPECT_EQ(1u, d_blueprint.entries().count(name)) << name;
    }
}

// ---- The worker and its two members

TEST_F(Win32ApiAdapterTest, OpenFileRunsTheShellOnTheWorkerAndCallsBack)
{
    ASSERT_TRUE(d_adapter->workerRunning());
    EXPECT_EQ("null", app("var got = []; String(win32.openFile('/tmp/a b.txt', "
                          "function (r) { got.push(r === undefined ? 'undefined' : r); }))"));
    EXPECT_EQ(1u, d_adapter->numPendingCallbacks());
    completeOne();
    EXPECT_EQ("undefined", app("got.join()"));
    EXPECT_EQ(0u, d_adapter->numPendingCallbacks());
    const auto runs = wincom::ShellExecuteTestHook::executions();
    ASSERT_EQ(1u, runs.size());
    EXPECT_EQ(u"open", runs[0].verb);
    EXPECT_EQ(u"/tmp/a b.txt", runs[0].file);
    EXPECT_EQ(1, runs[0].showCommand);  // SW_SHOWNORMAL

    // A refusal of the shell reaches the callback as its code.
    wincom::ShellExecuteTestHook::failExecute(31);
    app("win32.openFile('x', function (r) { got.push(r); })");
    completeOne();
    EXPECT_EQ("undefined,31", app("got.join()"));
}

TEST_F(Win32ApiAdapterTest, OpenFileWithoutAFunctionStillOpens)
{
    EXPECT_EQ("Expected callback. Proceeding without callback.", app("win32.openFile('doc')"));
    EXPECT_EQ("Expected callback. Proceeding without callback.",
              app("win32.openFile('doc2', 5)"));
    // The jobs run in order; a third one with a callback tells when both ran.
    app("var done = 0; win32.openFile('doc3', function () { ++done; })");
    completeOne();
    const auto runs = wincom::ShellExecuteTestHook::executions();
    ASSERT_EQ(3u, runs.size());
    EXPECT_EQ(u"doc", runs[0].file);
    EXPECT_EQ(u"doc2", runs[1].file);
    EXPECT_EQ(0u, d_adapter->numPendingCallbacks());
}

TEST_F(Win32ApiAdapterTest, SelectFileInExplorerAsyncGivesTheShellResult)
{
    char path[] = "/tmp/vusa_win32XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(path));
    EXPECT_EQ("null", app(std::string("var r = []; String(win32.selectFileInExplorerAsync('") +
                          path + "', function (x) { r.push(x); }))"));
    completeOne();
    EXPECT_EQ("0", app("r.join()"));
    // A path that names nothing gives the shell no item list.
    app("win32.selectFileInExplorerAsync('/no/such/file', function (x) { r.push(x); })");
    completeOne();
    EXPECT_EQ(std::to_string(int(E_INVALIDARG)), app("String(r[1])"));
    // Without a function nothing is called back.
    EXPECT_EQ("null", app("String(win32.selectFileInExplorerAsync('/tmp'))"));
    app("win32.selectFileInExplorerAsync('/tmp', function (x) { r.push('last'); })");
    completeOne();
    EXPECT_EQ("3", app("String(r.length)"));
    rmdir(path);
}

TEST_F(Win32ApiAdapterTest, TheMembersCheckTheirArgumentsAndReceiver)
{
    EXPECT_EQ("Type Error: expected 'string', but received 'integer' from arguments[0]",
              thrown("win32.openFile(5, function () {})"));
    const char k_BAD_THIS[] = "Type Error: expected 'vusa::Win32ApiAdapter', but received 'bad "
                              "'this' argument' from thisArgument";
    EXPECT_EQ(k_BAD_THIS, thrown("win32.openFile.call({}, 'x')"));
    kyrma::ManagedPtr<zukp::ScriptObject> other = d_env.engine().newObject();
    EXPECT_EQ(std::string("5 ") + k_BAD_THIS,
              call("selectFileInExplorerAsync", {kemd::Datum::copyString("x", nullptr)},
                   other.get()));
    EXPECT_EQ(0u, wincom::ShellExecuteTestHook::executions().size());
}

TEST_F(Win32ApiAdapterTest, DisposalStopsTheWorkerAndDropsCompletions)
{
    // A completion posted before disposal is dropped when it is delivered.
    app("var calls = 0; win32.openFile('a', function () { ++calls; })");
    ASSERT_TRUE(d_dispatcher.waitForEvent(std::chrono::seconds(30)));
    d_adapter->dispose();
    EXPECT_FALSE(d_adapter->workerRunning());
    d_dispatcher.pump();
    EXPECT_EQ("0", app("String(calls)"));
    for (const char *source : {"win32.openFile('a')", "win32.selectFileInExplorerAsync('a')"}) {
        EXPECT_EQ("The object has already been garbage collected.", thrown(source)) << source;
    }
}

TEST_F(Win32ApiAdapterTest, DisposalDropsQueuedJobsAfterTheRunningOne)
{
    std::promise<void> started;
    std::atomic<bool>  secondRan{false};
    ASSERT_TRUE(d_adapter->pushJob([&] {
        started.set_value();
        while (!d_adapter->stopRequested()) {
            std::this_thread::yield();  // the running job outlasts the request to stop
        }
    }));
    ASSERT_TRUE(d_adapter->pushJob([&] { secondRan = true; }));
    started.get_future().wait();
    d_adapter->dispose();  // joins: the first job saw the request and ended
    EXPECT_FALSE(secondRan);
    EXPECT_FALSE(d_adapter->pushJob([] {}));
}

TEST_F(Win32ApiAdapterTest, WithoutAWorkerOnlyTheAsyncMembersFail)
{
    make([](kyrmt::ThreadUtil::Handle *, const std::function<void()> &) { return 11; });
    EXPECT_FALSE(d_adapter->workerRunning());
    const auto errors = logged(kivl_Severity::e_ERROR);
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ("Failed to start thread for async Win32 operations.  Result: 11", errors[0]);
    EXPECT_EQ("Failed to create worker thread for async operations",
              thrown("win32.openFile('a', function () {})"));
    EXPECT_EQ("Failed to create worker thread for async operations",
              thrown("win32.selectFileInExplorerAsync('a')"));
    EXPECT_EQ("0", app("String(win32.getLastError() * 0)"));
}

TEST_F(Win32ApiAdapterTest, TheWorkerEntersASingleThreadedApartmentOrLogs)
{
    // The apartment the fixture's worker entered.
    std::promise<int> open;
    ASSERT_TRUE(d_adapter->pushJob([&] { open.set_value(wincom::ApartmentTestHook::openCount()); }));
    EXPECT_EQ(1, open.get_future().get());

    wincom::ApartmentTestHook::failInitialize(E_FAIL);
    make(Adapter::ThreadStarter());
    std::promise<int> refused;
    ASSERT_TRUE(
        d_adapter->pushJob([&] { refused.set_value(wincom::ApartmentTestHook::openCount()); }));
    EXPECT_EQ(0, refused.get_future().get());
    wincom::ApartmentTestHook::failInitialize(0);
    const auto errors = logged(kivl_Severity::e_ERROR);
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ("Failed to initialize COM on Win32 worker thread.  Result: 0x80004005", errors[0]);
}

}  // close unnamed namespace

