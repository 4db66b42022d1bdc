/*
 * Turns one script call into a native dialog on its own thread and brings the chosen paths back to
 * the script. A call is checked, given a helper, recorded in `d_dialogs` and then started. The
 * helper's completion goes through `onDialogDone`, which posts to the dispatcher, and
 * `handleResult` then looks the helper up and calls the script. The map has no lock, so it must be
 * touched on the script thread only; the dialog thread gets by with the shared dispatcher and the
 * helper.
 */
#include <vusa_openfiledialog.h>

#include <vusa_dialogoptions.h>
#include <vusa_filedialoghelper.h>
#include <vusa_folderdialoghelper.h>

#include <zuku_callutil.h>
#include <zuku_datumutil.h>
#include <zuku_reader.h>
#include <zukp_engine.h>
#include <zukp_scriptobject.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zukt_conversionexception.h>
#include <zukt_errorcode.h>
#include <zukt_scriptvalue.h>

#include <mefm_managedeventdispatcher.h>
#include <mefma_taggedallocatorutil.h>
#include <meft_objectpath.h>

#include <kivl_log.h>
#include <kivl_logstream.h>

#include <kemd_datumarraybuilder.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kyrma_defaultallocator.h>
#include <kyrmt_threadutil.h>

#include <utility>

namespace vusa {
namespace {

KIVL_LOG_SET_CATEGORY("VUSA.OPENFILEDIALOG");

kyrma::Allocator *openDialogTagged(kyrma::Allocator *allocator, const char *tag)
{
    return kyrma::DefaultAllocator::orDefault(
        mefma::TaggedAllocatorUtil::allocatorFor(allocator, tag));
}

// Ends the engine's guard however the call ends.
struct GuardScope {
    explicit GuardScope(zukp::Engine *engine) : d_engine_p(engine) { d_engine_p->beginGuard(); }
    ~GuardScope() { d_engine_p->endGuard(); }
    GuardScope(const GuardScope &)            = delete;
    GuardScope &operator=(const GuardScope &) = delete;
    zukp::Engine *d_engine_p;
};

// Starts `helper->run()` on a thread of its own that nobody joins; the
// thread keeps the helper.  Returns the thread creation's result.
template <class HELPER>
int startDialogThread(const std::shared_ptr<DialogHelper> &helper)
{
    std::shared_ptr<HELPER>   dialog = std::static_pointer_cast<HELPER>(helper);
    kyrmt::ThreadUtil::Handle handle;
    // The lambda holds its own shared pointer, so erasing the map entry while `run()` is still
    // going does not destroy the helper under it.
    const int rc = kyrmt::ThreadUtil::create(&handle, [dialog] { dialog->run(); });
    if (rc == 0) {
        kyrmt::ThreadUtil::detach(&handle);
    }
    return rc;
}

}  // close unnamed namespace

OpenFileDialog::OpenFileDialog(zukp::Engine          *engine,
                               mefp::EventDispatcher *mainThreadDispatcher,
                               kyrma::Allocator      *basicAllocator)
: d_engine_p(engine)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_dialogs(openDialogTagged(basicAllocator, "d_dialogs"))
{
    // Completions hold copies of the dispatcher and may release the last one after this object is
    // gone, so the allocator has to outlive them too.
    kyrma::Allocator *dispatcherAllocator = openDialogTagged(basicAllocator, "d_dispatcher");
    d_dispatcher = std::allocate_shared<mefm::ManagedEventDispatcher>(
        std::pmr::polymorphic_allocator<mefm::ManagedEventDispatcher>(dispatcherAllocator),
        mainThreadDispatcher, dispatcherAllocator);
}

OpenFileDialog::~OpenFileDialog()
{
    // Completions of running dialogs share the dispatcher: mark it dead so
    // that nothing reaches this object any more.
    mefm::ManagedEventDispatcher::detach(d_dispatcher->data().get());
}

// The returned function owns a share of `dialogs`, so the object lives at least as long as any
// copy of that function.
zukt::NativeFunction OpenFileDialog::function(const std::shared_ptr<OpenFileDialog> &dialogs)
{
    return [dialogs](zukp::ScriptObject *, zukt::CallContext *context,
                     const zukt::CallArgs &arguments) {
        return dialogs->openFileDialog(context, arguments);
    };
}

// Every failure puts an error in `context` and returns a null datum; success returns undefined.
// All checks come before the helper is made, so a rejected call leaves nothing to undo. Arguments
// after the second are not looked at.
kemd::Datum OpenFileDialog::openFileDialog(zukt::CallContext    *context,
                                           const zukt::CallArgs &arguments)
{
    if (arguments.count() < 2) {
        kemd::ManagedDatum error(context->allocator());
        zuku::CallUtil::setArgumentCountError(&error, arguments.count(), 2);
        context->copyError(error.datum().theError());
        return kemd::Datum::createNull();
    }
    const meft::ObjectPath optionsPath(0, meft::ObjectPath::argumentsRoot());
    const meft::ObjectPath callbackPath(1, meft::ObjectPath::argumentsRoot());
    if (!zuku::DatumUtil::isScriptObject(arguments[0])) {
        context->setTypeError("object", arguments[0], &optionsPath);
        return kemd::Datum::createNull();
    }
    // The order matters: `scriptObject()` is applied only once the value is known to be a script
    // object. The kind test then turns away plain objects.
    if (!zuku::DatumUtil::isScriptObject(arguments[1]) ||
        zuku::DatumUtil::scriptObject(arguments[1])->kind() != zukp::ScriptObject::e_FUNCTION) {
        context->setTypeError("function", arguments[1], &callbackPath);
        return kemd::Datum::createNull();
    }

    DialogOptions options(context->allocator());
    try {
        options.read(zuku::Reader(context->allocator(), arguments[0], &optionsPath));
    }
    catch (const zukt::ConversionException &exception) {
        zuku::CallUtil::setConversionError(context, exception);
        return kemd::Datum::createNull();
    }

    zukp::ScriptObject *callback = zuku::DatumUtil::scriptObject(arguments[1]);
    std::shared_ptr<DialogHelper> helper = makeHelper(options);
    // Registered before the thread starts, so that a report finds its entry however soon the
    // dialog ends. The entry shares the helper, so its address, the key, cannot be reused while
    // the entry exists.
    d_dialogs.emplace(helper.get(),
                      Entry{callback, d_engine_p->makeStrongReference(callback), helper});
    // Must choose by the same flag as `makeHelper`, or the cast in `startDialogThread` would be to
    // the wrong type.
    const int rc = options.d_selectFiles ? startDialogThread<FileDialogHelper>(helper)
                                         : startDialogThread<FolderDialogHelper>(helper);
    if (rc != 0) {
        KIVL_LOG_ERROR << "Could not start the dialog's thread, Code: " << rc;
        // No thread will ever report for this helper, so the entry would otherwise stay and hold
        // the callback.
        d_dialogs.erase(helper.get());
        context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR, "Could not start the dialog");
        return kemd::Datum::createNull();
    }
    return zukt::ScriptValue::undefined();
}

