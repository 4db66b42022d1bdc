#include <vusapp_kernelmodule.h>

#include <vusm_dllregistry.h>

#include <vusapp_engineservices.h>
#include <vusapp_memorystatistics.h>
#include <vusapp_terminalapplication.h>

#include <vusm_webtoolkit.h>

#include <vibm_mainthreaddispatcher.h>

#include <gaxm_scriptenvironmenttestutil.h>
#include <gaxt_module.h>

#include <mefma_taggedallocatorutil.h>
#include <moxma_statcontexttaggedallocatorstore.h>
#include <moxst_statcontext.h>

#include <zu3i_engine.h>
#include <zu3u_v8testenvironment.h>
#include <zu3u_v8testutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kems_processutil.h>
#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kyrma_testallocator.h>

#include <vusu_filesyncutil.h>

#include <winbase_debugoutput.h>
#include <winreg_userkeys.h>
#include <wincom_classregistry.h>
#include <wincom_destinationlist.h>
#include <wingdi_surface.h>

#include <wybi_commandutil.h>
#include <wybi_routercommand.h>
#include <wybi_simplewybhandler.h>
#include <wybp_payloaditerator.h>
#include <moxu_blobposition.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <gaxa_blob.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using vusapp::KernelModule;
using vusapp::TerminalApplication;

// The members the registration adds today, in their order.
const char *const k_NAMES =
    "urlLoader,kvoperf,setSpellcheckLanguages,addToDictionary,addToAutoCorrect,"
    "getDictionarySuggestions,systemMessages,Webview,DesktopWindow,win32,win32clipboard,forceGC,restartGC,stopGC,serializeHeapSnapshot,deleteAllHeapSnapshots,"
    "startJsCpuProfiler,stopJsCpuProfilerToFile,stopJsCpuProfilerAsData,idleNotification,"
    "spawn,respawn,collectV8HeapStatistics,getV8HeapStatistics,getSystemMemoryStatistics,"
    "getProcessMemoryStatistics,getVirtualMemoryStatistics,"
    "watchDirectory,stopDirectoryWatch,syncDirectory,syncFile,remoteQuintarHomePath,"
    "openFileDialog,getDesktopGeometry,Profiler,crash,getMemoryProfile,snapshotMemoryProfile,"
    "serializeMemoryProfile,executableInfo,loggerData,screenShot,imageUtil,ProfilerCollection,TrayIcon,"
    "nativeAlgorithmResolver,wingdi,winspool,jumplist,TaskbarList,getPropertyStoreForWindow,NativeWindow,"
    "printToDebugStream,setLogFile,disableLogging,setMessagePumpLoadAlarm,"
    "setEnableIdleGCBeforeTimer,obfuscateLogMessage,deobfuscateLogMessage,KeyboardQueue,"
    "SharedKeyboardQueue,setKeyboardQueue,isKeyboardQueueInstalled,keyboardQueueUtil,winshell,"
    "winwts,DllRegistry";

std::string namesOf(const gaxt::Module &module)
{
    std::string names;
    for (const gaxt::Module::Interface &entry : module.interfaces()) {
        names += (names.empty() ? "" : ",") + std::string(entry.d_name);
    }
    return names;
}

// Every context name of a profile node's subtree, as "parent/child".
void collectNames(std::set<std::string> *names, const kemd::Datum &node, const std::string &path)
{
    const std::string name = path + std::string(node.theMap().find("name")->theString());
    names->insert(name);
    if (const kemd::Datum *children = node.theMap().find("children")) {
        for (int i = 0; i < children->theArray().length(); ++i) {
            collectNames(names, children->theArray()[i], name + "/");
        }
    }
}

