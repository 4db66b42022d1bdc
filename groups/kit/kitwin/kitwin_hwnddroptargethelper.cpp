#include <kitwin_hwnddroptargethelper.h>

#include <wincom_classregistry.h>

namespace kitwin {
namespace {

// The shell's drag image, made on first use and kept for the process.
IDropTargetHelper *dragImage()
{
    static IDropTargetHelper *const s_helper = [] {
        IDropTargetHelper *helper = nullptr;
        if (FAILED(CoCreateInstance(CLSID_DragDropHelper, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IDropTargetHelper, reinterpret_cast<void **>(&helper)))) {
            helper = nullptr;
        }
        return helper;
    }();
    return s_helper;
}

POINT toPoint(POINTL pt)
{
    return POINT{pt.x, pt.y};
}

}  // close unnamed namespace

IDropTarget::~IDropTarget() = default;

HwndDropTargetHelper::HwndDropTargetHelper(HWND window)
: d_window(window)
{
    d_revoked = FAILED(RegisterDragDrop(window, this));
}

HwndDropTargetHelper::~HwndDropTargetHelper()
{
    revoke();
    hold(nullptr);
}

void HwndDropTargetHelper::revoke()
{
    if (d_revoked) {
        return;
    }
    d_revoked = true;
    // May release the last reference: nothing of this object is touched after.
    RevokeDragDrop(d_window);
}

void HwndDropTargetHelper::hold(IDataObject *data)
{
    if (data) {
        data->AddRef();
    }
    if (d_data) {
        d_data->Release();
    }
    d_data = data;
}

HRESULT HwndDropTargetHelper::DragEnter(IDataObject *pDataObj, DWORD grfKeyState, POINTL pt,
                                        DWORD *pdwEffect)
{
    POINT point = toPoint(pt);
    if (IDropTargetHelper *image = dragImage()) {
        image->DragEnter(d_window, pDataObj, &point, *pdwEffect);
    }
    if (d_revoked) {
        *pdwEffect = DROPEFFECT_NONE;
        return S_OK;
    }
    hold(pDataObj);
    *pdwEffect = d_target ? d_target->dragEnter(d_data, grfKeyState, pt.x, pt.y, *pdwEffect) : 0;
    return S_OK;
}

HRESULT HwndDropTargetHelper::DragOver(DWORD grfKeyState, POINTL pt, DWORD *pdwEffect)
{
    POINT point = toPoint(pt);
    if (IDropTargetHelper *image = dragImage()) {
        image->DragOver(&point, *pdwEffect);
    }
    if (d_revoked) {
        *pdwEffect = DROPEFFECT_NONE;
        return S_OK;
    }
    *pdwEffect = d_target ? d_target->dragOver(d_data, grfKeyState, pt.x, pt.y, *pdwEffect) : 0;
    return S_OK;
}

HRESULT HwndDropTargetHelper::DragLeave()
{
    if (IDropTargetHelper *image = dragImage()) {
        image->DragLeave();
    }
    if (!d_revoked) {
        if (d_target) {
            d_target->dragLeave(d_data);
        }
        hold(nullptr);
    }
    return S_OK;
}

HRESULT HwndDropTargetHelper::Drop(IDataObject *, DWORD grfKeyState, POINTL pt, DWORD *pdwEffect)
{
    POINT point = toPoint(pt);
    if (IDropTargetHelper *image = dragImage()) {
        image->Drop(d_data, &point, *pdwEffect);
    }
    if (d_revoked) {
        *pdwEffect = DROPEFFECT_NONE;
        return S_OK;
    }
    *pdwEffect = d_target ? d_target->drop(d_data, grfKeyState, pt.x, pt.y, *pdwEffect) : 0;
    return S_OK;
}

}  // namespace kitwin
