/*
 * Connects a native application to script callers in both directions. Script calls arrive through
 * the methods bound in blueprint() and go on to native(), with run() first detaching its two datum
 * parameters from the script heap. Status changes come back through one native observer, set up by
 * the constructor, whose lambda calls notify(), which walks d_observers in id order. While that
 * walk runs, d_notifying makes unregisterObserver() empty entries instead of erasing them. The
 * lambda holds a bare `this`, so dispose() and the destructor both give back
 * d_applicationObserverHandle.
 */
#include <gaxa_applicationadapter.h>

#include <zukp_engine.h>
#include <zukp_scriptobject.h>
#include <zukt_blueprint.h>
#include <zukt_callcontext.h>
#include <zukt_errorcode.h>
#include <zuku_callutil.h>
#include <zuku_datumutil.h>
#include <zuku_reader.h>

#include <meft_objectpath.h>
#include <meft_scriptvalueutil.h>

#include <mefma_taggedallocatorutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <string>
#include <utility>

namespace gaxa {
namespace {

// Deep-copies `value` into `*copy`; on failure stores "Failed to copy
// '<name>': " and the copier's message in `context` and returns false.
bool copyArgument(kemd::ManagedDatum *copy,
                  zukt::CallContext  *context,
                  const char         *name,
                  const kemd::Datum  &value)
{
    const meft::ObjectPath root("<root>");
    meft::ScriptValueUtil::clone(copy, &root, value);
    // clone() has no return value to test here: a failure shows up as an error datum in `copy`, so
    // the type is checked before the copy is used.
    if (copy->datum().type() != kemd::Datum::e_ERROR) {
        return true;
    }
    const kemd::DatumError error = copy->datum().theError();
    const std::string      message =
        std::string("Failed to copy '") + name + "': "
        + std::string(error.message());
    context->setError(error.code(), message);
    return false;
}

}  // namespace

// Takes over `application`: the managed pointer keeps its own deleter, and `true` lets script
// observers hear of TERMINATED as well.
ApplicationAdapter::ApplicationAdapter(
                          zukp::Engine                        *engine,
                          zukp::DisposablesRegistry           *registry,
                          kyrma::ManagedPtr<gaxp::Application> application,
                          kyrma::Allocator                    *basicAllocator)
: ApplicationAdapter(engine, registry, std::move(application), true,
                     basicAllocator)
{
}

// Wraps the raw pointer with a deleter that does nothing, so releasing the managed pointer leaves
// the application alive. The `false` is what makes notify() stay silent at TERMINATED.
ApplicationAdapter::ApplicationAdapter(
                                     zukp::Engine              *engine,
                                     zukp::DisposablesRegistry *registry,
                                     gaxp::Application         *application,
                                     kyrma::Allocator          *basicAllocator)
: ApplicationAdapter(engine, registry,
                     kyrma::ManagedPtr<gaxp::Application>(
                         application, nullptr, [](void *, void *) {}),
                     false, basicAllocator)
{
}

ApplicationAdapter::ApplicationAdapter(
                          zukp::Engine                        *engine,
                          zukp::DisposablesRegistry           *registry,
                          kyrma::ManagedPtr<gaxp::Application> application,
                          bool                                 owning,
                          kyrma::Allocator                    *basicAllocator)
: AdaptedObject(engine, registry, basicAllocator)
, d_observers(mefma::TaggedAllocatorUtil::allocatorFor(allocator(),
                                                       "d_observers", 1))
, d_removed(allocator())
, d_lastObserverId(0)
, d_notifying(false)
, d_applicationObserverHandle(0)
, d_owning(owning)
{
    // setNative() has to come first, because observeApplication() reads native() and registers
    // nothing when it is null.
    setNative(std::move(application));
    observeApplication();
}

ApplicationAdapter::~ApplicationAdapter()
{
    // An application that outlives the adapter must not call back into it.
    if (native()) {
        native()->unregisterObserver(d_applicationObserverHandle);
    }
}

// With no application the handle keeps its initial 0, and the null checks in dispose() and the
// destructor keep that 0 from being used.
void ApplicationAdapter::observeApplication()
{
    if (native()) {
        d_applicationObserverHandle = native()->registerObserver(
            [this](gaxp::Application *, int status) { notify(status); });
    }
}

ApplicationAdapter *ApplicationAdapter::asApplicationAdapter(
                                                    const zuku::Reader &value)
{
    return value.toNative<ApplicationAdapter>();
}

void ApplicationAdapter::blueprint(zukt::Blueprint *blueprint)
{
    typedef ApplicationAdapter Self;
    blueprint->setName("ApplicationAdapter");
    blueprint->addMethod("run", bindAdapterMethod(&Self::run));
    blueprint->addMethod("terminate", bindAdapterMethod(&Self::terminate));
    blueprint->addMethod("status", bindAdapterMethod(&Self::status));
    blueprint->addMethod("registerObserver",
                         bindAdapterMethod(&Self::registerObserver));
    blueprint->addMethod("unregisterObserver",
                         bindAdapterMethod(&Self::unregisterObserver));
    blueprint->addMethod("exitCode", bindAdapterMethod(&Self::exitCode));
    blueprint->addMethod("exitMessage", bindAdapterMethod(&Self::exitMessage));
    // The method runs on the native object (the application), so disposal
    // is bound to the adapter itself.
    blueprint->addMethod(
        "dispose",
        [](zukp::ScriptObject *self, zukt::CallContext *context,
           const zukt::CallArgs &) {
            // A null `self` and an object that hosts something else both end as a null adapter,
            // hence one error branch. Because this route does not need the native object, a second
            // dispose() from a script still returns null, whereas status() throws by then.
            Self *adapter =
                self ? dynamic_cast<Self *>(self->hostedObject()) : nullptr;
            if (!adapter) {
                zuku::CallUtil::setBadThisError(
                    context, zuku::TypeNameUtil::name<Self>());
            }
            else {
                adapter->dispose();
            }
            return kemd::Datum::createNull();
        });
}

// Counts TERMINATING as terminated, so exit values can be read, and disposal skips terminate(),
// from that status on. Dereferences native() unchecked: callers need an application to be present.
bool ApplicationAdapter::hasTerminated() const
{
    const int current = native()->status();
    return current == gaxp::Application::e_TERMINATED
        || current == gaxp::Application::e_TERMINATING;
}

void ApplicationAdapter::dispose()
{
    if (isDisposed()) {
        return;
    }
    if (native()) {
        if (!hasTerminated()) {
            // Terminating comes before unregistering and clearing, so that script observers still
            // hear of the statuses it causes. With an application that reports both steps, an
            // owning adapter's observers see 2 and then 1.
            native()->terminate(1, "disposed");
        }
        native()->unregisterObserver(d_applicationObserverHandle);
    }
    d_observers.clear();
    d_removed.clear();
    AdaptedObject::dispose();
}

void ApplicationAdapter::getReferences(
                          std::pmr::vector<zukp::ScriptObject *> *references)
{
    for (const auto &entry : d_observers) {
        // An entry emptied by unregisterObserver() during a notification stays in the map for a
        // while and has no function to report.
        if (entry.second) {
            references->push_back(entry.second.get());
        }
    }
}

// ---- script members

int ApplicationAdapter::run(zukt::CallContext *context,
                            std::string_view   bootstrapMode,
                            const kemd::Datum &options,
                            std::string_view   appBundleName,
                            std::string_view   appBundleVersion,
                            std::string_view   appEntryPoint,
                            const kemd::Datum &arguments)
{
    // `arguments` is copied before `options`, so when both cannot be copied the error names
    // 'arguments'. On either failure the error is already in `context`, -1 is returned and the
    // application is not run.
    kemd::ManagedDatum argumentsCopy(context->allocator());
    if (!copyArgument(&argumentsCopy, context, "arguments", arguments)) {
        return -1;
    }
    kemd::ManagedDatum optionsCopy(context->allocator());
    if (!copyArgument(&optionsCopy, context, "options", options)) {
        return -1;
    }
    // Both copies belong to this call and are released when it returns; an application that needs
    // the values later has to keep its own.
    return native()->run(bootstrapMode, optionsCopy.datum(), appBundleName,
                         appBundleVersion, appEntryPoint,
                         argumentsCopy.datum());
}

void ApplicationAdapter::terminate(std::int64_t     exitCode,
                                   std::string_view message)
{
    native()->terminate(exitCode, message);
}

int ApplicationAdapter::status() const
{
    return native()->status();
}

int ApplicationAdapter::registerObserver(const zuku::Reader &callback)
{
    if (callback.type() != zuku::Reader::e_FUNCTION) {
        callback.throwExpected("function");
    }
    // The id is drawn after the function check, so a plain wrong argument does not use one up:
    // after ids 1 and 2, a call with 5 throws and the next good call gets 3.
    const int id = ++d_lastObserverId;
    if (!zuku::DatumUtil::isScriptObject(callback.value())) {
        callback.throwExpected("object");
    }
    // The strong reference keeps the function alive after the script drops its own; `callback` is
    // just a view of the call's argument.
    d_observers[id] = engine()->makeStrongReference(
        zuku::DatumUtil::scriptObject(callback.value()));
    return id;
}

void ApplicationAdapter::unregisterObserver(int id)
{
    if (d_notifying) {
        // The visit in progress may be calling this very function: keep it
        // alive until the visit ends.
        Function &entry = d_observers[id];
        if (entry) {
            // Moving the function to d_removed empties the entry but leaves the map node in place,
            // so the iterator held by notify() stays valid.
            d_removed.push_back(std::move(entry));
        }
        entry.reset();
        return;
    }
    // With no visit in progress the entry can go at once. Erasing an id that is not in the map,
    // say 99, does nothing.
    d_observers.erase(id);
}

kemd::Datum ApplicationAdapter::exitCode(kemd::ManagedDatum *result) const
{
    // On failure the error travels in `result`, and the null returned beside it is a filler; the
    // script sees a thrown error.
    if (!hasTerminated()) {
        zuku::CallUtil::setUnspecifiedError(result,
                                            "Application has not terminated.");
        return kemd::Datum::createNull();
    }
    // `result` owns the integer and the returned datum refers to it, so it is usable as long as
    // `result` holds it.
    result->adopt(kemd::Datum::createInteger64(native()->exitCode(),
                                               result->allocator()));
    return result->datum();
}

kemd::Datum ApplicationAdapter::exitMessage(kemd::ManagedDatum *result) const
{
    if (!hasTerminated()) {
        zuku::CallUtil::setUnspecifiedError(result,
                                            "Application has not terminated.");
        return kemd::Datum::createNull();
    }
    std::pmr::string message(result->allocator());
    native()->exitMessage(&message);
    // copyString() is needed because `message` is a local that is gone on return; the copy uses
    // the allocator of `result`, which then owns it.
    result->adopt(kemd::Datum::copyString(message.data(),
                                          int(message.size()),
                                          result->allocator()));
    return result->datum();
}

// ---- status changes

void ApplicationAdapter::notify(int status)
{
    d_notifying    = true;
    bool sawRemoved = false;
    // A silent visit still walks the map, so emptied entries are noticed and swept even though no
    // function is called.
    const bool silent = !d_owning && status == gaxp::Application::e_TERMINATED;
    // std::map keeps iterators valid across inserts; nothing is erased
    // before the visit ends.
    for (auto it = d_observers.begin(); it != d_observers.end(); ++it) {
        if (!it->second) {
            sawRemoved = true;
            continue;
        }
        if (silent) {
            continue;
        }
        // An adapter not hosted by a script object has nothing to pass as itself, so its observers
        // get undefined first and the status second.
        const kemd::Datum arguments[] = {
            scriptObject() ? zuku::DatumUtil::createScriptObject(scriptObject())
                           : zuku::DatumUtil::undefined(),
            kemd::Datum::createInteger(status)};
        zuku::CallUtil::callFunction(it->second.get(), 2, nullptr, arguments,
                                     allocator());
        // Looks at the entry again after the call, since an observer may have unregistered itself.
        // If observer 1 does so, its entry is empty here and the sweep below removes it.
        sawRemoved = sawRemoved || !it->second;
    }
    if (sawRemoved) {
        // Erasing waits for this second pass, because erasing the current entry in the loop above
        // would invalidate `it`. Here erase() hands back the next position.
        for (auto it = d_observers.begin(); it != d_observers.end();) {
            it = it->second ? std::next(it) : d_observers.erase(it);
        }
    }
    // Functions parked by unregisterObserver() can be released now that the visit no longer calls
    // them.
    d_removed.clear();
    d_notifying = false;
}

}  // namespace gaxa
