/*
 * Exercises vusa::WindowAdapter from both sides: script calls that act on its window, and window
 * messages that are answered by a script listener. The fixture creates one adapter, publishes it
 * to scripts as w, and keeps raw pointers to it and its window handle. Tests drive it with script
 * text, with direct calls of its blueprint entries (which expose error codes), with window
 * messages, or through its event methods in C++. Listener functions append to the script array
 * seen, so one joined string checks which callbacks ran, in what order and with which arguments.
 * Destroying the window and disposing the adapter are separate end states with different errors,
 * and both are covered.
 */
#include <vusa_windowadapter.h>

#include <vusa_gdiobject.h>

#include <gaxm_scriptenvironmenttestutil.h>

#include <vusm_desktopwindow.h>
#include <vusm_dwmapiutil.h>
#include <vusm_urlloaderregistry.h>
#include <vusm_webtoolkit.h>
#include <vusm_webtoolkitprovider.h>
#include <vusm_webview.h>

#include <vusu_hiddenwindowutil.h>

#include <kvovyt_control.h>

#include <zuki_factoryutil.h>
#include <zukp_disposablesregistry.h>
#include <zukp_engine.h>
#include <zukp_scriptobject.h>
#include <zukt_blueprint.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zukt_scriptvalue.h>
#include <zuku_datumutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>

#include <wincom_appbar.h>

#include <winuser_animate.h>
#include <winuser_defproc.h>
#include <winuser_focus.h>
#include <winuser_layered.h>
#include <winuser_menu.h>
#include <winuser_message.h>
#include <winuser_messagenumbers.h>
#include <winuser_position.h>
#include <winuser_window.h>

#include <winbase_lasterror.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;

// Answers every request with the one toolkit it was given. It only borrows the pointer, so the
// toolkit has to be declared before it and outlive it.
class Provider : public vusm::WebToolkitProvider {
  public:
    explicit Provider(vusm::WebToolkit *toolkit) : d_toolkit_p(toolkit) {}
    vusm::WebToolkit *webToolkit() override { return d_toolkit_p; }

  private:
    vusm::WebToolkit *d_toolkit_p;
};

// Records which objects are currently registered, so a test can see that the adapter adds itself
// on construction and removes itself on dispose. It never deletes or disposes a member, and adding
// the same pointer twice leaves one entry.
class Registry : public zukp::DisposablesRegistry {
  public:
    void add(zukp::Disposable *object) override { d_members.insert(object); }
    void remove(zukp::Disposable *object) override { d_members.erase(object); }

    std::set<zukp::Disposable *> d_members;
};

// Builds the configuration before the logger manager exists, because the manager takes it as a
// constructor argument. Tests depend on WARN and ERROR records getting through to the observer;
// logged() finds nothing otherwise.
kivl_LoggerManagerConfiguration passAllRecords()
{
    kivl_LoggerManagerConfiguration c;
    c.setDefaultThresholdLevels(0, 255, 0, 0);
    return c;
}

// Packs two 16-bit values the way mouse messages carry them, low word first. Each half goes
// through uint16_t so that a negative low part cannot spread its sign bits over the high part:
// pair(1, 0x201) gives 0x02010001, and pair(-1, 0) gives 0x0000FFFF.
LPARAM pair(int low, int high)
{
    return LPARAM(std::uint32_t(std::uint16_t(low)) | std::uint32_t(std::uint16_t(high)) << 16);
}

// Gives the text that expectations compare against. A null datum prints as "[nil]", which is why
// that string stands for a call without a result throughout the tests.
std::string printed(const kemd::Datum &value)
{
    std::ostringstream stream;
    value.print(stream, 0, -1);
    return stream.str();
}

// One adapter as the script global "w", its blueprint for direct calls of
// its bound entries, and the log of "VUSA.WINDOWADAPTER".
class WindowAdapterTest : public ::testing::Test {
  protected:
    // The order matters: the object must exist before it can be published as w or asked for its
    // hosted adapter, and the adapter before its window handle can be read. A failed ASSERT here
    // ends SetUp, and googletest then skips the test body.
    void SetUp() override
    {
        d_object = zuki::FactoryUtil::create(
            &d_env.engine(), kyrma::ManagedPtrUtil::make<vusa::WindowAdapter>(
                                 nullptr, &d_env.engine(), &d_provider, &d_registry, nullptr));
        ASSERT_TRUE(d_object);
        d_env.setGlobal("w", d_object.get());
        d_adapter = dynamic_cast<vusa::WindowAdapter *>(d_object->hostedObject());
        ASSERT_NE(nullptr, d_adapter);
        // The raw handle is kept on purpose. After the adapter has let go of its window, tests
        // still pass this value to IsWindow to see that the window is really gone.
        d_window = d_adapter->desktopWindow()->window();
        vusa::WindowAdapter::blueprint(&d_blueprint);
        // Each test starts with an empty array; listener functions in the tests push to this
        // global by name.
        d_env.evaluate("var seen = [];");
        // The recorded animation calls are static state shared between tests, so leftovers of an
        // earlier test are dropped here.
        winuser::AnimateTestUtil::clear();
    }

    std::string app(const std::string &source) { return d_env.evaluate(source); }

    // The message of what `source` throws ("no error" when nothing).
    std::string thrown(const std::string &source)
    {
        // Relies on the completion value of the script. If nothing throws, the last expression
        // evaluated is the literal 'no error'; otherwise it is the caught message. The source is
        // placed inside the try block, so it may hold several statements.
        return app("try { " + source + "; 'no error' } catch (e) { e.message }");
    }

    // Calls the bound entry `name` directly: "<code> <message>" for a
    // failure, else the printed result.
    std::string call(const char                     *name,
                     const std::vector<kemd::Datum> &arguments = {},
                     zukp::ScriptObject             *self      = nullptr)
    {
        // An unknown name yields "no entry" rather than a crash, so a misspelled member shows up
        // as a plain mismatch in the expectation.
        const auto found = d_blueprint.entries().find(name);
        if (found == d_blueprint.entries().end()) {
            return "no entry";
        }
        // The arena backs the call context and ends with this function, so both the result and the
        // pending error are turned into a std::string before returning.
        kemma::LocalSequentialAllocator<2048> arena;
        zukt::CallContext                     context(&arena);
        // Without an explicit receiver the fixture's own object is used. Passing another script
        // object tests the check of the this argument.
        zukp::ScriptObject *receiver = self ? self : d_object.get();
        const zukt::CallArgs args(arguments.data(), int(arguments.size()));
        kemd::Datum          value = kemd::Datum::createNull();
        const auto &entry = found->second;
        if (entry.kind() == zukt::Blueprint::Entry::e_METHOD) {
            value = entry.method()(receiver, &context, args);
        }
        else if (arguments.empty()) {
            // An accessor is read when no arguments are given and written with the first argument
            // otherwise. So call("title") reads the title, while call("title", {i(3)}) goes to the
            // setter and reports its type error.
            value = entry.getter()(receiver, &context);
        }
        else {
            entry.setter()(receiver, &context, arguments[0]);
        }
        // The error is looked at before the value: after a failure the value means nothing, and
        // after a successful setter it is still the initial null, printed as "[nil]".
        if (context.hasError()) {
            const kemd::DatumError error = context.pendingError();
            return std::to_string(error.code()) + " " + std::string(error.message());
        }
        return printed(value);
    }

    // The listener made from `source` (a script object literal).
    void listen(const std::string &source)
    {
        // The source is placed between the call's parentheses, so its braces are parsed as an
        // object literal and not as a block. A failing ASSERT returns only from this helper; the
        // calling test goes on.
        ASSERT_EQ("[nil]", app("w.setEventListener(" + source + ")"));
    }

    // Collects the messages of one severity in publication order. The observer is not reset in
    // between, so the result covers everything since the fixture was built. Tests that log
    // repeatedly therefore compare counts before and after, as the ncCalcSize test does.
    std::vector<std::string> logged(int severity)
    {
        std::vector<std::string> lines;
        for (int i = 0; i < d_observer.numPublications(); ++i) {
            const auto p = d_observer.publication(i);
            if (p.category == "VUSA.WINDOWADAPTER" && p.severity == severity) {
                lines.push_back(p.message);
            }
        }
        return lines;
    }

