/*
 * Exercises the window property stores as a client would, through the function pointer that
 * shell32 exports by name, on a real window made for each test. The test hook supplies what a
 * client cannot see: the journal, the kept values and a forced failure. Its state is shared by the
 * whole process, so the fixture resets it before and after each test.
 */
#include <wincom_windowpropertystore.h>

#include <winbase_module.h>
#include <winuser_window.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

typedef HRESULT (*GetStoreFn)(HWND, REFIID, void **);

class WindowPropertyStoreTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        wincom::WindowPropertyStoreTestHook::reset();
        WNDCLASSW wc     = {};
        wc.lpfnWndProc   = &DefWindowProcW;
        wc.lpszClassName = u"wincom-WindowPropertyStoreTest";
        RegisterClassW(&wc);
        d_window = CreateWindowExW(0, u"wincom-WindowPropertyStoreTest", u"", 0, 0, 0, 1, 1,
                                   nullptr, nullptr, nullptr, nullptr);
        d_get    = reinterpret_cast<GetStoreFn>(
            GetProcAddress(GetModuleHandleA("shell32.dll"), "SHGetPropertyStoreForWindow"));
    }

    void TearDown() override
    {
        // The window goes first, because a class cannot be unregistered while a window of it
        // exists.
        DestroyWindow(d_window);
        UnregisterClassW(u"wincom-WindowPropertyStoreTest", nullptr);
        wincom::WindowPropertyStoreTestHook::reset();
    }

    HWND       d_window = nullptr;
    GetStoreFn d_get    = nullptr;
};

TEST_F(WindowPropertyStoreTest, StoresOfOneWindowShareItsProperties)
{
    ASSERT_NE(nullptr, d_get) << "shell32 exports the function";
    IPropertyStore *first  = nullptr;
    IPropertyStore *second = nullptr;
    ASSERT_EQ(S_OK, d_get(d_window, IID_IPropertyStore, reinterpret_cast<void **>(&first)));
    ASSERT_EQ(S_OK, d_get(d_window, IID_IPropertyStore, reinterpret_cast<void **>(&second)));

    PROPVARIANT value;
    PropVariantInit(&value);
    value.vt      = VT_BOOL;
    value.boolVal = VARIANT_TRUE;
    EXPECT_EQ(S_OK, first->SetValue(PKEY_Title, value));
    PROPVARIANT read;
    EXPECT_EQ(S_OK, second->GetValue(PKEY_Title, &read));
    EXPECT_EQ(VT_BOOL, read.vt);
    EXPECT_EQ(VARIANT_TRUE, read.boolVal);
    DWORD count = 0;
    EXPECT_EQ(S_OK, second->GetCount(&count));
    EXPECT_EQ(1u, count);

    PROPERTYKEY other = PKEY_Title;
    // A key is a format id plus a number, so changing the number alone makes a different key, one
    // that was never set.
    other.pid         = 9;
    // `read` can be reused without clearing because a boolean owns nothing.
    EXPECT_EQ(S_OK, second->GetValue(other, &read));
    EXPECT_EQ(VT_EMPTY, read.vt);

    PROPVARIANT kept;
    wincom::WindowPropertyStoreTestHook::valueOf(&kept, d_window, PKEY_Title);
    EXPECT_EQ(VT_BOOL, kept.vt);
    // Neither the two lookups nor `valueOf` appear, only calls on the stores, in order across both
    // of them.
    EXPECT_EQ((std::vector<std::string>{"SetValue", "GetValue", "GetCount", "GetValue"}),
              wincom::WindowPropertyStoreTestHook::journal());
    first->Release();
    second->Release();
}

TEST_F(WindowPropertyStoreTest, ANonWindowOrAFailureGivesNoStore)
{
    IPropertyStore *store = nullptr;
    // 0x578 is 1400, ERROR_INVALID_WINDOW_HANDLE.
    EXPECT_EQ(HRESULT(0x80070578u), d_get(reinterpret_cast<HWND>(std::intptr_t(4444)),
                                          IID_IPropertyStore, reinterpret_cast<void **>(&store)));
    EXPECT_EQ(nullptr, store);
    wincom::WindowPropertyStoreTestHook::failNext(E_FAIL);
    EXPECT_EQ(E_FAIL, d_get(d_window, IID_IPropertyStore, reinterpret_cast<void **>(&store)));
    EXPECT_EQ(nullptr, store);
    const IID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    // The armed failure was used up by the call before, so this result comes from the interface
    // check.
    EXPECT_EQ(E_NOINTERFACE, d_get(d_window, other, reinterpret_cast<void **>(&store)));
    ASSERT_EQ(S_OK, d_get(d_window, IID_IPropertyStore, reinterpret_cast<void **>(&store)));
    store->Release();
}

}  // namespace
