#include <vusa_folderdialoghelper.h>

#include <wincom_folderbrowser.h>

#include <winuser_defproc.h>
#include <winuser_desktop.h>
#include <winuser_dialogitem.h>
#include <winuser_menu.h>
#include <winuser_message.h>
#include <winuser_position.h>
#include <winuser_property.h>
#include <winuser_window.h>

#include <winbase_fullpath.h>

#include <mefma_taggedallocatorutil.h>

#include <kemb_charconvertutf16.h>
#include <kyrma_defaultallocator.h>

#include <algorithm>
#include <string>
#include <utility>

namespace vusa {
namespace {

const WCHAR k_PROPERTY[] = u"thisObject";

// How much the dialog grows when it opens, in each direction.
const int k_GROWTH = 200;

kyrma::Allocator *folderDialogTagged(kyrma::Allocator *allocator, const char *tag)
{
    return kyrma::DefaultAllocator::orDefault(
        mefma::TaggedAllocatorUtil::allocatorFor(allocator, tag));
}

FolderDialogHelper *helperOf(HWND hwnd)
{
    return static_cast<FolderDialogHelper *>(GetPropW(hwnd, k_PROPERTY));
}

}  // close unnamed namespace

FolderDialogHelper::FolderDialogHelper(std::u16string_view path,
                                       std::u16string_view title,
                                       Completion          completion,
                                       HWND                owner,
                                       kyrma::Allocator   *basicAllocator)
: d_path(path, folderDialogTagged(basicAllocator, "d_path"))
, d_title(title, folderDialogTagged(basicAllocator, "d_title"))
, d_completion(std::move(completion))
, d_owner(owner)
, d_lastSelection(k_SELECTION_UNITS, u'\0', kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

FolderDialogHelper::~FolderDialogHelper()
{
    ILFree(d_initialItem);
}

void FolderDialogHelper::close()
{
    d_reportOnClose = false;  // before the dialog's thread sees WM_CLOSE
    if (HWND dialog = d_dialogWindow.load()) {
        SendMessageW(dialog, WM_CLOSE, 0, 0);
    }
}

void FolderDialogHelper::run()
{
    IMalloc *shellAllocator = nullptr;
    SHGetMalloc(&shellAllocator);
    WCHAR       displayName[MAX_PATH] = {};
    BROWSEINFOW info                  = {};
    info.hwndOwner      = d_owner;
    info.pidlRoot       = nullptr;
    info.pszDisplayName = displayName;
    info.lpszTitle      = d_title.c_str();
    info.ulFlags        = BIF_RETURNONLYFSDIRS | BIF_RETURNFSANCESTORS | BIF_EDITBOX |
                   BIF_NEWDIALOGSTYLE | BIF_NONEWFOLDERBUTTON;
    info.lpfn   = &FolderDialogHelper::browseCallback;
    info.lParam = reinterpret_cast<LPARAM>(this);
    info.iImage = -1;

    PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&info);
    if (chosen) {
        // The window procedures reported the choice already.
        if (shellAllocator) {
            shellAllocator->Free(chosen);
        }
        else {
            ILFree(chosen);
        }
    }
    else {
        d_completion(this, {});
    }
    if (shellAllocator) {
        shellAllocator->Release();
    }
}

int FolderDialogHelper::browseCallback(HWND hwnd, UINT message, LPARAM lParam, LPARAM self)
{
    FolderDialogHelper *helper = reinterpret_cast<FolderDialogHelper *>(self);
    if (message == BFFM_INITIALIZED) {
        helper->initialize(hwnd);
    }
    else if (message == BFFM_SELCHANGED) {
        helper->selectionChanged(hwnd, lParam);
    }
    return 0;
}

void FolderDialogHelper::initialize(HWND dialog)
{
    // The dialog itself grows and moves: the window above it is the
    // owner's, which is the application's own and stays where it is.
    RECT rect = {};
    GetWindowRect(dialog, &rect);
    const int width  = rect.right - rect.left + k_GROWTH;
    const int height = rect.bottom - rect.top + k_GROWTH;
    SetWindowPos(dialog, nullptr, (GetSystemMetrics(SM_CXSCREEN) - width) / 2,
                 (GetSystemMetrics(SM_CYSCREEN) - height) / 2, width, height, SWP_NOZORDER);

    d_dialogWindow = dialog;
    SetPropW(dialog, k_PROPERTY, this);

    WCHAR fullPath[MAX_PATH];
    const DWORD length = GetFullPathNameW(d_path.c_str(), MAX_PATH, fullPath, nullptr);
    if (length > 0 && length < MAX_PATH && !d_initialItem) {
        d_initialItem = ILCreateFromPathW(fullPath);
    }
    SendMessageW(dialog, BFFM_SETSELECTIONW, FALSE, reinterpret_cast<LPARAM>(d_initialItem));

    d_previousDialogProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(
        dialog, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&FolderDialogHelper::dialogProc)));
    const HWND edit = GetDlgItem(dialog, k_EDIT_BOX_ID);
    SetPropW(edit, k_PROPERTY, this);
    d_previousEditProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(
        edit, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&FolderDialogHelper::editProc)));
}