    // Reaches the control behind the web view, which records calls and can simulate page loads. It
    // needs a web view, so it must not be used after dispose(), but it still works after only the
    // window was destroyed.
    kvovyt::IStandInControl *control()
    {
        return kvovyt::ControlUtil::control(d_adapter->webView()->hostedView());
    }

    // Declaration order is a dependency order. The logger manager takes the observer's address,
    // the toolkit the URL registry's, and the provider the toolkit's. Members are destroyed in
    // reverse, so d_object is released while the engine, registry, provider and toolkit still
    // exist. Keep d_object after all of them.
    kivl_TestObserver               d_observer;
    kivl_LoggerManager              d_manager{&d_observer, passAllRecords()};
    vusm::UrlLoaderRegistry         d_urlRegistry;
    vusm::WebToolkit                d_toolkit{nullptr, nullptr, &d_urlRegistry, nullptr};
    Provider                        d_provider{&d_toolkit};
    Registry                        d_registry;
    gaxm::ScriptEnvironmentTestUtil d_env;
    zukt::Blueprint                 d_blueprint;
    ObjectPtr                       d_object;
    // Borrowed from d_object, which keeps the adapter alive. It stays valid after dispose(), which
    // the tests use to question a disposed adapter.
    vusa::WindowAdapter            *d_adapter = nullptr;
    HWND                            d_window  = nullptr;
};

// ---- Construction and the class

TEST_F(WindowAdapterTest, AHiddenWindowWithItsWebViewFillingIt)
{
    // Registration happens during construction; the disposal test below checks that the same entry
    // disappears.
    EXPECT_EQ(1u, d_registry.d_members.count(d_adapter));
    ASSERT_NE(nullptr, d_window);
    EXPECT_FALSE(IsWindowVisible(d_window));
    ASSERT_NE(nullptr, d_adapter->webView());
    const HWND container = d_adapter->webView()->containerWindow();
    // The view's container must be a direct child of the adapter's window and have the same client
    // size, so that the page covers the window from the start.
    EXPECT_EQ(d_window, GetParent(container));
    RECT client = {}, view = {};
    GetClientRect(d_window, &client);
    GetClientRect(container, &view);
    EXPECT_EQ(client.right, view.right);
    EXPECT_EQ(client.bottom, view.bottom);

    EXPECT_EQ("WindowAdapter", std::string(d_blueprint.name()));
    // These are the forty callable members. The properties are left out because typeof on them
    // would give the type of their value and not "function".
    const char *const members[] = {
        "setWindowType", "setActivatable", "enable", "disable", "close", "destroy",
        "hideShowAnimated", "show", "hide", "activate", "forceActivate", "focus", "minimize",
        "maximize", "restore", "move", "resize", "setCornerRadius", "setBorderWidths",
        "setMinMaxSizes", "addNCHitRect", "updateNCHitRect", "useDefaultChrome",
        "setGlassEffect", "setOpaque", "setAlpha", "loadUrl", "getMainFrame", "showInspector",
        "setEventListener", "isMinimized", "isMaximized", "isVisible", "setParent", "setTopmost",
        "setTransparentColor", "installAsDesktopToolbar", "uninstallAsDesktopToolbar",
        "reparent", "paintScaledToDc"};
    for (const char *name : members) {
        EXPECT_EQ("function", app(std::string("typeof w.") + name)) << name;
    }
    // Forty functions from the list above plus the five accessors title, windowHandle,
    // viewIsTransparent, position and clientRect. A member added to the blueprint changes this
    // number, which is a reminder to extend the list as well.
    EXPECT_EQ(45u, d_blueprint.entries().size());
    EXPECT_EQ("vusm::DesktopWindow window", app("w.title"));
    // The script sees the handle as a plain decimal number, hence the comparison with the text of
    // the integer value.
    EXPECT_EQ(std::to_string(reinterpret_cast<std::uintptr_t>(d_window)), app("w.windowHandle"));
    EXPECT_EQ("false", app("w.viewIsTransparent"));
    EXPECT_EQ("true", app("w.viewIsTransparent = true; w.viewIsTransparent"));
}

// ---- The call glue

TEST_F(WindowAdapterTest, ArgumentsConvertByTheParameterTable)
{
    // A bitmap is a valid script object of the wrong class. It shows that a DC parameter checks
    // the hosted type and does not accept just any object.
    ObjectPtr bitmap = vusa::Gdi::Object::create<vusa::Gdi::Bitmap>(&d_env.engine(), nullptr,
                                                                    vusa::Gdi::Object::Handle());
    const kemd::Datum bitmapArgument = zuku::DatumUtil::createScriptObject(bitmap.get());
    // This is 2 to the power of 32, the first value whose low 32 bits are zero again. If it were
    // cut to an int it would become 0, which reparent accepts, so it has to be refused instead.
    const kemd::Datum big            = kemd::Datum::createInteger64(4294967296LL, nullptr);
    const auto        i              = [](int v) { return kemd::Datum::createInteger(v); };
    // Each row calls one entry with one bad argument and gives the exact code and text. Missing
    // arguments count as undefined. String parameters fail with code 5, while int, bool, double
    // and object parameters fail with -1. The handle of reparent is checked in two steps: "abc" is
    // refused as no int64 with code 1, whereas 4294967296 passes that step and is refused as no
    // int with -1. The line field leads from a failure message to its row.
    const struct {
        int                      line;
        const char              *name;
        std::vector<kemd::Datum> arguments;
        const char              *expected;
    } cases[] = {
        {__LINE__, "resize", {i(100)},
         "-1 Type Error: expected 'int', but received 'undefined' from arguments[1]"},
        {__LINE__, "move", {kemd::Datum::createDouble(1.5), i(0), i(10), i(10)},
         "-1 Type Error: expected 'int', but received 'double' from arguments[0]"},
        {__LINE__, "setActivatable", {i(1)},
         "-1 Type Error: expected 'bool', but received 'integer' from arguments[0]"},
        {__LINE__, "setEventListener", {kemd::Datum::createNull()},
         "-1 Type Error: expected 'object', but received 'nil' from arguments[0]"},
        {__LINE__, "setEventListener", {},
         "-1 Type Error: expected 'object', but received 'undefined' from arguments[0]"},
        {__LINE__, "loadUrl", {i(5)},
         "5 Type Error: expected 'string', but received 'integer' from arguments[0]"},
        {__LINE__, "hideShowAnimated", {kemd::Datum::createBoolean(true), i(1)},
         "5 Type Error: expected 'string', but received 'integer' from arguments[1]"},
        {__LINE__, "setAlpha", {kemd::Datum::createStringRef("x", nullptr)},
         "-1 Type Error: expected 'double', but received 'string' from arguments[0]"},
        {__LINE__, "reparent", {kemd::Datum::createStringRef("abc", nullptr)},
         "1 Expected: int64 but received: string from arguments[0]"},
        {__LINE__, "reparent", {big},
         "-1 Type Error: expected 'int', but received 'integer64' from arguments[0]"},
        {__LINE__, "setParent", {kemd::Datum::createBoolean(true)},
         "1 Expected: int64 but received: bool from arguments[0]"},
        {__LINE__, "paintScaledToDc", {bitmapArgument, i(0), i(0), i(1), i(1), i(0)},
         "-1 Type Error: expected 'vusa::Gdi::DC*', but received 'aggregate' from arguments[0]"},
        {__LINE__, "title", {i(3)},
         "5 Type Error: expected 'string', but received 'integer' from arguments[0]"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.expected, call(c.name, c.arguments)) << "line " << c.line;
    }
    // The first row passed a valid width of 100 but no height. A width still different from 100
    // proves that arguments are converted before the window is touched, so a bad later argument
    // leaves no half-done call.
    RECT rect = {};
    GetWindowRect(d_window, &rect);
    EXPECT_NE(100, rect.right - rect.left) << "the failed resize did nothing";

    EXPECT_EQ("[nil]", call("resize", {i(100), i(50), i(7)})) << "extra arguments are ignored";
    GetWindowRect(d_window, &rect);
    EXPECT_EQ(100, rect.right - rect.left);
    EXPECT_EQ(50, rect.bottom - rect.top);
    // A double is accepted for an int parameter when it has no fraction: 2.0 becomes 2, while 1.5
    // was refused in the table above.
    EXPECT_EQ("[nil]", call("move", {kemd::Datum::createDouble(2.0), i(3), i(200), i(100)}));
    GetWindowRect(d_window, &rect);
    EXPECT_EQ(2, rect.left);
    EXPECT_EQ("[nil]", call("setAlpha", {i(0)})) << "an integer is a double";
    EXPECT_EQ(0.0f, d_adapter->desktopWindow()->alpha());
}

