/*
 * Drives the adapter from both of its ends: scripts act on the global `n`, while the tests send
 * window messages to the same window or ask the system about its state. The fixture keeps a log
 * observer, a script engine, the script object and plain pointers to the adapter and its window.
 * Script results come back as text through run(), exceptions through thrown(), and error codes
 * through call(), which goes round the engine. The last tests build adapters without the fixture,
 * to watch destruction and the allocator used. Posted messages, such as the one from close(), take
 * effect only after drainQueue().
 */
#include <vusa_nativewindowadapter.h>

#include <gaxm_scriptenvironmenttestutil.h>

#include <mefma_taggedallocatorutil.h>
#include <mefp_taggedallocatorstore.h>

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

#include <wingdi_surface.h>

#include <winuser_defproc.h>
#include <winuser_focus.h>
#include <winuser_inject.h>
#include <winuser_layered.h>
#include <winuser_message.h>
#include <winuser_messagenumbers.h>
#include <winuser_paint.h>
#include <winuser_position.h>
#include <winuser_window.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace vusa_nativewindowadapter_test {
namespace {

typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;
using vusa::NativeWindowAdapter;

// Lets both errors and warnings through to the observer; the tests that expect silence would prove
// nothing if records were held back.
kivl_LoggerManagerConfiguration passAllRecords()
{
    kivl_LoggerManagerConfiguration c;
    c.setDefaultThresholdLevels(0, 255, 0, 0);
    return c;
}

LPARAM pair(int low, int high)
{
    // Packs two signed 16-bit coordinates as mouse messages carry them. For (-5, 7) the low half
    // is 0xFFFB and the whole 0x0007FFFB; without the 16-bit casts the sign of the low part would
    // spill into the high half.
    return LPARAM(std::uint32_t(std::uint16_t(low)) | std::uint32_t(std::uint16_t(high)) << 16);
}

// Counts the position changes that reach the window's own procedure.
int g_positionChanges = 0;

// Stands in for the window's procedure and passes on to the system default, so the native window
// sees no messages while this one is installed.
LRESULT countingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_WINDOWPOSCHANGING) {
        ++g_positionChanges;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// Dispatches what is queued for this thread.
void drainQueue()
{
    // GetMessageW would block on an empty queue. WM_QUIT is handed out after the posted messages
    // are used up and makes it return 0, so the loop ends once everything queued has been
    // dispatched.
    PostQuitMessage(0);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        DispatchMessageW(&msg);
    }
}