class KernelModuleTest : public ::testing::Test {
  protected:
    KernelModuleTest() : d_manager(&d_observer, kivl_LoggerManagerConfiguration())
    {
        vusapp::EngineServices::setPlatformInitializer([] { zu3u::V8TestUtil::initialize(); });
        TerminalApplication::Seams seams;
        seams.d_crashHandling = false;
        d_terminal = std::make_unique<TerminalApplication>(&d_dispatcher, "/opt/sorvel/sorvel",
                                                           nullptr, seams);
    }
    ~KernelModuleTest() override
    {
        d_env.setGlobal("kernel", nullptr);
        d_module.reset();
        d_env.collectGarbage();
    }

    // The kernel module registered over `allocator`, as the global "kernel".
    gaxt::Module &registered(kyrma::Allocator *allocator = nullptr)
    {
        d_module = std::make_unique<gaxt::Module>(&d_env.engine(), allocator);
        KernelModule::Definition definition;
        definition.engine            = &d_env.engine();
        definition.module            = d_module.get();
        definition.eventDispatcher   = &d_env.dispatcher();
        definition.blobBufferFactory = &d_env.blobBufferFactory();
        definition.allocator         = allocator;
        definition.objectFactory     = &d_env.objectFactory();
        KernelModule::registerModules(d_terminal.get(), definition);
        d_env.setGlobal("kernel", d_module->scriptObject());
        return *d_module;
    }

    std::string eval(const std::string &source) { return d_env.evaluate(source); }

    kivl_TestObserver                    d_observer;
    kivl_LoggerManager                   d_manager;
    gaxm::ScriptEnvironmentTestUtil      d_env;
    vibm::MainThreadDispatcher           d_dispatcher{vibm::MainThreadDispatcherConfig()};
    std::unique_ptr<TerminalApplication> d_terminal;
    std::unique_ptr<gaxt::Module>        d_module;
};

TEST_F(KernelModuleTest, TheMembersAreAddedInTheirOrder)
{
    gaxt::Module &module = registered();
    EXPECT_EQ(k_NAMES, namesOf(module));
    for (const char *name : {"Webview", "DesktopWindow", "ProfilerCollection", "TrayIcon"}) {
        EXPECT_EQ("function", eval(std::string("typeof kernel.") + name)) << name;
    }
    EXPECT_EQ("object", eval("typeof kernel.Profiler"));
    EXPECT_EQ("1031", eval("String(kernel.win32.QS_INPUT)"));
    EXPECT_EQ("-1", eval("String(kernel.win32.getWindowThreadProcessId(0) - 1)"))
        << "no window: thread 0";
    EXPECT_EQ("11", eval("Object.keys(kernel.getSystemMemoryStatistics()).length"));
    EXPECT_EQ("true", eval("kernel.getProcessMemoryStatistics().workingSetSize > 0"))
        << "this process by default";
    EXPECT_EQ("true", eval("kernel.getVirtualMemoryStatistics(0).commitBytes > 0"));
    EXPECT_NE(std::string::npos, eval("kernel.getProcessMemoryStatistics(-1)").find("error"));
    EXPECT_EQ("null", eval("String(kernel.getMemoryProfile())")) << "no profile store";
}

TEST_F(KernelModuleTest, ValuesAreComputedWhenAdded)
{
    registered();
    EXPECT_EQ("{\"currentExeName\":\"vusapp.t\"}", eval("JSON.stringify(kernel.executableInfo)"))
        << "no hv2 service URL: one key";
    EXPECT_EQ("path,logFileBase,consoleLogFile,consoleLogFile2",
              eval("Object.keys(kernel.loggerData).join()"));

    kemd::ManagedDatum info;
    KernelModule::executableInfo(&info, "local://hv2");
    ASSERT_EQ(kemd::Datum::e_MAP, info.datum().type());
    ASSERT_EQ(2, info.datum().theMap().size());
    EXPECT_EQ("hv2ServiceUrl", info.datum().theMap()[1].key());
    EXPECT_EQ("local://hv2", info.datum().theMap()[1].value().theString());

    std::string name = "unchanged";
    KernelModule::currentExeName(&name, "/nonexistent/link");
    EXPECT_EQ("", name);
    bool logged = false;
    for (const auto &p : d_observer.publications()) {
        logged = logged || (p.severity == kivl_Severity::e_ERROR &&
                            p.message == "Could not load process path, reason: 2");
    }
    EXPECT_TRUE(logged) << "errno ENOENT is the reason";
}