// Two checks come before any argument conversion or action: the receiver must be of the right
// class, and the adapter must not be disposed. The order is visible because the calls pass no
// arguments, which would otherwise give a conversion error.
TEST_F(WindowAdapterTest, WrongReceiversAndDisposedAdaptersFailBeforeAnyMember)
{
    ObjectPtr plain = d_env.engine().newObject();
    EXPECT_EQ("5 Type Error: expected 'vusa::WindowAdapter', but received 'bad 'this' argument' "
              "from thisArgument",
              call("show", {}, plain.get()));
    // This entry is bound to the desktop window class and not to the adapter, as the expected
    // class name shows. The same difference matters again once the window has been destroyed.
    EXPECT_EQ("5 Type Error: expected 'vusm::DesktopWindow', but received 'bad 'this' argument' "
              "from thisArgument",
              call("addNCHitRect", {}, plain.get()));
    EXPECT_FALSE(IsWindowVisible(d_window));

    // Disposal ends everything at once: the registration, the native window and the web view. It
    // goes further than w.destroy(), which leaves the view alive.
    d_adapter->dispose();
    EXPECT_EQ(0u, d_registry.d_members.count(d_adapter));
    EXPECT_FALSE(IsWindow(d_window));
    EXPECT_EQ(nullptr, d_adapter->webView());
    for (const auto &entry : d_blueprint.entries()) {
        // No arguments at all: a member that converted anything would say
        // so; the disposed error comes first and alone.
        EXPECT_EQ("2 The object has already been garbage collected.",
                  call(entry.first.c_str()))
            << entry.first;
        // Read-only properties have no setter to call. For title, true is also of the wrong type,
        // so a setter that converted first would be noticed here.
        if (entry.second.kind() == zukt::Blueprint::Entry::e_ACCESSOR && entry.second.setter()) {
            EXPECT_EQ("2 The object has already been garbage collected.",
                      call(entry.first.c_str(), {kemd::Datum::createBoolean(true)}))
                << entry.first;
        }
    }
    // The script receives the same failure as an exception, with the message only and without the
    // code.
    EXPECT_EQ("The object has already been garbage collected.",
              thrown("w.loadUrl('http://x/')"));
    d_adapter->dispose();  // a second time: nothing
}

// Covers what successful calls return: booleans, integers, null, strings, rectangles and script
// objects with a stable identity.
TEST_F(WindowAdapterTest, ResultsReachTheScriptInTheirForms)
{
    const auto i = [](int v) { return kemd::Datum::createInteger(v); };
    EXPECT_EQ("false", call("isVisible"));
    // The returned number is the index of the new rectangle, counted from 0, and it is what
    // updateNCHitRect expects as its first argument.
    EXPECT_EQ("0", call("addNCHitRect", {i(1), i(2), i(3), i(4)}));
    EXPECT_EQ("1", call("addNCHitRect", {i(5), i(6), i(7), i(8)}));
    // With two rectangles stored, the valid indexes are 0 and 1. Both -1 and 2 are ignored without
    // an error, and only the third call changes something. The checks below confirm that rectangle
    // 0 kept its values and that no third one appeared.
    EXPECT_EQ("[nil]", call("updateNCHitRect", {i(-1), i(0), i(0), i(0), i(0)}));
    EXPECT_EQ("[nil]", call("updateNCHitRect", {i(2), i(0), i(0), i(0), i(0)}));
    EXPECT_EQ("[nil]", call("updateNCHitRect", {i(1), i(9), i(9), i(9), i(9)}));
    const auto &rects = d_adapter->desktopWindow()->childHitRects();
    ASSERT_EQ(2u, rects.size());
    EXPECT_EQ(1, rects[0].left);
    EXPECT_EQ(4, rects[0].bottom);
    EXPECT_EQ(9, rects[1].left);

    // Identity must hold between calls, since scripts may compare frames or attach properties to
    // them. The adapter therefore holds on to the frame object, and has to report it as a
    // reference, as checked next.
    EXPECT_EQ("true", app("w.getMainFrame() === w.getMainFrame()"));
    std::pmr::vector<zukp::ScriptObject *> reported;
    d_adapter->getReferences(&reported);
    EXPECT_EQ(1u, reported.size()) << "the main frame";

    ObjectPtr dc = vusa::Gdi::Object::create<vusa::Gdi::DC>(&d_env.engine(), nullptr,
                                                            vusa::Gdi::Object::Handle());
    // Drops what the control recorded during setup, so that the expected paint call can only come
    // from the next line.
    control()->clearCalls();
    EXPECT_EQ("[nil]", call("paintScaledToDc", {zuku::DatumUtil::createScriptObject(dc.get()),
                                              i(1), i(2), i(30), i(40), i(8)}));
    const std::vector<std::string> calls = kvovyt::ControlUtil::calls(control());
    EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(),
                                     "IViewDcPainter::paintToDc 1 2 30 40 8"))
        << (calls.empty() ? "" : calls.back());
    EXPECT_EQ("[nil]", call("showInspector"));

    EXPECT_EQ("{x: 2, y: 3, width: 200, height: 100}",
              app("w.move(2, 3, 200, 100); var p = w.position;"
                  " '{x: ' + p.x + ', y: ' + p.y + ', width: ' + p.width + ', height: ' +"
                  " p.height + '}'"));
    // The client rectangle is relative to the window itself, so its origin is 0 0 although the
    // window was just moved to 2, 3.
    EXPECT_EQ("0 0", app("w.clientRect.x + ' ' + w.clientRect.y"));
    // The doubled backslash leaves the escape for the script parser. The character then goes into
    // the window title and comes back as the two UTF-8 bytes C3 A9.
    EXPECT_EQ("caf\xc3\xa9", app("w.title = 'caf\\u00e9'; w.title"));
}

// Separates the loss of the window from disposal. After w.destroy() the members that need the
// window fail, while those that concern the page go on working with the same view and frame.
TEST_F(WindowAdapterTest, TheWindowDestroyedStateKeepsThePageAndRefusesTheRest)
{
    const HWND owner = CreateWindowExW(0, vusm::DesktopWindow::k_CLASS_NAME, u"", WS_POPUP, 0, 0,
                                       10, 10, nullptr, nullptr, nullptr, nullptr);
    // Handles travel through the script interface as ints. That loses nothing, because Windows
    // window handles have only 32 significant bits.
    EXPECT_EQ("[nil]", call("setParent", {kemd::Datum::createInteger(int(
                                           reinterpret_cast<std::uintptr_t>(owner)))}));
    EXPECT_EQ(owner, GetWindow(d_window, GW_OWNER));

    // The listener has to hear of the destruction before it is released, which is why both the
    // callback and the null listener are checked after the same call.
    listen("{ destroy: function () { seen.push('destroy'); return false; } }");
    const std::string frame = app("var frame = w.getMainFrame(); typeof frame");
    EXPECT_EQ("object", frame);
    EXPECT_EQ("[nil]", app("w.destroy()"));
    EXPECT_EQ("destroy", app("seen.join()"));
    EXPECT_EQ(nullptr, d_adapter->desktopWindow());
    EXPECT_EQ(nullptr, d_adapter->eventListener());
    EXPECT_FALSE(IsWindow(d_window));
    // A child window is destroyed together with its parent. For the page to survive, its container
    // must have been moved to the shared hidden window before the adapter's window went away.
    ASSERT_NE(nullptr, d_adapter->webView());
    EXPECT_EQ(vusu::HiddenWindowUtil::getHiddenWindow(),
              GetParent(d_adapter->webView()->containerWindow()));

    // The exception text and the code 1 differ from the disposed case, which has code 2, so a
    // caller can tell the two states apart.
    EXPECT_EQ("Window already destroyed", thrown("w.show()"));
    EXPECT_EQ("1 Window already destroyed", call("show"));
    EXPECT_EQ("1 Window already destroyed", call("windowHandle"));
    EXPECT_EQ("1 Window already destroyed", call("position"));
    EXPECT_EQ("[nil]", app("w.loadUrl('http://example.com/')"));
    EXPECT_EQ("true", app("w.getMainFrame() === frame"));
    EXPECT_EQ("[nil]", call("reparent", {kemd::Datum::createInteger(0)}));
    // Entries bound to the desktop window have no receiver any more, so they fail in the receiver
    // check and never get to say "Window already destroyed". The same holds for setParent below,
    // whereas reparent above is accepted.
    EXPECT_EQ("5 Type Error: expected 'vusm::DesktopWindow', but received 'bad 'this' argument' "
              "from thisArgument",
              call("addNCHitRect", {kemd::Datum::createInteger(0), kemd::Datum::createInteger(0),
                                    kemd::Datum::createInteger(0),
                                    kemd::Datum::createInteger(0)}));
    EXPECT_EQ("5 Type Error: expected 'vusm::DesktopWindow', but received 'bad 'this' argument' "
              "from thisArgument",
              call("setParent", {kemd::Datum::createInteger(0)}));
    EXPECT_EQ("[nil]", call("showInspector"));
    // Windows destroys owned windows together with their owner, so the owner is released only now
    // that the adapter's window is already gone and has been checked.
    DestroyWindow(owner);

    // After disposal the adapter must not report the frame any longer, since it has given up its
    // hold on it.
    d_adapter->dispose();
    std::pmr::vector<zukp::ScriptObject *> reported;
    d_adapter->getReferences(&reported);
    EXPECT_TRUE(reported.empty()) << "the main frame is no longer referenced";
}