// One adapter as the script global "n", and the log of its category.
class NativeWindowAdapterTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        d_object = zuki::FactoryUtil::create(
            &d_env.engine(),
            kyrma::ManagedPtrUtil::make<NativeWindowAdapter>(nullptr, &d_env.engine(), nullptr));
        ASSERT_TRUE(d_object);
        d_env.setGlobal("n", d_object.get());
        // The script object owns the adapter; this pointer and the window handle below are
        // borrowed and good for as long as those live.
        d_adapter = dynamic_cast<NativeWindowAdapter *>(d_object->hostedObject());
        ASSERT_NE(nullptr, d_adapter);
        d_window = d_adapter->nativeWindow()->window();
        ASSERT_NE(nullptr, d_window);
        // Globals made here stay for the whole test: listeners record into `seen`, and `rect` and
        // `red` keep the later sources short.
        run("var seen = [];"
            "var rect = function (l, t, r, b) { return {left: l, top: t, right: r, bottom: b}; };"
            "var red = {red: 255, green: 0, blue: 0};");
    }

    void TearDown() override
    {
        // Drops the script's own reference, so that the object does not hang on the global while
        // the fixture is taken apart.
        d_env.evaluate("n = undefined; 0");
    }

    std::string run(const std::string &source) { return d_env.evaluate(source); }

    // The message of what `source` throws, "no error" when nothing.
    std::string thrown(const std::string &source)
    {
        // The value of a try statement is that of the last expression it ran, so the text comes
        // back without a function around it.
        return run("try { " + source + "; 'no error' } catch (e) { e.message }");
    }

    // Calls the bound entry `name` directly (a getter without arguments, a
    // setter with one): "<code> <message>" for a failure, else "ok".
    std::string call(const char *name, const std::vector<kemd::Datum> &arguments = {})
    {
        // Going round the engine shows the error code, which the exception text seen by a script
        // does not carry. The bound function is called just as it was registered, with the real
        // script object as receiver.
        zukt::Blueprint blueprint;
        NativeWindowAdapter::blueprint(&blueprint);
        const auto found = blueprint.entries().find(name);
        if (found == blueprint.entries().end()) {
            return "no entry";
        }
        // The context draws on this arena and must not outlive it; the message is copied into a
        // std::string before both go.
        kemma::LocalSequentialAllocator<2048> arena;
        zukt::CallContext                     context(&arena);
        const zukt::CallArgs args(arguments.data(), int(arguments.size()));
        const auto          &entry = found->second;
        if (entry.kind() == zukt::Blueprint::Entry::e_METHOD) {
            entry.method()(d_object.get(), &context, args);
        }
        else if (arguments.empty()) {
            entry.getter()(d_object.get(), &context);
        }
        else {
            entry.setter()(d_object.get(), &context, arguments[0]);
        }
        if (!context.hasError()) {
            return "ok";
        }
        const kemd::DatumError error = context.pendingError();
        return std::to_string(error.code()) + " " + std::string(error.message());
    }

    // Severity 64 selects the errors and 96 the warnings; other categories are left out, so
    // unrelated log traffic cannot disturb the counts.
    std::vector<std::string> logged(int severity)
    {
        std::vector<std::string> lines;
        for (int i = 0; i < d_observer.numPublications(); ++i) {
            const auto p = d_observer.publication(i);
            if (p.category == "VUSA.NATIVEWINDOWADAPTER" && p.severity == severity) {
                lines.push_back(p.message);
            }
        }
        return lines;
    }

    int records() { return int(logged(64).size() + logged(96).size()); }

    // The order of these members matters. The manager is given the observer's address, and the
    // script object must be released while the engine still exists; destruction runs from the
    // bottom up.
    kivl_TestObserver               d_observer;
    kivl_LoggerManager              d_manager{&d_observer, passAllRecords()};
    gaxm::ScriptEnvironmentTestUtil d_env;
    ObjectPtr                       d_object;
    NativeWindowAdapter            *d_adapter = nullptr;
    HWND                            d_window  = nullptr;
};

// ---- The class and a new window

TEST_F(NativeWindowAdapterTest, ANewWindowIsHiddenOpaqueTangibleAndNotTopmost)
{
    zukt::Blueprint blueprint;
    NativeWindowAdapter::blueprint(&blueprint);
    EXPECT_EQ("NativeWindowAdapter", std::string(blueprint.name()));
    // Collected into a set, so the check is on which names exist, not on their order.
    std::set<std::string> names;
    for (const auto &[name, entry] : blueprint.entries()) {
        names.insert(std::string(name));
    }
    const std::set<std::string> expected = {"close",   "move",     "fillRect",
                                            "outlineRect", "invalidate", "setEventListener",
                                            "visible", "alpha",    "topmost",
                                            "tangible", "capture",  "windowHandle"};
    EXPECT_EQ(expected, names);

    EXPECT_EQ("false false true 1 false",
              run("[n.visible, n.topmost, n.tangible, n.alpha, n.capture].join(' ')"));
    // The script sees the handle as a plain number, printed in decimal.
    EXPECT_EQ(std::to_string(std::uintptr_t(d_window)), run("n.windowHandle"));
    EXPECT_TRUE(GetWindowLongW(d_window, GWL_EXSTYLE) & LONG(WS_EX_LAYERED));
    EXPECT_FALSE(IsWindowVisible(d_window));
    EXPECT_FALSE(GetLayeredWindowAttributes(d_window, nullptr, nullptr, nullptr))
        << "no layered attributes until the first alpha";
    // The assignment must neither throw nor take effect for the script to answer 1.
    EXPECT_EQ("1", run("n.windowHandle = 5; n.windowHandle === 5 ? 0 : 1"))
        << "windowHandle has no setter";
}

