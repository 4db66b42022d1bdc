/*
 * Checks registration, hook-driven drags and the drag-image counts. RecordingTarget writes each
 * call as a line of text and overwrites the effect, so a test can verify both what went in and
 * what came back. The first two tests use a real window, because registration refuses anything
 * else, and revoke the target before it goes out of scope. The third needs no window, since the
 * helper just notes the handle it is given.
 */
#include <wincom_dragdrop.h>

#include <wincom_classregistry.h>

#include <winuser_window.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A drop target that records each call and answers with a fixed effect.
struct RecordingTarget : IDropTarget {
    // Begins at 1 for the test's own hold, so a registered target reads 2.
    ULONG                    count = 1;
    std::vector<std::string> calls;
    IDataObject             *lastData = nullptr;

    HRESULT QueryInterface(REFIID, void **ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG   AddRef() override { return ++count; }
    // Never deletes: the targets live on the test's stack, and the count is there to be inspected.
    ULONG   Release() override { return --count; }
    HRESULT DragEnter(IDataObject *data, DWORD keys, POINTL pt, DWORD *effect) override
    {
        lastData = data;
        // The incoming effect is written down before it is overwritten below, so the text shows
        // what the caller offered and not the answer.
        calls.push_back("enter " + std::to_string(keys) + " " + std::to_string(pt.x) + ","
                        + std::to_string(pt.y) + " " + std::to_string(*effect));
        *effect = DROPEFFECT_COPY;
        return S_OK;
    }
    HRESULT DragOver(DWORD keys, POINTL pt, DWORD *effect) override
    {
        calls.push_back("over " + std::to_string(keys) + " " + std::to_string(pt.x) + ","
                        + std::to_string(pt.y) + " " + std::to_string(*effect));
        *effect = DROPEFFECT_MOVE;
        return S_OK;
    }
    HRESULT DragLeave() override
    {
        calls.push_back("leave");
        return S_OK;
    }
    HRESULT Drop(IDataObject *data, DWORD, POINTL, DWORD *effect) override
    {
        lastData = data;
        calls.push_back("drop");
        *effect = DROPEFFECT_LINK;
        return E_ABORT;  // passed back unchanged
    }
};

// Makes a small window of a shared class. The class is registered on first use and the flag
// remembers it for later tests; if registration fails the flag stays false and the next call tries
// again.
HWND makeWindow()
{
    static bool registered = false;
    if (!registered) {
        WNDCLASSEXW wc{};
        wc.cbSize        = sizeof wc;
        wc.lpfnWndProc   = &DefWindowProcW;
        wc.lpszClassName = u"wincom-dragdrop-test";
        registered       = RegisterClassExW(&wc) != 0;
    }
    return CreateWindowExW(0, u"wincom-dragdrop-test", u"", 0, 0, 0, 10, 10, nullptr, nullptr,
                           nullptr, nullptr);
}

TEST(DragDropTest, RegistrationHoldsOneReferenceUntilRevoked)
{
    HWND hwnd = makeWindow();
    ASSERT_NE(nullptr, hwnd);
    RecordingTarget target;

    EXPECT_EQ(E_INVALIDARG, RegisterDragDrop(hwnd, nullptr));
    // The handle is expected to name no window, so the refusal must come before any entry or
    // reference is made.
    EXPECT_EQ(DRAGDROP_E_INVALIDHWND, RegisterDragDrop(reinterpret_cast<HWND>(0x7FFFFFF2), &target));
    EXPECT_EQ(DRAGDROP_E_NOTREGISTERED, RevokeDragDrop(hwnd));
    ASSERT_EQ(S_OK, RegisterDragDrop(hwnd, &target));
    EXPECT_EQ(2u, target.count);
    EXPECT_EQ(&target, wincom::DragDropTestHook::target(hwnd));
    // The same target is refused too, as the map is keyed by window and doesn't compare targets.
    EXPECT_EQ(DRAGDROP_E_ALREADYREGISTERED, RegisterDragDrop(hwnd, &target));
    EXPECT_EQ(2u, target.count) << "a refused registration takes no reference";
    EXPECT_EQ(S_OK, RevokeDragDrop(hwnd));
    EXPECT_EQ(1u, target.count);
    EXPECT_EQ(nullptr, wincom::DragDropTestHook::target(hwnd));
    DestroyWindow(hwnd);
}

TEST(DragDropTest, TheHookDrivesTheRegisteredTarget)
{
    HWND hwnd = makeWindow();
    ASSERT_NE(nullptr, hwnd);
    RecordingTarget target;
    // The pointer must never be called through, as no data object stands behind it; the target
    // only stores it.
    IDataObject    *data   = reinterpret_cast<IDataObject *>(&target);  // compared only
    // COPY | MOVE is 1 | 2 = 3, the last number in the expected "enter 1 3,4 3".
    DWORD           effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;

    // With no target registered the hook returns before calling anything, so effect is still 3 for
    // the next call and this attempt leaves no line in the record.
    EXPECT_EQ(DRAGDROP_E_NOTREGISTERED,
              wincom::DragDropTestHook::dragEnter(hwnd, data, 1, {3, 4}, &effect));
    ASSERT_EQ(S_OK, RegisterDragDrop(hwnd, &target));
    EXPECT_EQ(S_OK, wincom::DragDropTestHook::dragEnter(hwnd, data, 1, {3, 4}, &effect));
    EXPECT_EQ(DROPEFFECT_COPY, effect);
    EXPECT_EQ(data, target.lastData);
    // Set again so that "over 8 -5,6 1" ends in a value chosen here and not one left by the
    // previous call.
    effect = DROPEFFECT_COPY;
    EXPECT_EQ(S_OK, wincom::DragDropTestHook::dragOver(hwnd, 8, {-5, 6}, &effect));
    EXPECT_EQ(DROPEFFECT_MOVE, effect);
    EXPECT_EQ(S_OK, wincom::DragDropTestHook::dragLeave(hwnd));
    // Null data shows that lastData is replaced on a drop, and E_ABORT that the hook hands back
    // the target's result even when it is a failure.
    EXPECT_EQ(E_ABORT, wincom::DragDropTestHook::drop(hwnd, nullptr, 0, {0, 0}, &effect));
    EXPECT_EQ(DROPEFFECT_LINK, effect);
    EXPECT_EQ(nullptr, target.lastData);
    const std::vector<std::string> expected = {"enter 1 3,4 3", "over 8 -5,6 1", "leave", "drop"};
    EXPECT_EQ(expected, target.calls);
    // One reference belongs to the test and one to the registration; four completed hook calls
    // have added none.
    EXPECT_EQ(2u, target.count) << "the hook's own references are balanced";
    EXPECT_EQ(S_OK, RevokeDragDrop(hwnd));
    DestroyWindow(hwnd);
}

TEST(DragDropTest, TheDragImageHelperCountsItsCalls)
{
    // The counts belong to the whole process, so whatever earlier tests added has to be cleared
    // first.
    wincom::DragDropTestHook::resetDragImageCalls();
    IDropTargetHelper *helper = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_DragDropHelper, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IDropTargetHelper, reinterpret_cast<void **>(&helper)));
    // An arbitrary value is enough, because the helper stores the handle without looking at it.
    HWND  hwnd = reinterpret_cast<HWND>(0x10);
    POINT pt{1, 2};
    helper->DragEnter(hwnd, nullptr, &pt, 1);
    // Called twice so that its count differs from the others and a mix-up between counters would
    // show.
    helper->DragOver(&pt, 1);
    helper->DragOver(&pt, 1);
    helper->DragLeave();
    helper->Drop(nullptr, &pt, 1);
    const wincom::DragImageCalls calls = wincom::DragDropTestHook::dragImageCalls();
    EXPECT_EQ(1, calls.dragEnter);
    EXPECT_EQ(2, calls.dragOver);
    EXPECT_EQ(1, calls.dragLeave);
    EXPECT_EQ(1, calls.drop);
    EXPECT_EQ(hwnd, calls.lastWindow);
    helper->Release();
}

}  // close unnamed namespace
