/*
 * Checks when handle objects let go of the handles they own, mostly by comparing counts of live
 * handles before and after an action. The table from `kinds` pairs each sort of handle with the
 * class that wraps it, and the first two tests run every row through a script's `dispose` and
 * through garbage collection. The others cover the allocator, handles taken or shared away from
 * their object, the argument types the classes stand for, and an engine that makes no script
 * object. The counts span the process, so tests compare differences and not absolute numbers.
 */
#include <vusa_gdiobject.h>

#include <gaxm_scriptenvironmenttestutil.h>

#include <vusu_gdiutil.h>

#include <zuki_factoryutil.h>
#include <zuku_callutil.h>
#include <zuku_datumutil.h>
#include <zukt_conversionexception.h>
#include <zukp_scriptobject.h>
#include <zukt_nativefunction.h>

#include <wingdi_dc.h>
#include <wingdi_draw.h>
#include <wingdi_icon.h>
#include <wingdi_object.h>

#include <winuser_desktop.h>
#include <winuser_window.h>

#include <kyrma_managedptr.h>
#include <kyrma_testallocator.h>

#include <zu3i_engine.h>
#include <zu3u_v8testenvironment.h>
#include <zu3u_v8testutil.h>

#include <gtest/gtest.h>
#include <v8.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vusa_gdiobject_test {
namespace {

using vusa::Gdi;
typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;

// Everything the layer counts as live: what a handle object holds shows
// up here until it is released.
int liveHandles()
{
    // The sum over the three hooks lets one number serve every row of the table, whichever layer
    // counts the handle.
    return wingdi::DcTestHook::liveCount() + wingdi::ObjectTestHook::liveCount()
           + wingdi::IconTestHook::liveCount();
}

LRESULT plainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}

HWND makeWindow()
{
    // Runs once per process: a second registration of the same class name would fail, and more
    // than one test makes a window. The result is kept, so a failure shows in each later call too.
    static const bool registered = [] {
        WNDCLASSW wc     = {};
        wc.lpfnWndProc   = &plainProc;
        wc.lpszClassName = u"vusa-gdiobject-test";
        return RegisterClassW(&wc) != 0;
    }();
    EXPECT_TRUE(registered);
    return CreateWindowExW(0, u"vusa-gdiobject-test", u"", WS_VISIBLE, 10, 10, 200, 100,
                           nullptr, nullptr, nullptr, nullptr);
}

// The bytes of an empty enhanced metafile, from which a table row makes its handle. Both handles
// used on the way are gone on return, so the live count is unchanged.
std::vector<unsigned char> metafileBytes()
{
    vusu::GdiUtil::ManagedDC recording = vusu::GdiUtil::createEnhMetaFile(nullptr, nullptr);
    // Closing a recording uses up its device context, so the holder must give it up first;
    // otherwise it would release the context a second time. `first` is the handle in the released
    // pair.
    vusu::GdiUtil::ManagedMetafile metafile =
        vusu::GdiUtil::closeEnhMetaFile(static_cast<HDC>(recording.release().first));
    // With no buffer the call answers the size needed; the second call fills the bytes.
    std::vector<unsigned char> bytes(GetEnhMetaFileBits(metafile.get(), 0, nullptr));
    GetEnhMetaFileBits(metafile.get(), UINT(bytes.size()), bytes.data());
    return bytes;
}

// One handle of each kind the adapter makes, with its release function,
// and how many live handles its object lets go of (0: it releases
// nothing).
struct Kind {
    const char                         *name;
    std::function<Gdi::Object::Handle()> make;
    // Kept apart from `make`, so that a test can note the raw handle before the object takes it
    // over.
    std::function<ObjectPtr(zukp::Engine *, Gdi::Object::Handle)> wrap;
    int                                  released;
};

// Turns the class into a plain function, so that rows for different classes fit one table.
template <class CLASS>
ObjectPtr wrapAs(zukp::Engine *engine, Gdi::Object::Handle handle)
{
    return Gdi::Object::create<CLASS>(engine, nullptr, std::move(handle));
}

