/*
 * Tests how `initialize` fills the static function pointers of `Util` from shell32.dll and
 * dwmapi.dll, and how the attribute wrappers check and convert their arguments. The fixture
 * registers pseudo-modules whose exports are the fakes below, a test runs `initialize`, and
 * `callAll` then calls through each pointer so that its result tells a fake from a fallback. The
 * list from `expected` must match that of `callAll` entry by entry. The pointers and `g_calls` are
 * shared by the whole process, so each test calls `initialize` itself and the fixture resets the
 * recorded calls.
 */
#include <vusm_dwmapiutil.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>

#include <winbase_lasterror.h>
#include <winbase_module.h>
#include <winbase_system.h>

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

typedef vusm::DwmApiUtil Util;

// ---- Fake system functions, recording what reached them.

struct Calls {
    // The get fields are written by `fakeGetAttribute` and the set fields by `fakeSetAttribute`;
    // the two result fields go the other way, from the test to the fake.
    int         getCalls = 0;
    DWORD       getAttribute = 0;
    DWORD       getSize = 0;
    HRESULT     getResult = S_OK;
    int         setCalls = 0;
    DWORD       setAttribute = 0;
    // Differs from each value the tests pass (0, 1, 5 and -3), so a call that never arrived cannot
    // look like one that did.
    INT         setValue = -99;
    DWORD       setSize = 0;
    HRESULT     setResult = S_OK;
};
// Assigning a fresh `Calls()` clears the counts and also puts both results back to `S_OK`, so a
// test that wants another result must set it after the reset.
Calls g_calls;

// Every plain fake returns a number of its own, so a pointer bound to the wrong export shows up as
// a wrong number at its place in the list.
HRESULT fakeShGetPropertyStore(HWND, REFIID, void **) { return 101; }
HRESULT fakeSetAppId(PCWSTR) { return 102; }
HRESULT fakeGetAppId(PWSTR *) { return 103; }
BOOL    fakeDefWindowProc(HWND, UINT, WPARAM, LPARAM, LRESULT *) { return 104; }
HRESULT fakeBlur(HWND, const DWM_BLURBEHIND *) { return 105; }
HRESULT fakeExtendFrame(HWND, const MARGINS *) { return 106; }
HRESULT fakeFlush() { return 107; }
HRESULT fakeColorization(DWORD *, BOOL *) { return 108; }
// Tells the wanted type from the size alone: a size of `sizeof(RECT)` gets the rectangle {1, 2, 3,
// 4}, any other size gets the integer 77.
HRESULT fakeGetAttribute(HWND, DWORD attribute, PVOID value, DWORD size)
{
    ++g_calls.getCalls;
    g_calls.getAttribute = attribute;
    g_calls.getSize      = size;
    // Returns before touching `value`, which lets a test check that the wrapper leaves its own
    // output alone when the system call fails.
    if (S_OK != g_calls.getResult) {
        return g_calls.getResult;
    }
    if (size == sizeof(RECT)) {
        const RECT r = {1, 2, 3, 4};
        std::memcpy(value, &r, sizeof r);
    }
    else {
        const INT i = 77;
        std::memcpy(value, &i, sizeof i);
    }
    return S_OK;
}
HRESULT fakeIsComposition(BOOL *enabled)
{
    *enabled = TRUE;
    return 109;
}
HRESULT fakeInvalidateIconic(HWND) { return 110; }
HRESULT fakeQuerySize(HTHUMBNAIL, PSIZE) { return 111; }
HRESULT fakeRegisterThumbnail(HWND, HWND, PHTHUMBNAIL) { return 112; }
HRESULT fakeLivePreview(HWND, HBITMAP, POINT *, DWORD) { return 113; }
HRESULT fakeIconicThumbnail(HWND, HBITMAP, DWORD) { return 114; }
HRESULT fakeSetAttribute(HWND, DWORD attribute, LPCVOID value, DWORD size)
{
    ++g_calls.setCalls;
    g_calls.setAttribute = attribute;
    g_calls.setSize      = size;
    // Reads one INT whatever `size` says, so callers must pass at least four bytes; the size
    // itself is recorded for the test to check.
    std::memcpy(&g_calls.setValue, value, sizeof(INT));
    return g_calls.setResult;
}
HRESULT fakeUnregisterThumbnail(HTHUMBNAIL) { return 115; }
HRESULT fakeUpdateThumbnail(HTHUMBNAIL, const DWM_THUMBNAIL_PROPERTIES *)
{
    return 116;
}