// ---- Properties

TEST_F(NativeWindowAdapterTest, AlphaIsClampedAndAppliedAsTheLayeredAlpha)
{
    // The bytes are truncated, not rounded: 0.5 * 255 = 127.5 gives 127, and 0.999 * 255 = 254.745
    // gives 254. At 1 and above the flags are 0, so the byte 255 comes without LWA_ALPHA. The line
    // number names the failing row.
    const struct {
        int         line;
        const char *assigned;
        const char *readBack;
        BYTE        alpha;
        DWORD       flags;
    } cases[] = {
        {__LINE__, "2", "1", 255, 0},
        {__LINE__, "-1", "0", 0, LWA_ALPHA},
        {__LINE__, "0.5", "0.5", 127, LWA_ALPHA},
        {__LINE__, "1.5", "1", 255, 0},
        {__LINE__, "1", "1", 255, 0},
        {__LINE__, "0.999", "0.999", 254, LWA_ALPHA},
        {__LINE__, "0", "0", 0, LWA_ALPHA},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.readBack, run(std::string("n.alpha = ") + c.assigned + "; n.alpha"))
            << "line " << c.line;
        // These start at values that no row expects, so an output the system left untouched fails
        // the checks.
        COLORREF key   = 7;
        BYTE     alpha = 1;
        DWORD    flags = 99;
        ASSERT_TRUE(GetLayeredWindowAttributes(d_window, &key, &alpha, &flags));
        EXPECT_EQ(0u, key) << "line " << c.line;
        EXPECT_EQ(c.alpha, alpha) << "line " << c.line;
        EXPECT_EQ(c.flags, flags) << "line " << c.line;
    }
    EXPECT_EQ("Type Error: expected 'double', but received 'string' from arguments[0]",
              thrown("n.alpha = 'x'"));
    // The refused text changed nothing: this is still the 0 from the last row.
    EXPECT_EQ("0", run("n.alpha"));
}

TEST_F(NativeWindowAdapterTest, VisibilityShowsOnceAndTheBandFollowsTopmost)
{
    // From here on messages go to countingProc, so the counter sees real position changes, and the
    // adapter hears nothing more from this window.
    SetWindowLongPtrW(d_window, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&countingProc));
    const HWND active = GetActiveWindow();
    g_positionChanges = 0;

    // Hidden and asked to hide: nothing happens.
    EXPECT_EQ("false", run("n.visible = false; n.visible"));
    EXPECT_EQ(0, g_positionChanges);

    // Topmost while hidden is only recorded.
    EXPECT_EQ("true", run("n.topmost = true; n.topmost"));
    EXPECT_EQ(0, g_positionChanges);
    EXPECT_FALSE(IsWindowVisible(d_window));

    EXPECT_EQ("true", run("n.visible = true; n.visible = true; n.visible"));
    // Two assignments of true make one change, and that one also applies the topmost state
    // recorded while the window was hidden.
    EXPECT_EQ(1, g_positionChanges) << "shown once";
    EXPECT_TRUE(IsWindowVisible(d_window));
    EXPECT_TRUE(GetWindowLongW(d_window, GWL_EXSTYLE) & LONG(WS_EX_TOPMOST));
    EXPECT_EQ(active, GetActiveWindow()) << "never activated";

    EXPECT_EQ("false", run("n.topmost = false; n.topmost"));
    EXPECT_FALSE(GetWindowLongW(d_window, GWL_EXSTYLE) & LONG(WS_EX_TOPMOST));

    EXPECT_EQ("false", run("n.visible = false; n.visible"));
    EXPECT_FALSE(IsWindowVisible(d_window));

    EXPECT_EQ("Type Error: expected 'bool', but received 'integer' from arguments[0]",
              thrown("n.visible = 1"));
    // The direct call shows that a failed conversion has code -1, unlike the code 1 of a window
    // that is gone.
    EXPECT_EQ("-1 Type Error: expected 'bool', but received 'integer' from arguments[0]",
              call("visible", {kemd::Datum::createInteger(1)}));
    EXPECT_EQ("false", run("n.visible"));
}