std::shared_ptr<DialogHelper> OpenFileDialog::makeHelper(const DialogOptions &options)
{
    const bool folder = !options.d_selectFiles;
    // The dispatcher is captured as a shared pointer because the dialog may finish after this
    // object is destroyed. `self` is a plain pointer for the same reason: it is only passed along
    // here and used once the dispatcher delivers.
    DialogHelper::Completion completion =
        [dispatcher = d_dispatcher, self = this, folder](DialogHelper                   *helper,
                                                         const std::vector<std::string> &list) {
            onDialogDone(dispatcher, self, helper, list, folder);
        };
    if (folder) {
        return std::allocate_shared<FolderDialogHelper>(
            std::pmr::polymorphic_allocator<FolderDialogHelper>(d_allocator_p), options.d_path,
            options.d_title, std::move(completion), options.d_owner, d_allocator_p);
    }
    return std::allocate_shared<FileDialogHelper>(
        std::pmr::polymorphic_allocator<FileDialogHelper>(d_allocator_p), options.d_path,
        options.d_title, options.d_multiSelect, options.d_saveDialog, options.d_owner,
        options.d_filters, std::move(completion), d_allocator_p);
}

void OpenFileDialog::onDialogDone(
                    const std::shared_ptr<mefm::ManagedEventDispatcher> &dispatcher,
                    OpenFileDialog                                     *self,
                    DialogHelper                                       *helper,
                    const std::vector<std::string>                     &list,
                    bool                                                folder)
{
    // The queued result keeps the helper alive. A late result therefore cannot match a newer
    // dialog that happened to get the same address.
    std::shared_ptr<DialogHelper> shared = helper->shared_from_this();
    // The list is copied into the closure, since the dialog thread moves on while the result
    // waits.
    dispatcher->dispatch([self, shared, list, folder] {
        self->handleResult(shared, list, folder);
    });
}

void OpenFileDialog::handleResult(const std::shared_ptr<DialogHelper> &helper,
                                  const std::vector<std::string>      &list,
                                  bool                                 folder)
{
    const auto it = d_dialogs.find(helper.get());
    if (it == d_dialogs.end()) {
        KIVL_LOG_DEBUG << "A result of a dialog that was closed already is dropped";
        return;
    }
    GuardScope guard(d_engine_p);
    // A reference of its own keeps the callback alive through the whole call, even if the map
    // entry goes away meanwhile.
    const kyrma::ManagedPtr<zukp::ScriptObject> callback =
        d_engine_p->makeStrongReference(it->second.d_callback);
    if (list.empty()) {
        zuku::CallUtil::callWithArgument(callback.get(), zukt::ScriptValue::undefined());
        d_dialogs.erase(helper.get());
        return;
    }

    // Declared before `paths` and `answer`, which use its memory, so it is destroyed after them.
    // The path strings stay valid throughout the call.
    kemma::LocalSequentialAllocator<1024> arena(d_allocator_p);
    kemd::DatumArrayBuilder               paths(static_cast<int>(list.size()), &arena);
    for (const std::string &path : list) {
        const kemd::Datum text =
            kemd::Datum::copyString(path.data(), static_cast<int>(path.size()), &arena);
        paths.append(&text, 1);
    }
    kemd::ManagedDatum answer(&arena);
    zuku::CallUtil::callWithArgument(callback.get(), paths.commit(), &answer);
    const kemd::Datum &result = answer.datum();
    // The type is tested before the value is read. For a folder dialog, false returns here with
    // the entry kept, so the next choice calls the callback again; undefined, 0 or true go on to
    // close it. A file dialog closes even on false.
    if (folder && result.type() == kemd::Datum::e_BOOLEAN && !result.theBoolean()) {
        return;  // the script keeps the folder dialog open
    }
    helper->close();
    // Erased by key, not through `it`, because script code has run since the lookup; a key that is
    // already gone is harmless. The caller's shared pointer still holds the helper after this.
    d_dialogs.erase(helper.get());
}

}  // namespace vusa