// Calls every pointer; the results in table order.  Fallbacks give E_FAIL
// (and FALSE/S_OK for composition), the fakes 101 .. 116.
std::vector<long> callAll()
{
    // Null handles and empty structures are enough here, because the fakes ignore them; only the
    // arguments that a fake reads or writes through need real storage.
    HWND    w = nullptr;
    void   *p = nullptr;
    PWSTR   id = nullptr;
    LRESULT lr = 0;
    DWORD   color = 0;
    BOOL    opaque = FALSE;
    INT     attr = 0;
    BOOL    enabled = TRUE;
    SIZE    size = {};
    POINT   point = {};
    HTHUMBNAIL thumb = nullptr;
    const IID iid = {};
    std::vector<long> r;
    r.push_back(Util::SHGetPropertyStoreForWindow(w, iid, &p));
    r.push_back(Util::SetCurrentProcessExplicitAppUserModelID(u"id"));
    r.push_back(Util::GetCurrentProcessExplicitAppUserModelID(&id));
    r.push_back(Util::DwmDefWindowProc(w, 0, 0, 0, &lr));
    r.push_back(Util::DwmEnableBlurBehindWindow(w, nullptr));
    r.push_back(Util::DwmExtendFrameIntoClientArea(w, nullptr));
    r.push_back(Util::DwmFlush());
    r.push_back(Util::DwmGetColorizationColor(&color, &opaque));
    // The size of an INT steers the fake to its integer branch, so `attr` is large enough for what
    // is written.
    r.push_back(Util::DwmGetWindowAttribute(w, 1, &attr, sizeof attr));
    const HRESULT composition = Util::DwmIsCompositionEnabled(&enabled);
    r.push_back(composition == S_OK && !enabled ? 0 : composition);
    r.push_back(Util::DwmInvalidateIconicBitmap(w));
    r.push_back(Util::DwmQueryThumbnailSourceSize(thumb, &size));
    r.push_back(Util::DwmRegisterThumbnail(w, w, &thumb));
    r.push_back(Util::DwmSetIconicLivePreviewBitmap(w, nullptr, &point, 0));
    r.push_back(Util::DwmSetIconicThumbnail(w, nullptr, 0));
    r.push_back(Util::DwmSetWindowAttribute(w, 2, &attr, sizeof attr));
    r.push_back(Util::DwmUnregisterThumbnail(thumb));
    r.push_back(Util::DwmUpdateThumbnailProperties(thumb, nullptr));
    return r;
}

// The order is shared by `callAll`, the table in `expected` and the lookups of `initialize`.
// Indices 0 to 2 are the shell functions and 3 to 17 the DWM ones, so moving an entry means
// changing all of them and the indices used in the tests.
const char *const k_NAMES[] = {
    "SHGetPropertyStoreForWindow",
    "SetCurrentProcessExplicitAppUserModelID",
    "GetCurrentProcessExplicitAppUserModelID",
    "DwmDefWindowProc",
    "DwmEnableBlurBehindWindow",
    "DwmExtendFrameIntoClientArea",
    "DwmFlush",
    "DwmGetColorizationColor",
    "DwmGetWindowAttribute",
    "DwmIsCompositionEnabled",
    "DwmInvalidateIconicBitmap",
    "DwmQueryThumbnailSourceSize",
    "DwmRegisterThumbnail",
    "DwmSetIconicLivePreviewBitmap",
    "DwmSetIconicThumbnail",
    "DwmSetWindowAttribute",
    "DwmUnregisterThumbnail",
    "DwmUpdateThumbnailProperties",
};