TEST_F(KernelModuleTest, FunctionsConvertTheirArgumentsAndReachTheirTargets)
{
    registered();
    std::vector<std::string> launched;
    d_terminal->setLaunchFunction(
        [&](const std::string &executable, const std::vector<std::string> &arguments) {
            launched.push_back(executable);
            launched.insert(launched.end(), arguments.begin(), arguments.end());
            return 4321;
        });
    EXPECT_EQ("4321", eval("kernel.respawn(['-p', '5'])"));
    EXPECT_EQ((std::vector<std::string>{"/opt/sorvel/sorvel", "-p", "5"}), launched);

    EXPECT_EQ("boolean", eval("typeof kernel.idleNotification()")) << "the hint is optional";
    EXPECT_NE(std::string::npos, eval("kernel.idleNotification('x')").find("error"));

    EXPECT_EQ("hello world",
              eval("kernel.deobfuscateLogMessage(kernel.obfuscateLogMessage('hello world'))"));
    EXPECT_NE(std::string::npos, eval("kernel.deobfuscateLogMessage('***')").find("error"));

    std::vector<std::string> units;
    auto previous = winbase::DebugOutput::setSink(
        [&](std::string_view unit) { units.emplace_back(unit); });
    eval("kernel.printToDebugStream('as it is')");
    winbase::DebugOutput::setSink(previous);
    EXPECT_EQ(std::vector<std::string>{"as it is"}, units) << "no line end added";

    eval("kernel.setMessagePumpLoadAlarm(10, 250, true); kernel.setEnableIdleGCBeforeTimer(true)");
    EXPECT_TRUE(d_terminal->eventLoop().isAlarmReporting());
    EXPECT_EQ(10, d_terminal->eventLoop().alarmWindow());
    EXPECT_TRUE(d_terminal->eventLoop().isIdleGCBeforeTimerEnabled());
}

TEST_F(KernelModuleTest, KeyboardQueuesAreInstalledAndRemoved)
{
    registered();
    vusapp::MainEventLoop &loop = d_terminal->eventLoop();
    EXPECT_EQ("true false",
              eval("var q = kernel.KeyboardQueue(), r = kernel.KeyboardQueue();"
                   "kernel.setKeyboardQueue(q);"
                   "kernel.isKeyboardQueueInstalled(q) + ' ' + kernel.isKeyboardQueueInstalled(r)"));
    EXPECT_NE(nullptr, loop.keyboardQueue());
    EXPECT_EQ("false", eval("kernel.setKeyboardQueue(); kernel.isKeyboardQueueInstalled(q)"))
        << "no argument removes the installed queue";
    EXPECT_EQ(nullptr, loop.keyboardQueue());
    EXPECT_EQ("true", eval("kernel.setKeyboardQueue(r); kernel.isKeyboardQueueInstalled(r)"));
    EXPECT_EQ("false", eval("kernel.setKeyboardQueue(null); kernel.isKeyboardQueueInstalled(r)"));

    // The shared-memory queue is installed through the same function.
    EXPECT_EQ("true", eval("var s = kernel.SharedKeyboardQueue('vusapp.kernel.test');"
                           "kernel.setKeyboardQueue(s); kernel.isKeyboardQueueInstalled(s)"));
    eval("kernel.setKeyboardQueue()");

    EXPECT_NE(std::string::npos, eval("kernel.isKeyboardQueueInstalled({})").find("error"))
        << "only a keyboard-queue wrapper converts";
}

