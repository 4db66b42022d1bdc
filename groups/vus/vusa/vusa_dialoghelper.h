#ifndef INCLUDED_VUSA_DIALOGHELPER
#define INCLUDED_VUSA_DIALOGHELPER

// The state of one open file or folder dialog and the code that runs it
// on its own thread (`vusa::FileDialogHelper`, `vusa::FolderDialogHelper`).
// When the dialog has a result it calls its completion, on the dialog's
// thread, with the helper and the chosen paths (UTF-8; empty: nothing
// chosen).
//
// A helper is shared (`std::shared_ptr`) by the script thread, which keeps
// it while the dialog is registered, and by the dialog's thread, which
// keeps it while the dialog runs: whichever is done last frees it.
//
// Thread safety: see the derived classes; `close` on the script thread.

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vusa {

class DialogHelper : public std::enable_shared_from_this<DialogHelper> {
  public:
    // Called with the helper and the result list on the dialog's thread.
    typedef std::function<void(DialogHelper *, const std::vector<std::string> &)> Completion;

    virtual ~DialogHelper();

    // Ends the dialog if it is still on screen (script thread).
    virtual void close() = 0;
};

}  // namespace vusa

#endif