// The results expected when the functions before `firstFallback` (an
// index of k_NAMES) are the fakes and the rest are fallbacks; the fake
// composition call returns 109, the fallback reads as 0 (FALSE with S_OK).
std::vector<long> expected(int firstFallback, std::set<int> missing = {})
{
    // What each fake returns: the recording fakes of the attribute calls
    // give S_OK; the fake composition call 109.
    const long fakes[18] = {101, 102, 103, 104, 105, 106, 107, 108, S_OK,
                            109, 110, 111, 112, 113, 114, S_OK, 115, 116};
    // For example, `expected(3)` gives 101, 102, 103, then `E_FAIL` up to the end except for a 0
    // at index 9, the composition call.
    std::vector<long> r;
    for (int i = 0; i < 18; ++i) {
        // `missing` takes out single functions below the limit, for a module that loads but lacks
        // some exports.
        const bool fake = i < firstFallback && !missing.count(i);
        r.push_back(fake ? fakes[i] : i == 9 ? 0 : long(E_FAIL));
    }
    return r;
}

// Each test starts from fresh pseudo-modules: "shell32.dll" (always
// loaded) and "dwmapi.dll" (loadable, not loaded) with the fakes, except
// those a test leaves out.
class DwmApiUtilTest : public ::testing::Test {
  protected:
    // Any module left registered is removed first, so a test that adds no shell or no DWM module
    // really runs without it.
    DwmApiUtilTest()
    : d_manager(&d_observer, kivl_LoggerManagerConfiguration())
    {
        g_calls = Calls();
        winbase::ModuleRegistry::removePseudoModule("shell32.dll");
        winbase::ModuleRegistry::removePseudoModule("dwmapi.dll");
    }

    ~DwmApiUtilTest() override
    {
        // Drops the lookup hook that one test installs; otherwise `failingLookup` would stay in
        // use for the tests that run later in the process.
        Util::setProcAddressFunction(nullptr);
        winbase::SystemTestUtil::resetReportedVersion();
        winbase::ModuleRegistry::removePseudoModule("shell32.dll");
        winbase::ModuleRegistry::removePseudoModule("dwmapi.dll");
        // Leaves both modules registered without exports, the shell as loaded and dwmapi as not
        // loaded, for whatever runs next in the same process.
        winbase::ModuleRegistry::addPseudoModule("shell32.dll", true, {});
        winbase::ModuleRegistry::addPseudoModule("dwmapi.dll", false, {});
    }

    static void addShell()
    {
        using winbase::exportOf;
        winbase::ModuleRegistry::addPseudoModule("shell32.dll", true, {
            {"SHGetPropertyStoreForWindow", exportOf(&fakeShGetPropertyStore)},
            {"SetCurrentProcessExplicitAppUserModelID",
             exportOf(&fakeSetAppId)},
            {"GetCurrentProcessExplicitAppUserModelID",
             exportOf(&fakeGetAppId)},
        });
    }

    // "dwmapi.dll" with every fake but those named in `without`.
    static void addDwm(std::set<std::string> without = {})
    {
        using winbase::exportOf;
        // Each name must be spelled exactly as in `k_NAMES`, since `without` is matched against
        // it.
        const winbase::ModuleExport all[] = {
            {"DwmDefWindowProc", exportOf(&fakeDefWindowProc)},
            {"DwmEnableBlurBehindWindow", exportOf(&fakeBlur)},
            {"DwmExtendFrameIntoClientArea", exportOf(&fakeExtendFrame)},
            {"DwmFlush", exportOf(&fakeFlush)},
            {"DwmGetColorizationColor", exportOf(&fakeColorization)},
            {"DwmGetWindowAttribute", exportOf(&fakeGetAttribute)},
            {"DwmIsCompositionEnabled", exportOf(&fakeIsComposition)},
            {"DwmInvalidateIconicBitmap", exportOf(&fakeInvalidateIconic)},
            {"DwmQueryThumbnailSourceSize", exportOf(&fakeQuerySize)},
            {"DwmRegisterThumbnail", exportOf(&fakeRegisterThumbnail)},
            {"DwmSetIconicLivePreviewBitmap", exportOf(&fakeLivePreview)},
            {"DwmSetIconicThumbnail", exportOf(&fakeIconicThumbnail)},
            {"DwmSetWindowAttribute", exportOf(&fakeSetAttribute)},
            {"DwmUnregisterThumbnail", exportOf(&fakeUnregisterThumbnail)},
            {"DwmUpdateThumbnailProperties", exportOf(&fakeUpdateThumbnail)},
        };
        // The empty registration makes the module exist even if `without` names everything. Each
        // later call then adds one export to the same module, and the tests that expect all the
        // fakes depend on these calls adding up.
        winbase::ModuleRegistry::addPseudoModule("dwmapi.dll", false, {});
        for (const winbase::ModuleExport &e : all) {
            if (!without.count(e.name)) {
                winbase::ModuleRegistry::addPseudoModule("dwmapi.dll", false,
                                                         {e});
            }
        }
    }

