/*
 * Checks the script-facing GDI class by running JavaScript against it, comparing the text that
 * comes back and confirming many effects natively through pixels, handles and live-object counts.
 * The main fixture hosts one Gdi object as the global `wingdi` in a new script environment, and
 * script globals persist between run() calls of a test, so later snippets use variables that
 * earlier ones set. Native objects enter the script wrapped with their release function and come
 * back out as the number that handle() gives. Where an error's code matters and not just its text,
 * callError() takes the method from the blueprint and calls it without the script. Live counts
 * come from static hooks, so tests compare them with a count taken earlier in the same test.
 */
#include <vusa_gdi.h>

#include <vusa_gdiconstants.h>
#include <vusa_gdidevmodeutil.h>
#include <vusa_gdiobject.h>

#include <gaxm_scriptenvironmenttestutil.h>

#include <vusu_gdiutil.h>

#include <gaxa_blob.h>

#include <mefma_taggedallocatorutil.h>
#include <mefp_taggedallocatorstore.h>

#include <zuki_factoryutil.h>
#include <zukp_scriptobject.h>

#include <kuwb_blob.h>
#include <kuwb_blobbuffer.h>

#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>
#include <kemma_localsequentialallocator.h>

#include <zukt_blueprint.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zuku_datumutil.h>
#include <zuku_typenameutil.h>

#include <wingdi_dc.h>
#include <wingdi_draw.h>
#include <wingdi_icon.h>
#include <wingdi_metafile.h>
#include <wingdi_object.h>
#include <wingdi_surface.h>