TEST_F(KernelModuleTest, MembersAreAccountedUnderTheirTags)
{
    mefma::TaggedAllocatorUtil::enableTagging();
    kyrma::TestAllocator                   allocator;
    moxst::StatContext                     root(moxst::StatContextConfiguration("process"));
    {
        moxma::StatContextTaggedAllocatorStore store(&root, "app", &allocator);
        registered(&store);
        eval("kernel.KeyboardQueue(); new kernel.ProfilerCollection(); 0");

        kemd::ManagedDatum profile;
        vusapp::MemoryStatistics::getMemoryProfile(&profile, &root, &store);
        std::set<std::string> names;
        collectNames(&names, profile.datum(), "");
        const std::string module = "app/kernel(vusapp::TerminalApplication)";
        eval("new kernel.nativeAlgorithmResolver(); kernel.getPropertyStoreForWindow(0); 0");
        for (const char *tag : {"KvoPerfToolsUtil", "Webview", "Profiler", "ProfilerCollection",
                                "TrayIcon", "KeyboardQueue", "wingdi", "urlLoader",
                                "systemMessages", "nativeAlgorithmResolver", "TaskbarList",
                                "PropertyStore", "winwts", "DllRegistry",
                                "imageUtil", "jumplist", "winspool"}) {
            EXPECT_EQ(1u, names.count(module + "/" + tag)) << tag;
        }
        EXPECT_EQ(0u, names.count(module + "/SharedKeyboardQueue"))
            << "both queue factories share one tag";
        d_env.setGlobal("kernel", nullptr);
        d_module.reset();
        d_env.collectGarbage();
    }
}

TEST_F(KernelModuleTest, TheTerminalApplicationLoadsOneWebToolkit)
{
    vusm::WebToolkit *toolkit = d_terminal->webToolkit();
    ASSERT_NE(nullptr, toolkit);
    EXPECT_EQ(toolkit, d_terminal->webToolkit());

    // The web views of scripts come from the terminal application's toolkit.
    registered();
    EXPECT_EQ("function", eval("var v = new kernel.Webview({}); typeof v.loadUrl"));
    EXPECT_EQ(toolkit, d_terminal->webToolkit());
    EXPECT_NE(std::string::npos, eval("new kernel.Webview(1)").find("error"))
        << "the delegate must be an object";
    eval("v.dispose && v.dispose(); v = undefined; 0");
}

TEST_F(KernelModuleTest, DesktopWindowsComeFromTheConstructorWithoutArguments)
{
    registered();
    EXPECT_EQ("function true false",
              eval("var d = new kernel.DesktopWindow(1, 2);"
                   " typeof d.show + ' ' + (d.windowHandle > 0) + ' ' + d.isVisible()"));
    EXPECT_EQ("true", eval("d.show(); d.isVisible()"));
    EXPECT_NE(nullptr, d_terminal->webToolkit());
    EXPECT_EQ("Window already destroyed",
              eval("d.destroy(); try { d.show(); 'shown' } catch (e) { e.message }"));
    eval("d = undefined; 0");
}

TEST_F(KernelModuleTest, NativeWindowsComeFromTheConstructorWithoutArguments)
{
    registered();
    EXPECT_EQ("function true false 1",
              eval("var nw = new kernel.NativeWindow(7);"
                   " typeof kernel.NativeWindow + ' ' + (nw.windowHandle > 0) + ' ' +"
                   " nw.visible + ' ' + nw.alpha"));
    EXPECT_EQ("true", eval("nw.visible = true; nw.alpha = 0.5; nw.visible"));
    eval("nw = undefined; 0");
}

TEST_F(KernelModuleTest, CpuProfilesReachScriptsAsData)
{
    registered();
    EXPECT_EQ("p true",
              eval("kernel.startJsCpuProfiler('p');"
                   "var r = kernel.stopJsCpuProfilerAsData('p', {a: 1}, false);"
                   "r.title + ' ' + (r.userData.a === 1)"));
    EXPECT_NE(std::string::npos,
              eval("kernel.stopJsCpuProfilerAsData('p', null, false)")
                  .find("JavaScript CPU profiler not running"));
}