TEST_F(NativeWindowAdapterTest, MoveTakesScreenCoordinatesWithoutActivating)
{
    run("n.move(rect(15, 25, 115, 75))");
    RECT placed = {};
    GetWindowRect(d_window, &placed);
    EXPECT_EQ(15, placed.left);
    EXPECT_EQ(25, placed.top);
    EXPECT_EQ(115, placed.right);
    EXPECT_EQ(75, placed.bottom);
    // Checks just that the message names the argument, leaving the wording for a bad field open.
    const std::string refused = thrown("n.move({left: 'a', top: 0, right: 1, bottom: 1})");
    EXPECT_NE(std::string::npos, refused.find("arguments[0]")) << refused;
    GetWindowRect(d_window, &placed);
    EXPECT_EQ(15, placed.left) << "a refused rectangle moves nothing";

    // Corners outside the drawing system's range are refused whole: their
    // extent would not fit the window call.
    EXPECT_EQ("Rectangle corners must lie between -134217728 and 134217727",
              thrown("n.move(rect(-2147483648, -2147483648, 1, 1))"));
    // One past the upper end, so the limit itself is pinned together with the accepted case below.
    EXPECT_EQ("Rectangle corners must lie between -134217728 and 134217727",
              thrown("n.move(rect(0, 0, 134217728, 1))"));
    GetWindowRect(d_window, &placed);
    EXPECT_EQ(15, placed.left) << "a refused rectangle moves nothing";
    // A 10 by 10 rectangle that touches both ends: the lowest left and the highest bottom.
    run("n.move(rect(-134217728, 134217717, -134217718, 134217727))");
    GetWindowRect(d_window, &placed);
    EXPECT_EQ(-134217728, placed.left) << "the range's own ends are taken";
    EXPECT_EQ(134217727, placed.bottom);
}

TEST_F(NativeWindowAdapterTest, TangibleDecidesTheHitTest)
{
    RECT rect;
    GetWindowRect(d_window, &rect);
    // The hit test takes screen coordinates; one pixel in from the corner lies within the window.
    const LPARAM inside = pair(rect.left + 1, rect.top + 1);
    EXPECT_NE(HTTRANSPARENT, SendMessageW(d_window, WM_NCHITTEST, 0, inside));
    EXPECT_EQ("false", run("n.tangible = false; n.tangible"));
    // HTTRANSPARENT tells the system to look for a window underneath, which is what makes clicks
    // pass through.
    EXPECT_EQ(HTTRANSPARENT, SendMessageW(d_window, WM_NCHITTEST, 0, inside));
    EXPECT_EQ("true", run("n.tangible = true; n.tangible"));
    EXPECT_NE(HTTRANSPARENT, SendMessageW(d_window, WM_NCHITTEST, 0, inside));
}

TEST_F(NativeWindowAdapterTest, AssigningCaptureAlwaysTakesIt)
{
    // Capture is state of the thread, not of the window, so it is cleared first to give a known
    // start.
    ReleaseCapture();
    EXPECT_EQ("false", run("n.capture"));
    EXPECT_EQ("true", run("n.capture = false; n.capture"));
    EXPECT_EQ(d_window, GetCapture());
    // A second window without a delegate takes the capture away, which the adapter learns by
    // asking the system and not from an event.
    vusm::NativeWindow other(nullptr);
    SetCapture(other.window());
    EXPECT_EQ("false", run("n.capture")) << "another window holds it";
    ReleaseCapture();
    EXPECT_EQ("false", run("n.capture"));
    EXPECT_EQ("Type Error: expected 'bool', but received 'string' from arguments[0]",
              thrown("n.capture = 'yes'"));
}

// ---- Events and painting