    // Must stay declared before `d_manager`, which is constructed with its address and has to be
    // destroyed first.
    kivl_TestObserver  d_observer;
    kivl_LoggerManager d_manager;
    std::ostringstream d_stream;
};

// The limit of 18 lies one past the last index, so no entry may be a fallback.
TEST_F(DwmApiUtilTest, ResolvesEveryFunction)
{
    addShell();
    addDwm();
    EXPECT_EQ(0, Util::initialize(d_stream));
    EXPECT_EQ("", d_stream.str());
    EXPECT_EQ(expected(18), callAll());
    EXPECT_NE(nullptr, GetModuleHandleA("dwmapi.dll"));  // loaded, kept
}

// The first run binds all the fakes, so the fallbacks seen after the second can only come from
// `initialize` setting the pointers back.
TEST_F(DwmApiUtilTest, InitializeStartsFromTheFallbacks)
{
    addShell();
    addDwm();
    ASSERT_EQ(0, Util::initialize(d_stream));
    // A second run on an older system sets every DWM pointer back.
    winbase::SystemTestUtil::setReportedVersion(5, 1, 2600);
    EXPECT_EQ(0, Util::initialize(d_stream));
    // The shell functions do not depend on the system version and are resolved again, hence a
    // limit of 3 and not 0.
    EXPECT_EQ(expected(3), callAll());
}

// The DWM module is registered and could be loaded, so its absence afterwards comes from the
// version check alone. Skipping it counts as success: the result is 0, with nothing on the stream
// or in the log.
TEST_F(DwmApiUtilTest, OlderSystemLoadsNoDwm)
{
    addShell();
    addDwm();
    winbase::SystemTestUtil::setReportedVersion(5, 1, 2600);
    EXPECT_EQ(0, Util::initialize(d_stream));
    EXPECT_EQ(nullptr, GetModuleHandleA("dwmapi.dll"));  // never loaded
    EXPECT_EQ(expected(3), callAll());
    // Starts as TRUE so that the FALSE below must have been written by the fallback.
    BOOL enabled = TRUE;
    EXPECT_EQ(S_OK, Util::DwmIsCompositionEnabled(&enabled));
    EXPECT_EQ(FALSE, enabled);
    EXPECT_EQ("", d_stream.str());
    EXPECT_EQ(0, d_observer.numPublications());
}

// Pins the lower bound of the version check: 6.0 is already accepted, while 5.1 in the test above
// is not.
TEST_F(DwmApiUtilTest, VersionSixIsEnough)
{
    addShell();
    addDwm();
    winbase::SystemTestUtil::setReportedVersion(6, 0, 6000);
    EXPECT_EQ(0, Util::initialize(d_stream));
    EXPECT_EQ(expected(18), callAll());
}

