#include <vusa_screenshot.h>

#include <gaxa_blob.h>
#include <gaxm_scriptenvironmenttestutil.h>

#include <zu3i_engine.h>
#include <zu3u_v8testutil.h>

#include <v8.h>

#include <zuki_factoryutil.h>
#include <zukp_scriptobject.h>

#include <kemd_datum.h>
#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_testobserver.h>
#include <kemd_manageddatum.h>
#include <kuwb_blobutil.h>
#include <kyrma_managedptr.h>

#include <wingdi_surface.h>
#include <winuser_window.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;

// An engine that makes no script objects.
class RefusingEngine : public zu3i::Engine {
  public:
    ObjectPtr createObject(kyrma::ManagedPtr<zukp::GarbageCollectable> object,
                           std::string_view) override
    {
        object.reset();
        return nullptr;
    }
};

std::uint32_t read32(const std::string &bytes, std::size_t at)
{
    std::uint32_t value;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

// A painted 50 x 40 window and a screen shot as the script global "shot".
class ScreenShotTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        WNDCLASSW wc     = {};
        wc.lpfnWndProc   = &DefWindowProcW;
        wc.lpszClassName = u"vusa-screenshot-test";
        RegisterClassW(&wc);
        d_window = CreateWindowExW(0, u"vusa-screenshot-test", u"", WS_VISIBLE, 0, 0, 50, 40,
                                   nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(nullptr, d_window);
        wingdi::Surface *surface = wingdi::windowSurface(d_window);
        for (int y = 0; y < surface->height(); ++y) {
            for (int x = 0; x < surface->width(); ++x) {
                surface->setPixel(x, y, RGB(BYTE(x), BYTE(y), 7));
            }
        }
        d_shot = newShot("shot", &d_native);
    }

    void TearDown() override
    {
        d_env.setGlobal("shot", nullptr);
        d_env.setGlobal("other", nullptr);
        d_shot.reset();
        d_other.reset();
        d_env.collectGarbage();
        DestroyWindow(d_window);
    }

    ObjectPtr newShot(const char *global, vusa::ScreenShot **native)
    {
        kyrma::ManagedPtr<vusa::ScreenShot> shot = kyrma::ManagedPtrUtil::make<vusa::ScreenShot>(
            nullptr, &d_env.engine(), &d_env.blobBufferFactory(), nullptr);
        *native          = shot.get();
        ObjectPtr object = zuki::FactoryUtil::create(&d_env.engine(), std::move(shot));
        d_env.setGlobal(global, object.get());
        return object;
    }

    std::string run(const std::string &source) { return d_env.evaluate(source); }

    std::string hwnd() const
    {
        return std::to_string(reinterpret_cast<std::intptr_t>(d_window));
    }

    kivl_TestObserver               d_observer;
    kivl_LoggerManager d_manager{&d_observer, kivl_LoggerManagerConfiguration()};
    gaxm::ScriptEnvironmentTestUtil d_env;
    HWND                            d_window = nullptr;
    vusa::ScreenShot               *d_native = nullptr;
    ObjectPtr                       d_shot;
    vusa::ScreenShot               *d_otherNative = nullptr;
    ObjectPtr                       d_other;
};

TEST_F(ScreenShotTest, CaptureGivesABlobHoldingTheBitmapFile)
{
    EXPECT_EQ("62", run("var b = shot.capture(0, 0, 0, 2, 1); b.numBytes()"))
        << "the screen: 54 header bytes and two pixels";
    EXPECT_EQ("78", run("shot.capture(" + hwnd() + ", 1, 2, 4, 4).numBytes()"));
    EXPECT_EQ("false", run("shot.capture(0, 0, 0, 2, 1) === b")) << "each capture a new blob";

    // The file's bytes: header fields, then the rows bottom-up.
    kemd::ManagedDatum result;
    ObjectPtr          blob = d_native->capture(&result, reinterpret_cast<std::intptr_t>(d_window),
                                                1, 2, 4, 4);
    ASSERT_TRUE(blob);
    EXPECT_NE(kemd::Datum::e_ERROR, result.datum().type());
    std::string bytes;
    kuwb::BlobUtil::copyToString(&bytes, *gaxa::Blob::fromObject(blob.get())->data());
    ASSERT_EQ(78u, bytes.size());
    EXPECT_EQ("BM", bytes.substr(0, 2));
    EXPECT_EQ(78u, read32(bytes, 2));
    EXPECT_EQ(54u, read32(bytes, 10));
    EXPECT_EQ(3u, read32(bytes, 18));
    EXPECT_EQ(2u, read32(bytes, 22));
    // The first pixel stored is the bottom row's left one: (1, 3).
    EXPECT_EQ(0x07u, std::uint8_t(bytes[54]));  // blue
    EXPECT_EQ(3u, std::uint8_t(bytes[55]));     // green: y
    EXPECT_EQ(1u, std::uint8_t(bytes[56]));     // red: x
    // The last row stored is the top one: (1, 2) starts at 54 + 12.
    EXPECT_EQ(2u, std::uint8_t(bytes[67]));
}

TEST_F(ScreenShotTest, FailuresReachTheScriptAsErrors)
{
    struct Case {
        std::string arguments;
        const char *text;
    } const cases[] = {
        {"0, 5, 0, 2, 1", "unable to capture screenshot"},   // right before left
        {"0, 0, 3, 2, 1", "unable to capture screenshot"},   // bottom above top
        {"12345, 0, 0, 2, 1", "unable to capture screenshot"},  // no such window
        {"0, 0, 0, 2", "from arguments[4]"},                 // a missing integer
        {"0, 'a', 0, 2, 1", "from arguments[1]"},            // not a number
    };
    for (const Case &c : cases) {
        const std::string answer = run("shot.capture(" + c.arguments + ")");
        EXPECT_NE(std::string::npos, answer.find(c.text)) << c.arguments << ": " << answer;
    }
    kemd::ManagedDatum result;
    EXPECT_FALSE(d_native->capture(&result, 0, 0, 0, 0, 0));
    ASSERT_EQ(kemd::Datum::e_ERROR, result.datum().type());
    EXPECT_EQ(1, result.datum().theError().code());
}

TEST_F(ScreenShotTest, ASecondObjectSharesTheClassDescription)
{
    d_other = newShot("other", &d_otherNative);
    EXPECT_EQ("true", run("Object.getPrototypeOf(shot) === Object.getPrototypeOf(other)"));
    EXPECT_EQ("62 62", run("shot.capture(0, 0, 0, 2, 1).numBytes() + ' ' +"
                           "other.capture(0, 0, 0, 2, 1).numBytes()"));
    EXPECT_EQ(d_native->allocator(), d_native->blobAllocator()) << "tagging off: its own";
}

TEST(ScreenShotDeathTest, AnObjectTheEngineCannotWrapEndsTheProcess)
{
    // The child runs this alone; with no logger manager the FATAL record
    // goes to standard error.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            v8::Isolate      *isolate = zu3u::V8TestUtil::isolate();
            v8::HandleScope   scope(isolate);
            RefusingEngine    engine;
            zuki::FactoryUtil::create(&engine, kyrma::ManagedPtrUtil::make<vusa::ScreenShot>(
                                                   nullptr, &engine, nullptr, nullptr));
        },
        "FATAL.*Failed to construct object of type 'vusa::ScreenShot'");
}

}  // namespace