TEST_F(NativeWindowAdapterTest, MouseAndKeyMessagesReachTheListener)
{
    // The handlers return true, false and null between them, so the later check for an empty log
    // covers the three quiet answers.
    run("n.setEventListener({"
        "  mousedown: function (p) { seen.push('down ' + p.x + ',' + p.y); return true; },"
        "  mouseup: function (p) { seen.push('up ' + p.x + ',' + p.y); return false; },"
        "  mousemove: function (p) { seen.push('move ' + p.x + ',' + p.y); return null; },"
        "  keydown: function (k) { seen.push('keydown ' + k.keycode + ' ' + (this === undefined"
        "                          || this === globalThis)); return true; },"
        "  keyup: function (k) { seen.push('keyup ' + k.keycode); return true; }"
        "})");
    // Coordinates must come out signed: -5 here, and below the two extremes of 16 bits, -32768 and
    // 32767.
    SendMessageW(d_window, WM_LBUTTONDOWN, MK_LBUTTON, pair(-5, 7));
    SendMessageW(d_window, WM_LBUTTONUP, 0, pair(3, -32768));
    SendMessageW(d_window, WM_MOUSEMOVE, 0, pair(32767, 0));
    // 0x41 is 65 and 0x0D is 13, the key codes expected below. The handler accepts undefined or
    // the global object as `this`, since non-strict functions see the latter when called without
    // one.
    SendMessageW(d_window, WM_KEYDOWN, 0x41, 0);
    SendMessageW(d_window, WM_KEYUP, 0x0D, 0);
    SendMessageW(d_window, WM_RBUTTONDOWN, MK_RBUTTON, pair(1, 1));  // no event
    EXPECT_EQ("down -5,7|up 3,-32768|move 32767,0|keydown 65 true|keyup 13",
              run("seen.join('|')"));
    EXPECT_EQ(0, records()) << "booleans and null are quiet";

    bool handled = false;
    // The payload is a bare number here, as only the returned booleans matter. `handled` goes to
    // true and then back to false, so the second call must really write it.
    EXPECT_TRUE(d_adapter->handleEvent(&handled, "keyup", kemd::Datum::createInteger(1)));
    EXPECT_TRUE(handled);
    EXPECT_TRUE(d_adapter->handleEvent(&handled, "mouseup", kemd::Datum::createInteger(1)));
    EXPECT_FALSE(handled);
    EXPECT_FALSE(d_adapter->handleEvent(&handled, "paint", kemd::Datum::createNull()))
        << "no such function";
}

TEST_F(NativeWindowAdapterTest, WhatTheListenerReturnsIsLoggedUnlessBooleanOrNull)
{
    // A row gives the function body and the records it should cause. The throwing row expects two,
    // an error and then a warning, because handleEvent() goes on after logging the exception.
    const struct {
        int         line;
        const char *body;
        bool        handled;
        std::vector<std::string> errors;
        std::vector<std::string> warnings;
    } cases[] = {
        {__LINE__, "return true;", true, {}, {}},
        {__LINE__, "return null;", false, {}, {}},
        {__LINE__, "", false, {},
         {"Error: NativeWindowAdapter delegate ('paint') returned a non-boolean: undefined"}},
        {__LINE__, "return 5;", false, {},
         {"Error: NativeWindowAdapter delegate ('paint') returned a non-boolean: 5"}},
        {__LINE__, "throw new Error('boom');", false,
         {"Error invoking callback ('paint'): Uncaught Error: boom"},
         {"Error: NativeWindowAdapter delegate ('paint') returned a non-boolean: "}},
    };
    for (const auto &c : cases) {
        // Without this the records of earlier rows would be counted again.
        d_observer.clear();
        run(std::string("n.setEventListener({paint: function (z) { seen.push(z); ") + c.body
            + " }})");
        // Starts as true, so the rows that expect false show that the adapter resets it.
        bool handled = true;
        EXPECT_TRUE(d_adapter->handleEvent(&handled, "paint", kemd::Datum::createDouble(0)))
            << "line " << c.line;
        EXPECT_EQ(c.handled, handled) << "line " << c.line;
        const std::vector<std::string> errors = logged(64);
        ASSERT_EQ(c.errors.size(), errors.size()) << "line " << c.line;
        for (std::size_t i = 0; i < errors.size(); ++i) {
            // Position 0 means the expected text is a prefix; what follows it, such as further
            // detail of the exception, is left open.
            EXPECT_EQ(0u, errors[i].find(c.errors[i])) << "line " << c.line << ": " << errors[i];
        }
        const std::vector<std::string> warnings = logged(96);
        ASSERT_EQ(c.warnings.size(), warnings.size()) << "line " << c.line;
        for (std::size_t i = 0; i < warnings.size(); ++i) {
            EXPECT_EQ(0u, warnings[i].find(c.warnings[i]))
                << "line " << c.line << ": " << warnings[i];
        }
    }
    // One 0 for each of the five rows: the function ran and got the payload even where it threw
    // afterwards.
    EXPECT_EQ("0,0,0,0,0", run("seen.join(',')"));
}