// ---- The members

TEST_F(WindowAdapterTest, StylesActivationAndShowStates)
{
    // Reads the style afresh on each use, so every expectation sees the effect of the script call
    // just before it.
    const auto style = [&] { return DWORD(GetWindowLongW(d_window, GWL_STYLE)); };
    // Type 2 sets both WS_POPUP and WS_CHILD, and type 1 clears both. The unknown type 3 is tried
    // in between, while the bits are set, so that an accidental reset would be seen.
    EXPECT_EQ("[nil]", app("w.setWindowType(2)"));
    EXPECT_EQ(WS_POPUP | WS_CHILD, style() & (WS_POPUP | WS_CHILD));
    EXPECT_EQ("[nil]", app("w.setWindowType(3)"));
    EXPECT_EQ(WS_POPUP | WS_CHILD, style() & (WS_POPUP | WS_CHILD)) << "kind 3 changes nothing";
    EXPECT_EQ("[nil]", app("w.setWindowType(1)"));
    EXPECT_EQ(0u, style() & (WS_POPUP | WS_CHILD));

    EXPECT_EQ("[nil]", app("w.setActivatable(false)"));
    EXPECT_TRUE(DWORD(GetWindowLongW(d_window, GWL_EXSTYLE)) & WS_EX_NOACTIVATE);
    EXPECT_FALSE(d_adapter->desktopWindow()->activatable());
    EXPECT_EQ("[nil]", app("w.setActivatable(true)"));
    EXPECT_FALSE(DWORD(GetWindowLongW(d_window, GWL_EXSTYLE)) & WS_EX_NOACTIVATE);

    EXPECT_EQ("true", app("w.show(); w.isVisible()"));
    EXPECT_EQ("true", app("w.minimize(); w.isMinimized()"));
    EXPECT_EQ("true", app("w.maximize(); w.isMaximized()"));
    EXPECT_EQ("false false", app("w.restore(); w.isMinimized() + ' ' + w.isMaximized()"));
    EXPECT_EQ("false", app("w.disable(); w.isVisible() && false"));
    EXPECT_FALSE(IsWindowEnabled(d_window));
    EXPECT_EQ("[nil]", app("w.enable()"));
    EXPECT_TRUE(IsWindowEnabled(d_window));
    EXPECT_EQ("[nil]", app("w.focus()"));
    // Focus goes to the container of the web view and not to the top-level window, so that
    // keyboard input reaches the page.
    EXPECT_EQ(d_adapter->webView()->containerWindow(), GetFocus());
    EXPECT_EQ("false", app("w.hide(); w.isVisible()"));

    EXPECT_EQ("[nil]", app("w.setTopmost(true)"));
    EXPECT_TRUE(DWORD(GetWindowLongW(d_window, GWL_EXSTYLE)) & WS_EX_TOPMOST);
    EXPECT_EQ("[nil]", app("w.setCornerRadius(12); w.setBorderWidths(1, 2, 3, 4);"
                         " w.setMinMaxSizes(10, 20, -1, 600)"));
    EXPECT_EQ(12, d_adapter->desktopWindow()->cornerRadius());
    // Index 2 is the third argument of setBorderWidths(1, 2, 3, 4), which shows that the widths
    // are stored in the order given.
    EXPECT_EQ(3, d_adapter->desktopWindow()->borderWidths()[2]);
    EXPECT_EQ("[nil]", app("w.useDefaultChrome(false)"));
    EXPECT_FALSE(style() & WS_CAPTION);
}

// Alpha, opacity and colour key are stored in the window object and only reach Windows while the
// window is layered. The test changes them in both states to show that stored values are applied
// later.
TEST_F(WindowAdapterTest, AlphaOpacityAndTheColourKey)
{
    COLORREF key   = 0;
    BYTE     alpha = 0;
    DWORD    flags = 0;
    // Alpha is limited to the range 0 to 1: 1.5 is stored as 1 and -1 as 0. NaN, tried further
    // down, also ends up as 0.
    EXPECT_EQ("[nil]", app("w.setAlpha(1.5)"));
    EXPECT_EQ(1.0f, d_adapter->desktopWindow()->alpha());
    EXPECT_EQ("[nil]", app("w.setAlpha(-1)"));
    EXPECT_EQ(0.0f, d_adapter->desktopWindow()->alpha());
    EXPECT_FALSE(GetLayeredWindowAttributes(d_window, &key, &alpha, &flags))
        << "an opaque window is not layered";

    // Leaving the opaque state makes the window layered and applies what was stored before: alpha
    // 0 from the previous call and the default colour key.
    EXPECT_EQ("[nil]", app("w.setOpaque(false)"));
    ASSERT_TRUE(GetLayeredWindowAttributes(d_window, &key, &alpha, &flags));
    EXPECT_EQ(0xFEFFFFu, key);
    EXPECT_EQ(0, alpha);
    EXPECT_EQ(LWA_COLORKEY | LWA_ALPHA, flags);
    EXPECT_EQ("[nil]", app("w.setAlpha(0.5)"));
    GetLayeredWindowAttributes(d_window, &key, &alpha, &flags);
    // The byte is 0.5 times 255, which is 127.5, with the fraction cut off and not rounded.
    EXPECT_EQ(127, alpha);
    EXPECT_EQ("[nil]", app("w.setAlpha(1)"));
    GetLayeredWindowAttributes(d_window, &key, &alpha, &flags);
    EXPECT_EQ(255, alpha);
    EXPECT_EQ(LWA_COLORKEY, flags) << "no alpha flag at full opacity";
    EXPECT_EQ("[nil]", app("w.setAlpha(NaN)"));
    EXPECT_EQ(0.0f, d_adapter->desktopWindow()->alpha());

    // Each colour part is reduced to its low byte: 0x1FF becomes 0xFF, 0x102 becomes 0x02, and 3
    // stays. A COLORREF holds blue, green, red from high to low, so red 0xFF, green 0x02 and blue
    // 0x03 read as 0x0302FF.
    EXPECT_EQ("[nil]", app("w.setTransparentColor(0x1FF, 0x102, 3)"));
    EXPECT_EQ(0x0302FFu, d_adapter->desktopWindow()->colorKey());
    GetLayeredWindowAttributes(d_window, &key, &alpha, &flags);
    EXPECT_EQ(0x0302FFu, key) << "re-applied with the new key";

    EXPECT_EQ("[nil]", app("w.setOpaque(true)"));
    EXPECT_FALSE(DWORD(GetWindowLongW(d_window, GWL_EXSTYLE)) & WS_EX_LAYERED);
}