#include <winuser_layered.h>
#include <winuser_paint.h>
#include <winuser_window.h>

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace vusa_gdi_test {
namespace {

using vusa::Gdi;
typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;

// Leaves all messages to the default handling, so a test window draws nothing by itself and the
// red pixels a test finds come from its own calls.
LRESULT plainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}

// Creates a visible 120 x 80 top-level window and leaves it to the caller to destroy. A failed
// creation comes back as null.
HWND makeWindow()
{
    // The initialiser of a local static runs once per process. That matters because registering
    // the same class name a second time fails, while the kept result lets later calls check it
    // again.
    static const bool registered = [] {
        WNDCLASSW wc     = {};
        wc.lpfnWndProc   = &plainProc;
        // The wide functions take 16-bit characters here, hence the u prefix and not L; wide()
        // converts file paths for the same reason.
        wc.lpszClassName = u"vusa-gdi-test";
        return RegisterClassW(&wc) != 0;
    }();
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value, which a
    // function returning a handle cannot do.
    EXPECT_TRUE(registered);
    return CreateWindowExW(0, u"vusa-gdi-test", u"", WS_VISIBLE, 10, 10, 120, 80, nullptr,
                           nullptr, nullptr, nullptr);
}

// Gives a handle as decimal text that can be pasted into script source. pixelOf() and
// objectNamed() go the other way with stoull().
std::string number(const void *handle)
{
    return std::to_string(std::uintptr_t(handle));
}

// A script environment with "wingdi", and helpers that hand native GDI
// objects to the script.
class GdiTest : public ::testing::Test {
  protected:
    GdiTest()
    {
        // Only the engine and the object factory are supplied. The members that hand out
        // allocators are tested apart, on Gdi objects built directly.
        auto native = kyrma::ManagedPtrUtil::make<Gdi>(nullptr, &d_env.engine(),
                                                       &d_env.objectFactory(), nullptr, nullptr);
        // The raw pointer has to be taken before the next line moves `native` away. From then on
        // d_object hosts the Gdi, and d_gdi is good only as long as that host is.
        d_gdi    = native.get();
        d_object = zuki::FactoryUtil::create(&d_env.engine(), std::move(native));
        d_env.setGlobal("wingdi", d_object.get());
        // `dc` is a memory DC that nearly all script tests draw on or pass along. caught() turns a
        // thrown error into its message, and its 'no error' makes an expected failure that did not
        // happen show up as a text mismatch.
        run("var dc = wingdi.createCompatibleDC();"
            "var rect = function (l, t, r, b) { return {left: l, top: t, right: r, bottom: b}; };"
            "var caught = function (f) { try { f(); return 'no error'; }"
            "                            catch (e) { return e.message; } };");
    }

    // Evaluates in the one environment of the test and returns the result as text, which is why
    // numbers and booleans are compared as "1" or "true".
    std::string run(const std::string &source) { return d_env.evaluate(source); }

    // Makes the script global `name` a brush of `colour`.
    void brush(const char *name, COLORREF colour)
    {
        // The wrapper owns the brush: the lambda is its release function and calls DeleteObject on
        // the handle.
        ObjectPtr object = Gdi::Object::create<Gdi::Brush>(
            &d_env.engine(), nullptr,
            Gdi::Object::Handle(CreateSolidBrush(colour), nullptr,
                                [](void *handle, void *) { DeleteObject(handle); }));
        // The local pointer ends with this function, so from here the script global is what keeps
        // the brush in use.
        d_env.setGlobal(name, object.get());
    }

    // The colour at (x, y) of the bitmap selected into the script's DC
    // `name`.
    COLORREF pixelOf(const char *dcName, int x, int y)
    {
        // The script can only give the handle as a number, so it travels as decimal text and is
        // cast back to a pointer. stoull() throws if `dcName` gives anything that does not start
        // as a number.
        const std::string handle = run(std::string(dcName) + ".handle()");
        return GetPixel(reinterpret_cast<HDC>(std::uintptr_t(std::stoull(handle))), x, y);
    }

    // Declared first and therefore destroyed last, after d_object, whose script object was made by
    // this environment's engine.
    gaxm::ScriptEnvironmentTestUtil d_env;
    // Not owned. It lets a test dispose of the Gdi natively while the script still holds `wingdi`.
    Gdi                            *d_gdi = nullptr;
    ObjectPtr                       d_object;
};

// ---- the class and its constants

TEST_F(GdiTest, TheClassCarriesEveryConstantAsASigned32BitInteger)
{
    // The script sees the blueprint's name "Gdi" behind the prefix "Native$".
    EXPECT_EQ("Native$Gdi", run("wingdi.constructor.name"));
    // Adding or removing a constant changes this number here, in the check of distinct names below
    // and in GdiBlueprintTest.
    EXPECT_EQ(342u, vusa::GdiConstants::table().size());
    std::set<std::string> names;
    // Reads each table value back through the script, so one that changes on the way, such as a
    // top bit shown as 2147483648 instead of -2147483648, fails under its own name.
    for (const vusa::GdiConstants::Entry &entry : vusa::GdiConstants::table()) {
        names.insert(entry.name);
        EXPECT_EQ(std::to_string(entry.value), run(std::string("wingdi.") + entry.name))
            << entry.name;
    }
    EXPECT_EQ(342u, names.size()) << "every name once";
    // These values are written out by hand because the loop above compares the table only with
    // itself and would accept a wrong number in it. They include the extremes: NOMIRRORBITMAP has
    // just bit 31 set, which as a signed 32-bit integer is -2147483648. Several names share one
    // value, such as the three DMBIN entries that are 1.
    const struct {
        const char *name;
        const char *value;
    } known[] = {
        {"SRCCOPY", "13369376"},       {"NOMIRRORBITMAP", "-2147483648"},
        {"CAPTUREBLT", "1073741824"},  {"DMPAPER_A4", "9"},
        {"LOGPIXELSX", "88"},          {"LR_SHARED", "32768"},
        {"ERROR_INVALID_PARAMETER", "87"}, {"DMBIN_FIRST", "1"},
        {"DMBIN_ONLYONE", "1"},        {"DMBIN_UPPER", "1"},
        {"ILLUMINANT_TUNGSTEN", "1"},  {"ILLUMINANT_DAYLIGHT", "3"},
        {"ILLUMINANT_NTSC", "3"},      {"ILLUMINANT_FLUORESCENT", "8"},
        {"DMPAPER_LAST", "118"},       {"DMBIN_LAST", "15"},
        {"HALFTONE", "4"},             {"GM_ADVANCED", "2"},
        {"DIB_RGB_COLORS", "0"},       {"BI_BITFIELDS", "3"},
        {"COLORMGMTCAPS", "121"},      {"TC_SCROLLBLT", "65536"},
        {"IMAGE_CURSOR", "2"},         {"DMMEDIA_USER", "256"},
    };
    // Compares text with text, since run() returns strings.
    for (const auto &entry : known) {
        EXPECT_EQ(entry.value, run(std::string("wingdi.") + entry.name)) << entry.name;
    }
    // Pins both ends of the table, so reordering it or appending a constant after LR_VGACOLOR
    // needs a change here.
    EXPECT_EQ("BLACKNESS", std::string(vusa::GdiConstants::table().front().name));
    EXPECT_EQ("LR_VGACOLOR", std::string(vusa::GdiConstants::table().back().name));
}

// Fills a blueprint with no engine or Gdi object involved and sorts its entries into methods and
// integer constants.
TEST(GdiBlueprintTest, TheClassHasItsConstantsAndMethods)
{
    zukt::Blueprint blueprint;
    Gdi::blueprint(&blueprint);
    EXPECT_EQ("Gdi", std::string(blueprint.name()));
    std::set<std::string> methods;
    int                   constants = 0;
    for (const auto &[name, entry] : blueprint.entries()) {
        if (entry.method()) {
            methods.insert(std::string(name));
        }
        else if (entry.constant().type() == kemd::Datum::e_INTEGER) {
            // A constant of some other type falls through both branches, so it is not counted and
            // the total comes out below 342.
            ++constants;
        }
    }
    EXPECT_EQ(342, constants);
    // A new script method must be added to this list. Comparing sets makes the order here
    // irrelevant, but a missing name and an extra one both fail.
    const std::set<std::string> expected = {
        "bitmapFileHeaderSize", "bitmapInfoHeaderSize", "beginPaint", "closeMetafile",
        "createCompatibleBitmap", "createCompatibleDC", "createDC", "createDCwithMode",
        "createIndependentBitmap", "createMemoryMetafile", "createMetafileFromBlob", "endPaint",
        "fillRect", "getDC", "getDeviceCapabilities", "getDeviceIndependentBits",
        "getDeviceIndependentBitsInfoHeader", "getObject", "selectObject", "setBrushOrigin",
        "setColorAdjustment", "setGraphicsMode", "setStretchBltMode", "setWorldTransform",
        "bitBlockTransfer", "getBrushOrigin", "getColorAdjustment", "getStretchBltMode",
        "playMetafile", "stretchBlockTransfer",
        "createRectRegion", "createRoundRectRegion", "combineRegion", "offsetRegion",
        "setWindowRegion", "createSolidBrush", "loadIcon", "loadImage", "getIconInfo",
        "saveIcon"};
    EXPECT_EQ(expected, methods);
}

TEST_F(GdiTest, HeaderSizesNeedNoThis)
{
    // These are the sizes in bytes of the packed Windows structures, 40 for BITMAPINFOHEADER and
    // 14 for BITMAPFILEHEADER.
    EXPECT_EQ("40 14", run("wingdi.bitmapInfoHeaderSize() + ' ' + wingdi.bitmapFileHeaderSize()"));
    // Calls the functions detached from `wingdi`, once with no receiver and once with a foreign
    // one and surplus arguments. Neither may change the answer.
    EXPECT_EQ("40 14", run("var i = wingdi.bitmapInfoHeaderSize, f = wingdi.bitmapFileHeaderSize;"
                           "i() + ' ' + f.call({}, 1, 2, 3)"));
}

TEST_F(GdiTest, MembersCheckTheirThisAndAGdiDisposedRefusesCalls)
{
    // {} is no Gdi, so the call ends at its receiver. The error names thisArgument and not an
    // argument position, and the next check gets the identical text from a method with another
    // signature.
    const std::string wrong = run("caught(function () { wingdi.getDC.call({}, 0); })");
    EXPECT_EQ("Type Error: expected 'vusa::Gdi', but received 'bad 'this' argument' from "
              "thisArgument",
              wrong);
    EXPECT_EQ(wrong, run("caught(function () { wingdi.getStretchBltMode.call(dc, dc); })"));
    // Disposes of the Gdi alone. Calls such as getDC() now fail, but `dc` belongs to its own
    // script object and keeps its handle.
    d_gdi->dispose();
    EXPECT_EQ("The object has already been garbage collected.",
              run("caught(function () { wingdi.getDC(0); })"));
    EXPECT_NE("0", run("dc.handle()")) << "the objects it made stay";
}

// "<code>: <text>" of the error that the class's method `name` leaves in
// the call context when called with `self` and `arguments` ("none" when
// it leaves none).
std::string callError(zukp::ScriptObject              *self,
                      const char                      *name,
                      const std::vector<kemd::Datum>  &arguments)
{
    // Finds the method in a fresh blueprint and calls it directly, because a script's catch block
    // sees the message through caught() but not the numeric code.
    zukt::Blueprint blueprint;
    Gdi::blueprint(&blueprint);
    auto found = blueprint.entries().find(std::string_view(name));
    if (found == blueprint.entries().end()) {
        // No expectation contains this text, so a misspelt method name fails the test and cannot
        // pass as "none".
        return "no such method";
    }
    kemma::LocalSequentialAllocator<1024> arena;  // the call's, freed at once
    zukt::CallContext                     context(&arena);
    // `self` goes to the method unchecked, which lets tests pass null or an object of another
    // class.
    const kemd::Datum    result = found->second.method()(
        self, &context, zukt::CallArgs(arguments.data(), int(arguments.size())));
    // Frees the result with the arena that the context allocates from, and does so before looking
    // for an error, so both outcomes clean up alike.
    kemd::Datum::destroy(result, &arena);
    if (!context.hasError()) {
        return "none";
    }
    const kemd::DatumError error = context.pendingError();
    // Copies the message into a string of its own, so the returned text does not depend on the
    // context or the arena, which both end here.
    return std::to_string(error.code()) + ": " + std::string(error.message());
}

TEST_F(GdiTest, ErrorsCarryTheirCodes)
{
    // A native function is a convenient script object that does not host a Gdi. It serves as the
    // wrong receiver below and is not itself called.
    ObjectPtr plain = d_env.engine().anonymousFunction(zukt::NativeFunction(
        [](zukp::ScriptObject *, zukt::CallContext *, const zukt::CallArgs &) {
            return kemd::Datum::createNull();
        }));
    const kemd::Datum zero = kemd::Datum::createInteger(0);
    const kemd::Datum none = kemd::Datum::createNull();
    // Four codes are told apart in this test: 5 for a wrong receiver, -1 for an argument that does
    // not convert, 1 for a system call that failed and 2 for a Gdi that is disposed of.
    EXPECT_EQ("5: Type Error: expected 'vusa::Gdi', but received 'bad 'this' argument' from "
              "thisArgument",
              callError(plain.get(), "getDC", {zero}));
    EXPECT_EQ("-1: Type Error: expected 'vusa::Gdi::DC', but received 'nil' from arguments[0]",
              callError(d_object.get(), "getStretchBltMode", {none}));
    // An argument that is not there is reported as 'undefined', whereas an explicit null is 'nil'
    // as in the check above.
    EXPECT_EQ("-1: Type Error: expected 'vusa::Gdi::DC', but received 'undefined' from "
              "arguments[0]",
              callError(d_object.get(), "fillRect", {}));
    EXPECT_EQ("1: Failed to get DC",
              callError(d_object.get(), "getDC", {kemd::Datum::createInteger(123456789)}));
    EXPECT_EQ("none", callError(d_object.get(), "bitmapInfoHeaderSize", {zero, zero}));
    // Even a null receiver will do for a header size, as it is not looked at.
    EXPECT_EQ("none", callError(nullptr, "bitmapFileHeaderSize", {}));
    // Comes last because later calls on d_object would meet this error before anything else.
    d_gdi->dispose();
    EXPECT_EQ("2: The object has already been garbage collected.",
              callError(d_object.get(), "getDC", {zero}));
}

TEST_F(GdiTest, ArgumentsConvertInOrderAndExtraOnesAreIgnored)
{
    EXPECT_EQ("Type Error: expected 'vusa::Gdi::DC', but received 'undefined' from "
              "arguments[0]",
              run("caught(function () { wingdi.getStretchBltMode(); })"));
    // Both arguments are wrong here, so the message shows which one is converted first.
    EXPECT_EQ("Type Error: expected 'vusa::Gdi::DC', but received 'nil' from arguments[0]",
              run("caught(function () { wingdi.setStretchBltMode(null, 'x'); })"))
        << "the first failing argument ends the call";
    EXPECT_EQ("Type Error: expected 'int', but received 'string' from arguments[1]",
              run("caught(function () { wingdi.setStretchBltMode(dc, 'x'); })"));
    // 1 is BLACKONWHITE, the stretch mode a new DC starts with. The three surplus arguments are
    // dropped.
    EXPECT_EQ("1", run("wingdi.getStretchBltMode(dc, 1, 2, 3)"));
    // getDC and beginPaint share a signature, and stay apart.
    EXPECT_EQ("number Native$GdiPaintStruct",
              run("var d = wingdi.getDC(0), p = wingdi.beginPaint(0);"
                  "typeof d.handle() + ' ' + p.constructor.name"));
}

TEST(GdiAllocatorTest, MembersAreTheObjectsAllocatorUnlessTagged)
{
    kyrma::Allocator *a = kyrma::DefaultAllocator::orDefault(nullptr);
    {
        gaxm::ScriptEnvironmentTestUtil env;
        Gdi gdi(&env.engine(), nullptr, nullptr, a);
        // With tagging off, each accessor must return the very allocator given to the constructor.
        // This holds only while nothing in the process has turned tagging on, which is why the
        // tagging test runs in a child process.
        for (kyrma::Allocator *member :
             {gdi.metaFileAllocator(), gdi.bitmapAllocator(), gdi.dcAllocator(),
              gdi.objectAllocator(), gdi.blobAllocator(), gdi.iconAllocator(),
              gdi.paintStructAllocator(), gdi.brushAllocator(), gdi.regionAllocator()}) {
            EXPECT_EQ(a, member);
        }
    }
}

// A store whose allocator of each tag is a distinct object it remembers.
class TagStore : public kyrma::Allocator, public mefp::TaggedAllocatorStore {
  public:
    // Memory comes from the global heap whatever the tag. Only the identity of each allocator
    // matters to the test.
    void *allocate(size_type size) override { return ::operator new(size); }
    void  deallocate(void *address) override { ::operator delete(address); }
    // Gives the same allocator whenever a tag is repeated and creates it on first use. Tags are
    // compared by their text, not by their address, and the store owns the allocators it hands
    // out.
    kyrma::Allocator *allocator(const char *tag) override
    {
        std::unique_ptr<TagStore> &slot = d_tags[tag];
        if (!slot) {
            slot = std::make_unique<TagStore>();
        }
        return slot.get();
    }
    // One entry for each tag asked for so far, so its size tells how many different tags a Gdi
    // used.
    std::map<std::string, std::unique_ptr<TagStore>> d_tags;
};

// Whether every member allocator of a `Gdi` over a store is the store's
// allocator for the member's name (tagging on at verbosity 1).
bool taggedAsExpected()
{
    // The verbosity is set before tagging is turned on and before the Gdi asks for its allocators.
    setenv("MEF_TAGGED_ALLOCATOR_VERBOSITY", "1", 1);
    mefma::TaggedAllocatorUtil::enableTagging();
    // Declared ahead of the Gdi and so destroyed after it, because the Gdi keeps pointers to
    // allocators that the store owns.
    TagStore                        store;
    gaxm::ScriptEnvironmentTestUtil env;
    Gdi                             gdi(&env.engine(), nullptr, nullptr, &store);
    const std::pair<const char *, kyrma::Allocator *> members[] = {
        {"d_metaFileAllocator_p", gdi.metaFileAllocator()},
        {"d_bitmapAllocator_p", gdi.bitmapAllocator()},
        {"d_dcAllocator_p", gdi.dcAllocator()},
        {"d_objectAllocator_p", gdi.objectAllocator()},
        {"d_blobAllocator_p", gdi.blobAllocator()},
        {"d_iconAllocator_p", gdi.iconAllocator()},
        {"d_paintStructAllocator_p", gdi.paintStructAllocator()},
        {"d_brushAllocator_p", gdi.brushAllocator()},
        {"d_regionAllocator_p", gdi.regionAllocator()}};
    // Nine tags and no more. The size is read before the loop, which could otherwise add entries
    // through operator[].
    bool ok = store.d_tags.size() == 9;
    for (const auto &[tag, member] : members) {
        // count() comes first so that a missing tag stops the expression there. operator[] on a
        // missing tag would insert an empty slot.
        ok = ok && store.d_tags.count(tag) && member == store.d_tags[tag].get();
    }
    return ok;
}

TEST(GdiAllocatorDeathTest, EachMemberIsItsTagsAllocatorWhenTaggingIsOn)
{
    // Tagging, once on, stays on for the process: a child of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in a child that starts the test binary anew, so neither the environment
    // variable nor the tagging reaches this process. _Exit() leaves without running static
    // destructors or exit handlers. The parent wants both exit code 0 and the text on stderr.
    EXPECT_EXIT(
        {
            const bool ok = taggedAsExpected();
            std::fputs(ok ? "tagged as expected\n" : "tags wrong\n", stderr);
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "tagged as expected");
}

// ---- device contexts and painting

TEST_F(GdiTest, DeviceContextsAreMadeAndReleasedOnce)
{
    // Taken after the fixture made `dc`, so that DC is part of `before` and the four made below
    // are the whole difference.
    const int before = wingdi::DcTestHook::liveCount();
    EXPECT_EQ("true true true true",
              run("var made = [wingdi.getDC(0), wingdi.createDC('DISPLAY', ''),"
                  "            wingdi.createCompatibleDC(null), wingdi.createCompatibleDC(dc)];"
                  "made.map(function (d) { return d.handle() !== 0; }).join(' ')"));
    EXPECT_EQ(before + 4, wingdi::DcTestHook::liveCount());
    // The second dispose() of each DC must have no effect, since its handle was released by the
    // first.
    run("made.forEach(function (d) { d.dispose(); d.dispose(); })");
    EXPECT_EQ(before, wingdi::DcTestHook::liveCount()) << "each released once, with its call";
    // 123456789 stands for a window that does not exist.
    EXPECT_EQ("Failed to get DC",
              run("caught(function () { wingdi.getDC(123456789); })"));
    EXPECT_EQ("Failed to create DC",
              run("caught(function () { wingdi.createDC('NOPE', 'x'); })"));
    EXPECT_EQ(before, wingdi::DcTestHook::liveCount()) << "no object on a failure";
}

TEST_F(GdiTest, CreateDCWithModeTakesADeviceMode)
{
    // Zeroed with only dmSize filled in, the field by which Windows tells which form of the
    // structure it is given.
    DEVMODEW mode;
    std::memset(&mode, 0, sizeof mode);
    mode.dmSize = sizeof mode;
    kemd::ManagedDatum value;
    vusa::GdiDevModeUtil::write(&value, mode);
    // The script gets the mode by calling a native function, which clones the value into the
    // allocator of the calling context each time, so `value` stays owned here. The lambda holds a
    // reference to `value`, so mode() may be called only while this test runs.
    ObjectPtr holder = d_env.engine().anonymousFunction(zukt::NativeFunction(
        [&value](zukp::ScriptObject *, zukt::CallContext *context, const zukt::CallArgs &) {
            return kemd::Datum::clone(value.datum(), context->allocator());
        }));
    d_env.setGlobal("mode", holder.get());
    EXPECT_EQ("true", run("wingdi.createDCwithMode('DISPLAY', '', mode()).handle() !== 0"));
    // The mode is accepted here as well. The failure comes from the device, which does not exist,
    // and gets the same text as in createDC().
    EXPECT_EQ("Failed to create DC",
              run("caught(function () { wingdi.createDCwithMode('WINSPOOL', 'none', mode()); })"));
    // Only the argument's position is compared, so the wording of a failed structure conversion
    // may change freely.
    const std::string wrong = run("caught(function () { wingdi.createDCwithMode('DISPLAY', '', 7); })");
    EXPECT_NE(std::string::npos, wrong.find("arguments[2]")) << wrong;
}

TEST_F(GdiTest, CreateCompatibleDCPassesOnlyADCsHandle)
{
    HWND window = makeWindow();
    ASSERT_NE(nullptr, window);
    run("var window = " + number(window) + ";");
    // None of these six arguments is a DC, and yet none is an error: each call gives a usable DC.
    // `bitmap` is the telling one, because it does have a handle, though not a DC's. The filter
    // counts the non-null results.
    EXPECT_EQ("6", run("var bitmap = wingdi.createCompatibleBitmap(dc, 2, 2);"
                       "[wingdi.createCompatibleDC(), wingdi.createCompatibleDC(undefined),"
                       " wingdi.createCompatibleDC(null), wingdi.createCompatibleDC(5),"
                       " wingdi.createCompatibleDC(bitmap), wingdi.createCompatibleDC({})]"
                       ".filter(function (d) { return d.handle() !== 0; }).length"));
    // A DC that is gone is passed on: the system refuses it.
    EXPECT_EQ("Failed to create DC",
              run("var p = wingdi.beginPaint(window); wingdi.endPaint(window, p);"
                  "caught(function () { wingdi.createCompatibleDC(p.dc); })"));
    // dispose() leaves the object with a null handle, and CreateCompatibleDC takes null as a
    // request for a DC compatible with the screen. The painted DC above differs in that its ended
    // handle is still passed on.
    EXPECT_EQ("true", run("var gone = wingdi.createCompatibleDC(); gone.dispose();"
                          "wingdi.createCompatibleDC(gone).handle() !== 0"))
        << "a disposed DC passes a null handle";
    DestroyWindow(window);
}

TEST_F(GdiTest, APaintCycleDrawsIntoTheWindow)
{
    HWND window = makeWindow();
    ASSERT_NE(nullptr, window);
    const RECT part = {5, 6, 30, 20};
    // A new visible window may be invalid as a whole. Validating it first makes `part` the entire
    // update region. Without this, paintRect could cover the full client area instead of the four
    // numbers expected below.
    ValidateRect(window, nullptr);
    InvalidateRect(window, &part, TRUE);
    brush("red", RGB(255, 0, 0));
    run("var window = " + number(window) + ";");
    EXPECT_EQ("{left: 5, top: 6, right: 30, bottom: 20} false",
              run("var p = wingdi.beginPaint(window);"
                  "var r = p.paintRect;"
                  "'{left: ' + r.left + ', top: ' + r.top + ', right: ' + r.right"
                  " + ', bottom: ' + r.bottom + '} ' + p.erase"));
    // Reading p.dc twice must give the same script object and not a new wrapper each time.
    EXPECT_EQ("true", run("p.dc === p.dc && p.dc.handle() !== 0"));
    EXPECT_EQ("1", run("wingdi.fillRect(p.dc, rect(5, 6, 30, 20), red)"));
    EXPECT_EQ("true", run("wingdi.endPaint(window, p)"));
    // A rectangle excludes its right and bottom edges: 5 to 30 by 6 to 20 fills columns 5 to 29
    // and rows 6 to 19. So (29, 19) is red and (30, 19) is not.
    EXPECT_EQ(RGB(255, 0, 0), wingdi::SurfaceTestHook::windowPixel(window, 5, 6));
    EXPECT_EQ(RGB(255, 0, 0), wingdi::SurfaceTestHook::windowPixel(window, 29, 19));
    EXPECT_NE(RGB(255, 0, 0), wingdi::SurfaceTestHook::windowPixel(window, 30, 19));
    EXPECT_EQ("false", run("wingdi.endPaint(window, p)")) << "the cycle is over";
    // The DC ended with the paint cycle, and fillRect() reports that with its result of 0 instead
    // of throwing.
    EXPECT_EQ("0", run("wingdi.fillRect(p.dc, rect(0, 0, 1, 1), red)"));
    // A window that does not exist still gives a (zeroed) paint structure.
    EXPECT_EQ("0 0 false",
              run("var q = wingdi.beginPaint(987654321);"
                  "q.dc.handle() + ' ' + q.paintRect.right + ' ' + q.erase"));
    DestroyWindow(window);
}

TEST_F(GdiTest, SelectObjectHandsBackTheEarlierSelection)
{
    brush("red", RGB(255, 0, 0));
    brush("blue", RGB(0, 0, 255));
    run("var bitmap = wingdi.createCompatibleBitmap(dc, 4, 4); wingdi.selectObject(dc, bitmap);");
    // `second` must carry red, the brush that the call before it put in. `first` has a handle too,
    // because a new DC already has a stock brush selected.
    EXPECT_EQ("true", run("var first = wingdi.selectObject(dc, red);"
                          "var second = wingdi.selectObject(dc, blue);"
                          "second.handle() === red.handle() && first !== second"
                          " && first.handle() !== 0"));
    // Selecting blue over blue returns blue both times, in two script objects with one handle:
    // each call wraps its answer anew.
    EXPECT_EQ("true", run("var again = wingdi.selectObject(dc, blue);"
                          "var twice = wingdi.selectObject(dc, blue);"
                          "again !== twice && again.handle() === twice.handle()"));
    const int objects = wingdi::ObjectTestHook::liveCount();
    // These wrappers only borrow their handles. If disposing of them deleted anything, the brushes
    // owned by `red` and `blue` would go, the latter while still selected.
    run("again.dispose(); twice.dispose(); second.dispose();");
    EXPECT_EQ(objects, wingdi::ObjectTestHook::liveCount()) << "a selection deletes nothing";
    // `first` is given back to the DC, and what comes out is blue, which is still alive after its
    // wrappers were disposed of.
    EXPECT_EQ("true", run("wingdi.selectObject(dc, first).handle() === blue.handle()"))
        << "the earlier selection goes back";
    // A bitmap can be selected only into a memory DC, and getDC(0) gives the screen's. The null
    // answer becomes an object with handle 0 and not an error.
    EXPECT_EQ("0", run("wingdi.selectObject(wingdi.getDC(0), bitmap).handle()"))
        << "whatever the system answers, null included";
    EXPECT_EQ("Type Error: expected 'vusa::Gdi::Object', but received 'integer' from "
              "arguments[1]",
              run("caught(function () { wingdi.selectObject(dc, 5); })"));
}

TEST_F(GdiTest, GetObjectDescribesOnlyBitmaps)
{
    // The key order is part of the check. Despite its name, bitsPerScanline holds bytes: 3 pixels
    // of 32 bits take 12 bytes, where the count of bits would be 96.
    EXPECT_EQ("type width height bitsPerScanline bitsPerPixel / 0 3 2 12 32",
              run("var o = wingdi.getObject(wingdi.createCompatibleBitmap(dc, 3, 2));"
                  "Object.keys(o).join(' ') + ' / ' + o.type + ' ' + o.width + ' ' + o.height"
                  " + ' ' + o.bitsPerScanline + ' ' + o.bitsPerPixel"));
    brush("red", RGB(255, 0, 0));
    // A DC, a brush and a disposed bitmap all pass the argument conversion and are refused only
    // when their handle turns out not to be a bitmap's. The disposed one has a null handle.
    for (const char *other : {"dc", "red", "(function () { var b = wingdi.createCompatibleBitmap(dc, 1, 1);"
                                            " b.dispose(); return b; })()"}) {
        EXPECT_EQ("unsupported object type",
                  run(std::string("caught(function () { wingdi.getObject(") + other + "); })"))
            << other;
    }
}

TEST_F(GdiTest, ModesAndSettingsOfADC)
{
    // An index that the device does not know gives 0, which is returned as an ordinary answer.
    EXPECT_EQ("96 0", run("wingdi.getDeviceCapabilities(dc, wingdi.LOGPIXELSX) + ' '"
                          " + wingdi.getDeviceCapabilities(dc, 12345)"));
    // setBrushOrigin() returns the origin it replaced, so `before` is the initial (0, 0) and only
    // a new query shows (4, 5).
    EXPECT_EQ("0 0 4 5", run("var was = wingdi.getBrushOrigin(dc);"
                             "var before = wingdi.setBrushOrigin(dc, 4, 5);"
                             "var now = wingdi.getBrushOrigin(dc);"
                             "before.x + ' ' + before.y + ' ' + now.x + ' ' + now.y"));
    // The setter returns the former mode, 1, and the getter then reads HALFTONE, 4.
    EXPECT_EQ("1 4", run("wingdi.setStretchBltMode(dc, wingdi.HALFTONE) + ' '"
                         " + wingdi.getStretchBltMode(dc)"));
    // The message names the native function and its answer, not the script method.
    EXPECT_EQ("'SetStretchBltMode' returned 0",
              run("caught(function () { wingdi.setStretchBltMode(dc, 99); })"));
    EXPECT_EQ("'SetWorldTransform' returned 0",
              run("var shift = {eM11: 1, eM21: 0, eM22: 1, eDx: 2, eDy: 3};"
                  "caught(function () { wingdi.setWorldTransform(dc, shift); })"))
        << "still GM_COMPATIBLE";
    // A world transform needs GM_ADVANCED, so the `shift` refused just above is accepted once the
    // graphics mode has changed. Both calls give null on success, and not the earlier setting.
    EXPECT_EQ("null null", run("wingdi.setGraphicsMode(dc, wingdi.GM_ADVANCED) + ' '"
                               " + wingdi.setWorldTransform(dc, shift)"));
    EXPECT_EQ("'SetGraphicsMode' returned 0",
              run("caught(function () { wingdi.setGraphicsMode(dc, 7); })"));
    // Reads the structure, changes one field and writes it back. The negative contrast shows that
    // the sign survives, and redGamma shows that a field left alone keeps its default of 10000.
    EXPECT_EQ("null -20 10000",
              run("var a = wingdi.getColorAdjustment(dc); a.contrast = -20;"
                  "var set = wingdi.setColorAdjustment(dc, a);"
                  "var b = wingdi.getColorAdjustment(dc);"
                  "set + ' ' + b.contrast + ' ' + b.redGamma"));
    // A gamma of 1 lies below the range that GDI accepts, so the system refuses the whole
    // structure.
    EXPECT_EQ("'SetColorAdjustment' returned 0",
              run("a.redGamma = 1; caught(function () { wingdi.setColorAdjustment(dc, a); })"));
    // A disposed DC passes a null handle: the system's failures come back.
    run("var gone = wingdi.createCompatibleDC(); gone.dispose();");
    // Each of these calls treats the system's 0 as a failure and throws. The names in the texts
    // are the native ones, such as SetBrushOrgEx for setBrushOrigin(). `shift` is still the global
    // set further up.
    const struct {
        const char *call;
        const char *text;
    } failures[] = {
        {"wingdi.setBrushOrigin(gone, 1, 1)", "'SetBrushOrgEx' returned 0"},
        {"wingdi.getBrushOrigin(gone)", "'GetBrushOrgEx' returned 0"},
        {"wingdi.setGraphicsMode(gone, 2)", "'SetGraphicsMode' returned 0"},
        {"wingdi.setStretchBltMode(gone, 4)", "'SetStretchBltMode' returned 0"},
        {"wingdi.getStretchBltMode(gone)", "'GetStretchBltMode' returned 0"},
        {"wingdi.setWorldTransform(gone, shift)", "'SetWorldTransform' returned 0"},
        {"wingdi.getColorAdjustment(gone)", "'GetColorAdjustment' returned 0"},
    };
    for (const auto &failure : failures) {
        EXPECT_EQ(failure.text,
                  run(std::string("caught(function () { ") + failure.call + "; })"))
            << failure.call;
    }
    brush("red", RGB(255, 0, 0));
    // For these two, 0 is handed back as the result, so a script has to look at the value and not
    // wait for an exception.
    EXPECT_EQ("0 0", run("wingdi.getDeviceCapabilities(gone, wingdi.LOGPIXELSX) + ' '"
                         " + wingdi.fillRect(gone, rect(0, 0, 1, 1), red)"))
        << "no failure of their own";
}

// ---- bitmaps and their bits

TEST_F(GdiTest, BitsOfABitmapComeInABlobWithTheirInformation)
{
    brush("red", RGB(255, 0, 0));
    // Only the top-left pixel is filled. The bitmap has to be selected first, since fillRect()
    // draws on whatever bitmap the DC holds.
    run("var bitmap = wingdi.createCompatibleBitmap(dc, 3, 2); wingdi.selectObject(dc, bitmap);"
        "wingdi.fillRect(dc, rect(0, 0, 1, 1), red);");
    // With no information given, the method describes the bitmap itself: 3 x 2 pixels of 32 bits
    // make 3 * 4 * 2 = 24 bytes. The line count of 0 does not stop the copy here, as the red pixel
    // read next shows, whereas with a header of the caller's own it does.
    EXPECT_EQ("bits info / 24 / 3 2 32",
              run("var got = wingdi.getDeviceIndependentBits(dc, bitmap, 0, 0, undefined,"
                  "                                          wingdi.DIB_RGB_COLORS);"
                  "var h = got.info.header;"
                  "Object.keys(got).join(' ') + ' / ' + got.bits.numBytes() + ' / '"
                  " + h.width + ' ' + h.height + ' ' + h.bitCount"));
    // Bottom-up rows: the top-left pixel starts the second row, blue first.
    EXPECT_EQ("0,0,255,0,0,0,0,0",
              run("Array.prototype.slice.call(new Uint8Array(got.bits.peekAllBytes()), 12, 20)"
                  ".join(',')"));
    // Asks for the same 3 x 2 bitmap at 24 bits and varies only imageSize. A row then has 3 * 3 =
    // 9 bytes, padded to 12, so two rows take 24.
    const char *header = "var header = function (imageSize) { return {width: 3, height: 2,"
                         " planes: 1, bitCount: 24, compression: 0, imageSize: imageSize,"
                         " xPixelsPerMeter: 0, yPixelsPerMeter: 0, usedColorIndices: 0,"
                         " requiredColorIndices: 0}; };";
    run(header);
    EXPECT_EQ("24", run("wingdi.getDeviceIndependentBits(dc, bitmap, 0, 2, {header: header(0)},"
                        " 0).bits.numBytes()"))
        << "whole 32-bit-word rows";
    // The caller's size of 4 is below the computed 24 and is passed over.
    EXPECT_EQ("24", run("wingdi.getDeviceIndependentBits(dc, bitmap, 0, 2, {header: header(4)},"
                        " 0).bits.numBytes()"))
        << "never smaller than what the system writes";
    // A size above the computed 24 is taken as it is.
    EXPECT_EQ("64", run("wingdi.getDeviceIndependentBits(dc, bitmap, 0, 2, {header: header(64)},"
                        " 0).bits.numBytes()"));
    // The blob still has the full 24 bytes, and they read as zero because no line was written into
    // them.
    EXPECT_EQ("0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0",
              run("Array.prototype.slice.call(new Uint8Array(wingdi.getDeviceIndependentBits("
                  "dc, bitmap, 0, 0, {header: header(0)}, 0).bits.peekAllBytes())).join(',')"))
        << "no line asked for, none copied";
    EXPECT_EQ("Failed to get bits",
              run("caught(function () { wingdi.getDeviceIndependentBits(dc, bitmap, 0, 3,"
                  " {header: header(0)}, 0); })"))
        << "more lines than the bitmap has";
    // The start is negative in the script but counts as an unsigned line number in GDI, where
    // -2147483648 becomes 2147483648.
    EXPECT_EQ("Failed to get bits",
              run("caught(function () { wingdi.getDeviceIndependentBits(dc, bitmap, -2147483648,"
                  " 2, {header: header(0)}, 0); })"))
        << "a start past every line";
    // A row would be 2000000000 * 3 = 6000000000 bytes, and that many rows come to 1.2e19 bytes.
    // This still fits in 64 unsigned bits, so the size alone has to be turned into an error.
    EXPECT_EQ("Failed to get bits",
              run("var huge = header(0); huge.width = 2000000000; huge.height = 2000000000;"
                  "caught(function () { wingdi.getDeviceIndependentBits(dc, bitmap, 0, 2,"
                  " {header: huge}, 0); })"))
        << "a size no buffer can hold";
    // The text tells the steps apart: the disposed bitmap already fails when it is asked to
    // describe itself, before any bits are requested. A null information argument is accepted just
    // as undefined is.
    EXPECT_EQ("Failed to get info",
              run("var gone = wingdi.createCompatibleBitmap(dc, 1, 1); gone.dispose();"
                  "caught(function () { wingdi.getDeviceIndependentBits(dc, gone, 0, 0,"
                  " null, 0); })"));
    // Returns the header's fields directly, not wrapped in an object with a `header` property as
    // in `got.info`.
    EXPECT_EQ("3 2 32 false",
              run("var only = wingdi.getDeviceIndependentBitsInfoHeader(dc, bitmap, 0, 0, 0);"
                  "only.width + ' ' + only.height + ' ' + only.bitCount + ' '"
                  " + ('colors' in only)"));
    EXPECT_EQ("Failed to get info",
              run("caught(function () {"
                  " wingdi.getDeviceIndependentBitsInfoHeader(dc, gone, 0, 0, 0); })"));
}

TEST(GdiPixelBufferTest, TheWholeImageOrTheImageSizeWhicheverIsLarger)
{
    // A row is width * planes * bitCount bits rounded up to whole 32-bit words, and the rows are
    // counted by the height's magnitude. For 33 one-bit pixels that is 2 words, 8 bytes. The
    // result is the larger of this product and biSizeImage. A negative width counts as no pixels,
    // and a product beyond 64 bits stops at UINT64_MAX.
    const struct {
        LONG          width;
        LONG          height;
        WORD          planes;
        WORD          bitCount;
        DWORD         imageSize;
        std::uint64_t expected;
    } cases[] = {
        {3, 2, 1, 24, 0, 24},           // 9 bytes a row, padded to 12
        {3, -2, 1, 24, 0, 24},          // top-down counts the same
        {1, 5, 1, 1, 0, 20},            // one bit still takes a word a row
        {33, 1, 1, 1, 0, 8},
        {3, 2, 1, 24, 4, 24},           // a small image size is not trusted
        {3, 2, 1, 24, 100, 100},        // a larger one is taken
        {4, 4, 2, 8, 0, 32},            // planes multiply the bits
        {-5, 4, 1, 32, 0, 0},
        {0x7FFFFFFF, 0x7FFFFFFF, 1, 32, 0, 0x7FFFFFFFULL * 4 * 0x7FFFFFFFULL},
        {0x7FFFFFFF, 0x7FFFFFFF, 0xFFFF, 0xFFFF, 0, UINT64_MAX},  // beyond 64 bits
        {-0x7FFFFFFF - 1, -0x7FFFFFFF - 1, 1, 32, 0, 0},
    };
    // The last case is written as -0x7FFFFFFF - 1 because the positive 0x80000000 does not fit an
    // int. Its width is negative, so 0 is expected however large the height.
    for (const auto &c : cases) {
        // Value-initialised, so the fields not set below are zero.
        BITMAPINFOHEADER header{};
        header.biSize      = 40;
        header.biWidth     = c.width;
        header.biHeight    = c.height;
        header.biPlanes    = c.planes;
        header.biBitCount  = c.bitCount;
        header.biSizeImage = c.imageSize;
        EXPECT_EQ(c.expected, Gdi::pixelBufferSize(header))
            << c.width << " x " << c.height << " x " << c.planes << " x " << c.bitCount;
    }
}

TEST_F(GdiTest, TheBitsBufferIsSharedIntoTheBlob)
{
    run("var bitmap = wingdi.createCompatibleBitmap(dc, 2, 2);"
        "var got = wingdi.getDeviceIndependentBits(dc, bitmap, 0, 0, undefined, 0);");
    // Looks at the native blob behind the script object and packs two facts into one integer: the
    // number of buffers times 100 plus the size of the first. One buffer of 2 * 2 * 4 = 16 bytes
    // gives 116, while two buffers would give 200 or more.
    ObjectPtr probe = d_env.engine().anonymousFunction(zukt::NativeFunction(
        [](zukp::ScriptObject *, zukt::CallContext *, const zukt::CallArgs &arguments) {
            zukp::ScriptObject *object = zuku::DatumUtil::scriptObject(arguments[0]);
            const kuwb::Blob   &data   = *gaxa::Blob::fromObject(object)->data();
            return kemd::Datum::createInteger(data.numBuffers() * 100 + data.buffer(0).size());
        }));
    d_env.setGlobal("probe", probe.get());
    EXPECT_EQ("116", run("probe(got.bits)")) << "one buffer of the 16 bytes";
}

TEST_F(GdiTest, IndependentBitmapsTakeTheWholeColourTable)
{
    run("var header = function (bits) { return {width: 4, height: -2, planes: 1,"
        " bitCount: bits, compression: 0, imageSize: 0, xPixelsPerMeter: 0,"
        " yPixelsPerMeter: 0, usedColorIndices: 0, requiredColorIndices: 0}; };");
    // An 8-bit bitmap has a colour table, and usedColorIndices of 0 means all 256 entries. The
    // height of -2 asks for top-down rows, yet the bitmap is reported with height 2.
    EXPECT_EQ("0 4 2 8", run("var section = wingdi.createIndependentBitmap(header(8));"
                             "var o = wingdi.getObject(section);"
                             "o.type + ' ' + o.width + ' ' + o.height + ' ' + o.bitsPerPixel"));
    EXPECT_EQ("8 false", run("var h = wingdi.getDeviceIndependentBitsInfoHeader(dc, section, 0, 0,"
                             " 0); h.bitCount + ' ' + ('colors' in h)"))
        << "the header only, even with a colour table";
    // 7 is not a bit depth that a bitmap can have.
    EXPECT_EQ("Failed to create DIB Section",
              run("caught(function () { wingdi.createIndependentBitmap(header(7)); })"));
    // A colour count beyond every 24-bit colour sizes no memory.
    EXPECT_EQ("Failed to create DIB Section",
              run("var many = header(24); many.usedColorIndices = 2000000000;"
                  "caught(function () { wingdi.createIndependentBitmap(many); })"));
    // A small colour count is allowed in a 24-bit header, where pixels do not index a table, and
    // leaves the bitmap's size and depth as asked.
    EXPECT_EQ("0 4 2 24", run("var used = header(24); used.usedColorIndices = 2;"
                              "var o = wingdi.getObject(wingdi.createIndependentBitmap(used));"
                              "o.type + ' ' + o.width + ' ' + o.height + ' ' + o.bitsPerPixel"));
    EXPECT_EQ("Failed to create bitmap",
              run("caught(function () { wingdi.createCompatibleBitmap(dc, 0, 5); })"));
}

// ---- transfers

TEST_F(GdiTest, TransfersCopyPixelsBetweenDCs)
{
    brush("red", RGB(255, 0, 0));
    // In the 2 x 2 source only (0, 0) is red. The other three pixels stay black and mark where the
    // copy ends.
    run("var source = wingdi.createCompatibleDC(), target = wingdi.createCompatibleDC();"
        "wingdi.selectObject(source, wingdi.createCompatibleBitmap(source, 2, 2));"
        "wingdi.selectObject(target, wingdi.createCompatibleBitmap(target, 6, 6));"
        "wingdi.fillRect(source, rect(0, 0, 1, 1), red);");
    // Lands the source at (1, 1), so red goes to (1, 1) and the source's black (1, 1) goes to (2,
    // 2).
    EXPECT_EQ("null", run("String(wingdi.bitBlockTransfer(target, 1, 1, 2, 2, source, 0, 0,"
                          " wingdi.SRCCOPY))"));
    EXPECT_EQ(RGB(255, 0, 0), pixelOf("target", 1, 1));
    EXPECT_EQ(RGB(0, 0, 0), pixelOf("target", 2, 2));
    // Doubles the source onto the square that starts at (2, 2). The red pixel becomes the block
    // from (2, 2) to (3, 3), and (4, 4) is the first black one on the diagonal.
    EXPECT_EQ("null", run("String(wingdi.stretchBlockTransfer(target, 2, 2, 4, 4, source, 0, 0,"
                          " 2, 2, wingdi.SRCCOPY))"));
    EXPECT_EQ(RGB(255, 0, 0), pixelOf("target", 3, 3));
    EXPECT_EQ(RGB(0, 0, 0), pixelOf("target", 4, 4));
    EXPECT_EQ("'BitBlt' returned 0",
              run("caught(function () { wingdi.bitBlockTransfer(target, 0, 0, 1, 1, source, 0, 0,"
                  " wingdi.SRCPAINT); })"));
    // The source DC is disposed of and passes a null handle. It converts as a DC all the same, so
    // the error is the system's and not a type error.
    EXPECT_EQ("'StretchBlt' returned 0",
              run("var gone = wingdi.createCompatibleDC(); gone.dispose();"
                  "caught(function () { wingdi.stretchBlockTransfer(target, 0, 0, 1, 1, gone, 0,"
                  " 0, 1, 1, wingdi.SRCCOPY); })"));
    // A bitmap is a script object of the wrong class, which the message calls 'aggregate'. A plain
    // number in such a place is reported as 'integer'.
    EXPECT_EQ("Type Error: expected 'vusa::Gdi::DC', but received 'aggregate' from "
              "arguments[5]",
              run("caught(function () { wingdi.bitBlockTransfer(target, 0, 0, 1, 1,"
                  " wingdi.createCompatibleBitmap(dc, 1, 1), 0, 0, wingdi.SRCCOPY); })"));
    // stretchBlockTransfer() takes eleven arguments. The raster operation is the last, at index
    // 10, and leaving it out is no default but an error.
    EXPECT_EQ("Type Error: expected 'int', but received 'undefined' from arguments[10]",
              run("caught(function () { wingdi.stretchBlockTransfer(target, 0, 0, 1, 1, source,"
                  " 0, 0, 1, 1); })"));
}

// ---- metafiles

TEST_F(GdiTest, ARecordedMetafilePlaysIntoAnotherDC)
{
    brush("red", RGB(255, 0, 0));
    // A frame of 8 x 8 pixels (hundredths of a millimetre at 96 dots per inch).
    run("var recording = wingdi.createMemoryMetafile(dc, rect(0, 0, 212, 212));"
        "wingdi.fillRect(recording, rect(2, 2, 4, 4), red);"
        "var metafile = wingdi.closeMetafile(recording);"
        "var target = wingdi.createCompatibleDC();"
        "wingdi.selectObject(target, wingdi.createCompatibleBitmap(target, 8, 8));");
    // Closing takes the DC away from `recording`, which is left with handle 0, and returns the
    // drawing as a new object.
    EXPECT_EQ("0 true", run("recording.handle() + ' ' + (metafile.handle() !== 0)"));
    // The target rectangle matches the frame, so the picture plays at its own scale: 8 pixels at
    // 96 per inch are 8 * 2540 / 96 = 211.7 hundredths of a millimetre, rounded to 212. The square
    // from 2 to 4 therefore covers pixels 2 and 3 and leaves 4 black.
    EXPECT_EQ("null", run("String(wingdi.playMetafile(target, metafile, rect(0, 0, 8, 8)))"));
    EXPECT_EQ(RGB(255, 0, 0), pixelOf("target", 2, 2));
    EXPECT_EQ(RGB(255, 0, 0), pixelOf("target", 3, 3));
    EXPECT_EQ(RGB(0, 0, 0), pixelOf("target", 4, 4));
    EXPECT_EQ("Failed to create metafile",
              run("caught(function () { wingdi.closeMetafile(recording); })"))
        << "closed already";
    // Here the metafile is the disposed one. In the check after it the metafile is good and the
    // target DC is gone, with the same error.
    EXPECT_EQ("'PlayEnhMetaFile' returned 0",
              run("metafile.dispose();"
                  "caught(function () { wingdi.playMetafile(target, metafile, rect(0, 0, 8, 8)); })"));
    EXPECT_EQ("'PlayEnhMetaFile' returned 0",
              run("var fresh = wingdi.createCompatibleDC(); var m = wingdi.closeMetafile("
                  "wingdi.createMemoryMetafile(dc, rect(0, 0, 1, 1))); fresh.dispose();"
                  "caught(function () { wingdi.playMetafile(fresh, m, rect(0, 0, 8, 8)); })"));
}

TEST_F(GdiTest, ARecordingClosedWhileAJobSharesItsDCIsNotReleasedAgain)
{
    // Taken before the recording exists, so the count must return to it once the DC is closed and
    // its last holder has let go.
    const int before    = wingdi::DcTestHook::liveCount();
    // Wrapped natively and not through createMemoryMetafile(), so the test has the DC object at
    // hand and can share its handle.
    ObjectPtr recording = Gdi::Object::create<Gdi::DC>(
        &d_env.engine(), nullptr,
        Gdi::Object::Handle(vusu::GdiUtil::createEnhMetaFile(nullptr, nullptr)));
    d_env.setGlobal("recording", recording.get());
    // A second owner of the same handle, next to the DC object itself. `watch` follows it without
    // counting as an owner.
    std::shared_ptr<void> job = dynamic_cast<Gdi::DC *>(recording->hostedObject())->share();
    std::weak_ptr<void>   watch = job;
    // Closing must work while another owner still holds the handle, and the script object must
    // give up its own hold.
    EXPECT_EQ("true", run("var metafile = wingdi.closeMetafile(recording);"
                          "recording.handle() === 0 && metafile.handle() !== 0"));
    EXPECT_EQ(1, job.use_count()) << "the DC object's hold went with the closing";
    // The last owner goes only after the DC has been turned into a metafile. Its release must not
    // count the DC out a second time, which the comparison with `before` checks.
    job.reset();
    EXPECT_TRUE(watch.expired());
    run("metafile.dispose();");
    EXPECT_EQ(before, wingdi::DcTestHook::liveCount());
}

TEST_F(GdiTest, ClosingADCThatIsNoRecordingReleasesIt)
{
    // A memory DC is no recording, so closing it fails. The object still gives up its handle, and
    // the DC has to be released on that path or it would leak.
    const int before = wingdi::DcTestHook::liveCount();
    EXPECT_EQ("Failed to create metafile",
              run("var memory = wingdi.createCompatibleDC();"
                  "caught(function () { wingdi.closeMetafile(memory); })"));
    EXPECT_EQ("0", run("memory.handle()"));
    EXPECT_EQ(before, wingdi::DcTestHook::liveCount()) << "its own release ran";
    // The object is empty by now, so disposing of it must not lower the count again.
    run("memory.dispose();");
    EXPECT_EQ(before, wingdi::DcTestHook::liveCount());
}

TEST_F(GdiTest, AMetafileSplitOverBlobBuffersLoadsAsOne)
{
    brush("red", RGB(255, 0, 0));
    run("var recording = wingdi.createMemoryMetafile(dc, rect(0, 0, 212, 212));"
        "wingdi.fillRect(recording, rect(1, 1, 3, 3), red);"
        "var metafile = wingdi.closeMetafile(recording);");
    const std::string      handle = run("metafile.handle()");
    const HENHMETAFILE     native = reinterpret_cast<HENHMETAFILE>(std::uintptr_t(std::stoull(handle)));
    // The first call, with no buffer, returns the size needed, and the second one fills the vector
    // with the metafile's bytes.
    std::vector<char>      bytes(GetEnhMetaFileBits(native, 0, nullptr));
    ASSERT_FALSE(bytes.empty());
    GetEnhMetaFileBits(native, UINT(bytes.size()), reinterpret_cast<BYTE *>(bytes.data()));
    // Three buffers of 50 bytes and a last one partly used, then capacity.
    ObjectPtr            blob  = d_env.objectFactory().engine() ? ObjectPtr() : ObjectPtr();
    gaxa::Blob          *split = nullptr;
    {
        zukt::CallContext context;
        // The factory makes the blob by its type's name, and fromObject() then reaches the native
        // blob so that buffers can be added one at a time.
        d_env.objectFactory().create(&blob, &context, zuku::TypeNameUtil::name<gaxa::Blob>());
        split = gaxa::Blob::fromObject(blob.get());
    }
    ASSERT_NE(nullptr, split);
    // Cuts the bytes into pieces of 50, the last one shorter. Each piece lies in a 64-byte array
    // of its own, so the data is not contiguous in memory and the loader has to gather it.
    for (std::size_t at = 0; at < bytes.size(); at += 50) {
        const std::size_t     size = std::min<std::size_t>(50, bytes.size() - at);
        // The array form of the deleter is needed, because shared_ptr<char> on its own would use
        // plain delete on memory from new[].
        std::shared_ptr<char> part(new char[64], std::default_delete<char[]>());
        std::memcpy(part.get(), bytes.data() + at, size);
        split->data()->appendDataBuffer(kuwb::BlobBuffer(part, int(size)));
    }
    // Adds 8 bytes of room without data. The blob's length stays at bytes.size(), and a loader
    // that went by the buffers' sizes would read past the metafile's end.
    split->data()->appendBuffer(kuwb::BlobBuffer(std::shared_ptr<char>(new char[8],
                                                                       std::default_delete<char[]>()),
                                                 8));
    // One buffer is the spare, so more than two means that the data really is split over at least
    // two.
    ASSERT_GT(split->data()->numBuffers(), 2);
    d_env.setGlobal("split", blob.get());
    run("var target = wingdi.createCompatibleDC();"
        "wingdi.selectObject(target, wingdi.createCompatibleBitmap(target, 8, 8));"
        "var loaded = wingdi.createMetafileFromBlob(split);"
        "wingdi.playMetafile(target, loaded, rect(0, 0, 8, 8));");
    // The recorded square runs from 1 to 3, which makes (1, 1) red and (3, 3) the first pixel
    // outside it.
    EXPECT_EQ(RGB(255, 0, 0), pixelOf("target", 1, 1));
    EXPECT_EQ(RGB(0, 0, 0), pixelOf("target", 3, 3));
    EXPECT_EQ(int(bytes.size()), split->data()->length()) << "the blob is not changed";
    EXPECT_EQ("Failed to create metafile",
              run("caught(function () { wingdi.createMetafileFromBlob(split.slice(0, 0)); })"))
        << "an empty blob";
    EXPECT_EQ("Type Error: expected 'gaxa::Blob', but received 'aggregate' from arguments[0]",
              run("caught(function () { wingdi.createMetafileFromBlob(dc); })"));
}

// ---- regions, brushes, icons and images

// A temporary folder of real files, removed with its files at the end.
class GdiFilesTest : public GdiTest {
  protected:
    GdiFilesTest()
    {
        // A writable array and not a pointer to a literal, because mkdtemp() replaces the X
        // characters in place.
        char pattern[] = "/tmp/vusa_gdi_files.XXXXXX";
        d_root         = mkdtemp(pattern);
        // Scripts build their paths from this global, for example root + '/blue.ico'.
        run("var root = '" + d_root + "';");
    }

    ~GdiFilesTest() override
    {
        // rmdir() removes only an empty folder, so each file that a test writes or saves has to be
        // listed here. Names that the current test did not create are harmless, since the result
        // of remove() is ignored.
        for (const char *name : {"blue.ico", "arrow.cur", "blue.bmp", "big.ico",
                                        "copy.ico", "gone.ico"}) {
            std::remove((d_root + "/" + std::string(name)).c_str());
        }
        rmdir(d_root.c_str());
    }

    void write(const std::string &name, const std::vector<unsigned char> &bytes)
    {
        std::FILE *file = std::fopen((d_root + "/" + name).c_str(), "wb");
        // A fatal failure leaves only this function. The test that called write() goes on and
        // fails later, where it misses the file.
        ASSERT_NE(nullptr, file);
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }

    std::vector<unsigned char> read(const std::string &name)
    {
        // A file that cannot be opened gives an empty vector and no failure of its own, so the
        // caller checks the size before indexing.
        std::vector<unsigned char> bytes;
        std::FILE                 *file = std::fopen((d_root + "/" + name).c_str(), "rb");
        if (file) {
            // `c` stays an int until it is stored, which keeps the byte 0xFF distinct from EOF.
            for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
                bytes.push_back(static_cast<unsigned char>(c));
            }
            std::fclose(file);
        }
        return bytes;
    }

    // Makes the script global `name` an icon object holding `icon`.
    void iconObject(const char *name, HICON icon)
    {
        // Takes over `icon`: the wrapper's release function destroys it, so the caller must not.
        ObjectPtr object = Gdi::Object::create<Gdi::Icon>(
            &d_env.engine(), nullptr,
            Gdi::Object::Handle(icon, nullptr,
                                [](void *handle, void *) { DestroyIcon(static_cast<HICON>(handle)); }));
        d_env.setGlobal(name, object.get());
    }

    std::string d_root;
};

// Appends the low byte first, as the file formats want it: 0x0102 becomes 02 01. Bits above the
// sixteenth are dropped.
void put16(std::vector<unsigned char> *bytes, unsigned value)
{
    bytes->push_back(static_cast<unsigned char>(value));
    bytes->push_back(static_cast<unsigned char>(value >> 8));
}

// The low half goes first, so 22 is written as 16 00 00 00 in hexadecimal.
void put32(std::vector<unsigned char> *bytes, std::uint32_t value)
{
    put16(bytes, value & 0xFFFF);
    put16(bytes, value >> 16);
}

// A one-image 32-bit file of `size` x `size` (kind 1 icon, 2 cursor with
// the hot spot (3, 4)), every colour pixel `pixel`.
std::vector<unsigned char> iconFile(int size, int kind, std::uint32_t pixel)
{
    // The file consists of a 6-byte directory head, one 16-byte entry, a 40-byte bitmap header,
    // the colour pixels and a mask.
    const std::uint32_t        colourBytes = std::uint32_t(size * size * 4);
    // The mask has one bit per pixel, with rows padded to 32 bits. Size 16 takes 4 bytes a row and
    // 64 in all, size 48 takes 8 bytes a row and 384 in all.
    const std::uint32_t        maskBytes   = std::uint32_t(((size + 31) / 32) * 4 * size);
    std::vector<unsigned char> bytes;
    put16(&bytes, 0), put16(&bytes, unsigned(kind)), put16(&bytes, 1);
    // The entry stores width and height in one byte each, so `size` has to stay below 256.
    bytes.push_back(static_cast<unsigned char>(size));
    bytes.push_back(static_cast<unsigned char>(size));
    bytes.push_back(0), bytes.push_back(0);
    // The entry's next two fields depend on the kind: planes and bit count for an icon, the hot
    // spot's x and y for a cursor.
    put16(&bytes, kind == 2 ? 3 : 1), put16(&bytes, kind == 2 ? 4 : 32);
    // The length of the image data comes first, then its offset in the file, 6 + 16 = 22.
    put32(&bytes, 40 + colourBytes + maskBytes), put32(&bytes, 22);
    // The header's height covers the colour rows and the mask rows together, so it is twice the
    // image's: 32 for a 16 x 16 icon.
    put32(&bytes, 40), put32(&bytes, std::uint32_t(size)), put32(&bytes, std::uint32_t(2 * size));
    put16(&bytes, 1), put16(&bytes, 32);
    // The remaining six header fields, from the compression to the count of important colours, are
    // all zero.
    for (int i = 0; i < 6; ++i) {
        put32(&bytes, 0);
    }
    for (std::uint32_t i = 0; i < colourBytes / 4; ++i) {
        put32(&bytes, pixel);
    }
    // Zero mask bits mark no pixel as transparent.
    bytes.resize(bytes.size() + maskBytes, 0);
    return bytes;
}

// A 24-bit `.bmp` file of `width` x `height`, every pixel blue.
std::vector<unsigned char> bitmapFile(int width, int height)
{
    // Rows are padded to 32 bits: 6 pixels take 18 bytes, so the stride is 20.
    const int                  stride = ((width * 24 + 31) / 32) * 4;
    std::vector<unsigned char> bytes  = {'B', 'M'};
    // The file's size, a reserved field and the offset of the pixels, 54 = 14 + 40, follow the two
    // letters.
    put32(&bytes, std::uint32_t(54 + stride * height)), put32(&bytes, 0), put32(&bytes, 54);
    put32(&bytes, 40), put32(&bytes, std::uint32_t(width)), put32(&bytes, std::uint32_t(height));
    put16(&bytes, 1), put16(&bytes, 24);
    for (int i = 0; i < 6; ++i) {
        put32(&bytes, 0);
    }
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < stride; ++x) {
            // Pixels are stored blue first, so bytes 0, 3, 6 and so on of a row are 0xFF. The
            // width test keeps the padding zero: with 6 pixels, byte 18 is divisible by 3 but lies
            // past the last pixel.
            bytes.push_back(x < width * 3 && x % 3 == 0 ? 0xFF : 0);
        }
    }
    return bytes;
}

