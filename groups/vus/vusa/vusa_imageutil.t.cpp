/*
 * Runs the image utilities against real image bytes, from script through the published globals and
 * natively through `d_native`. The fixture builds a small bitmap file by hand, lets the encoder
 * turn it into a PNG and publishes that beside blobs that hold no image, an icon and a bitmap.
 * Script calls show what the binding layer refuses before a method runs; native calls show the
 * error code, the allocators and the hosted types. Ownership is checked by counting live icons
 * around calls, collections and `dispose`. Allocator tagging is tested in a child process because
 * it cannot be turned off again.
 */
#include <vusa_imageutil.h>

#include <vusa_gdiobject.h>
#include <vusa_icon.h>

#include <vusm_gdiplusutil.h>

#include <gaxa_blob.h>
#include <gaxm_scriptenvironmenttestutil.h>

#include <zuki_factoryutil.h>
#include <zukp_scriptobject.h>

#include <mefma_taggedallocatorutil.h>
#include <mefp_taggedallocatorstore.h>

#include <kemd_datum.h>
#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_testobserver.h>
#include <kemd_manageddatum.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kyrma_managedptr.h>

#include <wingdi_dc.h>
#include <wingdi_icon.h>
#include <wingdi_object.h>
#include <wingdi_surface.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vusa_imageutil_test {
namespace {

typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;

void destroyIcon(void *icon, void *)
{
    DestroyIcon(static_cast<HICON>(icon));
}

// Bitmaps need a deleter of their own: `DeleteObject` ends GDI objects such as bitmaps, while
// icons end with `DestroyIcon`.
void deleteObject(void *object, void *)
{
    DeleteObject(object);
}

// Appends the value with its lowest byte first, as bitmap files store numbers: 54 becomes 36 00 00
// 00 in hex.
void put32(std::string *bytes, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        bytes->push_back(char((value >> (8 * i)) & 0xFF));
    }
}

// The bytes of a 20 x 12 red bitmap file (24 bits a pixel, rows of 60
// bytes).
std::string redBitmapFile()
{
    std::string bytes = "BM";
    // The file size: 14 bytes of file header and 40 of info header make 54, and 12 rows of 60
    // bytes add 720, giving 774.
    put32(&bytes, 54 + 60 * 12);
    put32(&bytes, 0);
    // The offset of the pixels, which follow the two headers directly.
    put32(&bytes, 54);
    put32(&bytes, 40);
    put32(&bytes, 20);
    put32(&bytes, 12);
    // Two 16-bit fields in one write: 0x00180001 is stored as 01 00 18 00, that is 1 plane and 24
    // bits.
    put32(&bytes, 1 | (24 << 16));  // planes, bit count
    // The remaining six fields of the info header, all zero. With the 16 bytes written since its
    // start they complete its 40 bytes.
    for (int i = 0; i < 6; ++i) {
        put32(&bytes, 0);
    }
    // A row of 20 pixels takes 60 bytes, already a multiple of four, so no padding is due and all
    // rows can be written as one run. Another width might need padding bytes.
    for (int pixel = 0; pixel < 20 * 12; ++pixel) {
        // The length is given because the literal starts with zero bytes, where a plain C string
        // would end.
        bytes += std::string("\x00\x00\xFF", 3);  // blue, green, red
    }
    return bytes;
}

// A 16 x 16 white icon.
HICON whiteIcon()
{
    HBITMAP colour = CreateCompatibleBitmap(nullptr, 16, 16);
    wingdi::objectOf(colour)->surface->fill(RECT{0, 0, 16, 16}, RGB(255, 255, 255));
    // `BITMAPINFO` declares room for one colour only, but a bitmap of 1 bit a pixel has two. This
    // structure puts both behind the header and is cast when passed.
    struct {
        BITMAPINFOHEADER header;
        RGBQUAD          colours[2];
    } maskInfo{{40, 16, 16, 1, 1, BI_RGB, 0, 0, 0, 0, 0}, {{0, 0, 0, 0}, {255, 255, 255, 0}}};
    void   *bits = nullptr;
    HBITMAP mask = CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO *>(&maskInfo),
                                    DIB_RGB_COLORS, &bits, nullptr, 0);
    ICONINFO parts{TRUE, 0, 0, mask, colour};
    // `CreateIconIndirect` copies both bitmaps, so the originals still belong to this function and
    // are deleted below.
    HICON    icon = CreateIconIndirect(&parts);
    DeleteObject(colour);
    DeleteObject(mask);
    return icon;
}

