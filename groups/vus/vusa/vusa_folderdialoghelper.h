#ifndef INCLUDED_VUSA_FOLDERDIALOGHELPER
#define INCLUDED_VUSA_FOLDERDIALOGHELPER

// One folder-browse dialog, run modally on the calling thread by `run`.
// Unlike a file dialog it reports while still on screen: pressing OK
// reports the selected folder (the completion gets a list of one path)
// and leaves the dialog open, so that the script decides whether it
// closes (`close`).  After the user typed into the edit box, OK is left to
// the dialog's own handling and the report follows with the selection
// change it brings.  The close button reports one empty path; Cancel, or
// an end without a report, calls the completion with the empty list.
//
// The dialog window and its edit box (control 14148) are subclassed; their
// procedures find the helper through the window property "thisObject",
// and do nothing once it is removed (the dialog is then ending).  The
// dialog is made 200 pixels wider and taller and centred on the primary
// screen when it opens.
//
// Thread safety: constructed on the script thread; `run`, the browse
// callback and the window procedures on the dialog's thread; `close` on
// the script thread (it sends `WM_CLOSE` to the dialog and waits).
//
//   auto helper = std::make_shared<vusa::FolderDialogHelper>(path, title,
//                                                            completion, owner);
//   std::thread([helper] { helper->run(); }).detach();

#include <vusa_dialoghelper.h>

#include <wincom_itemlist.h>

#include <winuser_types.h>

#include <atomic>
#include <cstddef>
#include <memory_resource>
#include <string_view>

namespace kyrma {
class Allocator;
}

namespace vusa {

class FolderDialogHelper : public DialogHelper {
  public:
    // The units of the selection buffer.
    static constexpr std::size_t k_SELECTION_UNITS = 2600;

    // The id of the dialog's edit box.
    static constexpr int k_EDIT_BOX_ID = 14148;

    // A dialog titled `title` with `path` selected at first, owned by
    // `owner` (may be null); memory from `basicAllocator` (null: the
    // default).
    FolderDialogHelper(std::u16string_view path,
                       std::u16string_view title,
                       Completion          completion,
                       HWND                owner,
                       kyrma::Allocator   *basicAllocator = nullptr);

    // Frees the initial item list.
    ~FolderDialogHelper() override;

    // Ends the dialog, if still shown, without a further report.
    void close() override;

    // Shows the dialog, waits for it; reports an end without a result.
    void run();

    // The dialog window once it opened (else null).
    HWND dialogWindow() const { return d_dialogWindow.load(); }

  private:
    static int browseCallback(HWND hwnd, UINT message, LPARAM lParam, LPARAM self);
    static LRESULT dialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT editProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

    void initialize(HWND dialog);
    void selectionChanged(HWND dialog, LPARAM item);
    void removeProperties();
    void report();

    std::pmr::u16string d_path;
    std::pmr::u16string d_title;
    Completion          d_completion;
    HWND                d_owner;
    std::atomic<HWND>   d_dialogWindow{nullptr};
    WNDPROC             d_previousDialogProc = nullptr;
    WNDPROC             d_previousEditProc   = nullptr;
    std::pmr::u16string d_lastSelection;
    PIDLIST_ABSOLUTE    d_initialItem = nullptr;
    std::atomic<bool>   d_reportOnClose{true};
    int                 d_editState = 0;  // 0 nothing typed, 1 typed, 2 accepted after typing
};

}  // namespace vusa

#endif