TEST_F(KernelModuleTest, ConversionErrorsReachTheScriptWithoutTheCall)
{
    registered();
    int launches = 0;
    d_terminal->setLaunchFunction(
        [&](const std::string &, const std::vector<std::string> &) { return ++launches; });
    std::vector<std::string> units;
    auto previous = winbase::DebugOutput::setSink(
        [&](std::string_view unit) { units.emplace_back(unit); });
    struct Case {
        const char *call;
        const char *text;
    } const cases[] = {
        {"kernel.addToAutoCorrect('word', 5)", "from arguments[1]"},
        {"kernel.respawn('not an array')", "from arguments[0]"},
        {"kernel.respawn(['a', 1])", "from arguments[0][1]"},
        {"kernel.printToDebugStream(7)", "from arguments[0]"},
        {"kernel.syncFile('/l')", "from arguments[1]"},
        {"kernel.stopDirectoryWatch('x')", "from arguments[0]"},
        {"kernel.screenShot.capture(0, 0, 0, 2)", "from arguments[4]"},
    };
    for (const Case &c : cases) {
        const std::string answer = eval(c.call);
        EXPECT_NE(std::string::npos, answer.find("error")) << c.call << ": " << answer;
        EXPECT_NE(std::string::npos, answer.find(c.text)) << c.call << ": " << answer;
    }
    winbase::DebugOutput::setSink(previous);
    EXPECT_EQ(0, launches) << "the native function is not called";
    EXPECT_TRUE(units.empty());
}

TEST_F(KernelModuleTest, ScriptsSeeTheClassNamesOfTheirObjects)
{
    registered();
    EXPECT_EQ("Native$ObjectWrapper<vaji::Queue> true",
              eval("var a = kernel.KeyboardQueue(), b = kernel.SharedKeyboardQueue('vusapp.names');"
                   "a.constructor.name + ' ' + (a.constructor.name === b.constructor.name)"))
        << "both factories give one wrapper class";
    EXPECT_EQ("Native$KeyboardQueueUtil true",
              eval("var u = kernel.keyboardQueueUtil; u.addEscape(a, {virtualKey: 9, state: "
                   "new Array(256).fill(0)}); u.removeEscape(a, {virtualKey: 9, state: "
                   "new Array(256).fill(0)}); u.constructor.name + ' ' + "
                   "u.handleMessage(b, {hwnd: 0, message: 256, wParam: 9, lParam: 1, time: 0, "
                   "pt: {x: 0, y: 0}})"))
        << "one utility for both kinds of queue";
    EXPECT_EQ("Native$ScreenShot function",
              eval("kernel.screenShot.constructor.name + ' ' + typeof kernel.screenShot.capture"));
    EXPECT_EQ("Native$Gdi 13369376 40",
              eval("kernel.wingdi.constructor.name + ' ' + kernel.wingdi.SRCCOPY + ' ' +"
                   " kernel.wingdi.bitmapInfoHeaderSize()"));
    EXPECT_EQ("undefined", eval("typeof kernel.Gdi")) << "no constructor: only the property";
    EXPECT_EQ("Native$ImageUtil 0 0",
              eval("var s = kernel.imageUtil.size(kernel.screenShot.capture(0, 0, 0, 2, 1));"
                   "kernel.imageUtil.constructor.name + ' ' + (s.width - 2) + ' ' + (s.height - 1)"))
        << "a screen shot's bitmap measures as captured";
    EXPECT_EQ("Native$JumpList 0",
              eval("kernel.jumplist.constructor.name + ' ' + kernel.jumplist.setAppID('app')"));
    EXPECT_EQ("24", eval("var g = kernel.wingdi, dc = g.createCompatibleDC();"
                         "g.getDeviceIndependentBits(dc, g.createCompatibleBitmap(dc, 3, 2), 0, 0,"
                         " undefined, g.DIB_RGB_COLORS).bits.numBytes()"))
        << "bits reach the script in a blob";
    EXPECT_EQ("Native$Shell string",
              eval("kernel.winshell.constructor.name + ' ' +"
                   " typeof kernel.winshell.getFolderPath(0, 0x28, 0)"));
}