std::u16string wide(const std::string &text)
{
    return std::u16string(text.begin(), text.end());  // ASCII test paths
}

// Looks up the native record behind a handle given as decimal text. The result is null once the
// object is deleted, which the image test uses to see whether a release took place.
const wingdi::GdiObject *objectNamed(const std::string &handle)
{
    return wingdi::objectOf(reinterpret_cast<HGDIOBJ>(std::uintptr_t(std::stoull(handle))));
}

TEST_F(GdiTest, RegionsAreMadeCombinedAndMoved)
{
    EXPECT_EQ("true", run("var empty = wingdi.createRectRegion(0, 0, 0, 0); empty.handle() != 0"))
        << "an empty region is no failure";
    run("var a = wingdi.createRectRegion(0, 0, 10, 10);"
        "var b = wingdi.createRectRegion(5, 5, 20, 20);"
        "var round = wingdi.createRoundRectRegion(0, 0, 30, 20, 6, 4);");
    // Reads the region natively, since the script offers no way to query its shape. The pointer is
    // kept because combineRegion() and offsetRegion() change this same region, and later checks
    // read it again.
    const wingdi::GdiObject *region = objectNamed(run("a.handle()"));
    ASSERT_NE(nullptr, region);
    EXPECT_EQ(unsigned(OBJ_REGION), region->type);
    EXPECT_EQ(10, region->region.right);
    const wingdi::GdiObject *rounded = objectNamed(run("round.handle()"));
    ASSERT_NE(nullptr, rounded);
    EXPECT_EQ(30, rounded->region.right);
    EXPECT_EQ(6, rounded->corner.x) << "the corner ellipse comes last";
    EXPECT_EQ(4, rounded->corner.y);

    // Windows' answer is the result: 1 null, 2 simple, 3 complex, 0 error.
    EXPECT_EQ("2", run("wingdi.combineRegion(empty, a, b, 1)"));
    // Mode 2 is RGN_OR. The two squares overlap only in a corner, so their union is no rectangle
    // and the answer is 3. Mode 1 before it is RGN_AND, whose overlap from 5 to 10 is a plain
    // square.
    EXPECT_EQ("3", run("wingdi.combineRegion(a, a, b, 2)")) << "the destination may be a source";
    // Mode 4 is RGN_DIFF, and a region minus itself is empty.
    EXPECT_EQ("1", run("wingdi.combineRegion(empty, b, b, 4)"));
    EXPECT_EQ("3", run("wingdi.offsetRegion(a, 5, -5)"));
    // The union started at 0, and moving it by 5 puts its left edge at 5.
    EXPECT_EQ(5, region->region.left);
    EXPECT_EQ("0", run("wingdi.combineRegion(empty, a, b, 9)")) << "no error for a bad mode";
    EXPECT_EQ("0", run("b.dispose(); wingdi.combineRegion(empty, a, b, 1)"))
        << "a disposed source is no script error";
    EXPECT_EQ("0", run("wingdi.offsetRegion(b, 1, 1)"));

    EXPECT_EQ("Type Error: expected 'int', but received 'undefined' from arguments[3]",
              run("caught(function () { wingdi.combineRegion(empty, a, a); })"))
        << "the mode converts as undefined";
    EXPECT_EQ("-1: Type Error: expected 'vusa::Gdi::Region', but received 'nil' from "
              "arguments[0]",
              callError(d_object.get(), "combineRegion",
                        {kemd::Datum::createNull(), kemd::Datum::createNull(),
                         kemd::Datum::createNull(), kemd::Datum::createInteger(1)}));
    // A brush has a handle but is no region. Only the start and the end of the message are
    // compared, leaving open what it calls the brush.
    brush("red", RGB(255, 0, 0));
    const std::string refused = run("caught(function () { wingdi.combineRegion(a, red, a, 1); })");
    EXPECT_EQ(0u, refused.find("Type Error: expected 'vusa::Gdi::Region', but received "))
        << refused;
    EXPECT_NE(std::string::npos, refused.find("from arguments[1]")) << refused;
    // Index 4 is the first of the two corner values, which come after the rectangle's four.
    EXPECT_EQ("Type Error: expected 'int', but received 'string' from arguments[4]",
              run("caught(function () { wingdi.createRoundRectRegion(0, 0, 1, 1, 'w', 1); })"));
}