std::string bytesOf(gaxa::Blob *blob)
{
    std::string bytes;
    kuwb::BlobUtil::copyToString(&bytes, *blob->data());
    return bytes;
}

// The utilities as the script global "images", a PNG blob as "png", an
// empty blob as "empty", text bytes as "text", a "GdiObject" icon as
// "icon" and a "GdiObject" bitmap as "bitmap".
class ImageUtilTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        kyrma::ManagedPtr<vusa::ImageUtil> util = kyrma::ManagedPtrUtil::make<vusa::ImageUtil>(
            nullptr, &d_env.engine(), &d_env.blobBufferFactory(), nullptr);
        // Taken before the pointer is moved into the factory. It owns nothing and stays valid only
        // while the script object in `d_util` lives.
        d_native = util.get();
        d_util   = zuki::FactoryUtil::create(&d_env.engine(), std::move(util));
        d_env.setGlobal("images", d_util.get());

        // The PNG is made from the bitmap file by the encoder itself.
        ObjectPtr  bitmapFile = newBlob("png", redBitmapFile());
        kuwb::Blob png(&d_env.blobBufferFactory());
        ASSERT_EQ(0, vusm::GdiplusUtil::convertImage(
                         &png, *gaxa::Blob::fromObject(bitmapFile.get())->data(), "image/png"));
        std::string pngBytes;
        kuwb::BlobUtil::copyToString(&pngBytes, png);
        // Checks the start of the PNG signature, so that a broken encoder stops the setup here and
        // not in some later test.
        ASSERT_EQ("\x89PNG", pngBytes.substr(0, 4));
        // Replaces the global `png`, which until now named the blob with the bitmap file.
        d_png = newBlob("png", pngBytes);
        d_empty = newBlob("empty", "");
        d_text  = newBlob("text", "not an image at all");

        d_icon = vusa::Gdi::Object::create<vusa::Gdi::Icon>(
            &d_env.engine(), nullptr, vusa::Gdi::Object::Handle(whiteIcon(), nullptr, &destroyIcon));
        d_env.setGlobal("icon", d_icon.get());
        d_bitmap = vusa::Gdi::Object::create<vusa::Gdi::Bitmap>(
            &d_env.engine(), nullptr,
            vusa::Gdi::Object::Handle(CreateCompatibleBitmap(nullptr, 4, 4), nullptr,
                                      &deleteObject));
        d_env.setGlobal("bitmap", d_bitmap.get());
    }

    // Both kinds of reference must go before the collection: the script globals, including the
    // `made` that some tests define, and the native pointers. The objects are then collected while
    // the engine still exists.
    void TearDown() override
    {
        for (const char *name : {"images", "png", "empty", "text", "icon", "bitmap", "made"}) {
            d_env.setGlobal(name, nullptr);
        }
        d_util.reset();
        d_png.reset();
        d_empty.reset();
        d_text.reset();
        d_icon.reset();
        d_bitmap.reset();
        d_env.collectGarbage();
    }

    // The blob is held twice, by the global and by the returned pointer; it becomes collectable
    // only when both are gone.
    ObjectPtr newBlob(const char *global, const std::string &bytes)
    {
        ObjectPtr blob = gaxa::Blob::create(&d_env.engine(), &d_env.blobBufferFactory(), nullptr);
        kuwb::BlobUtil::appendBytes(gaxa::Blob::fromObject(blob.get())->data(), bytes.data(),
                                    int(bytes.size()));
        d_env.setGlobal(global, blob.get());
        return blob;
    }

    std::string run(const std::string &source) { return d_env.evaluate(source); }

    // Members are destroyed in reverse order, so this order matters: the object pointers go before
    // the environment, the environment before the logger manager, and the manager before the
    // observer it points to.
    kivl_TestObserver               d_observer;
    kivl_LoggerManager d_manager{&d_observer, kivl_LoggerManagerConfiguration()};
    gaxm::ScriptEnvironmentTestUtil d_env;
    vusa::ImageUtil                *d_native = nullptr;
    ObjectPtr                       d_util;
    ObjectPtr                       d_png;
    ObjectPtr                       d_empty;
    ObjectPtr                       d_text;
    ObjectPtr                       d_icon;
    ObjectPtr                       d_bitmap;
};

