#include <vusa_gdipaintstruct.h>

#include <vusa_gdiobject.h>

#include <gaxm_scriptenvironmenttestutil.h>

#include <zuku_datumutil.h>
#include <zukp_scriptobject.h>

#include <wingdi_dc.h>

#include <winuser_paint.h>
#include <winuser_window.h>

#include <kyrma_managedptr.h>
#include <kyrma_testallocator.h>

#include <zu3u_v8testenvironment.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace vusa_gdipaintstruct_test {
namespace {

using vusa::Gdi;
typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;

LRESULT plainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}

HWND makeWindow()
{
    static const bool registered = [] {
        WNDCLASSW wc     = {};
        wc.lpfnWndProc   = &plainProc;
        wc.lpszClassName = u"vusa-gdipaintstruct-test";
        return RegisterClassW(&wc) != 0;
    }();
    EXPECT_TRUE(registered);
    return CreateWindowExW(0, u"vusa-gdipaintstruct-test", u"", WS_VISIBLE, 10, 10, 200, 100,
                           nullptr, nullptr, nullptr, nullptr);
}

TEST(GdiPaintStructTest, PropertiesAndTheDcThatReleasesNothing)
{
    gaxm::ScriptEnvironmentTestUtil env;
    const HWND                      window = makeWindow();
    ASSERT_NE(nullptr, window);
    RECT part = {5, 6, 50, 60};
    InvalidateRect(window, &part, TRUE);
    PAINTSTRUCT ps;
    ASSERT_NE(nullptr, BeginPaint(window, &ps));
    ps.fErase        = TRUE;
    ps.rcPaint       = RECT{5, 6, 50, 60};
    const int before = wingdi::DcTestHook::liveCount();
    {
        ObjectPtr paint = Gdi::PaintStruct::create(&env.engine(), nullptr, ps);
        env.setGlobal("ps", paint.get());
    }
    const std::string dc =
        std::to_string(static_cast<int>(reinterpret_cast<std::uintptr_t>(ps.hdc)));
    EXPECT_EQ("Native$GdiPaintStruct", env.evaluate("ps.constructor.name"));
    EXPECT_EQ("true", env.evaluate("ps.erase"));
    EXPECT_EQ("5 6 50 60", env.evaluate("var r = ps.paintRect; "
                                        "r.left + ' ' + r.top + ' ' + r.right + ' ' + r.bottom"));
    EXPECT_EQ("Native$GdiObject " + dc, env.evaluate("ps.dc.constructor.name + ' ' + ps.dc.handle()"));
    EXPECT_EQ("true", env.evaluate("ps.dc === ps.dc"));
    EXPECT_EQ("true", env.evaluate("ps.erase = false; ps.erase")) << "read-only";

    // Disposing the DC object forgets the handle; the paint cycle's DC
    // stays until EndPaint.
    EXPECT_EQ("0", env.evaluate("ps.dc.dispose(); ps.dc.handle()"));
    EXPECT_EQ(before, wingdi::DcTestHook::liveCount());
    EXPECT_EQ("1", env.evaluate("ps = undefined; 1"));
    env.collectGarbage();
    EXPECT_EQ(before, wingdi::DcTestHook::liveCount()) << "collection releases nothing either";
    EXPECT_TRUE(EndPaint(window, &ps));
    EXPECT_EQ(before - 1, wingdi::DcTestHook::liveCount());
    DestroyWindow(window);
}

TEST(GdiPaintStructTest, TheDcLivesAsLongAsTheStructure)
{
    kyrma::TestAllocator allocator;
    {
        gaxm::ScriptEnvironmentTestUtil env;
        PAINTSTRUCT                     ps{};
        ps.hdc = reinterpret_cast<HDC>(std::uintptr_t(0x10000040));
        {
            ObjectPtr paint = Gdi::PaintStruct::create(&env.engine(), &allocator, ps);
            env.setGlobal("ps", paint.get());
        }
        // The structure, its copy of the PAINTSTRUCT and the DC object.
        EXPECT_EQ(3, allocator.numBlocksInUse());
        env.collectGarbage();
        EXPECT_EQ(3, allocator.numBlocksInUse()) << "the structure holds its DC";
        EXPECT_EQ("268435520", env.evaluate("ps.dc.handle()"));
        EXPECT_EQ("1", env.evaluate("ps = undefined; 1"));
        env.collectGarbage();
        EXPECT_EQ(0, allocator.numBlocksInUse()) << "all go once nothing reaches them";
    }
    EXPECT_EQ(0, allocator.numMismatches());
}

TEST(GdiPaintStructTest, ReachingTheDcKeepsItAfterTheStructureGoes)
{
    kyrma::TestAllocator allocator;
    {
        gaxm::ScriptEnvironmentTestUtil env;
        PAINTSTRUCT                     ps{};
        ps.hdc = reinterpret_cast<HDC>(std::uintptr_t(0x10000040));
        {
            ObjectPtr paint = Gdi::PaintStruct::create(&env.engine(), &allocator, ps);
            env.setGlobal("ps", paint.get());
        }
        EXPECT_EQ("268435520", env.evaluate("var dc = ps.dc; ps = undefined; dc.handle()"));
        env.collectGarbage();
        EXPECT_EQ(1, allocator.numBlocksInUse()) << "only the DC object is reachable";
        EXPECT_EQ("268435520", env.evaluate("dc.handle()"));
        EXPECT_EQ("1", env.evaluate("dc = undefined; 1"));
        env.collectGarbage();
        EXPECT_EQ(0, allocator.numBlocksInUse());
    }
}

TEST(GdiPaintStructTest, TheEngineMayEndWhileAStructureLives)
{
    kyrma::TestAllocator allocator;
    {
        gaxm::ScriptEnvironmentTestUtil env;
        PAINTSTRUCT                     ps{};
        ObjectPtr paint = Gdi::PaintStruct::create(&env.engine(), &allocator, ps);
        env.setGlobal("ps", paint.get());
        paint.reset();
        EXPECT_EQ("0", env.evaluate("ps.dc.handle()"));
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
    EXPECT_EQ(0, allocator.numMismatches());
}

}  // namespace
}  // namespace vusa_gdipaintstruct_test