// The window is captured by value and needed again when its DC is released, so callers destroy it
// only after the last row is done.
std::vector<Kind> kinds(HWND window)
{
    return {
        {"window DC (ReleaseDC with its window)", [window] { return Gdi::Object::Handle(vusu::GdiUtil::getDC(window)); },
         &wrapAs<Gdi::DC>, 1},
        {"memory DC (DeleteDC)", [] { return Gdi::Object::Handle(vusu::GdiUtil::createCompatibleDC()); },
         &wrapAs<Gdi::DC>, 1},
        {"metafile recording (closed, then deleted)",
         [] { return Gdi::Object::Handle(vusu::GdiUtil::createEnhMetaFile(nullptr, nullptr)); },
         &wrapAs<Gdi::DC>, 1},
        {"bitmap (DeleteObject)",
         [] { return Gdi::Object::Handle(vusu::GdiUtil::createCompatibleBitmap(nullptr, 4, 4)); },
         &wrapAs<Gdi::Bitmap>, 1},
        {"region (DeleteObject)",
         [] { return Gdi::Object::Handle(vusu::GdiUtil::createRectRgn(RECT{0, 0, 5, 5})); },
         &wrapAs<Gdi::Region>, 1},
        {"brush (DeleteObject)",
         [] {
             // This row brings its own release function, which ignores the second word.
             return Gdi::Object::Handle(
                 kyrma::ManagedPtr<void>(CreateSolidBrush(RGB(1, 2, 3)), nullptr,
                                         [](void *brush, void *) { DeleteObject(brush); }));
         },
         &wrapAs<Gdi::Brush>, 1},
        {"icon (DestroyIcon)",
         [] {
             return vusu::GdiUtil::loadImage(nullptr, MAKEINTRESOURCEW(IDI_APPLICATION_ID),
                                             IMAGE_ICON, 0, 0, 0);
         },
         &wrapAs<Gdi::Icon>, 1},
        {"cursor (DestroyCursor)",
         [] { return vusu::GdiUtil::loadImage(nullptr, IDC_ARROW, IMAGE_CURSOR, 0, 0, 0); },
         &wrapAs<Gdi::Cursor>, 1},
        {"metafile (DeleteEnhMetaFile)",
         [] { return Gdi::Object::Handle(vusu::GdiUtil::setEnhMetaFileBits(metafileBytes())); },
         &wrapAs<Gdi::Metafile>, 1},
        {"previous selection (nothing)",
         [] {
             // The context is made when this row first runs and stays for the whole process, since
             // the selection's holder does not release it. It therefore raises the live count for
             // good.
             static HDC dc = CreateCompatibleDC(nullptr);
             return vusu::GdiUtil::selectObject(dc, GetStockObject(WHITE_BRUSH));
         },
         &wrapAs<Gdi::Object>, 0},
        {"shared image (nothing)",
         [] {
             return vusu::GdiUtil::loadImage(nullptr, MAKEINTRESOURCEW(OBM_CLOSE), IMAGE_BITMAP,
                                             0, 0, LR_SHARED);
         },
         &wrapAs<Gdi::Bitmap>, 0},
    };
}

std::string handleText(const void *handle)
{
    // Cuts the handle to an int exactly as `Object::handle` does, as text because `evaluate`
    // answers text.
    return std::to_string(static_cast<int>(reinterpret_cast<std::uintptr_t>(handle)));
}

// Each row goes through dispose, a second dispose and collection; the handle count may fall at the
// first of these only.
TEST(GdiObjectTest, DisposeReleasesEachHandleOnceAndKeepsTheObject)
{
    gaxm::ScriptEnvironmentTestUtil env;
    const HWND                      window = makeWindow();
    ASSERT_NE(nullptr, window);
    for (const Kind &kind : kinds(window)) {
        SCOPED_TRACE(kind.name);
        const int           before = liveHandles();
        Gdi::Object::Handle handle = kind.make();
        ASSERT_NE(nullptr, handle.get());
        // Noted now because wrapping moves the handle out of `handle`.
        const void *raw = handle.get();
        {
            // The native reference ends with this block, so afterwards only the script's global
            // `o` keeps the object alive and clearing it makes the object collectable.
            ObjectPtr object = kind.wrap(&env.engine(), std::move(handle));
            EXPECT_EQ(nullptr, handle.get()) << "the caller's holder is left empty";
            env.setGlobal("o", object.get());
        }
        // Taken while the object holds its handle; the later counts are measured from here.
        const int held = liveHandles();
        EXPECT_EQ(handleText(raw), env.evaluate("o.handle()"));
        EXPECT_EQ("Native$GdiObject", env.evaluate("o.constructor.name"));
        EXPECT_EQ("null", env.evaluate("String(o.dispose())"));
        EXPECT_EQ(held - kind.released, liveHandles());
        EXPECT_EQ("0", env.evaluate("o.handle()"));
        EXPECT_EQ("0", env.evaluate("o.dispose(); o.handle()")) << "a second dispose does nothing";
        EXPECT_EQ(held - kind.released, liveHandles());
        // Drops the last reference; the trailing 1 gives the evaluation a simple value to compare.
        EXPECT_EQ("1", env.evaluate("o = undefined; 1"));
        env.collectGarbage();
        EXPECT_EQ(held - kind.released, liveHandles()) << "collection releases nothing again";
        // A row that releases nothing may leave something behind: if the count was 5 and the row's
        // static context was made now, it stays at 6. So the count must only not fall below
        // `before`.
        if (kind.released == 0) {
            EXPECT_LE(before, liveHandles());
        }
        else {
            EXPECT_EQ(before, liveHandles());
        }
    }
    DestroyWindow(window);
}