void FolderDialogHelper::selectionChanged(HWND dialog, LPARAM item)
{
    if (!GetPropW(dialog, k_PROPERTY)) {
        return;  // the dialog is ending
    }
    std::fill(d_lastSelection.begin(), d_lastSelection.end(), u'\0');
    SHGetPathFromIDListW(reinterpret_cast<PCIDLIST_ABSOLUTE>(item), d_lastSelection.data());
    if (d_editState == 2) {
        report();
        removeProperties();
    }
    d_editState = 0;
}

LRESULT FolderDialogHelper::dialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    FolderDialogHelper *helper = helperOf(hwnd);
    if (!helper) {
        return 0;
    }
    const WNDPROC previous = helper->d_previousDialogProc;
    switch (message) {
      case WM_COMMAND:
        if (LOWORD(wParam) == IDOK && HIWORD(wParam) == 0) {
            if (helper->d_editState != 0) {
                helper->d_editState = 2;  // the report follows the selection change
                break;
            }
            helper->report();  // the script decides whether the dialog closes
            return 0;
        }
        if (LOWORD(wParam) == IDCANCEL && HIWORD(wParam) == 0) {
            helper->removeProperties();
        }
        break;
      case WM_CLOSE:
        helper->removeProperties();
        DestroyWindow(hwnd);
        if (helper->d_reportOnClose) {
            std::fill(helper->d_lastSelection.begin(), helper->d_lastSelection.end(), u'\0');
            helper->report();
        }
        return 0;
      case WM_DESTROY:
        return 0;
      default:
        break;
    }
    return CallWindowProcW(previous, hwnd, message, wParam, lParam);
}

LRESULT FolderDialogHelper::editProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    FolderDialogHelper *helper = helperOf(hwnd);
    if (!helper) {
        return 0;
    }
    if (message == WM_CHAR) {
        helper->d_editState = 1;
    }
    return CallWindowProcW(helper->d_previousEditProc, hwnd, message, wParam, lParam);
}

void FolderDialogHelper::removeProperties()
{
    const HWND dialog = d_dialogWindow.load();
    RemovePropW(dialog, k_PROPERTY);
    RemovePropW(GetDlgItem(dialog, k_EDIT_BOX_ID), k_PROPERTY);
}

void FolderDialogHelper::report()
{
    const auto  end = std::find(d_lastSelection.begin(), d_lastSelection.end(), u'\0');
    std::string path;
    kemb::CharConvertUtf16::utf16ToUtf8(
        &path, std::u16string_view(d_lastSelection.data(), end - d_lastSelection.begin()));
    d_completion(this, {path});
}

}  // namespace vusa