TEST_F(GdiTest, AWindowOwnsTheRegionItIsGiven)
{
    HWND window = makeWindow();
    run("var w = " + number(window) + ";"
        "var shape = wingdi.createRoundRectRegion(0, 0, 100, 60, 10, 10);");
    // Counts the shape while the script object still owns it.
    const int live = wingdi::ObjectTestHook::liveCount();
    // On success Windows takes the region over, so the object must let go of its handle. Otherwise
    // two owners would delete the same region.
    EXPECT_EQ("1 0", run("wingdi.setWindowRegion(w, shape, true) + ' ' + shape.handle()"))
        << "the object gives the region up";
    // GetWindowRgn() copies into a region that already exists. This extra object is the reason for
    // live + 1 below.
    HRGN copy = CreateRectRgn(0, 0, 0, 0);
    EXPECT_EQ(COMPLEXREGION, GetWindowRgn(window, copy));
    run("shape.dispose()");
    EXPECT_EQ(live + 1, wingdi::ObjectTestHook::liveCount()) << "the window's region lives on";

    // Replacing it (null and undefined remove it) releases it, once.
    EXPECT_EQ("1", run("wingdi.setWindowRegion(w, null, false)"));
    // The window's shape has been deleted and `copy` has taken its place in the count, which
    // brings it back to `live`.
    EXPECT_EQ(live, wingdi::ObjectTestHook::liveCount());
    EXPECT_EQ(ERROR_REGION, GetWindowRgn(window, copy));
    // Removing the region from a window that has none succeeds as well.
    EXPECT_EQ("1", run("wingdi.setWindowRegion(w, undefined, false)"));

    // Wrong values of several kinds get one message of the method's own. The brush and the DC
    // matter most, being handle objects that are not regions.
    brush("paint", RGB(1, 2, 3));
    for (const char *value : {"paint", "5", "'region'", "{}", "dc"}) {
        EXPECT_EQ("Expected region, null, or undefined as 'region'",
                  run(std::string("caught(function () { wingdi.setWindowRegion(w, ") + value
                      + ", true); })"))
            << value;
    }
    // The code is 1 and not the -1 of a failed argument conversion, because this text comes from
    // the method's own check of the value.
    EXPECT_EQ("1: Expected region, null, or undefined as 'region'",
              callError(d_object.get(), "setWindowRegion",
                        {kemd::Datum::createInteger(int(std::uintptr_t(window))),
                         kemd::Datum::createInteger(5), kemd::Datum::createBoolean(true)}));
    // ERROR_REGION is the answer for a window without a region, the state left by the removals
    // above.
    EXPECT_EQ(ERROR_REGION, GetWindowRgn(window, copy)) << "the window is unchanged";

    // A window that is gone: Windows' 0, no error, the object keeps its
    // region.
    run("var spare = wingdi.createRectRegion(0, 0, 5, 5)");
    // The window goes before the call. Windows takes a region over only on success, so after this
    // failure `spare` must still own its own.
    DestroyWindow(window);
    EXPECT_EQ("0 true",
              run("wingdi.setWindowRegion(w, spare, true) + ' ' + (spare.handle() != 0)"));
    DeleteObject(copy);
}

