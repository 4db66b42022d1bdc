#include <vusa_win32process.h>

#include <vusa_win32apitest.t.h>

#include <vusm_dwmapiutil.h>

#include <winbase_createprocess.h>
#include <winbase_handles.h>
#include <winbase_process.h>
#include <winbase_wait.h>

#include <wincom_taskmem.h>

#include <winuser_inputdesktop.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <sstream>
#include <string>

namespace vusa_win32process_test {
namespace {

using vusa_win32apitest::Win32ScriptTest;

class Win32ProcessTest : public Win32ScriptTest {
  protected:
    void TearDown() override
    {
        for (DWORD pid : d_children) {
            HANDLE child = OpenProcess(PROCESS_ALL_ACCESS, FALSE, pid);
            if (child) {
                TerminateProcess(child, 1);
                WaitForSingleObject(child, 30000);
                CloseHandle(child);
            }
        }
        winuser::InputDesktopTestHook::reset();
        Win32ScriptTest::TearDown();
    }

    // Starts a sleeping child through the script; returns its id.
    DWORD startSleeper(const std::string &options = "undefined")
    {
        const std::string id = app("var p = win32.createProcess(null, 'sleep 30', null, null, "
                                   "false, 0, null, null, " + options + "); "
                                   "String(p.processId)");
        const DWORD pid = DWORD(std::stoul(id));
        d_children.push_back(pid);
        return pid;
    }