// The same rows without a dispose: the collector alone has to bring the release about.
TEST(GdiObjectTest, CollectionReleasesAHandleNeverDisposed)
{
    gaxm::ScriptEnvironmentTestUtil env;
    const HWND                      window = makeWindow();
    ASSERT_NE(nullptr, window);
    for (const Kind &kind : kinds(window)) {
        SCOPED_TRACE(kind.name);
        const int before = liveHandles();
        {
            ObjectPtr object = kind.wrap(&env.engine(), kind.make());
            env.setGlobal("o", object.get());
        }
        const int held = liveHandles();
        // Collected once while `o` still refers to the object, to show that the later drop comes
        // from losing the reference and not from collection as such.
        env.collectGarbage();
        EXPECT_EQ(held, liveHandles()) << "still reachable";
        EXPECT_EQ("1", env.evaluate("o = undefined; 1"));
        env.collectGarbage();
        EXPECT_EQ(held - kind.released, liveHandles());
        // The rows that release nothing are left out, as what they load or create may stay
        // counted.
        if (kind.released) {
            EXPECT_EQ(before, liveHandles());
        }
    }
    DestroyWindow(window);
}

TEST(GdiObjectTest, ObjectsComeFromTheirAllocatorAndGoBackToIt)
{
    // Declared before the environment, so that it outlives whatever the engine still holds from
    // it.
    kyrma::TestAllocator allocator;
    {
        gaxm::ScriptEnvironmentTestUtil env;
        {
            ObjectPtr object = Gdi::Object::create<Gdi::Region>(
                &env.engine(), &allocator,
                Gdi::Object::Handle(vusu::GdiUtil::createRectRgn(RECT{0, 0, 1, 1})));
            // The single block is the native object; neither its handle nor the script wrapping
            // takes memory from this allocator.
            EXPECT_EQ(1, allocator.numBlocksInUse());
        }
        env.collectGarbage();
        EXPECT_EQ(0, allocator.numBlocksInUse());
        // The total is still one, so there was no temporary block either.
        EXPECT_EQ(1, allocator.numAllocations());
    }
    EXPECT_EQ(0, allocator.numMismatches());
}

// A metafile recording shows the need for this: closing it uses up the context, so a release by
// the object would come on top.
TEST(GdiObjectTest, TakeHandleHandsItOutWithoutReleasing)
{
    gaxm::ScriptEnvironmentTestUtil env;
    const int                       before = wingdi::DcTestHook::liveCount();
    vusu::GdiUtil::ManagedDC        recording = vusu::GdiUtil::createEnhMetaFile(nullptr, nullptr);
    const HDC                       dc        = recording.get();
    // Made in two steps instead of by `Gdi::Object::create`, since the test needs the native
    // pointer as well as the script object.
    kyrma::ManagedPtr<Gdi::DC>      native =
        kyrma::ManagedPtrUtil::make<Gdi::DC>(nullptr, &env.engine(),
                                             Gdi::Object::Handle(std::move(recording)), nullptr);
    // Stays valid after the move below, because the script object then owns the native one and
    // `script` lives to the end of the test.
    Gdi::DC *object = native.get();
    ObjectPtr script = zuki::FactoryUtil::create(&env.engine(), std::move(native),
                                                 &Gdi::Object::blueprint);
    env.setGlobal("dc", script.get());

    EXPECT_EQ(dc, object->takeHandle());
    EXPECT_EQ(nullptr, object->get());
    EXPECT_EQ("0", env.evaluate("dc.handle()"));
    EXPECT_EQ("0", env.evaluate("dc.dispose(); dc.handle()"));
    // Neither taking the handle nor the dispose after it has released the context.
    EXPECT_EQ(before + 1, wingdi::DcTestHook::liveCount()) << "the recording is the taker's";
    HENHMETAFILE metafile = CloseEnhMetaFile(dc);
    EXPECT_NE(nullptr, metafile);
    EXPECT_TRUE(DeleteEnhMetaFile(metafile));
    EXPECT_EQ(before, wingdi::DcTestHook::liveCount());
}