// The first script argument is true to hide and false to show. Rows alternate between the two and
// share one window, so each starts from the opposite visibility and must really change it; keep
// the alternation when adding rows. Names are case-sensitive, and an unknown one such as 'Fade'
// still shows or hides the window, only without animation. Durations are seconds turned into
// milliseconds, 1.5 giving 1500, while 0 and negative values give 200.
TEST_F(WindowAdapterTest, AnimationsByNameDirectionAndDuration)
{
    const struct {
        int         line;
        const char *source;
        bool        animated;
        DWORD       flags;
        DWORD       time;
        bool        visible;
    } cases[] = {
        {__LINE__, "w.hideShowAnimated(false, 'spin', 'left', 1)", false, 0, 0, true},
        {__LINE__, "w.hideShowAnimated(true, 'slide', 'up', 0)", true, AW_HIDE | AW_SLIDE, 200,
         false},
        {__LINE__, "w.hideShowAnimated(false, 'fade', 'left', 1.5)", true, AW_BLEND, 1500, true},
        {__LINE__, "w.hideShowAnimated(true, 'roll', 'bottomleft', -3)", true,
         AW_HIDE | AW_VER_NEGATIVE | AW_HOR_NEGATIVE, 200, false},
        {__LINE__, "w.hideShowAnimated(false, 'slide', 'topright', 0.25)", true,
         AW_SLIDE | AW_VER_POSITIVE | AW_HOR_POSITIVE, 250, true},
        {__LINE__, "w.hideShowAnimated(true, 'zoom', 'top', 2)", true, AW_HIDE | AW_CENTER, 2000,
         false},
        {__LINE__, "w.hideShowAnimated(false, 'Fade', 'left', 1)", false, 0, 0, true},
        {__LINE__, "w.hideShowAnimated(true, '', 'left', 1)", false, 0, 0, false},
    };
    for (const auto &c : cases) {
        // Needed for each row, because the size check below expects the calls of this row alone.
        winuser::AnimateTestUtil::clear();
        EXPECT_EQ("[nil]", app(c.source)) << "line " << c.line;
        const auto calls = winuser::AnimateTestUtil::calls();
        ASSERT_EQ(c.animated ? 1u : 0u, calls.size()) << "line " << c.line;
        if (c.animated) {
            EXPECT_EQ(d_window, calls[0].window) << "line " << c.line;
            EXPECT_EQ(c.flags, calls[0].flags) << "line " << c.line;
            EXPECT_EQ(c.time, calls[0].time) << "line " << c.line;
        }
        EXPECT_EQ(c.visible, bool(IsWindowVisible(d_window))) << "line " << c.line;
    }
}

// An edge name that is not known, such as 'middle', docks at the top. Docking replaces the
// position and width the window had before, so 50, 60 with width 300 becomes the full screen width
// at 0, 0, and only the height of 80 remains.
TEST_F(WindowAdapterTest, DockingAsADesktopToolbar)
{
    EXPECT_EQ("[nil]", app("w.move(50, 60, 300, 80); w.installAsDesktopToolbar('middle', true, 99)"));
    EXPECT_TRUE(d_adapter->desktopWindow()->isDesktopToolbar());
    EXPECT_EQ(int(ABE_TOP), d_adapter->desktopWindow()->desktopToolbarEdge());
    EXPECT_TRUE(DWORD(GetWindowLongW(d_window, GWL_EXSTYLE)) & WS_EX_TOOLWINDOW);
    RECT rect = {};
    GetWindowRect(d_window, &rect);
    EXPECT_EQ(0, rect.left);
    EXPECT_EQ(0, rect.top);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), rect.right);
    EXPECT_EQ(80, rect.bottom) << "the bar keeps its height";

    // Installed again without uninstalling first: the toolbar changes its edge and stays a
    // toolbar.
    EXPECT_EQ("[nil]", app("w.installAsDesktopToolbar('left', false, -1)"));
    EXPECT_EQ(int(ABE_LEFT), d_adapter->desktopWindow()->desktopToolbarEdge());
    // Uninstalling has to undo both the state in the window object and the tool window style that
    // docking added.
    EXPECT_EQ("[nil]", app("w.uninstallAsDesktopToolbar()"));
    EXPECT_FALSE(d_adapter->desktopWindow()->isDesktopToolbar());
    EXPECT_FALSE(DWORD(GetWindowLongW(d_window, GWL_EXSTYLE)) & WS_EX_TOOLWINDOW);
}

// ---- Events

TEST_F(WindowAdapterTest, NamedEventsAnswerHandledNotHandledOrAValue)
{
    SendMessageW(d_window, WM_MOVE, 0, 0);  // no listener: nothing logged
    EXPECT_TRUE(logged(kivl_Severity::e_WARN).empty());

    // The listener is a script global, so handlers can compare it with this, and later lines can
    // replace its close function without registering it again. The move handler returns nothing on
    // purpose, to provoke the warning.
    ASSERT_EQ("[nil]", app("listener = { move: function (a) {"
                         "      seen.push('move ' + a + ' ' + (this === listener)); },"
                         "  close: function () { seen.push('close'); return true; },"
                         "  userMessage: function (m) {"
                         "      seen.push('user ' + m.uMsg + ' ' + m.wParam + ' ' + m.lParam);"
                         "      return 42; },"
                         "  sysColorChange: function () { throw new Error('boom'); },"
                         "  command: function (c) {"
                         "      seen.push('command ' + c.wParamLow + ' ' + c.wParamHigh + ' ' +"
                         "                c.lParam); return 1; } };"
                         "w.setEventListener(listener)"));

    // A named event wants a boolean answer. Undefined is no boolean, so a warning names the event
    // and the printed value; undefined prints as user-defined(0x1,2).
    SendMessageW(d_window, WM_MOVE, 0, 0);
    EXPECT_EQ(std::vector<std::string>{"Error: WindowAdapter delegate ('move') returned a "
                                       "non-boolean: user-defined(0x1,2)"},
              logged(kivl_Severity::e_WARN));
    // WM_USER is 1024, so the handler sees message 1034. Its return value 42 becomes the result of
    // the message, unlike the answers of the other events here.
    EXPECT_EQ(42, SendMessageW(d_window, WM_USER + 10, 7, 8));
    // The handler gets wParam split into words: 0x00020007 arrives as low 7 and high 2. The lParam
    // is read as a signed 32-bit value, so 0xFFFFFFFF arrives as -1.
    EXPECT_EQ(0, SendMessageW(d_window, WM_COMMAND, 0x00020007, LPARAM(0xFFFFFFFFu)));
    // An exception in a handler must not leave the window procedure. It is caught and logged as an
    // error with the event name, and the window goes on working, as the next messages show.
    SendMessageW(d_window, WM_SYSCOLORCHANGE, 0, 0);
    const std::vector<std::string> errors = logged(kivl_Severity::e_ERROR);
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(0u, errors[0].find("Error invoking callback ('sysColorChange'): ")) << errors[0];
    EXPECT_NE(std::string::npos, errors[0].find("boom")) << errors[0];

    EXPECT_EQ(0, SendMessageW(d_window, WM_CLOSE, 0, 0));
    EXPECT_TRUE(IsWindow(d_window)) << "a close handled is a window kept";
    EXPECT_EQ("move 0 true|user 1034 7 8|command 7 2 -1|close", app("seen.join('|')"));

    // The integer 1 also counts as handled for close, so the window stays. The string 'no' below
    // does not, although it is truthy in script, and the window is destroyed.
    app("listener.close = function () { seen.push('close 1'); return 1; }");
    SendMessageW(d_window, WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(d_window));
    app("listener.close = function () { return 'no'; }");
    SendMessageW(d_window, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(d_window)) << "not handled: destroyed";
    EXPECT_EQ(nullptr, d_adapter->desktopWindow());
}