// An export that is merely absent is no error: `initialize` goes on with the next name, and only
// that one pointer keeps its fallback.
TEST_F(DwmApiUtilTest, MissingFunctionsKeepTheirFallbacks)
{
    addShell();
    addDwm({"DwmFlush", "DwmUpdateThumbnailProperties"});
    EXPECT_EQ(0, Util::initialize(d_stream));
    EXPECT_EQ("", d_stream.str());
    // 6 and 17 are the indices of the two left-out names in `k_NAMES`.
    EXPECT_EQ(expected(18, {6, 17}), callAll());

    // A shell without the newer functions is no failure either.
    winbase::ModuleRegistry::removePseudoModule("shell32.dll");
    winbase::ModuleRegistry::addPseudoModule("shell32.dll", true, {});
    EXPECT_EQ(0, Util::initialize(d_stream));
    EXPECT_EQ(expected(18, {0, 1, 2, 6, 17}), callAll());
}

// Without the shell module `initialize` stops before it reaches the DWM part, so all the pointers
// are fallbacks and dwmapi.dll stays unloaded although it is registered.
TEST_F(DwmApiUtilTest, NoShellModule)
{
    addDwm();
    EXPECT_EQ(-1, Util::initialize(d_stream));
    EXPECT_EQ("Couldn't get module shell32.dll, reason: 126\n",
              d_stream.str());
    EXPECT_EQ(expected(0), callAll());
    EXPECT_EQ(nullptr, GetModuleHandleA("dwmapi.dll"));
}

// This failure goes to the log and not to the stream, unlike a missing shell module. The shell
// functions were resolved before it and stay bound, which is why the limit is 3.
TEST_F(DwmApiUtilTest, DwmDoesNotLoad)
{
    addShell();
    EXPECT_EQ(-1, Util::initialize(d_stream));
    EXPECT_EQ("", d_stream.str());
    EXPECT_EQ(expected(3), callAll());
    ASSERT_EQ(1, d_observer.numPublications());
    const auto p = d_observer.publication(0);
    EXPECT_EQ("Failed to load dwmapi.dll: 126", p.message);
    EXPECT_EQ(kivl_Severity::e_ERROR, p.severity);
    EXPECT_EQ("VUSM.DWMAPIUTIL", p.category);
}