TEST_F(NativeWindowAdapterTest, TheListenerIsReplacedOnlyByAnObject)
{
    run("n.setEventListener({keydown: function () { seen.push('first'); return true; }})");
    EXPECT_EQ("Type Error: expected 'object', but received 'nil' from arguments[0]",
              thrown("n.setEventListener(null)"));
    EXPECT_EQ("Type Error: expected 'object', but received 'undefined' from arguments[0]",
              thrown("n.setEventListener()"));
    // Both refused calls must have left the first listener in place, so it still hears this key.
    SendMessageW(d_window, WM_KEYDOWN, 1, 0);
    EXPECT_EQ("first", run("seen.join(',')"));

    // An empty listener: events find nothing and nothing is logged.
    run("n.setEventListener({keydown: 5})");
    SendMessageW(d_window, WM_KEYDOWN, 1, 0);
    run("n.setEventListener({})");
    SendMessageW(d_window, WM_KEYDOWN, 1, 0);
    EXPECT_EQ("first", run("seen.join(',')"));
    EXPECT_EQ(0, records());

    // The empty object set last still counts as a listener and has to be reported, once.
    std::pmr::vector<zukp::ScriptObject *> references;
    d_adapter->getReferences(&references);
    ASSERT_EQ(1u, references.size());
    EXPECT_EQ(d_adapter->eventListener(), references[0]);
}

TEST_F(NativeWindowAdapterTest, DrawingHappensOnlyDuringPaint)
{
    run("n.move(rect(0, 0, 20, 10))");
    // No paint is running, so the calls succeed and draw nothing; a script gets no error for
    // drawing at the wrong time.
    EXPECT_EQ("no error", thrown("n.fillRect(rect(0, 0, 20, 10), red)"));
    EXPECT_EQ("no error", thrown("n.outlineRect(rect(0, 0, 20, 10), 1, red)"));
    // The blue value is 511, or 0x1FF, whose low 8 bits are 255.
    run("n.setEventListener({paint: function (z) {"
        "  seen.push(z);"
        "  n.fillRect(rect(0, 0, 20, 10), {red: 0, green: 0, blue: 256 + 255});"
        "  n.outlineRect(rect(10, 2, 16, 8), 1, red);"
        "  return true; }})");
    // The alpha has to be assigned as well as `visible`, as the system shows no layered window
    // before that. UpdateWindow below then delivers the paint directly, without the message queue.
    run("n.visible = true; n.alpha = 1; n.invalidate()");
    UpdateWindow(d_window);
    EXPECT_EQ("0", run("seen.join(',')"));
    using wingdi::SurfaceTestHook;
    EXPECT_EQ(RGB(0, 0, 255), SurfaceTestHook::windowPixel(d_window, 0, 0))
        << "the low 8 bits of each field";
    // Right and bottom are exclusive, so the outline of (10, 2, 16, 8) has its opposite corners at
    // (10, 2) and (15, 7).
    EXPECT_EQ(RGB(255, 0, 0), SurfaceTestHook::windowPixel(d_window, 10, 2));
    EXPECT_EQ(RGB(255, 0, 0), SurfaceTestHook::windowPixel(d_window, 15, 7));
    // This pixel was blue after the fill, so outlineRect covers the inside too and does not just
    // draw a border.
    EXPECT_EQ(RGB(255, 255, 255), SurfaceTestHook::windowPixel(d_window, 13, 5))
        << "the inside takes the paint context's default brush";

    run("n.fillRect(rect(0, 0, 20, 10), red)");  // outside "paint": nothing
    EXPECT_EQ(RGB(0, 0, 255), SurfaceTestHook::windowPixel(d_window, 0, 0));

    EXPECT_EQ("Type Error: expected 'int', but received 'string' from arguments[1]",
              thrown("n.outlineRect(rect(0, 0, 1, 1), 'wide', red)"));
    EXPECT_NE("no error", thrown("n.fillRect(rect(0, 0, 1, 1), {red: 1, green: 'x', blue: 0})"));
    EXPECT_NE("no error", thrown("n.fillRect(rect(0, 0, 1, 1))"));
}