TEST_F(KernelModuleTest, TheShellAndNativeLibraryAdaptersAreThere)
{
    registered();
    struct Case {
        const char *expression;
        const char *expected;
    } cases[] = {
        {"kernel.urlLoader.constructor.name", "Native$UrlLoaderAdapter"},
        {"kernel.urlLoader.addUrlRegexToWebWhitelist('^http://x/')", "0"},
        {"kernel.systemMessages.hwnd", "0"},
        {"new kernel.nativeAlgorithmResolver().constructor.name",
         "Native$AlgorithmResolverAdapter"},
        {"kernel.TaskbarList.isValid()", "true"},
        {"kernel.getPropertyStoreForWindow(0).isValid()", "false"},
        {"kernel.winwts.constructor.name", "Native$WTS"},
        {"typeof kernel.DllRegistry.registerDll", "function"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.expected, eval(std::string("String(") + c.expression + ")")) << c.expression;
    }
    EXPECT_NE(std::string::npos, eval("kernel.getPropertyStoreForWindow('w')").find("error"));

    eval("kernel.DllRegistry.registerDll('sorvelkernelmoduletest', '')");
    EXPECT_FALSE(d_terminal->dllRegistry()->acquireHandle("sorvelkernelmoduletest", nullptr));
    eval("kernel.urlLoader.removeUrlRegexFromWebWhitelist('^http://x/')");
}

TEST_F(KernelModuleTest, TheJumpListIsThereOnlyWithTheShellsList)
{
    ASSERT_TRUE(wincom::ClassRegistry::unregisterClass(CLSID_DestinationList));
    registered();
    EXPECT_EQ("undefined", eval("typeof kernel.jumplist"));
    EXPECT_EQ("object", eval("typeof kernel.TaskbarList")) << "the rows after it are there";
    wincom::ClassRegistry::registerClass(CLSID_DestinationList, &wincom::createDestinationList);
}

TEST_F(KernelModuleTest, ScreenShotsComeBackAsBlobs)
{
    wingdi::Surface *screen = wingdi::screenSurface();
    screen->setPixel(0, 0, RGB(1, 2, 3));
    registered();
    EXPECT_EQ("object", eval("typeof kernel.screenShot"));
    EXPECT_EQ("62 62", eval("kernel.screenShot.capture(0, 0, 0, 2, 1).numBytes() + ' ' +"
                            "kernel.screenShot.capture(0, 0, 0, 1, 2).numBytes()"));
    EXPECT_NE(std::string::npos,
              eval("kernel.screenShot.capture(0, 2, 0, 1, 1)").find("unable to capture screenshot"));

    // A second registration makes a second object of the same class.
    gaxt::Module second(&d_env.engine());
    KernelModule::Definition definition;
    definition.engine            = &d_env.engine();
    definition.module            = &second;
    definition.eventDispatcher   = &d_env.dispatcher();
    definition.blobBufferFactory = &d_env.blobBufferFactory();
    KernelModule::registerModules(d_terminal.get(), definition);
    d_env.setGlobal("second", second.scriptObject());
    EXPECT_EQ("true false", eval("(Object.getPrototypeOf(second.screenShot) ==="
                                 " Object.getPrototypeOf(kernel.screenShot)) + ' ' +"
                                 "(second.screenShot === kernel.screenShot)"));
    d_env.setGlobal("second", nullptr);
}

TEST_F(KernelModuleTest, OneFileDialogServesEveryCall)
{
    registered();
    EXPECT_EQ("function", eval("typeof kernel.openFileDialog"));
    EXPECT_NE(std::string::npos, eval("kernel.openFileDialog()").find("error"))
        << "options and callback are required; no dialog starts";
}