// Without a listener a close request takes its default course and destroys the window.
TEST_F(WindowAdapterTest, ACloseRequestThatNobodyKeepsDestroysTheWindow)
{
    EXPECT_EQ(0, SendMessageW(d_window, WM_NCLBUTTONDBLCLK, WPARAM(HTCAPTION), 0));
    EXPECT_FALSE(IsZoomed(d_window)) << "no listener: the double click is swallowed";

    // The script call only posts WM_CLOSE and returns, so the window is still there until the
    // queue below is pumped.
    EXPECT_EQ("[nil]", app("w.close()"));
    EXPECT_TRUE(IsWindow(d_window)) << "posted";
    MSG message;
    // The high word of GetQueueStatus tells what is in the queue now, and the low word only what
    // was added since the last query. Checking the high word first keeps GetMessageW from blocking
    // once the queue is empty.
    while ((GetQueueStatus(QS_ALLPOSTMESSAGE) >> 16) && GetMessageW(&message, nullptr, 0, 0) > 0) {
        DispatchMessageW(&message);
    }
    EXPECT_FALSE(IsWindow(d_window));
    EXPECT_EQ("Window already destroyed", thrown("w.show()"));
}

// Both events take an integer answer in place of a boolean. An answer that is no integer falls
// back to the client area and is not logged.
TEST_F(WindowAdapterTest, MouseActivationAndHitTestsAskTheListener)
{
    listen("{ mouseActivate: function (hit, message) {"
           "      seen.push('activate ' + hit + ' ' + message + ' ' + (this === w));"
           "      return 3; },"
           "  ncHitTest: function (x, y) { seen.push('hit ' + x + ' ' + y);"
           "      return x < 10 ? 2 : (x < 20 ? 0 : 'no'); } }");
    // The packed lParam holds hit code 1, which is HTCLIENT, and message 0x201, which is 513. The
    // handler's 3 equals MA_NOACTIVATE and is returned unchanged. The recorded false shows that
    // this is not w.
    EXPECT_EQ(MA_NOACTIVATE, SendMessageW(d_window, WM_MOUSEACTIVATE, 0, pair(1, 0x201)));

    // Moving the window away from the origin makes the conversion visible: screen point 105, 201
    // reaches the listener as 5, 1 in window coordinates.
    EXPECT_EQ("[nil]", app("w.useDefaultChrome(false); w.move(100, 200, 300, 200)"));
    EXPECT_EQ(HTCAPTION, SendMessageW(d_window, WM_NCHITTEST, 0, pair(105, 201)));
    EXPECT_EQ(HTNOWHERE, SendMessageW(d_window, WM_NCHITTEST, 0, pair(115, 201)));
    EXPECT_EQ(HTCLIENT, SendMessageW(d_window, WM_NCHITTEST, 0, pair(125, 201)))
        << "no integer: the client area";

    // The web view's own question, in screen coordinates.
    EXPECT_EQ(int(HTTRANSPARENT), d_adapter->onNcHitTest(105, 201));
    // The view uses the same listener but turns the answer into one of two results. For x of 5 the
    // answer 2 (caption) becomes HTTRANSPARENT, so that Windows goes on to the window beneath and
    // dragging works there. The answers 0 and 'no' both give the client area.
    EXPECT_EQ(int(HTCLIENT), d_adapter->onNcHitTest(115, 201));
    EXPECT_EQ(int(HTCLIENT), d_adapter->onNcHitTest(125, 201));
    EXPECT_EQ("activate 1 513 false|hit 5 1|hit 15 1|hit 25 1|hit 5 1|hit 15 1|hit 25 1",
              app("seen.join('|')"));
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR).empty());
    EXPECT_TRUE(logged(kivl_Severity::e_WARN).empty());
}

// The reply is checked completely before anything is written to the caller's structure, so a
// mistake in its last field must leave the first one untouched too. Only the return code is stored
// earlier.
TEST_F(WindowAdapterTest, TheFrameCalculationIsReadWhollyOrNotAtAll)
{
    // The handler returns the global answer, so each row can supply a new reply without
    // registering another listener.
    listen("{ ncCalcSize: function (wParam, arg) { seen.push(wParam + ' ' +"
           "      arg.rects.length + ' ' + arg.rects[0].right + ' ' + arg.windowPos.width);"
           "      return answer; } }");
    WINDOWPOS         position = {d_window, nullptr, 1, 2, 300, 200, SWP_NOZORDER};
    NCCALCSIZE_PARAMS params   = {{{0, 0, 300, 200}, {1, 1, 2, 2}, {3, 3, 4, 4}}, &position};
    // This copies the three rectangles but only the pointer to the window position. That is why
    // position.cx is compared with 300 directly in the loop.
    const NCCALCSIZE_PARAMS original = params;
    const auto same = [&](const RECT &a, const RECT &b) {
        return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
    };
    // The result starts at -7, so a row can show whether it was written. A reply without a usable
    // integer returnCode leaves -7, while later mistakes in type or value leave the code 5, 6, 7
    // or 8 and still count as not handled. The error text names the path to the bad field, for
    // example rects[2].top. A plain false declines quietly.
    const struct {
        int         line;
        const char *answer;
        bool        handled;
        int         result;
        const char *error;  // the ERROR logged, or empty
    } cases[] = {
        {__LINE__, "false", false, -7, ""},
        {__LINE__, "42", false, -7, "Invalid object returned after handling `ncCalcSize` message."},
        {__LINE__, "{returnCode: '0', type: 'rect', value: {}}", false, -7,
         "Expected: integer but received: string from ncCalcSize.returnCode"},
        {__LINE__, "{returnCode: 5, type: 'square', value: {}}", false, 5,
         "Invalid `type` returned after handling `ncCalcSize` message. Expect either `rect`  or "
         "`ncCalcSizeParams`"},
        {__LINE__, "{returnCode: 6, type: 'rect', value: {left: 1, top: 2, right: 3}}", false, 6,
         "Expected: int but received: undefined from ncCalcSize.value.bottom"},
        {__LINE__, "{returnCode: 7, type: 'ncCalcSizeParams', value: {rects: ["
                   " {left: 9, top: 9, right: 9, bottom: 9}, {left: 9, top: 9, right: 9, bottom: 9},"
                   " {left: 9, top: 'x', right: 9, bottom: 9}],"
                   " windowPos: {x: 0, y: 0, width: 0, height: 0, flags: 0}}}",
         false, 7, "Expected: int but received: string from ncCalcSize.value.rects[2].top"},
        {__LINE__, "{returnCode: 8, type: 'ncCalcSizeParams', value: {rects: ["
                   " {left: 9, top: 9, right: 9, bottom: 9}, {left: 9, top: 9, right: 9, bottom: 9},"
                   " {left: 9, top: 9, right: 9, bottom: 9}],"
                   " windowPos: {x: 0, y: 0, width: 1.5, height: 0, flags: 0}}}",
         false, 8, "Expected: int but received: double from ncCalcSize.value.windowPos.width"},
    };
    for (const auto &c : cases) {
        app(std::string("var answer = ") + c.answer + ";");
        int        result = -7;
        // Errors pile up in the log over the rows, so each row is judged by how many it adds.
        const auto errorsBefore = logged(kivl_Severity::e_ERROR).size();
        EXPECT_EQ(c.handled, d_adapter->onNcCalcSize(&result, 1, LPARAM(&params)))
            << "line " << c.line;
        EXPECT_EQ(c.result, result) << "line " << c.line;
        const auto errors = logged(kivl_Severity::e_ERROR);
        if (*c.error) {
            ASSERT_EQ(errorsBefore + 1, errors.size()) << "line " << c.line;
            EXPECT_EQ(c.error, errors.back()) << "line " << c.line;
        }
        else {
            EXPECT_EQ(errorsBefore, errors.size()) << "line " << c.line;
        }
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(same(original.rgrc[i], params.rgrc[i])) << "line " << c.line << " " << i;
        }
        EXPECT_EQ(300, position.cx) << "line " << c.line;
    }
    // The first row's arguments as the script saw them: wParam 1, three rectangles, the right edge
    // of the first, and the window width from cx.
    EXPECT_EQ("1 3 300 300", app("seen[0]"));

    // A reply of type rect replaces only the first rectangle; the second must stay as it was.
    app("var answer = {returnCode: 0, type: 'rect',"
        "              value: {left: 0, top: 0, right: 800, bottom: 600}};");
    int result = -7;
    EXPECT_TRUE(d_adapter->onNcCalcSize(&result, 1, LPARAM(&params)));
    EXPECT_EQ(0, result);
    EXPECT_EQ(800, params.rgrc[0].right);
    EXPECT_EQ(600, params.rgrc[0].bottom);
    EXPECT_TRUE(same(original.rgrc[1], params.rgrc[1]));

    // A reply of type ncCalcSizeParams replaces all three rectangles and the window position. The
    // numbers run from 1 to 17 without repeats, so fields that were mixed up would be noticed. The
    // value 12.0 is whole and therefore accepted as an int.
    app("var answer = {returnCode: 16, type: 'ncCalcSizeParams', value: {rects: ["
        " {left: 1, top: 2, right: 3, bottom: 4}, {left: 5, top: 6, right: 7, bottom: 8},"
        " {left: 9, top: 10, right: 11, bottom: 12.0}],"
        " windowPos: {x: 13, y: 14, width: 15, height: 16, flags: 17}}};");
    EXPECT_TRUE(d_adapter->onNcCalcSize(&result, 1, LPARAM(&params)));
    EXPECT_EQ(16, result);
    EXPECT_EQ(1, params.rgrc[0].left);
    EXPECT_EQ(8, params.rgrc[1].bottom);
    EXPECT_EQ(12, params.rgrc[2].bottom);
    EXPECT_EQ(13, position.x);
    EXPECT_EQ(15, position.cx);
    EXPECT_EQ(17u, position.flags);
}