// ---- The end of the window

TEST_F(NativeWindowAdapterTest, AfterCloseEveryMemberFails)
{
    run("n.setEventListener({keydown: function () { return true; }})");
    EXPECT_EQ("no error", thrown("n.close()"));
    EXPECT_TRUE(IsWindow(d_window)) << "closed when the message is dispatched";
    // Dispatching WM_CLOSE destroys the window and ends in onDestroyed(), which frees the native
    // object and the listener. The adapter itself stays, held by the script object.
    drainQueue();
    EXPECT_FALSE(IsWindow(d_window));
    EXPECT_EQ(nullptr, d_adapter->nativeWindow());
    EXPECT_EQ(nullptr, d_adapter->eventListener());

    // Covers reads and writes as well as methods. `windowHandle` is missing because it fails with
    // a different error, checked below.
    for (const char *source :
         {"n.close()", "n.move(rect(0, 0, 1, 1))", "n.fillRect(rect(0, 0, 1, 1), red)",
          "n.outlineRect(rect(0, 0, 1, 1), 1, red)", "n.invalidate()", "n.setEventListener({})",
          "n.visible", "n.visible = true", "n.alpha", "n.alpha = 1", "n.topmost",
          "n.topmost = true", "n.tangible", "n.tangible = false", "n.capture",
          "n.capture = true"}) {
        EXPECT_EQ("Window already destroyed", thrown(source)) << source;
    }
    // This getter resolves the native window as its receiver and not the adapter, hence the other
    // type name and code 5 in place of 1.
    EXPECT_EQ("5 Type Error: expected 'vusm::NativeWindow', but received 'bad 'this' argument'"
              " from thisArgument",
              call("windowHandle"));
    EXPECT_EQ("1 Window already destroyed", call("alpha"));
    EXPECT_EQ("1 Window already destroyed", call("visible", {kemd::Datum::createBoolean(true)}));
    EXPECT_EQ("1 Window already destroyed", call("close"));
    // A foreign receiver is turned away before guard() runs, so the message is about the adapter
    // type and not the window.
    EXPECT_EQ("Type Error: expected 'vusa::NativeWindowAdapter', but received 'bad 'this' "
              "argument' from thisArgument",
              thrown("n.close.call({})"));
}

TEST_F(NativeWindowAdapterTest, DisposeClosesTheWindowWithoutTellingTheAdapter)
{
    run("n.setEventListener({keydown: function () { seen.push('key'); return true; }})");
    d_adapter->dispose();
    EXPECT_EQ(nullptr, d_adapter->eventListener());
    EXPECT_FALSE(d_adapter->isDisposed());
    // The window still exists here, as its close is merely posted; the key goes unheard because
    // the delegate is cleared.
    SendMessageW(d_window, WM_KEYDOWN, 1, 0);
    EXPECT_EQ("", run("seen.join(',')")) << "the window no longer reports";
    drainQueue();
    EXPECT_FALSE(IsWindow(d_window));
    ASSERT_NE(nullptr, d_adapter->nativeWindow()) << "kept until the adapter goes";
    EXPECT_EQ(nullptr, d_adapter->nativeWindow()->window());
    EXPECT_EQ("Window already destroyed", thrown("n.visible"));
    // The native object is still there to resolve, so its cleared handle reads as 0, unlike after
    // close().
    EXPECT_EQ("0", run("n.windowHandle"));
}