TEST_F(ImageUtilTest, ConvertEncodesANewBlobAndLeavesTheArgument)
{
    const std::string before = bytesOf(gaxa::Blob::fromObject(d_png.get()));
    kemd::ManagedDatum result;
    ObjectPtr          jpeg =
        d_native->convert(&result, gaxa::Blob::fromObject(d_png.get()), "image/jpeg");
    ASSERT_TRUE(jpeg);
    EXPECT_NE(kemd::Datum::e_ERROR, result.datum().type());
    const std::string bytes = bytesOf(gaxa::Blob::fromObject(jpeg.get()));
    ASSERT_GE(bytes.size(), 3u);
    // FF D8 FF is how a JPEG stream begins, so the bytes were really encoded again and not just
    // copied.
    EXPECT_EQ("\xFF\xD8\xFF", bytes.substr(0, 3)) << "a JPEG stream";
    EXPECT_EQ(before, bytesOf(gaxa::Blob::fromObject(d_png.get())));
    EXPECT_EQ(d_native->allocator(), d_native->blobAllocator()) << "tagging off: its own";

    // The script sees a Blob whose image measures as the original.
    EXPECT_EQ("20 12 BM", run("var b = images.convert(png, 'image/bmp');"
                              "var s = images.size(b); s.width + ' ' + s.height + ' ' +"
                              "b.peekTextFront(2)"));
    // Even a conversion to the format the image already has gives a new object.
    EXPECT_EQ("false", run("images.convert(png, 'image/png') === png"));
}

TEST_F(ImageUtilTest, ConvertFailures)
{
    struct Case {
        const char *call;
        const char *text;
    } const cases[] = {
        {"images.convert(png, 'IMAGE/JPEG')", "invalid mime type"},  // compared exactly
        {"images.convert(png, 'image/gif')", "invalid mime type"},   // no such encoder
        {"images.convert(text, 'image/png')", "invalid mime type"},  // does not decode
        {"images.convert(png)", "expected 'string', but received 'undefined' from arguments[1]"},
        {"images.convert({}, 'image/png')", "expected 'gaxa::Blob'"},
        {"images.convert.call({}, png, 'image/png')", "bad 'this' argument"},
    };
    // The first three cases get past the argument checks and fail in `convert`, with one message
    // for an unknown type and for undecodable bytes alike. The last three are refused by the
    // binding layer. Only a part of the answer is compared, as the text around it is not of
    // interest.
    for (const Case &c : cases) {
        const std::string answer = run(c.call);
        EXPECT_NE(std::string::npos, answer.find(c.text)) << c.call << ": " << answer;
    }
    kemd::ManagedDatum result;
    EXPECT_FALSE(d_native->convert(&result, gaxa::Blob::fromObject(d_png.get()), "IMAGE/PNG"));
    ASSERT_EQ(kemd::Datum::e_ERROR, result.datum().type());
    EXPECT_EQ(1, result.datum().theError().code());
    EXPECT_EQ("invalid mime type", std::string(result.datum().theError().message()));
}