// Counts the releases of the handles made with it.
int g_releases = 0;

// Stands in for a release call, so the handles in the next test can be made-up numbers.
void countRelease(void *, void *)
{
    ++g_releases;
}

// Covers a handle with several holders: taking it must disarm the release for all of them, without
// leaking the shares.
TEST(GdiObjectTest, TakingASharedHandleLeavesNoHolderAndNoRelease)
{
    gaxm::ScriptEnvironmentTestUtil env;
    // Never dereferenced; it is only stored, compared and passed to `countRelease`.
    void *const                     raw = reinterpret_cast<void *>(std::uintptr_t(0x1234));
    g_releases                          = 0;
    Gdi::DC object(&env.engine(), Gdi::Object::Handle(raw, nullptr, &countRelease));

    // A job's share (a print call under way), then a taker (a recording
    // closed, a region given to a window).
    std::shared_ptr<void> job = object.share();
    // Expires only when the last share is gone, and so reveals a share that was kept instead of
    // dropped.
    std::weak_ptr<void>   watch = job;
    ASSERT_EQ(raw, job.get());
    // Two shares exist here, the job's and the object's. Taking empties the original hold inside
    // the shares' deleter and drops the object's share, which leaves one.
    EXPECT_EQ(raw, object.takeHandle());
    EXPECT_EQ(nullptr, object.get());
    EXPECT_EQ(1, job.use_count()) << "the object's hold is gone";
    // The last share runs its deleter, which finds an empty hold and releases nothing.
    job.reset();
    EXPECT_TRUE(watch.expired()) << "nothing is left behind";
    EXPECT_EQ(0, g_releases) << "the taker owns the handle: never released here";

    // A share given back as a hold of its own is taken the same way, and
    // one the object alone shares releases nothing either.
    Gdi::DC second(&env.engine(), Gdi::Object::Handle(raw, nullptr, &countRelease));
    std::shared_ptr<void> first = second.share();
    // The shares now number three: `first`, the one in `second` and the one in `third`. Resetting
    // `first` leaves two, and each `takeHandle` below drops one.
    Gdi::DC third(&env.engine(), Gdi::Object::fromShare(first));
    watch = first;
    first.reset();
    EXPECT_EQ(raw, third.takeHandle());
    // The hold was already disarmed through `third`; taking again still answers the handle,
    // because it is read from the object's own share and not from the hold.
    EXPECT_EQ(raw, second.takeHandle());
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(0, g_releases);

    // Untaken, the last share still releases the handle once.
    {
        // The object goes at the end of the block while the job's share lives on, so the release
        // waits for `job.reset()` below.
        Gdi::DC kept(&env.engine(), Gdi::Object::Handle(raw, nullptr, &countRelease));
        job = kept.share();
    }
    EXPECT_EQ(0, g_releases);
    job.reset();
    EXPECT_EQ(1, g_releases);
}

// A script function taking one `CLASS *`, which answers true.
template <class CLASS>
ObjectPtr takes(gaxm::ScriptEnvironmentTestUtil *env)
{
    return env->engine().anonymousFunction(zukt::NativeFunction(
        [](zukp::ScriptObject *, zukt::CallContext *context, const zukt::CallArgs &arguments) {
            // The conversion follows from the lambda's parameter type, so a wrong argument fails
            // before the body runs; the body has no use for the pointer.
            return zuku::CallUtil::invokeFunction([](CLASS *) { return true; }, context,
                                                  arguments);
        }));
}