TEST(NativeWindowAdapterLifeTest, DestroyingTheAdapterDestroysItsWindowOnce)
{
    gaxm::ScriptEnvironmentTestUtil env;
    auto adapter = std::make_unique<NativeWindowAdapter>(&env.engine());
    const HWND window = adapter->nativeWindow()->window();
    ASSERT_TRUE(IsWindow(window));
    adapter.reset();
    // No queue has to be drained: the destructor destroys the window at once, where close() and
    // dispose() post a message.
    EXPECT_FALSE(IsWindow(window));

    // A window destroyed from outside frees the object once and is then
    // forgotten by the adapter.
    adapter = std::make_unique<NativeWindowAdapter>(&env.engine());
    const HWND second = adapter->nativeWindow()->window();
    // DestroyWindow sends its messages before it returns, so onDestroyed() has already run at the
    // next line.
    DestroyWindow(second);
    EXPECT_EQ(nullptr, adapter->nativeWindow());
    // The adapter now has no window, which takes its destructor down the path that skips the
    // delegate.
    adapter.reset();
}

// An allocator that counts what it hands out, and hands out its tags'
// allocators when asked as a store.
class CountingStore : public kyrma::Allocator, public mefp::TaggedAllocatorStore {
  public:
    void *allocate(size_type size) override
    {
        ++d_allocations;
        return ::operator new(size);
    }
    void              deallocate(void *address) override { ::operator delete(address); }
    kyrma::Allocator *allocator(const char *tag) override
    {
        // The first request for a tag makes its store and later ones get the same one. The parent
        // owns them, so it must outlive whatever was allocated through a tag.
        std::unique_ptr<CountingStore> &slot = d_tags[tag];
        if (!slot) {
            slot = std::make_unique<CountingStore>();
        }
        return slot.get();
    }
    int                                                  d_allocations = 0;
    std::map<std::string, std::unique_ptr<CountingStore>> d_tags;
};

TEST(NativeWindowAdapterLifeTest, TheWindowComesFromTheAdaptersAllocator)
{
    gaxm::ScriptEnvironmentTestUtil env;
    CountingStore                   store;
    {
        NativeWindowAdapter adapter(&env.engine(), &store);
        // An exact count: another allocation from this allocator during construction would fail
        // the test.
        EXPECT_EQ(1, store.d_allocations) << "the native window";
        EXPECT_TRUE(store.d_tags.empty()) << "no tag while tagging is off";
    }
}

// Whether, with tagging on at verbosity 1, the window of an adapter over a
// store comes from the store's allocator "nativeWindow" alone.
bool windowTagged()
{
    // Both steps must come before the adapter is made, because its constructor picks the window's
    // allocator once.
    setenv("MEF_TAGGED_ALLOCATOR_VERBOSITY", "1", 1);
    mefma::TaggedAllocatorUtil::enableTagging();
    gaxm::ScriptEnvironmentTestUtil env;
    CountingStore                   store;
    NativeWindowAdapter             adapter(&env.engine(), &store);
    // The order of the tests matters, since operator[] would insert a missing tag; count() has
    // proved it present by then.
    return store.d_allocations == 0 && store.d_tags.size() == 1
           && store.d_tags.count("nativeWindow")
           && store.d_tags["nativeWindow"]->d_allocations == 1;
}

TEST(NativeWindowAdapterLifeDeathTest, UnderTaggingTheWindowHasItsOwnTag)
{
    // Tagging, once on, stays on for the process: a child of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In this style the child process runs the test anew, so the outcome has to come back as an
    // exit code: 0 when the window was tagged, 1 otherwise.
    EXPECT_EXIT(
        {
            const bool ok = windowTagged();
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // close unnamed namespace
}  // namespace vusa_nativewindowadapter_test
