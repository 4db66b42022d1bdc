#ifndef INCLUDED_VUSA_OPENFILEDIALOG
#define INCLUDED_VUSA_OPENFILEDIALOG

// The desktop module's `openFileDialog(options, callback)`: shows a file
// open, file save or folder dialog without blocking the script thread.
// Each dialog runs on a thread of its own (started, never joined); its
// result comes back through the main-thread dispatcher and the script's
// callback is called with undefined (nothing chosen) or an array of UTF-8
// paths.  A folder dialog stays open after reporting when the callback
// returns the boolean false; any other answer, or a thrown error, closes it.
//
// Each open dialog has an entry (its callback, held alive) under its
// helper; a result whose dialog has no entry any more (a second report of
// a dialog already closed, the end of a folder dialog after its report)
// reaches no callback.  Helpers are shared with their threads, so a
// dialog that is forgotten on the script thread stays valid for its
// thread until that ends.  Destroying the object drops results still on
// the way.
//
// Thread safety: the script thread, but for the completion (dialog
// threads), which only dispatches.
//
//   auto dialogs = std::make_shared<vusa::OpenFileDialog>(engine, &mainThread, a);
//   module.addFunction("openFileDialog", vusa::OpenFileDialog::function(dialogs));

#include <vusa_dialoghelper.h>

#include <zukt_nativefunction.h>

#include <kemd_datum.h>
#include <kyrma_managedptr.h>

#include <cstddef>
#include <map>
#include <memory>
#include <memory_resource>
#include <string>
#include <vector>

namespace kyrma {
class Allocator;
}
namespace mefm {
class ManagedEventDispatcher;
}
namespace mefp {
class EventDispatcher;
}
namespace zukp {
class Engine;
class ScriptObject;
}
namespace zukt {
class CallArgs;
class CallContext;
}

namespace vusa {

struct DialogOptions;

class OpenFileDialog {
  public:
    // Dialogs of `engine` delivering through `mainThreadDispatcher` (not
    // owned; it outlives this object); memory from `basicAllocator` (null:
    // the default).
    OpenFileDialog(zukp::Engine          *engine,
                   mefp::EventDispatcher *mainThreadDispatcher,
                   kyrma::Allocator      *basicAllocator = nullptr);
    OpenFileDialog(const OpenFileDialog &)            = delete;
    OpenFileDialog &operator=(const OpenFileDialog &) = delete;

    // Drops results still on the way; releases the callbacks.
    ~OpenFileDialog();

    // The script function `openFileDialog` over `dialogs` (kept alive).
    static zukt::NativeFunction function(const std::shared_ptr<OpenFileDialog> &dialogs);

    // `openFileDialog(options, callback)`: undefined, with the dialog
    // started; or an argument or option error in `context`, nothing
    // started.
    kemd::Datum openFileDialog(zukt::CallContext *context, const zukt::CallArgs &arguments);

    // The number of dialogs registered (started, result not yet taken).
    std::size_t openDialogCount() const { return d_dialogs.size(); }

  private:
    struct Entry {
        zukp::ScriptObject                   *d_callback;
        kyrma::ManagedPtr<zukp::ScriptObject> d_reference;  // keeps the callback alive
        std::shared_ptr<DialogHelper>         d_helper;
    };
    typedef std::pmr::map<const DialogHelper *, Entry> Dialogs;

    // Dialog thread: hands the result to the script thread.
    static void onDialogDone(const std::shared_ptr<mefm::ManagedEventDispatcher> &dispatcher,
                             OpenFileDialog                                     *self,
                             DialogHelper                                       *helper,
                             const std::vector<std::string>                     &list,
                             bool                                                folder);

    // Script thread: calls the dialog's callback with the result.
    void handleResult(const std::shared_ptr<DialogHelper> &helper,
                      const std::vector<std::string>      &list,
                      bool                                 folder);

    // A new helper for `options` (file or folder dialog).
    std::shared_ptr<DialogHelper> makeHelper(const DialogOptions &options);

    zukp::Engine                                  *d_engine_p;
    kyrma::Allocator                              *d_allocator_p;
    std::shared_ptr<mefm::ManagedEventDispatcher>  d_dispatcher;
    Dialogs                                        d_dialogs;
};

}  // namespace vusa

#endif