TEST_F(GdiTest, SolidBrushesTakeTheColoursCOLORREF)
{
    // A COLORREF holds red in its lowest byte, then green, then blue, so {1, 2, 3} is 0x00030201.
    // Each component keeps only its low 8 bits: 256 becomes 0x00 and both 511 and -1 become 0xFF,
    // giving 0x00FFFF00. The line number identifies the case when one fails.
    const struct {
        int           line;
        const char   *colour;
        std::uint32_t expected;
    } cases[] = {
        {__LINE__, "{red: 255, green: 0, blue: 0}", 0x000000FF},
        {__LINE__, "{red: 0, green: 255, blue: 0}", 0x0000FF00},
        {__LINE__, "{red: 1, green: 2, blue: 3}", 0x00030201},
        {__LINE__, "{red: 256, green: 511, blue: -1}", 0x00FFFF00},
    };
    for (const auto &c : cases) {
        const wingdi::GdiObject *brush =
            objectNamed(run(std::string("wingdi.createSolidBrush(") + c.colour + ").handle()"));
        ASSERT_NE(nullptr, brush) << "line " << c.line;
        EXPECT_EQ(unsigned(OBJ_BRUSH), brush->type) << "line " << c.line;
        EXPECT_EQ(c.expected, brush->colour) << "line " << c.line;
    }
    const std::string refused =
        run("caught(function () { wingdi.createSolidBrush({red: 1, green: 'x', blue: 0}); })");
    // The error must mention both the type the field should have and the argument that holds the
    // structure. The rest of its wording is left open.
    EXPECT_NE(std::string::npos, refused.find("int")) << refused;
    EXPECT_NE(std::string::npos, refused.find("arguments[0]")) << refused;
    EXPECT_NE("no error", run("caught(function () { wingdi.createSolidBrush(null); })"));
}

