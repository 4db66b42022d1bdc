#ifndef INCLUDED_KITWIN_HWNDDROPTARGETHELPER
#define INCLUDED_KITWIN_HWNDDROPTARGETHELPER

// The OLE drop target of a window: registered for the window at
// construction, it tells the shell's drag image of each step of a drag and
// forwards the drag to a `kitwin::IDropTarget` (screen coordinates, the
// held data object, the drop effect back).  Once revoked it answers
// `DROPEFFECT_NONE` and forwards nothing.
//
// The registration holds a reference, so the object lives until `revoke`
// (or the last release after it).  The shell's drag-image helper is made
// once per process on first use and kept.
//
// Thread safety: the thread that registered the window.
//
//   auto *helper = new kitwin::HwndDropTargetHelper(hwnd);   // registered
//   helper->AddRef();
//   helper->setTarget(&host);
//   ...
//   helper->revoke();
//   helper->Release();

#include <kitwin_comobject.h>

#include <wincom_dragdrop.h>

#include <winbase_types.h>

namespace kitwin {

// What a drop target helper forwards to; coordinates are screen pixels.
class IDropTarget {
  public:
    virtual ~IDropTarget();

    // Each returns the new drop effect.
    virtual DWORD dragEnter(IDataObject *data, DWORD keyState, int x, int y, DWORD effect) = 0;
    virtual DWORD dragOver(IDataObject *data, DWORD keyState, int x, int y, DWORD effect)  = 0;
    virtual void  dragLeave(IDataObject *data)                                              = 0;
    virtual DWORD drop(IDataObject *data, DWORD keyState, int x, int y, DWORD effect)      = 0;
};

class HwndDropTargetHelper : public ComObject<::IDropTarget> {
  public:
    // Registers this helper as the drop target of `window`.  A failed
    // registration leaves the helper revoked.
    explicit HwndDropTargetHelper(HWND window);

    // Revokes the registration unless done already; releases the held data.
    ~HwndDropTargetHelper() override;

    // Forwards drags to `target` (not owned; null: effect 0).
    void setTarget(kitwin::IDropTarget *target) { d_target = target; }

    // Takes the window's registration away (which drops its reference).
    void revoke();

    bool revoked() const { return d_revoked; }

    // The data object of the drag in progress, or null.
    IDataObject *heldData() const { return d_data; }

    HRESULT DragEnter(IDataObject *pDataObj, DWORD grfKeyState, POINTL pt,
                      DWORD *pdwEffect) override;
    HRESULT DragOver(DWORD grfKeyState, POINTL pt, DWORD *pdwEffect) override;
    HRESULT DragLeave() override;
    HRESULT Drop(IDataObject *pDataObj, DWORD grfKeyState, POINTL pt, DWORD *pdwEffect) override;

  private:
    void hold(IDataObject *data);

    HWND                 d_window;
    IDataObject         *d_data    = nullptr;
    bool                 d_revoked = false;
    kitwin::IDropTarget *d_target  = nullptr;
};

}  // namespace kitwin

#endif