// The kernel's file-sync functions against the stand-in client, in a home
// and working directory of their own.
class KernelFileSyncTest : public KernelModuleTest {
  protected:
    KernelFileSyncTest()
    {
        char pattern[] = "/tmp/vusapp_filesync_XXXXXX";
        d_root         = mkdtemp(pattern);
        std::filesystem::create_directories(d_root / "home");
        d_record = (d_root / "argv").string();
        if (const char *home = std::getenv("HOME")) {
            d_savedHome = home;
        }
        d_savedDirectory = std::filesystem::current_path();
        setenv("HOME", (d_root / "home").c_str(), 1);
        setenv("SFTPCLIENT_STANDIN_RECORD", d_record.c_str(), 1);
        std::filesystem::current_path(d_root);
        std::string standin;
        EXPECT_EQ(0, kems::ProcessUtil::pathBesideExecutable(
                         &standin, VUSAPP_SFTPCLIENT_STANDIN));
        std::filesystem::copy_file(standin,
                                   d_root / vusu::FileSyncUtil::settings().clientFile);
    }
    ~KernelFileSyncTest() override
    {
        setUserName(nullptr);
        std::filesystem::current_path(d_savedDirectory);
        setenv("HOME", d_savedHome.c_str(), 1);
        unsetenv("SFTPCLIENT_STANDIN_RECORD");
        std::filesystem::remove_all(d_root);
    }

    static void setUserName(const char *name)
    {
        const char *key = vusu::FileSyncUtil::settings().registryKey;
        if (name) {
            RegSetKeyValueA(HKEY_CURRENT_USER, key, "UserName0", REG_SZ, name,
                            DWORD(std::string(name).size() + 1));
        }
        else {
            RegDeleteKeyValueA(HKEY_CURRENT_USER, key, "UserName0");
        }
    }