TEST_F(GdiFilesTest, IconsLoadAndComeApart)
{
    // The pixel is written low byte first, as blue, green, red and alpha, so 0xFF0000FF is an
    // opaque blue.
    write("blue.ico", iconFile(16, 1, 0xFF0000FFu));
    write("arrow.cur", iconFile(16, 2, 0xFFFFFFFFu));
    EXPECT_EQ("Failed to load icon",
              run("caught(function () { wingdi.loadIcon(root + '/missing.ico'); })"));
    // The file exists and is well formed, but it holds a cursor, which loadIcon() does not take.
    EXPECT_EQ("Failed to load icon",
              run("caught(function () { wingdi.loadIcon(root + '/arrow.cur'); })"));
    const std::string missing = run("caught(function () { wingdi.loadIcon(); })");
    EXPECT_NE(std::string::npos, missing.find("string")) << "the string converter fails first";

    EXPECT_EQ("isIcon,hotspotX,hotspotY,mask,color true true true",
              run("var icon = wingdi.loadIcon(root + '/blue.ico');"
                  "var info = wingdi.getIconInfo(icon);"
                  "Object.keys(info).join(',') + ' ' + info.isIcon + ' ' +"
                  " (info.mask.handle() != 0) + ' ' + (info.color.handle() != 0)"));
    // Taken after getIconInfo(), so the two bitmaps that it made are included.
    const int live = wingdi::ObjectTestHook::liveCount();
    EXPECT_EQ("0 0", run("info.mask.dispose(); info.color.dispose();"
                         " info.mask.handle() + ' ' + info.color.handle()"));
    // GetIconInfo() creates both bitmaps for its caller. The script objects own them, and
    // disposing of the objects has to delete exactly these two.
    EXPECT_EQ(live - 2, wingdi::ObjectTestHook::liveCount()) << "the bitmaps were the objects'";

    // A cursor in an icon object: its kind and hot spot.
    HICON cursor = static_cast<HICON>(LoadImageW(nullptr, wide(d_root + "/arrow.cur").c_str(),
                                                 IMAGE_CURSOR, 0, 0, LR_LOADFROMFILE));
    ASSERT_NE(nullptr, cursor);
    // The wrapper destroys the cursor from here on. Icons and cursors share a handle type, so an
    // Icon object can hold one.
    iconObject("cursor", cursor);
    // The file builder gives cursors the hot spot (3, 4), and isIcon is false because the handle
    // is a cursor's.
    EXPECT_EQ("false 3 4", run("var parts = wingdi.getIconInfo(cursor);"
                               "parts.isIcon + ' ' + parts.hotspotX + ' ' + parts.hotspotY"));

    // A monochrome icon has no colour bitmap: its object holds none.
    HBITMAP  mask = CreateCompatibleBitmap(nullptr, 8, 16);
    // With no colour bitmap, the mask carries two images one above the other, so 8 x 16 makes an 8
    // x 8 icon.
    ICONINFO made = {TRUE, 0, 0, mask, nullptr};
    iconObject("mono", CreateIconIndirect(&made));
    // CreateIconIndirect() copies the bitmaps it is given, so the mask still belongs to the test
    // and is deleted here.
    DeleteObject(mask);
    EXPECT_EQ("true 0", run("var m = wingdi.getIconInfo(mono);"
                            "(m.mask.handle() != 0) + ' ' + m.color.handle()"));

    // A disposed icon passes a null handle. It still converts as an Icon, so the failure is the
    // system's and not a type error.
    EXPECT_EQ("Could not get iconinfo",
              run("icon.dispose(); caught(function () { wingdi.getIconInfo(icon); })"));
    const std::string wrong = run("caught(function () { wingdi.getIconInfo(dc); })");
    EXPECT_EQ(0u, wrong.find("Type Error: expected 'vusa::Gdi::Icon', but received ")) << wrong;
}

