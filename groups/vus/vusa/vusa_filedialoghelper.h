#ifndef INCLUDED_VUSA_FILEDIALOGHELPER
#define INCLUDED_VUSA_FILEDIALOGHELPER

// One common file dialog (open, multiple-selection open, or save) run
// modally on the calling thread by `run`, which then calls the completion
// with the chosen files: one path, or for a multiple selection the folder
// joined with each chosen name ('/'), or nothing when the dialog was
// cancelled or failed (a name buffer too small for the selection, say).
//
// The dialog starts in "path" when that is a folder; otherwise "path" is
// proposed as the file name, unless it does not fit the 2600-unit name
// buffer (then the name stays empty, with a WARN record).
//
// Thread safety: constructed on the script thread, `run` on the dialog's
// own thread; `close` does nothing (a file dialog ends by its user).
//
//   auto helper = std::make_shared<vusa::FileDialogHelper>(
//       path, title, false, false, nullptr, u"", completion);
//   std::thread([helper] { helper->run(); }).detach();

#include <vusa_dialoghelper.h>

#include <winuser_types.h>

#include <cstddef>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace vusa {

class FileDialogHelper : public DialogHelper {
  public:
    // The units of the dialog's file-name buffer.
    static constexpr std::size_t k_FILE_BUFFER_UNITS = 2600;

    // A dialog titled `title` starting at `path`, owned by `owner` (may be
    // null), with the filter list `filters` (each string followed by a
    // zero unit, one more zero at the end; empty: none); memory from
    // `basicAllocator` (null: the default).
    FileDialogHelper(std::u16string_view path,
                     std::u16string_view title,
                     bool                multiSelect,
                     bool                saveDialog,
                     HWND                owner,
                     std::u16string_view filters,
                     Completion          completion,
                     kyrma::Allocator   *basicAllocator = nullptr);

    ~FileDialogHelper() override;

    void close() override;

    // Shows the dialog, waits for it and calls the completion.
    void run();

    // The names in the first `usedLength` units of `buffer` as the dialog
    // writes them (each ended by a zero unit, the list by a second zero
    // unit; a name without its zero unit is no name), as UTF-8 paths
    // appended to `*result`: two or more names are a folder and names in
    // it, joined (a name that cannot be joined, an absolute one, is left
    // out); one name is the path itself.
    static void parseResult(std::vector<std::string> *result,
                            const char16_t           *buffer,
                            std::size_t               usedLength);

  private:
    std::pmr::u16string d_path;
    std::pmr::u16string d_title;
    bool                d_multiSelect;
    bool                d_saveDialog;
    HWND                d_owner;
    std::pmr::u16string d_filters;
    Completion          d_completion;
    std::pmr::u16string d_filePath;  // the dialog's file-name buffer
};

}  // namespace vusa

#endif