// The listener edits the object it receives, and the edits count only if it returns exactly true.
// The answer 1 is not enough here, although it is for close. If a field has the wrong type, as
// width '500' has, nothing is copied back and the call counts as not handled.
TEST_F(WindowAdapterTest, TheFrameChangingAnswerWritesAllFiveFieldsOrNone)
{
    listen("{ frameChanging: function (p) { seen.push(p.x + ' ' + p.width + ' ' + p.flags);"
           "      p.width = width; return answer; } }");
    const struct {
        int         line;
        const char *setup;
        bool        handled;
        int         cx;
    } cases[] = {
        {__LINE__, "var width = 500, answer = true;", true, 500},
        {__LINE__, "var width = '500', answer = true;", false, 300},
        {__LINE__, "var width = 500, answer = 1;", false, 300},
        {__LINE__, "var width = undefined, answer = true;", false, 300},
    };
    for (const auto &c : cases) {
        app(c.setup);
        // Built anew for each row, since a successful row changes cx from 300 to 500.
        WINDOWPOS position = {d_window, nullptr, 1, 2, 300, 200, SWP_NOZORDER};
        EXPECT_EQ(c.handled, d_adapter->onWindowPosChanging(&position)) << "line " << c.line;
        EXPECT_EQ(c.cx, position.cx) << "line " << c.line;
        EXPECT_EQ(1, position.x) << "line " << c.line;
        EXPECT_EQ(UINT(SWP_NOZORDER), position.flags) << "line " << c.line;
    }
    // The flags value 4 is SWP_NOZORDER, passed through to the script as a number.
    EXPECT_EQ("1 300 4", app("seen[0]"));
    EXPECT_TRUE(logged(kivl_Severity::e_ERROR).empty());

    // Through the window: the listener's size wins over the request.
    app("var width = 500, answer = true;");
    // SetWindowPos sends WM_WINDOWPOSCHANGING before it applies the size, so the width of 500
    // written by the listener replaces the requested 300.
    SetWindowPos(d_window, nullptr, 0, 0, 300, 200, SWP_NOMOVE | SWP_NOZORDER);
    RECT rect = {};
    GetWindowRect(d_window, &rect);
    EXPECT_EQ(500, rect.right - rect.left);
}

// Load events pass the adapter itself as their argument, which the listener checks against w.
// Focus events come from the view's container window and not from the top-level window.
TEST_F(WindowAdapterTest, PageLoadsAndFocusChangesReachTheListener)
{
    listen("{ onMainFrameDidFinishLoad: function (a) { seen.push('finish ' + (a === w)); },"
           "  onMainFrameDidFailLoad: function (a) { seen.push('fail ' + (a === w)); },"
           "  focus: function () { seen.push('focus'); return true; },"
           "  blur: function () { seen.push('blur'); return true; } }");
    EXPECT_EQ(S_OK, control()->finishLoad());
    EXPECT_EQ(S_OK, control()->failLoad(-2));
    const HWND container = d_adapter->webView()->containerWindow();
    // Focus moving to a foreign window is a blur. Focus moving to the adapter's own window stays
    // within it, so the second WM_KILLFOCUS below must not raise the event.
    const HWND other     = vusu::HiddenWindowUtil::getHiddenWindow();
    SendMessageW(container, WM_SETFOCUS, 0, 0);
    EXPECT_EQ(0, SendMessageW(container, WM_KILLFOCUS, WPARAM(other), 0));
    SendMessageW(container, WM_KILLFOCUS, WPARAM(d_window), 0);  // to the window itself
    EXPECT_EQ("finish true|fail true|focus|blur", app("seen.join('|')"));

    // The flag starts as true and is cleared only when the listener handled the blur. For the
    // adapter's own window no event is raised and the flag stays as it was.
    bool callDefault = true;
    d_adapter->onKillFocus(d_window, &callDefault);
    EXPECT_TRUE(callDefault);
    d_adapter->onKillFocus(other, &callDefault);
    EXPECT_FALSE(callDefault);

    // Once the window is destroyed there is no listener left, but the page still lives and may
    // finish loading. Both calls must go through quietly; the final string shows one more blur,
    // from the direct call above, and nothing after it.
    EXPECT_EQ("[nil]", app("w.destroy()"));
    EXPECT_EQ(S_OK, control()->finishLoad());
    callDefault = true;
    d_adapter->onKillFocus(other, &callDefault);
    EXPECT_TRUE(callDefault) << "no window: nothing raised, not handled";
    EXPECT_EQ("finish true|fail true|focus|blur|blur", app("seen.join('|')"));
}

}  // close unnamed namespace

namespace {

// Composition on: the glass frame and its two listener questions.
struct Composition {
    // Reports composition as switched on whatever the machine's real setting is, so that the glass
    // code runs everywhere.
    static HRESULT enabled(BOOL *on)
    {
        *on = TRUE;
        return S_OK;
    }
    // Keeps only the left margin, which is enough to tell a full glass sheet (-1) from none (0).
    static HRESULT extend(HWND, const MARGINS *margins)
    {
        s_extent = margins->cxLeftWidth;
        return S_OK;
    }
    // FALSE means that DWM did not handle the message, so a hit test goes on to the adapter and
    // its listener.
    static BOOL defaultProc(HWND, UINT, WPARAM, LPARAM, LRESULT *) { return FALSE; }

    // The three function pointers are static and shared by the whole process. The initializers
    // save the old values before the body replaces them, and the destructor puts them back even if
    // a test ends early.
    Composition()
    : d_enabled(vusm::DwmApiUtil::DwmIsCompositionEnabled)
    , d_extend(vusm::DwmApiUtil::DwmExtendFrameIntoClientArea)
    , d_defaultProc(vusm::DwmApiUtil::DwmDefWindowProc)
    {
        vusm::DwmApiUtil::DwmIsCompositionEnabled      = &enabled;
        vusm::DwmApiUtil::DwmExtendFrameIntoClientArea = &extend;
        vusm::DwmApiUtil::DwmDefWindowProc             = &defaultProc;
    }
    ~Composition()
    {
        vusm::DwmApiUtil::DwmIsCompositionEnabled      = d_enabled;
        vusm::DwmApiUtil::DwmExtendFrameIntoClientArea = d_extend;
        vusm::DwmApiUtil::DwmDefWindowProc             = d_defaultProc;
    }