TEST_F(GdiFilesTest, ImagesLoadAsTheirType)
{
    write("blue.bmp", bitmapFile(6, 4));
    write("blue.ico", iconFile(16, 1, 0xFF0000FFu));
    write("arrow.cur", iconFile(16, 2, 0xFFFFFFFFu));
    // loadImage() wants a handle object as its first argument and refuses a number. A disposed
    // region is an easy way to pass a null instance, as loading from a file needs.
    run("var none = wingdi.createRectRegion(0, 0, 0, 0); none.dispose();");  // instance 0
    // The third argument is the kind of image: 0 bitmap, 1 icon, 2 cursor. The last holds the
    // flags, where 16 is LR_LOADFROMFILE.
    EXPECT_EQ("6 4 24", run("var bmp = wingdi.loadImage(none, root + '/blue.bmp', 0, 0, 0, 16);"
                            "var o = wingdi.getObject(bmp);"
                            "o.width + ' ' + o.height + ' ' + o.bitsPerPixel"));
    // The kind also selects the class of the returned object, so getIconInfo() accepts this one
    // and refuses the cursor below.
    EXPECT_EQ("true", run("var ico = wingdi.loadImage(none, root + '/blue.ico', 1, 0, 0, 16);"
                          "wingdi.getIconInfo(ico).isIcon"))
        << "an Icon object";
    const std::string cursor =
        run("var cur = wingdi.loadImage(none, root + '/arrow.cur', 2, 0, 0, 16);"
            "caught(function () { wingdi.getIconInfo(cur); })");
    EXPECT_EQ(0u, cursor.find("Type Error: expected 'vusa::Gdi::Icon'"))
        << "a Cursor object is no Icon: " << cursor;
    EXPECT_EQ("true", run("cur.handle() != 0"));

    // With LR_SHARED the object releases nothing.
    const std::string shared =
        run("var kept = wingdi.loadImage(none, root + '/blue.bmp', 0, 0, 0, 16 + 32768);"
            "var h = kept.handle(); kept.dispose(); h");
    // The bitmap outlives its disposed wrapper, so the test has to delete it itself on the next
    // line.
    ASSERT_NE(nullptr, objectNamed(shared));
    DeleteObject(reinterpret_cast<HGDIOBJ>(std::uintptr_t(std::stoull(shared))));
    const std::string owned =
        run("var mine = wingdi.loadImage(none, root + '/blue.bmp', 0, 0, 0, 16);"
            "var g = mine.handle(); mine.dispose(); g");
    // Without LR_SHARED, the same steps leave no object behind the handle.
    EXPECT_EQ(nullptr, objectNamed(owned));

    // Kind 3 is none of the three above and fails like a file that is not there.
    EXPECT_EQ("Failed to load image",
              run("caught(function () { wingdi.loadImage(none, root + '/blue.bmp', 3, 0, 0, 16); })"));
    EXPECT_EQ("Failed to load image",
              run("caught(function () { wingdi.loadImage(none, root + '/nope.bmp', 0, 0, 0, 16); })"));
    EXPECT_EQ("Failed to load image",
              run("caught(function () { wingdi.loadImage(dc, 'name', 0, 0, 0, 0); })"))
        << "any handle object is an instance; modules have no resources here";
    const std::string number =
        run("caught(function () { wingdi.loadImage(5, root + '/blue.bmp', 0, 0, 0, 16); })");
    EXPECT_EQ(0u, number.find("Type Error: expected 'vusa::Gdi::Object', but received 'integer'"))
        << number;
    // A negative kind is refused while the arguments convert, before anything is loaded.
    const std::string type =
        run("caught(function () { wingdi.loadImage(none, root + '/blue.bmp', -1, 0, 0, 16); })");
    EXPECT_NE(std::string::npos, type.find("unsigned int")) << type;
}