TEST_F(ImageUtilTest, SizeNeverFails)
{
    // Checks the order of the keys as well; if it differs, the answer lists the keys found, which
    // makes the failure readable.
    EXPECT_EQ("20,12", run("var s = images.size(png); Object.keys(s) + '' === 'width,height' ? "
                           "s.width + ',' + s.height : 'keys ' + Object.keys(s)"));
    EXPECT_EQ("0,0", run("var t = images.size(text); t.width + ',' + t.height"));
    EXPECT_EQ("0,0", run("var e = images.size(empty); e.width + ',' + e.height"));
    // Only the argument check can fail here: a call without a blob never gets to `size`.
    const std::string missing = run("images.size()");
    EXPECT_NE(std::string::npos, missing.find("from arguments[0]")) << missing;
}

TEST_F(ImageUtilTest, GetIconMakesAnIconObjectThatCollectionDestroys)
{
    const int before = wingdi::IconTestHook::liveCount();
    // `var made` is a global, so this icon stays reachable until it is overwritten below.
    EXPECT_EQ("true", run("var made = images.getIcon(png); made.handle() !== 0"));
    EXPECT_EQ(before + 1, wingdi::IconTestHook::liveCount());
    // The second icon made here is held by nothing once the comparison is done. That is why the
    // count after the next collection is again only one above `before`.
    EXPECT_EQ("true", run("Object.getPrototypeOf(made) === "
                          "Object.getPrototypeOf(images.getIcon(png))"))
        << "one class description";
    d_env.collectGarbage();
    EXPECT_EQ(before + 1, wingdi::IconTestHook::liveCount()) << "the unreachable one went";
    EXPECT_EQ("1", run("made = undefined; 1"));
    d_env.collectGarbage();
    EXPECT_EQ(before, wingdi::IconTestHook::liveCount());

    kemd::ManagedDatum result;
    ObjectPtr          icon = d_native->getIcon(&result, gaxa::Blob::fromObject(d_png.get()));
    ASSERT_TRUE(icon);
    vusa::Icon *native = dynamic_cast<vusa::Icon *>(icon->hostedObject());
    ASSERT_NE(nullptr, native);
    EXPECT_NE(nullptr, native->iconHandle());
    EXPECT_EQ(d_native->iconAllocator(), native->allocator());
}

TEST_F(ImageUtilTest, GetIconFailuresNameTheStatusAndTheLastError)
{
    for (const char *blob : {"empty", "text"}) {
        const std::string answer = run(std::string("images.getIcon(") + blob + ")");
        // Status 2 is expected both for no bytes and for bytes that are no image; the error number
        // after it is left open.
        EXPECT_NE(std::string::npos, answer.find("Failed to get icon, rcode: 2, win32 error: "))
            << blob << ": " << answer;
    }
    SetLastError(1234);  // what the failed call leaves is reported as it is
    kemd::ManagedDatum result;
    EXPECT_FALSE(d_native->getIcon(&result, gaxa::Blob::fromObject(d_empty.get())));
    ASSERT_EQ(kemd::Datum::e_ERROR, result.datum().type());
    EXPECT_EQ(1, result.datum().theError().code());
    // Position 0 means that the message starts with this text. The last error is not compared,
    // since the failing call may have set one of its own.
    EXPECT_EQ(0u, std::string(result.datum().theError().message()).find("Failed to get icon, rcode: 2, win32 error: "));
}

TEST_F(ImageUtilTest, GetMnemonicIconCopiesTheIcon)
{
    const int before = wingdi::IconTestHook::liveCount();
    EXPECT_EQ("true", run("var made = images.getMnemonicIcon(icon, 'AB');"
                          "made.handle() !== 0 && made.handle() !== icon.handle()"));
    EXPECT_EQ(before + 1, wingdi::IconTestHook::liveCount());
    EXPECT_EQ("true", run("Object.getPrototypeOf(made) === Object.getPrototypeOf(icon)"))
        << "a GdiObject icon";
    EXPECT_EQ("true", run("icon.handle() !== 0")) << "the argument is unchanged";
    // `dispose` frees the copy at once and the handle then reads 0. No collection is needed,
    // unlike for the objects of `getIcon`.
    EXPECT_EQ("0", run("made.dispose(); made.handle()"));
    EXPECT_EQ(before, wingdi::IconTestHook::liveCount()) << "the copy released on dispose";

    kemd::ManagedDatum result;
    ObjectPtr          made = d_native->getMnemonicIcon(
        &result, dynamic_cast<vusa::Gdi::Icon *>(d_icon->hostedObject()), u"X");
    ASSERT_TRUE(made);
    vusa::Gdi::Icon *native = dynamic_cast<vusa::Gdi::Icon *>(made->hostedObject());
    ASSERT_NE(nullptr, native);
    EXPECT_NE(nullptr, native->get());
    // The new object uses the icon allocator of the utilities, although the icon it was copied
    // from was created with a null allocator.
    EXPECT_EQ(d_native->iconAllocator(), native->allocator());
}