    std::vector<DWORD> d_children;
};

TEST_F(Win32ProcessTest, CreateProcessStartsAChildWithTheTruthyOptions)
{
    const DWORD pid = startSleeper("{title: 'T', desktop: '', x: 0, y: 7, showWindow: 5, "
                                   "flags: 1, fillAttribute: null}");
    EXPECT_EQ("{\"processId\":" + std::to_string(pid) + ",\"threadId\":" + std::to_string(pid) + "}",
              app("JSON.stringify(p)"));
    const winbase::StartRecord record = winbase::StartRecord::last();
    EXPECT_EQ(68u, record.info.cb);
    EXPECT_EQ(u"T", record.title);
    EXPECT_EQ(nullptr, record.info.lpDesktop) << "an empty string is falsy";
    EXPECT_EQ(0u, record.info.dwX);
    EXPECT_EQ(7u, record.info.dwY);
    EXPECT_EQ(5, record.info.wShowWindow);
    EXPECT_EQ(1u, record.info.dwFlags);

    // The child reads back as a running process.
    const std::string times = app("var t = win32.getProcessTimes(" + std::to_string(pid) + "); "
                                  "Object.keys(t).join()");
    EXPECT_EQ("creationTime,exitTime,kernelTime,userTime", times);
    EXPECT_NE(std::string::npos,
              call("getProcessTimes", {integer(int(pid))}).find("exitTime = 01JAN1601_00:00:00.000"))
        << call("getProcessTimes", {integer(int(pid))});
    EXPECT_EQ("true", app("String(Math.abs(win32.getProcessTimes(p.processId).creationTime - "
                          "new Date()) < 600000)"));
    EXPECT_EQ("pageFaultCount,peakWorkingSetSize,workingSetSize,quotaPeakPagedPoolUsage,"
              "quotaPagedPoolUsage,quotaPeakNonPagedPoolUsage,quotaNonPagedPoolUsage,"
              "pagefileUsage,peakPagefileUsage,privateUsage",
              app("Object.keys(win32.getProcessMemoryInfo(p.processId)).join()"));
    EXPECT_EQ("privateUsage,workingSet,cpuTime true",
              app("var i = win32.getProcessInformation(p.processId); Object.keys(i).join() + ' ' "
                  "+ (i.workingSet > 0)"));

    // Its priority, through a handle of its own.
    HANDLE child = OpenProcess(PROCESS_ALL_ACCESS, FALSE, pid);
    const std::string h = std::to_string(int(reinterpret_cast<std::intptr_t>(child)));
    EXPECT_EQ("null", app("String(win32.setPriorityClass(" + h + ", win32.IDLE_PRIORITY_CLASS))"));
    EXPECT_EQ("'SetPriorityClass' failed with error: 87",
              thrown("win32.setPriorityClass(" + h + ", 3)"));
    CloseHandle(child);
}

TEST_F(Win32ProcessTest, CreateProcessFailures)
{
    EXPECT_EQ(0u, thrown("win32.createProcess(null, 'no-such-program-here', null, null, false, 0, "
                         "null, null)")
                      .find("Failed to create process, Code: 2"));
    const std::string wrong = thrown("win32.createProcess(null, 'sleep 30', null, null, false, 0, "
                                     "null, null, {y: 'down'})");
    EXPECT_NE(std::string::npos, wrong.find(".y")) << wrong;
    EXPECT_EQ(0u, thrown("win32.createProcess(null, 'true', null, null, false, 0, null, "
                         "'/no/such/dir', null)")
                      .find("Failed to create process, Code: 267"));
}

TEST_F(Win32ProcessTest, TheCurrentProcessAndOneThatCannotBeOpened)
{
    EXPECT_EQ("true", app("var m = win32.getProcessMemoryInfo(0); m.workingSetSize > 0 && "
                          "m.peakWorkingSetSize >= m.workingSetSize"));
    EXPECT_NE(std::string::npos,
              call("getProcessTimes", {integer(0)}).find("exitTime = 01JAN1601_00:00:00.000"))
        << call("getProcessTimes", {integer(0)});
    const std::string gone = "2147483000";
    EXPECT_EQ(0u, thrown("win32.getProcessMemoryInfo(" + gone + ")").find(
                      "Failed to open process, Code: 87"));
    EXPECT_EQ(0u, thrown("win32.getProcessTimes(" + gone + ")").find(
                      "Failed to open process, Code: 87"));
    EXPECT_EQ("{\"privateUsage\":0,\"workingSet\":0,\"cpuTime\":0}",
              app("JSON.stringify(win32.getProcessInformation(" + gone + "))"));
}

TEST_F(Win32ProcessTest, CpuTimeCountsWholeDays)
{
    // 90 s on 4 processors; 25 hours on one (the day is not dropped).
    EXPECT_DOUBLE_EQ(2250.0, vusa::Win32Process::cpuTime(600000000ULL, 300000000ULL, 4));
    EXPECT_DOUBLE_EQ(9000000.0, vusa::Win32Process::cpuTime(25ULL * 3600 * 10000000, 0, 1));
    EXPECT_DOUBLE_EQ(1.5, vusa::Win32Process::cpuTime(10000ULL, 140000ULL, 1));
}

TEST_F(Win32ProcessTest, SystemAndVersion)
{
    EXPECT_EQ("processorArchitecture,pageSize,minimumApplicationAddress,maximumApplicationAddress,"
              "activeProcessorMask,numberOfProcessors,allocationGranularity,processorLevel,"
              "processorRevision",
              app("Object.keys(win32.getSystemInfo()).join()"));
    EXPECT_EQ(std::to_string(sysconf(_SC_PAGESIZE)), app("String(win32.getSystemInfo().pageSize)"));
    EXPECT_EQ("true", app("String(win32.getSystemInfo().maximumApplicationAddress > 4294967296)"))
        << "addresses are not cut to 32 bits";
    EXPECT_EQ("{\"dwPlatformId\":2,\"dwMajorVersion\":6,\"dwMinorVersion\":1,\"dwBuildNumber\":7601}",
              app("JSON.stringify(win32.getOsVersion())"));
    EXPECT_EQ("true false", app("win32.setProcessShutdownParameters(0x280, 0) + ' ' + "
                                "win32.setProcessShutdownParameters(1, 0)"));
}

TEST_F(Win32ProcessTest, Wow64)
{
    if (!vusa::Win32ApiAdapter::isWow64ProcessEntry()) {
        EXPECT_EQ("IsWow64Process procedure not initialized", thrown("win32.isWow64Process(-1)"));
        std::ostringstream errors;
        vusa::Win32ApiAdapter::initIsWow64Process(errors);
    }
    EXPECT_EQ("false", app("String(win32.isWow64Process(-1))"));
}

TEST_F(Win32ProcessTest, TheWorkstationIsLockedUnlessTheInputDesktopIsDefault)
{
    struct Case {
        const char16_t *name;
        bool            failOpen;
        bool            failName;
        const char     *locked;
    };
    const Case cases[] = {
        {u"Default", false, false, "0"},
        {u"DEFAULT", false, false, "0"},
        {u"Winlogon", false, false, "1"},
        {u"Defaults", false, false, "1"},
        {u"Default", true, false, "1"},
        {u"Default", false, true, "1"},
    };
    for (const Case &c : cases) {
        winuser::InputDesktopTestHook::reset();
        winuser::InputDesktopTestHook::setName(c.name);
        winuser::InputDesktopTestHook::failOpen(c.failOpen);
        winuser::InputDesktopTestHook::failName(c.failName);
        EXPECT_EQ(c.locked, app("String(win32.isWorkstationLocked())"));
        EXPECT_EQ(0, winuser::InputDesktopTestHook::openHandles()) << "the desktop is closed";
    }
}

HRESULT s_lastSetResult = S_OK;
std::u16string s_lastSet;

HRESULT fakeSet(PCWSTR id)
{
    s_lastSet = id;
    return s_lastSetResult;
}

HRESULT failingGet(PWSTR *)
{
    return E_FAIL;
}

HRESULT workingGet(PWSTR *id)
{
    static const char16_t k_ID[] = u"Sorvel.Terminal";
    *id = static_cast<PWSTR>(CoTaskMemAlloc(sizeof k_ID));
    std::memcpy(*id, k_ID, sizeof k_ID);
    return S_OK;
}

TEST_F(Win32ProcessTest, AppUserModelIdThroughTheResolvedEntries)
{
    const auto set = vusm::DwmApiUtil::SetCurrentProcessExplicitAppUserModelID;
    const auto get = vusm::DwmApiUtil::GetCurrentProcessExplicitAppUserModelID;
    vusm::DwmApiUtil::SetCurrentProcessExplicitAppUserModelID = &fakeSet;
    vusm::DwmApiUtil::GetCurrentProcessExplicitAppUserModelID = &failingGet;
    EXPECT_EQ("0", app("String(win32.setCurrentProcessExplicitAppUserModelID('Sorvel.Ä'))"));
    EXPECT_EQ(u"Sorvel.\u00C4", s_lastSet);
    s_lastSetResult = E_FAIL;
    EXPECT_EQ("-2147467259", app("String(win32.setCurrentProcessExplicitAppUserModelID('x'))"));
    EXPECT_EQ("null", app("String(win32.getCurrentProcessExplicitAppUserModelID())"));
    vusm::DwmApiUtil::GetCurrentProcessExplicitAppUserModelID = &workingGet;
    EXPECT_EQ("Sorvel.Terminal", app("win32.getCurrentProcessExplicitAppUserModelID()"));
    vusm::DwmApiUtil::SetCurrentProcessExplicitAppUserModelID = set;
    vusm::DwmApiUtil::GetCurrentProcessExplicitAppUserModelID = get;
    s_lastSetResult = S_OK;
}

}  // namespace
}  // namespace vusa_win32process_test