TEST_F(GdiFilesTest, IconsSaveAsOneImageFiles)
{
    write("big.ico", iconFile(48, 1, 0xFF102030u));
    EXPECT_EQ("null", run("var big = wingdi.loadIcon(root + '/big.ico');"
                          "String(wingdi.saveIcon(big, root + '/copy.ico'))"));
    const std::vector<unsigned char> bytes = read("copy.ico");
    // ASSERT, because the lines below index into the bytes up to the bitmap header.
    ASSERT_GE(bytes.size(), 22u + 40);
    // The first 14 bytes: kind 1, one image, 48 x 48 (0x30), no palette, planes 0 and 32 bits
    // (0x20). The source file has planes 1, so the saved entry is composed anew and not copied.
    const std::vector<unsigned char> head(bytes.begin(), bytes.begin() + 14);
    EXPECT_EQ((std::vector<unsigned char>{0, 0, 1, 0, 1, 0, 0x30, 0x30, 0, 0, 0, 0, 0x20, 0}),
              head);
    // Puts four bytes together, low byte first. Each is widened before its shift, so a high byte
    // cannot overflow into the sign of an int.
    const auto at32 = [&bytes](std::size_t i) {
        return std::uint32_t(bytes[i]) | std::uint32_t(bytes[i + 1]) << 8
               | std::uint32_t(bytes[i + 2]) << 16 | std::uint32_t(bytes[i + 3]) << 24;
    };
    // 48 * 48 * 4 = 9216 bytes of colour, 48 rows of 8 bytes of mask and the 40-byte header add up
    // to 9640.
    EXPECT_EQ(48u * 48 * 4 + 48 * 8 + 40, at32(14)) << "colour, mask and header";
    EXPECT_EQ(22u, at32(18));
    // The image starts at 22, and its height follows two 4-byte fields. It counts colour and mask
    // rows, 2 * 48 = 96.
    EXPECT_EQ(96u, at32(22 + 8)) << "the header's doubled height";
    // The saved file must also be one that loadIcon() itself accepts.
    EXPECT_EQ("true", run("wingdi.loadIcon(root + '/copy.ico').handle() != 0"));

    // The folder does not exist, so the file cannot be created. A disposed icon ends with the same
    // code in the next check.
    EXPECT_EQ("Could not save icon, rc: 1",
              run("caught(function () { wingdi.saveIcon(big, '/nonexistent-dir/x.ico'); })"));
    EXPECT_EQ("Could not save icon, rc: 1",
              run("big.dispose(); caught(function () { wingdi.saveIcon(big, root + '/gone.ico'); })"))
        << "a disposed icon";
    // Compares only the start of the text. Both arguments are null, and the error is about the
    // icon, which is converted first.
    EXPECT_EQ(0u, callError(d_object.get(), "saveIcon",
                            {kemd::Datum::createNull(), kemd::Datum::createNull()})
                      .find("-1: Type Error: expected 'vusa::Gdi::Icon', but received 'nil'"));
}

}  // namespace
}  // namespace vusa_gdi_test