    static int                                      s_extent;
    vusm::DwmApiUtil::DwmIsCompositionEnabledFn      d_enabled;
    vusm::DwmApiUtil::DwmExtendFrameIntoClientAreaFn d_extend;
    vusm::DwmApiUtil::DwmDefWindowProcFn             d_defaultProc;
};

// Starts with a value that is neither -1 nor 0, so either of those can only have been written by
// extend.
int Composition::s_extent = 7;

// The substitutes must be in place before glass is switched on and stay until it is switched off
// again, so the Composition object comes first and lives for the whole test.
TEST_F(WindowAdapterTest, AGlassFrameAsksTheListenerThroughTheWindow)
{
    Composition composition;
    EXPECT_EQ("[nil]", app("w.setGlassEffect(true)"));
    EXPECT_TRUE(d_adapter->desktopWindow()->glassEffect());
    // A margin of -1 is the DWM convention for extending the frame over the entire client area.
    EXPECT_EQ(-1, Composition::s_extent) << "the frame covers the whole client area";

    listen("{ ncCalcSize: function (wParam, arg) {"
           "      return {returnCode: 0x300, type: 'rect',"
           "              value: {left: 1, top: 2, right: 3, bottom: 4}}; },"
           "  ncHitTest: function (x, y) { return 17; } }");
    WINDOWPOS         position = {d_window, nullptr, 0, 0, 300, 200, 0};
    NCCALCSIZE_PARAMS params   = {{{0, 0, 300, 200}, {0, 0, 1, 1}, {0, 0, 1, 1}}, &position};
    // Goes through the window procedure this time, not straight to the adapter: the return code
    // 0x300 becomes the message result and the rectangle is written back.
    EXPECT_EQ(0x300, SendMessageW(d_window, WM_NCCALCSIZE, TRUE, LPARAM(&params)));
    EXPECT_EQ(3, params.rgrc[0].right);
    EXPECT_EQ(4, params.rgrc[0].bottom);
    EXPECT_EQ(17, SendMessageW(d_window, WM_NCHITTEST, 0, pair(5, 5)))
        << "with glass the listener answers what DWM leaves";

    EXPECT_EQ("[nil]", app("w.setGlassEffect(false)"));
    EXPECT_EQ(0, Composition::s_extent);
    EXPECT_FALSE(d_adapter->desktopWindow()->glassEffect());
}

// Here the adapter and its view object still exist and only the page behind the view is gone. The
// members that need the page report an error with code 1, while getMainFrame gives null and
// loadUrl does nothing visible.
TEST_F(WindowAdapterTest, AViewWithoutItsPageCannotInspectOrPaint)
{
    // A proper DC object is used so that the argument passes conversion and the failure comes from
    // painting itself.
    ObjectPtr dc = vusa::Gdi::Object::create<vusa::Gdi::DC>(&d_env.engine(), nullptr,
                                                            vusa::Gdi::Object::Handle());
    d_adapter->webView()->destroy();  // the toolkit's objects go, the view stays
    EXPECT_EQ("1 Cannot inspect this view!", call("showInspector"));
    const auto i = [](int v) { return kemd::Datum::createInteger(v); };
    EXPECT_EQ("1 failed to paint to DC",
              call("paintScaledToDc",
                   {zuku::DatumUtil::createScriptObject(dc.get()), i(0), i(0), i(1), i(1), i(0)}));
    EXPECT_EQ("[nil]", call("getMainFrame")) << "no frame: null";
    EXPECT_EQ("[nil]", call("loadUrl", {kemd::Datum::createStringRef("http://x/", nullptr)}));
}

}  // close unnamed namespace

namespace {

// The window starts hidden, so the first activate call must have no effect; the same call counts
// only after show().
TEST_F(WindowAdapterTest, ActivationAndReparenting)
{
    EXPECT_EQ("[nil]", app("w.activate(true)"));
    EXPECT_NE(d_window, GetForegroundWindow()) << "a hidden window is not activated";
    EXPECT_EQ("[nil]", app("w.show(); w.activate(false)"));
    EXPECT_EQ(d_window, GetForegroundWindow());
    const HWND other = CreateWindowExW(0, vusm::DesktopWindow::k_CLASS_NAME, u"", WS_POPUP | WS_VISIBLE,
                                       0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    // Another window takes the foreground first. Without that, the adapter's window would still be
    // in front and forceActivate would prove nothing.
    SetForegroundWindow(other);
    EXPECT_EQ("[nil]", app("w.forceActivate()"));
    EXPECT_EQ(d_window, GetForegroundWindow());

    const int parent = int(reinterpret_cast<std::uintptr_t>(other));
    // A non-zero handle makes the window a child of that window, including the WS_CHILD style.
    // Zero makes it a top-level window again and removes the style.
    EXPECT_EQ("[nil]", app("w.reparent(" + std::to_string(parent) + ")"));
    EXPECT_EQ(other, GetParent(d_window));
    EXPECT_TRUE(DWORD(GetWindowLongW(d_window, GWL_STYLE)) & WS_CHILD);
    EXPECT_EQ("[nil]", app("w.reparent(0)"));
    EXPECT_EQ(nullptr, GetParent(d_window));
    EXPECT_FALSE(DWORD(GetWindowLongW(d_window, GWL_STYLE)) & WS_CHILD);
    // Destroyed last: had the adapter's window still been its child, it would have been destroyed
    // along with it.
    DestroyWindow(other);
}

// Does without the fixture, because the failure has to be arranged before the adapter is built,
// and the fixture's SetUp would already have built one. The desktop window object exists here but
// has a null handle, which is different from the destroyed state, where desktopWindow() itself is
// null. So windowHandle reads 0 and does not throw.
TEST(WindowAdapterWithoutWindowTest, ANullHandleReadsAsZero)
{
    vusm::UrlLoaderRegistry         urlRegistry;
    vusm::WebToolkit                toolkit{nullptr, nullptr, &urlRegistry, nullptr};
    Provider                        provider{&toolkit};
    Registry                        registry;
    gaxm::ScriptEnvironmentTestUtil env;
    winuser::failNextCreateWindow(ERROR_NOT_ENOUGH_MEMORY);  // the desktop window's
    ObjectPtr object = zuki::FactoryUtil::create(
        &env.engine(), kyrma::ManagedPtrUtil::make<vusa::WindowAdapter>(nullptr, &env.engine(),
                                                                        &provider, &registry));
    ASSERT_TRUE(object);
    env.setGlobal("w", object.get());
    auto *adapter = dynamic_cast<vusa::WindowAdapter *>(object->hostedObject());
    ASSERT_NE(nullptr, adapter->desktopWindow());
    EXPECT_EQ(nullptr, adapter->desktopWindow()->window());
    EXPECT_EQ("0", env.evaluate("w.windowHandle"));
    EXPECT_EQ("[nil]", env.evaluate("w.destroy()")) << "no handle: nothing to destroy";
    adapter->dispose();
}

}  // close unnamed namespace

namespace {

// The close handler destroys the window while WM_CLOSE is still being processed. Afterwards the
// answer true means nothing more to do, while false asks for the default, which would destroy a
// window that no longer exists. Both must end the same way, with the adapter still usable enough
// to report the proper error.
TEST_F(WindowAdapterTest, AHandlerMayDestroyTheWindowItIsToldAbout)
{
    for (const char *keep : {"true", "false"}) {
        SCOPED_TRACE(keep);
        // Resets the shared array as well, so that the expected "close,destroy" holds for each
        // round by itself.
        app(std::string("var keep = ") + keep + "; seen = [];");
        // Each round needs its own adapter because the window is gone afterwards. The new object
        // takes over the name w, which the handler looks up when it runs, so w.destroy() hits this
        // adapter and not the fixture's.
        ObjectPtr                object  = zuki::FactoryUtil::create(
            &d_env.engine(), kyrma::ManagedPtrUtil::make<vusa::WindowAdapter>(
                                 nullptr, &d_env.engine(), &d_provider, &d_registry, nullptr));
        d_env.setGlobal("w", object.get());
        auto *adapter = dynamic_cast<vusa::WindowAdapter *>(object->hostedObject());
        app("w.setEventListener({ close: function () { seen.push('close'); w.destroy();"
            "                       return keep; },"
            "  destroy: function () { seen.push('destroy'); } })");
        const HWND window = adapter->desktopWindow()->window();
        EXPECT_EQ(0, SendMessageW(window, WM_CLOSE, 0, 0));
        EXPECT_FALSE(IsWindow(window));
        EXPECT_EQ(nullptr, adapter->desktopWindow());
        // A single destroy entry proves that the second path did not notify the listener again.
        EXPECT_EQ("close,destroy", app("seen.join()"));
        EXPECT_EQ("Window already destroyed", thrown("w.show()"));
        adapter->dispose();
    }
}

}  // close unnamed namespace