// The classes have the same content and script name, and yet a function that wants one refuses
// another; the base class accepts them all.
TEST(GdiObjectTest, EachClassIsItsOwnArgumentType)
{
    gaxm::ScriptEnvironmentTestUtil env;
    ObjectPtr bitmap = Gdi::Object::create<Gdi::Bitmap>(
        &env.engine(), nullptr,
        Gdi::Object::Handle(vusu::GdiUtil::createCompatibleBitmap(nullptr, 2, 2)));
    // No handle at all: the type of the object counts for conversion, not what it holds.
    ObjectPtr brush = Gdi::Object::create<Gdi::Brush>(&env.engine(), nullptr, nullptr);
    ObjectPtr takesBrush  = takes<Gdi::Brush>(&env);
    ObjectPtr takesObject = takes<Gdi::Object>(&env);
    env.setGlobal("bitmap", bitmap.get());
    env.setGlobal("brush", brush.get());
    env.setGlobal("takesBrush", takesBrush.get());
    env.setGlobal("takesObject", takesObject.get());

    EXPECT_EQ("true", env.evaluate("takesBrush(brush)"));
    EXPECT_EQ("0", env.evaluate("brush.handle()")) << "a null handle is held as it came";
    EXPECT_EQ("true", env.evaluate("takesObject(bitmap) && takesObject(brush)"));
    EXPECT_EQ("Native$GdiObject Native$GdiObject",
              env.evaluate("bitmap.constructor.name + ' ' + brush.constructor.name"));
    EXPECT_TRUE(env.engine().hasBlueprint("vusa::Gdi::Bitmap"));
    EXPECT_TRUE(env.engine().hasBlueprint("vusa::Gdi::Brush"));
    // No region was made with this engine, so the name is still unknown to it.
    EXPECT_FALSE(env.engine().hasBlueprint("vusa::Gdi::Region")) << "registered on first use";
    EXPECT_EQ("Type Error: expected 'vusa::Gdi::Brush', but received 'aggregate' from "
              "arguments[0]",
              env.evaluate("try { takesBrush(bitmap) } catch (e) { e.message }"));
    EXPECT_EQ("Type Error: expected 'vusa::Gdi::Brush', but received 'undefined' from "
              "arguments[0]",
              env.evaluate("try { takesBrush() } catch (e) { e.message }"));
    // The same mismatch once more without a script, to see the exception's code, which the message
    // seen by the script does not show.
    try {
        // The converter writes its result into raw memory, so the buffer needs the size and
        // alignment of a pointer.
        alignas(Gdi::Brush *) unsigned char storage[sizeof(Gdi::Brush *)];
        const kemd::Datum argument = zuku::DatumUtil::createScriptObject(bitmap.get());
        zuku::ArgumentConverter<Gdi::Brush *>::convert(storage, 0, &argument, nullptr);
        ADD_FAILURE() << "a bitmap converted to a brush";
    }
    catch (const zukt::ConversionException &exception) {
        EXPECT_EQ(-1, exception.code());
    }
    // A disposed object stays a valid argument.
    EXPECT_EQ("true", env.evaluate("bitmap.dispose(); takesObject(bitmap)"));
    // The methods check their 'this'.
    const std::string wrongThis = env.evaluate("bitmap.handle.call({})");
    // Names `Object` and not `Bitmap`, because the methods are bound on the base class. Only part
    // of the text is searched for, so words around it do not matter.
    EXPECT_NE(std::string::npos,
              wrongThis.find("expected 'vusa::Gdi::Object', but received 'bad 'this' argument'"))
        << wrongThis;
}

// An engine that cannot make the script object (it lets go of the native
// object).
class RefusingEngine : public zu3i::Engine {
  public:
    // Takes the native object by value and destroys it, then answers null, which is the failure
    // the next test needs.
    ObjectPtr createObject(kyrma::ManagedPtr<zukp::GarbageCollectable> object,
                           std::string_view) override
    {
        object.reset();
        return nullptr;
    }
};

TEST(GdiObjectTest, AnObjectWithoutScriptObjectEndsTheProcess)
{
    // Runs the statement in a newly started copy of the test program instead of a bare fork, which
    // is unreliable once other threads are running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement ends only the child process; the parent matches the child's error output
    // against the pattern. No script environment is set up here, hence the handle scope made by
    // hand.
    EXPECT_DEATH(
        {
            v8::HandleScope scope(zu3u::V8TestUtil::isolate());
            RefusingEngine  engine;
            Gdi::Object::create<Gdi::Brush>(&engine, nullptr, nullptr);
        },
        "FATAL.*Failed to construct object of type 'vusa::Gdi::Brush'");
}

}  // namespace
}  // namespace vusa_gdiobject_test