    // The commands after "/command" that the client was started with
    // (waits a bounded time for them), the record removed.
    std::vector<std::string> recordedCommands()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!std::filesystem::exists(d_record) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::string bytes;
        {
            std::ifstream in(d_record, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        std::filesystem::remove(d_record);
        std::vector<std::string> words;
        std::size_t              start = 0;
        for (std::size_t end; (end = bytes.find('\0', start)) != std::string::npos;
             start = end + 1) {
            words.push_back(bytes.substr(start, end - start));
        }
        std::vector<std::string> commands;
        for (const std::string &word : words) {
            if (!commands.empty() || word == "/command") {
                commands.push_back(word);
            }
        }
        if (!commands.empty()) {
            commands.erase(commands.begin());
        }
        std::vector<std::string> kinds;  // each command's first word
        for (const std::string &command : commands) {
            kinds.push_back(command.substr(0, command.find(' ')) +
                            (command.rfind("option ", 0) == 0
                                 ? " " + command.substr(7, command.find(' ', 7) - 7)
                                 : ""));
        }
        return kinds;
    }

    std::filesystem::path d_root;
    std::string           d_record;
    std::string           d_savedHome;
    std::filesystem::path d_savedDirectory;
};

TEST_F(KernelFileSyncTest, WithoutTheUserNameNothingStarts)
{
    setUserName(nullptr);
    registered();
    EXPECT_EQ("", eval("kernel.remoteQuintarHomePath"));
    EXPECT_EQ("0 0 0", eval("kernel.watchDirectory('/l', '/r', '', '') + ' ' +"
                            "kernel.syncDirectory('/l', '/r', '', '') + ' ' +"
                            "kernel.syncFile('/l', '/r')"));
    EXPECT_EQ("0", eval("kernel.stopDirectoryWatch(" + std::to_string(getpid()) + ")"))
        << "a process it did not start is left alone";
    EXPECT_FALSE(std::filesystem::exists(d_record));
}

TEST_F(KernelFileSyncTest, EachFunctionStartsTheClientWithItsOptions)
{
    setUserName("dev");
    registered();
    EXPECT_EQ("/home/dev/quintar", eval("kernel.remoteQuintarHomePath"));

    typedef std::vector<std::string> Kinds;
    EXPECT_EQ("true", eval("var w = kernel.watchDirectory('/l', '/r', '*.js', '*.tmp'); w > 0"));
    EXPECT_EQ((Kinds{"open", "option include", "option exclude", "option batch", "mkdir",
                     "synchronize", "keepuptodate"}),
              recordedCommands());
    EXPECT_EQ("1 0", eval("kernel.stopDirectoryWatch(w) + ' ' + kernel.stopDirectoryWatch(w)"))
        << "a stopped watch is no longer stopped";

    EXPECT_EQ("true", eval("var d = kernel.syncDirectory('/l', '/r', '', '*.tmp'); d > 0"));
    EXPECT_EQ((Kinds{"open", "option exclude", "option batch", "mkdir", "synchronize"}),
              recordedCommands());
    eval("kernel.stopDirectoryWatch(d)");

    EXPECT_EQ("true", eval("var f = kernel.syncFile('/l/a.js', '/r/a.js'); f > 0"));
    EXPECT_EQ((Kinds{"open", "synchronize"}), recordedCommands());
    eval("kernel.stopDirectoryWatch(f)");

    EXPECT_EQ("0", eval("kernel.syncFile('/l\"; rm', '/r')")) << "a quote is refused";
}


// With a message router the terminal application offers tunnels: the proxy
// and its endpoint log on to the router and open the session with a copy
// of the given blob; disposing the script object logs them off.
TEST_F(KernelModuleTest, TunnelsAreMadeOnTheTerminalApplicationsRouter)
{
    EXPECT_EQ("undefined", (registered(), eval("typeof kernel.createHudTunnel")))
        << "no router, no function";

    int                    logons = 0, logoffs = 0, requests = 0;
    std::string            opening;
    wybi::SimpleWybHandler router(
        [&](wybip::WybHandler *, kuwb::Blob *message) {
            wybi::RouterCommand command;
            if (wybi::CommandUtil::decodeCommand(&command, *message) == 0) {
                logons += command.isLogonValue();
                logoffs += command.isLogoffValue();
                return 0;
            }
            ++requests;
            wybp::PayloadIterator payload;
            if (payload.init(*message) == 0 && payload.hasCurrent()) {
                kuwb::Blob content(&d_env.blobBufferFactory());
                moxu::BlobPositionUtil::append(&content, *message, payload.contentPosition(),
                                               payload.contentLength());
                kuwb::BlobUtil::copyToString(&opening, content);
            }
            return 0;
        },
        "router");
    d_terminal->configureEnvironment(nullptr, &router, TerminalApplication::Options(),
                                     TerminalApplication::StartArguments());
    registered();
    const std::string names = namesOf(*d_module);
    EXPECT_NE(std::string::npos,
              names.find("serializeMemoryProfile,createHudTunnel,executableInfo"))
        << names;
    kyrma::ManagedPtr<zukp::ScriptObject> blob =
        gaxa::Blob::create(&d_env.engine(), &d_env.blobBufferFactory(), nullptr);
    kuwb::BlobUtil::appendBytes(gaxa::Blob::fromObject(blob.get())->data(), "hello", 5);
    d_env.setGlobal("b", blob.get());
    EXPECT_EQ("object", eval("var t = kernel.createHudTunnel('hv://tunnel', b); typeof t"));
    EXPECT_EQ(2, logons) << "the proxy and its endpoint";
    EXPECT_EQ(1, requests);
    EXPECT_EQ("hello", opening) << "a copy of the blob opens the session";
    eval("t = undefined; 0");
    d_env.setGlobal("b", nullptr);
    blob.reset();
    d_env.collectGarbage();
    EXPECT_EQ(2, logoffs) << "releasing the object releases the proxy";
}

}  // namespace