// A lookup that fails for a reason other than absence: the line, -1, and
// the later pointers keep their fallbacks.
const char *g_failing = nullptr;
// Stands in for the lookup of one name and passes the others on. `g_failing` must be set before
// `initialize` runs, because it is compared on every call.
FARPROC failingLookup(HMODULE module, LPCSTR name)
{
    if (0 == std::strcmp(name, g_failing)) {
        // The last error is what separates this from an absent export: with this code `initialize`
        // gives up instead of keeping the fallback and going on. It is also the 5 in the expected
        // message.
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return GetProcAddress(module, name);
}

TEST_F(DwmApiUtilTest, OtherLookupFailureStopsAtThatFunction)
{
    addShell();
    addDwm();
    Util::setProcAddressFunction(&failingLookup);
    // Each name fails in turn. With i = 4, for example, the first four results are 101 to 104 and
    // everything from `DwmEnableBlurBehindWindow` on is a fallback.
    for (int i = 0; i < 18; ++i) {
        g_failing = k_NAMES[i];
        // A new stream for each pass, so that the message of one pass is not found in front of the
        // next.
        std::ostringstream stream;
        SCOPED_TRACE(g_failing);
        EXPECT_EQ(-1, Util::initialize(stream));
        EXPECT_EQ(std::string("Couldn't get procedure ") + g_failing +
                      ", reason: 5\n",
                  stream.str());
        EXPECT_EQ(expected(i), callAll());
    }
}

// The wrapper picks the type from the attribute: an INT for 1, 13 and 14, a RECT for 5 and 9. Any
// other number is refused with `E_INVALIDARG` before the system function is called.
TEST_F(DwmApiUtilTest, GetWindowAttribute)
{
    addShell();
    addDwm();
    ASSERT_EQ(0, Util::initialize(d_stream));
    const std::set<DWORD> integers = {1, 13, 14};
    const std::set<DWORD> rects = {5, 9};
    for (DWORD attribute = 0; attribute <= 20; ++attribute) {
        SCOPED_TRACE(attribute);
        g_calls = Calls();
        // Begins as an INT, so for attributes 5 and 9 the wrapper must switch the variant to a
        // RECT.
        Util::AttributeValue value = INT(-1);
        const HRESULT hr = Util::getWindowAttribute(nullptr, attribute, &value);
        if (integers.count(attribute)) {
            EXPECT_EQ(S_OK, hr);
            EXPECT_EQ(4u, g_calls.getSize);
            ASSERT_TRUE(std::holds_alternative<INT>(value));
            EXPECT_EQ(77, std::get<INT>(value));
        }
        else if (rects.count(attribute)) {
            EXPECT_EQ(S_OK, hr);
            EXPECT_EQ(sizeof(RECT), g_calls.getSize);
            ASSERT_TRUE(std::holds_alternative<RECT>(value));
            const RECT r = std::get<RECT>(value);
            EXPECT_EQ(1, r.left);
            EXPECT_EQ(4, r.bottom);
        }
        else {
            EXPECT_EQ(E_INVALIDARG, hr);
            EXPECT_EQ(0, g_calls.getCalls);
            continue;
        }
        EXPECT_EQ(1, g_calls.getCalls);
        EXPECT_EQ(attribute, g_calls.getAttribute);
    }

    // A failing call is returned as is and leaves the value alone.
    for (DWORD attribute : {DWORD(1), DWORD(9)}) {
        g_calls = Calls();
        g_calls.getResult = E_FAIL;
        Util::AttributeValue value = INT(-1);
        EXPECT_EQ(E_FAIL, Util::getWindowAttribute(nullptr, attribute,
                                                   &value));
        ASSERT_TRUE(std::holds_alternative<INT>(value));
        EXPECT_EQ(-1, std::get<INT>(value));
    }
}

// Attributes 2 and 8 pass the value on unchanged, while those in `booleans` reduce it to 0 or 1.
// So -3 arrives as -3 for attribute 2 but as 1 for attribute 3, and the rest never reach the
// system.
TEST_F(DwmApiUtilTest, SetWindowAttribute)
{
    addShell();
    addDwm();
    ASSERT_EQ(0, Util::initialize(d_stream));
    const std::set<DWORD> policies = {2, 8};
    const std::set<DWORD> booleans = {3, 4, 6, 7, 10, 11, 12, 15};
    for (DWORD attribute = 0; attribute <= 20; ++attribute) {
        for (INT value : {0, 1, 5, -3}) {
            SCOPED_TRACE(std::to_string(attribute) + " value " +
                         std::to_string(value));
            g_calls = Calls();
            // Neither `S_OK` nor `E_INVALIDARG`, so finding it in the result proves that the
            // wrapper hands back what the system function returned.
            g_calls.setResult = 42;
            const HRESULT hr =
                         Util::setWindowAttribute(nullptr, attribute, value);
            if (!policies.count(attribute) && !booleans.count(attribute)) {
                EXPECT_EQ(E_INVALIDARG, hr);
                EXPECT_EQ(0, g_calls.setCalls);
                continue;
            }
            EXPECT_EQ(42, hr);  // the system's result
            EXPECT_EQ(1, g_calls.setCalls);
            EXPECT_EQ(attribute, g_calls.setAttribute);
            EXPECT_EQ(4u, g_calls.setSize);
            EXPECT_EQ(policies.count(attribute) ? value : (value ? 1 : 0),
                      g_calls.setValue);
        }
    }
}

// Uses attributes that the wrappers accept, so `E_FAIL` shows that the call got as far as the
// fallback; a refused attribute would give `E_INVALIDARG`.
TEST_F(DwmApiUtilTest, AttributesThroughFallbacks)
{
    addShell();
    winbase::SystemTestUtil::setReportedVersion(5, 1, 2600);
    ASSERT_EQ(0, Util::initialize(d_stream));
    Util::AttributeValue value = INT(-1);
    EXPECT_EQ(E_FAIL, Util::getWindowAttribute(nullptr, 1, &value));
    EXPECT_EQ(-1, std::get<INT>(value));
    EXPECT_EQ(E_FAIL, Util::setWindowAttribute(nullptr, 3, 5));
}

}  // close unnamed namespace
