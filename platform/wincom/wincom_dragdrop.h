#ifndef INCLUDED_WINCOM_DRAGDROP
#define INCLUDED_WINCOM_DRAGDROP

// OLE drag and drop, headless: a window registers a drop target
// (`RegisterDragDrop`), and drags are driven by tests through
// `wincom::DragDropTestHook`, which calls the registered target as a drag
// over the window would.  Also the shell's drag-image helper
// (`IDropTargetHelper`, class `CLSID_DragDropHelper`, made by
// `CoCreateInstance`), which draws nothing here and only counts its calls.
//
// The interface and class identifiers are this platform's own (chosen once;
// see platform/README.md).
//
// Thread safety: registration from any thread; a registered target is
// called on the thread that drives the drag.
//
//   RegisterDragDrop(hwnd, target);             // one reference taken
//   DWORD effect = DROPEFFECT_COPY;
//   wincom::DragDropTestHook::dragEnter(hwnd, data, 0, {10, 20}, &effect);
//   RevokeDragDrop(hwnd);                       // reference released

#include <wincom_unknown.h>

#include <winbase_types.h>

struct POINTL {
    LONG x;
    LONG y;
};

inline constexpr DWORD DROPEFFECT_NONE   = 0;
inline constexpr DWORD DROPEFFECT_COPY   = 1;
inline constexpr DWORD DROPEFFECT_MOVE   = 2;
inline constexpr DWORD DROPEFFECT_LINK   = 4;
inline constexpr DWORD DROPEFFECT_SCROLL = 0x80000000u;

inline constexpr HRESULT DRAGDROP_E_NOTREGISTERED     = HRESULT(0x80040100u);
inline constexpr HRESULT DRAGDROP_E_ALREADYREGISTERED = HRESULT(0x80040101u);
inline constexpr HRESULT DRAGDROP_E_INVALIDHWND       = HRESULT(0x80040102u);

// {C3A95E10-7B42-4F0D-8E16-5A9D2B7C4E01}
inline constexpr IID IID_IDataObject = {
    0xC3A95E10, 0x7B42, 0x4F0D, {0x8E, 0x16, 0x5A, 0x9D, 0x2B, 0x7C, 0x4E, 0x01}};
// {C3A95E11-7B42-4F0D-8E16-5A9D2B7C4E01}
inline constexpr IID IID_IDropTarget = {
    0xC3A95E11, 0x7B42, 0x4F0D, {0x8E, 0x16, 0x5A, 0x9D, 0x2B, 0x7C, 0x4E, 0x01}};
// {C3A95E12-7B42-4F0D-8E16-5A9D2B7C4E01}
inline constexpr IID IID_IDropTargetHelper = {
    0xC3A95E12, 0x7B42, 0x4F0D, {0x8E, 0x16, 0x5A, 0x9D, 0x2B, 0x7C, 0x4E, 0x01}};
// {C3A95E13-7B42-4F0D-8E16-5A9D2B7C4E01}
inline constexpr CLSID CLSID_DragDropHelper = {
    0xC3A95E13, 0x7B42, 0x4F0D, {0x8E, 0x16, 0x5A, 0x9D, 0x2B, 0x7C, 0x4E, 0x01}};

// The dragged data.  Its data operations are declared when a caller reads
// them; until then it is carried, counted and compared only.
struct IDataObject : IUnknown {
  protected:
    ~IDataObject() = default;
};

// What a window registers to receive drags.
struct IDropTarget : IUnknown {
    virtual HRESULT DragEnter(IDataObject *pDataObj, DWORD grfKeyState, POINTL pt,
                              DWORD *pdwEffect)                               = 0;  // 3
    virtual HRESULT DragOver(DWORD grfKeyState, POINTL pt, DWORD *pdwEffect)  = 0;  // 4
    virtual HRESULT DragLeave()                                               = 0;  // 5
    virtual HRESULT Drop(IDataObject *pDataObj, DWORD grfKeyState, POINTL pt,
                         DWORD *pdwEffect)                                    = 0;  // 6

  protected:
    ~IDropTarget() = default;
};

// The shell's drag image, told of the drag by the drop target.
struct IDropTargetHelper : IUnknown {
    virtual HRESULT DragEnter(HWND hwndTarget, IDataObject *pDataObject, POINT *ppt,
                              DWORD dwEffect)                                  = 0;  // 3
    virtual HRESULT DragLeave()                                                = 0;  // 4
    virtual HRESULT DragOver(POINT *ppt, DWORD dwEffect)                       = 0;  // 5
    virtual HRESULT Drop(IDataObject *pDataObject, POINT *ppt, DWORD dwEffect) = 0;  // 6
    virtual HRESULT Show(BOOL fShow)                                           = 0;  // 7

  protected:
    ~IDropTargetHelper() = default;
};

inline const IID &comInterfaceId(const IDataObject *) { return IID_IDataObject; }
inline const IID &comInterfaceId(const IDropTarget *) { return IID_IDropTarget; }
inline const IID &comInterfaceId(const IDropTargetHelper *) { return IID_IDropTargetHelper; }

// Makes `pDropTarget` (one reference taken) the drop target of `hwnd`.
// `E_INVALIDARG` for a null target, `DRAGDROP_E_INVALIDHWND` when `hwnd` is
// not a window, `DRAGDROP_E_ALREADYREGISTERED` when it has a target.
HRESULT RegisterDragDrop(HWND hwnd, IDropTarget *pDropTarget);

// Takes the drop target of `hwnd` away and releases it;
// `DRAGDROP_E_NOTREGISTERED` when it has none.
HRESULT RevokeDragDrop(HWND hwnd);

namespace wincom {

// Creates the drag-image helper (the class table's creator of
// `CLSID_DragDropHelper`).
HRESULT createDragImageHelper(REFIID riid, void **ppv);

// Counts of the calls every drag-image helper of the process received.
struct DragImageCalls {
    int  dragEnter = 0;
    int  dragOver  = 0;
    int  dragLeave = 0;
    int  drop      = 0;
    HWND lastWindow = nullptr;  // of the last `DragEnter`
};

// Drives drags over registered windows, as the system would for a drag
// from the mouse.  Each call holds a reference on the target while it runs
// and returns the target's result, or `DRAGDROP_E_NOTREGISTERED` when the
// window has no target.
struct DragDropTestHook {
    static HRESULT dragEnter(HWND hwnd, IDataObject *data, DWORD keys, POINTL pt,
                             DWORD *effect);
    static HRESULT dragOver(HWND hwnd, DWORD keys, POINTL pt, DWORD *effect);
    static HRESULT dragLeave(HWND hwnd);
    static HRESULT drop(HWND hwnd, IDataObject *data, DWORD keys, POINTL pt,
                        DWORD *effect);

    // The target registered for `hwnd` (no reference taken), or null.
    static IDropTarget *target(HWND hwnd);

    static DragImageCalls dragImageCalls();
    static void           resetDragImageCalls();
};

}  // namespace wincom

#endif
