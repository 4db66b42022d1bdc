#include <kitwin_hwnddroptargethelper.h>

#include <winuser_window.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

HWND makeWindow()
{
    static bool registered = false;
    if (!registered) {
        WNDCLASSEXW wc{};
        wc.cbSize        = sizeof wc;
        wc.lpfnWndProc   = &DefWindowProcW;
        wc.lpszClassName = u"kitwin-drop-test";
        registered       = RegisterClassExW(&wc) != 0;
    }
    return CreateWindowExW(0, u"kitwin-drop-test", u"", 0, 0, 0, 10, 10, nullptr, nullptr,
                           nullptr, nullptr);
}

struct Data : IDataObject {
    int     count = 1;
    HRESULT QueryInterface(REFIID, void **out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ULONG(++count); }
    ULONG Release() override { return ULONG(--count); }
};

struct Target : kitwin::IDropTarget {
    std::vector<std::string> calls;
    std::string line(const char *what, IDataObject *data, DWORD keys, int x, int y, DWORD effect)
    {
        return std::string(what) + (data ? " data " : " null ") + std::to_string(keys) + " "
               + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(effect);
    }
    DWORD dragEnter(IDataObject *data, DWORD keys, int x, int y, DWORD effect) override
    {
        calls.push_back(line("enter", data, keys, x, y, effect));
        return DROPEFFECT_COPY;
    }
    DWORD dragOver(IDataObject *data, DWORD keys, int x, int y, DWORD effect) override
    {
        calls.push_back(line("over", data, keys, x, y, effect));
        return DROPEFFECT_MOVE;
    }
    void dragLeave(IDataObject *data) override { calls.push_back(line("leave", data, 0, 0, 0, 0)); }
    DWORD drop(IDataObject *data, DWORD keys, int x, int y, DWORD effect) override
    {
        calls.push_back(line("drop", data, keys, x, y, effect));
        return DROPEFFECT_LINK;
    }
};

using Hook = wincom::DragDropTestHook;

TEST(HwndDropTargetHelperTest, ForwardsADragAndHoldsNoDataAfterLeaving)
{
    HWND hwnd = makeWindow();
    ASSERT_NE(nullptr, hwnd);
    Hook::resetDragImageCalls();
    auto *helper = new kitwin::HwndDropTargetHelper(hwnd);
    helper->AddRef();
    EXPECT_EQ(static_cast<::IDropTarget *>(helper), Hook::target(hwnd)) << "registered";
    Target target;
    Data   data;

    DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
    EXPECT_EQ(S_OK, Hook::dragEnter(hwnd, &data, 0, {5, 6}, &effect));
    EXPECT_EQ(0u, effect) << "no target yet";
    helper->setTarget(&target);
    effect = 3;
    EXPECT_EQ(S_OK, Hook::dragEnter(hwnd, &data, 1, {5, 6}, &effect));
    EXPECT_EQ(DROPEFFECT_COPY, effect);
    EXPECT_EQ(&data, helper->heldData());
    EXPECT_EQ(2, data.count) << "one reference held, not two";
    EXPECT_EQ(S_OK, Hook::dragOver(hwnd, 2, {7, 8}, &effect));
    EXPECT_EQ(DROPEFFECT_MOVE, effect);
    EXPECT_EQ(S_OK, Hook::dragLeave(hwnd));
    EXPECT_EQ(nullptr, helper->heldData());
    EXPECT_EQ(1, data.count);

    effect = 1;
    Hook::dragEnter(hwnd, &data, 0, {1, 1}, &effect);
    EXPECT_EQ(S_OK, Hook::drop(hwnd, &data, 4, {9, 10}, &effect));
    EXPECT_EQ(DROPEFFECT_LINK, effect);
    const std::vector<std::string> expected = {"enter data 1 5,6 3", "over data 2 7,8 1",
                                               "leave data 0 0,0 0", "enter data 0 1,1 1",
                                               "drop data 4 9,10 1"};
    EXPECT_EQ(expected, target.calls);
    const wincom::DragImageCalls image = Hook::dragImageCalls();
    EXPECT_EQ(3, image.dragEnter) << "the drag image hears of every step";
    EXPECT_EQ(1, image.dragOver);
    EXPECT_EQ(1, image.dragLeave);
    EXPECT_EQ(1, image.drop);
    EXPECT_EQ(hwnd, image.lastWindow);

    helper->revoke();
    EXPECT_EQ(nullptr, Hook::target(hwnd));
    EXPECT_EQ(0u, helper->Release()) << "deleted: the data goes back";
    EXPECT_EQ(1, data.count);
    DestroyWindow(hwnd);
}

TEST(HwndDropTargetHelperTest, ARevokedHelperRefusesDrops)
{
    HWND hwnd = makeWindow();
    ASSERT_NE(nullptr, hwnd);
    auto *helper = new kitwin::HwndDropTargetHelper(hwnd);
    helper->AddRef();
    Target target;
    helper->setTarget(&target);
    ::IDropTarget *ole = helper;
    helper->revoke();
    EXPECT_TRUE(helper->revoked());
    Data  data;
    DWORD effect = DROPEFFECT_COPY;
    EXPECT_EQ(S_OK, ole->DragEnter(&data, 0, {0, 0}, &effect));
    EXPECT_EQ(DROPEFFECT_NONE, effect);
    effect = DROPEFFECT_COPY;
    EXPECT_EQ(S_OK, ole->DragOver(0, {0, 0}, &effect));
    EXPECT_EQ(DROPEFFECT_NONE, effect);
    EXPECT_EQ(S_OK, ole->DragLeave());
    effect = DROPEFFECT_COPY;
    EXPECT_EQ(S_OK, ole->Drop(&data, 0, {0, 0}, &effect));
    EXPECT_EQ(DROPEFFECT_NONE, effect);
    EXPECT_TRUE(target.calls.empty());
    EXPECT_EQ(1, data.count);
    helper->Release();

    // A window that does not exist: the registration fails, the helper is
    // revoked from the start.
    auto *orphan = new kitwin::HwndDropTargetHelper(reinterpret_cast<HWND>(0x7FFFFFF0));
    orphan->AddRef();
    EXPECT_TRUE(orphan->revoked());
    orphan->Release();
    DestroyWindow(hwnd);
}

}  // close unnamed namespace