TEST_F(ImageUtilTest, GetMnemonicIconFailures)
{
    struct Case {
        const char *call;
        const char *text;
    } const cases[] = {
        {"icon.dispose(); images.getMnemonicIcon(icon, 'A')",
         "Failed to generate icon, rcode: 1, win32 error: "},
        {"images.getMnemonicIcon(bitmap, 'A')", "expected 'vusa::Gdi::Icon'"},
        {"images.getMnemonicIcon(png, 'A')", "expected 'vusa::Gdi::Icon'"},
        {"images.getMnemonicIcon(icon, 7)", "expected 'string', but received 'integer' from arguments[1]"},
        {"images.getMnemonicIcon(icon)", "from arguments[1]"},
    };
    // Counted while the fixture's icon is alive. The first case disposes it, so the later cases
    // that use `icon` pass a disposed one; they still report the argument error, because the text
    // is refused before the method could return code 1.
    const int before = wingdi::IconTestHook::liveCount();
    for (const Case &c : cases) {
        const std::string answer = run(c.call);
        EXPECT_NE(std::string::npos, answer.find(c.text)) << c.call << ": " << answer;
    }
    EXPECT_EQ(before - 1, wingdi::IconTestHook::liveCount()) << "only the disposed one went";
}

// A store whose allocator of each tag is a distinct object it remembers.
class TagStore : public kyrma::Allocator, public mefp::TaggedAllocatorStore {
  public:
    void *allocate(size_type size) override { return ::operator new(size); }
    void  deallocate(void *address) override { ::operator delete(address); }
    kyrma::Allocator *allocator(const char *tag) override
    {
        // The first request for a tag inserts an empty slot that is filled below; later requests
        // find the same allocator. That lets the test compare addresses.
        std::unique_ptr<TagStore> &slot = d_tags[tag];
        if (!slot) {
            slot = std::make_unique<TagStore>();
        }
        return slot.get();
    }
    std::map<std::string, std::unique_ptr<TagStore>> d_tags;
};

TEST(ImageUtilAllocatorDeathTest, BlobsAndIconsHaveTheirTagsAllocatorsWhenTaggingIsOn)
{
    // Tagging, once on, stays on for the process: a child of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The variable is set before tagging is enabled. The number of tags is checked first, because
    // the lookups with `[]` after it would insert a missing tag and hide the fault. `_Exit` leaves
    // without running destructors, so the parent judges only the exit code and the text on stderr.
    EXPECT_EXIT(
        {
            setenv("MEF_TAGGED_ALLOCATOR_VERBOSITY", "1", 1);
            mefma::TaggedAllocatorUtil::enableTagging();
            TagStore                        store;
            gaxm::ScriptEnvironmentTestUtil env;
            vusa::ImageUtil util(&env.engine(), &env.blobBufferFactory(), &store);
            const bool ok = store.d_tags.size() == 2 &&
                            util.blobAllocator() == store.d_tags["d_blobAllocator_p"].get() &&
                            util.iconAllocator() == store.d_tags["d_iconAllocator_p"].get();
            std::fputs(ok ? "tagged as expected\n" : "tags wrong\n", stderr);
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "tagged as expected");
}

}  // close unnamed namespace
}  // close namespace vusa_imageutil_test
