/*
 * Forwards script calls to the URL loader registry and turns its status codes into script errors
 * for blobs, loaders and redirectors, or into plain return values for bundles and whitelists.
 * Registering a script function follows one chain: the argument is checked, the function is pinned
 * and recorded in a multiset, and the resulting reference moves into a loader or redirector that
 * goes to the registry. Removal is indirect: when the last reference to that loader or redirector
 * ends, its release callback erases one occurrence. A lifetime token tells the callback whether
 * the multisets still exist, so destruction disposes first and drops the token afterwards.
 */
#include <vusa_urlloaderadapter.h>

#include <vusa_scriptasyncurlloader.h>
#include <vusa_scripturlredirector.h>

#include <vusm_urlloaderregistry.h>

#include <gaxa_blob.h>
#include <gaxa_bundleadapter.h>

#include <mefma_taggedallocatorutil.h>
#include <meft_objectpath.h>

#include <zukp_engine.h>
#include <zukp_scriptobject.h>
#include <zukt_blueprint.h>
#include <zuku_callutil.h>
#include <zuku_datumutil.h>

#include <kemd_manageddatum.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_managedptr.h>

#include <new>
#include <string>

namespace vusa {
namespace {

// The registry belongs to the terminal application: the adapter never
// deletes it.
void keepRegistry(void *, void *) {}

// A polymorphic container must not be given a null memory resource, so the tagged allocator passes
// through `orDefault` before it reaches a multiset.
kyrma::Allocator *urlLoaderMemberAllocator(kyrma::Allocator *allocator, const char *tag)
{
    return kyrma::DefaultAllocator::orDefault(
        mefma::TaggedAllocatorUtil::allocatorFor(allocator, tag));
}

// The text is copied with the result's own allocator because callers pass strings that end with
// their call, such as the local `url` in `registerBundle`. The returned datum is the one `result`
// owns, so it is valid only as long as `result` keeps it.
kemd::Datum stringResult(kemd::ManagedDatum *result, std::string_view text)
{
    result->adopt(kemd::Datum::copyString(text, result->allocator()));
    return result->datum();
}

}  // namespace

// The base is constructed first, so the member initializers can use `allocator()` instead of
// `basicAllocator`, which may be null. The integer behind `d_lifetime` is never read: only its
// reference count matters, through the weak pointers that `install` hands out.
UrlLoaderAdapter::UrlLoaderAdapter(zukp::Engine              *engine,
                                   zukp::DisposablesRegistry *disposables,
                                   zuki::ObjectFactory       *objectFactory,
                                   vusm::UrlLoaderRegistry   *registry,
                                   kyrma::Allocator          *basicAllocator)
: AdaptedObject(engine, disposables, basicAllocator)
, d_registry_p(registry)
, d_urlLoaders(urlLoaderMemberAllocator(allocator(), "d_urlLoaders"))
, d_urlRedirectors(urlLoaderMemberAllocator(allocator(), "d_urlRedirectors"))
, d_objectFactory_p(objectFactory)
, d_lifetime(std::allocate_shared<int>(std::pmr::polymorphic_allocator<int>(allocator()), 0))
{
    // The base holds the registry through a managed pointer whose deleter does nothing, so letting
    // go of the native object cannot destroy the registry.
    setNative(kyrma::ManagedPtr<vusm::UrlLoaderRegistry>(registry, nullptr, &keepRegistry));
}

UrlLoaderAdapter::~UrlLoaderAdapter()
{
    // Does nothing if the adapter was disposed earlier. Otherwise it must run while the token is
    // live, so that the releases it causes still take their functions out of the sets.
    dispose();
    d_lifetime.reset();   // releases of loads still under way keep off the sets
}

// The strings are the names scripts call, so renaming one here breaks scripts even though the C++
// still compiles.
void UrlLoaderAdapter::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("UrlLoaderAdapter");
    blueprint->addMethod("registerBundle", bindAdapterMethod(&UrlLoaderAdapter::registerBundle));
    blueprint->addMethod("unregisterBundle",
                         bindAdapterMethod(&UrlLoaderAdapter::unregisterBundle));
    blueprint->addMethod("registerTransientBlob",
                         bindAdapterMethod(&UrlLoaderAdapter::registerTransientBlob));
    // `registerBlob` is overloaded: the cast picks the public form with three parameters, since
    // the private one with the extra `transient` flag would leave the member pointer ambiguous.
    blueprint->addMethod(
        "registerBlob",
        bindAdapterMethod(static_cast<kemd::Datum (UrlLoaderAdapter::*)(
                              kemd::ManagedDatum *, gaxa::Blob *, std::string_view)>(
            &UrlLoaderAdapter::registerBlob)));
    blueprint->addMethod("unregisterBlob", bindAdapterMethod(&UrlLoaderAdapter::unregisterBlob));
    blueprint->addMethod("registerScriptLoader",
                         bindAdapterMethod(&UrlLoaderAdapter::registerScriptLoader));
    blueprint->addMethod("unregisterScriptLoader",
                         bindAdapterMethod(&UrlLoaderAdapter::unregisterScriptLoader));
    blueprint->addMethod("registerScriptRedirector",
                         bindAdapterMethod(&UrlLoaderAdapter::registerScriptRedirector));
    blueprint->addMethod("unregisterScriptRedirector",
                         bindAdapterMethod(&UrlLoaderAdapter::unregisterScriptRedirector));
    blueprint->addMethod("addUrlRegexToFtsWhitelist",
                         bindAdapterMethod(&UrlLoaderAdapter::addUrlRegexToFtsWhitelist));
    blueprint->addMethod("removeUrlRegexFromFtsWhitelist",
                         bindAdapterMethod(&UrlLoaderAdapter::removeUrlRegexFromFtsWhitelist));
    blueprint->addMethod("addUrlRegexToWebWhitelist",
                         bindAdapterMethod(&UrlLoaderAdapter::addUrlRegexToWebWhitelist));
    blueprint->addMethod("removeUrlRegexFromWebWhitelist",
                         bindAdapterMethod(&UrlLoaderAdapter::removeUrlRegexFromWebWhitelist));
}

void UrlLoaderAdapter::dispose()
{
    // The destructor calls this method again after an explicit dispose, and by then the registry
    // entries are already withdrawn.
    if (isDisposed()) {
        return;
    }
    // Each withdrawn loader and redirector runs its release, which empties
    // the multisets accordingly.
    d_registry_p->unregisterOwner(this);
    // Nothing else in this method changes what `isDisposed` reports, so the guard above depends on
    // this call. It comes last, when the registry holds no more entries owned by this adapter.
    AdaptedObject::dispose();
}

// Appends without clearing, so entries already in `*references` stay. A function installed under
// two patterns is reported twice, once for each reference held on it.
void UrlLoaderAdapter::getReferences(std::pmr::vector<zukp::ScriptObject *> *references)
{
    for (zukp::ScriptObject *function : d_urlLoaders) {
        references->push_back(function);
    }
    for (zukp::ScriptObject *function : d_urlRedirectors) {
        references->push_back(function);
    }
}

kemd::Datum UrlLoaderAdapter::registerBundle(kemd::ManagedDatum  *result,
                                             std::string_view     name,
                                             std::string_view     uri,
                                             gaxa::BundleAdapter *bundle)
{
    // The registry receives a share of the underlying bundle, not the script's adapter object, and
    // `this` as the owner that `unregisterOwner` later matches. A refusal is no script error: the
    // empty URL is simply returned.
    const std::string url = d_registry_p->registerBundle(
        name, uri, kyrma::ManagedPtrUtil::share(bundle->bundle(), allocator()), this);
    return stringResult(result, url);
}

// Any nonzero status becomes -1, and the script sees a number instead of an exception.
// Unregistering the same name twice therefore gives 0, then -1.
int UrlLoaderAdapter::unregisterBundle(std::string_view name)
{
    return d_registry_p->unregisterBundle(name, this) == 0 ? 0 : -1;
}

// Both public forms end here and differ only in the flag. No owner is passed to the registry,
// which is why disposing the adapter leaves its blobs in place.
kemd::Datum UrlLoaderAdapter::registerBlob(kemd::ManagedDatum *result,
                                           gaxa::Blob         *blob,
                                           std::string_view    contentType,
                                           bool                transient)
{
    return stringResult(result, d_registry_p->registerBlob(*blob->data(), contentType, transient));
}

kemd::Datum UrlLoaderAdapter::registerBlob(kemd::ManagedDatum *result,
                                           gaxa::Blob         *blob,
                                           std::string_view    contentType)
{
    return registerBlob(result, blob, contentType, false);
}

kemd::Datum UrlLoaderAdapter::registerTransientBlob(kemd::ManagedDatum *result,
                                                    gaxa::Blob         *blob,
                                                    std::string_view    contentType)
{
    return registerBlob(result, blob, contentType, true);
}

// On success `result` is left as it came in, which a script sees as null; only a failure writes to
// it.
kemd::Datum UrlLoaderAdapter::unregisterBlob(kemd::ManagedDatum *result, std::string_view url)
{
    if (d_registry_p->unregisterBlob(url) != 0) {
        zuku::CallUtil::setUnspecifiedError(result, "no blob registered with that url");
    }
    return result->datum();
}

// Checks in two steps, first that the datum holds a script object and then that this object is a
// function, so a plain object such as `{}` is refused too. The pointer returned is borrowed from
// the argument; `install` makes the lasting reference.
zukp::ScriptObject *UrlLoaderAdapter::functionOf(kemd::ManagedDatum *result,
                                                 const kemd::Datum  &value)
{
    if (zuku::DatumUtil::isScriptObject(value)) {
        zukp::ScriptObject *object = zuku::DatumUtil::scriptObject(value);
        if (object && object->kind() == zukp::ScriptObject::e_FUNCTION) {
            return object;
        }
    }
    // The function is the first argument of both callers, hence index 0. Passing the number 1
    // gives "expected 'function', but received 'integer' from arguments[0]".
    const meft::ObjectPath path(0, meft::ObjectPath::argumentsRoot());
    zuku::CallUtil::setTypeError(result, "function", value, &path,
                                 &zuku::CallUtil::scriptTypeName);
    return nullptr;
}

// What a loader's or redirector's function reference owns.  The set
// belongs to the adapter, which a load under way may outlive.
struct UrlLoaderAdapter::Installed {
    // May be dereferenced only while `adapter` has not expired.
    Functions                            *functions;
    std::weak_ptr<void>                   adapter;
    kyrma::ManagedPtr<zukp::ScriptObject> strong;
    // Kept here because `release` is static and may run when there is no adapter left to ask. It
    // must outlive every load or redirect still under way.
    kyrma::Allocator                     *allocator;
};

kyrma::ManagedPtr<zukp::ScriptObject> UrlLoaderAdapter::install(Functions          *functions,
                                                                zukp::ScriptObject *function)
{
    // The argument's object lives for the call only: keep a reference of
    // our own for as long as the registry holds the loader.
    kyrma::ManagedPtr<zukp::ScriptObject> strong = engine()->makeStrongReference(function);
    // Taken before `strong` is moved into the record. The same address is the key in the multiset
    // and the pointer that `release` gets back, so the lookup there finds it.
    zukp::ScriptObject                   *held   = strong.get();
    functions->insert(held);
    void *block = allocator()->allocate(sizeof(Installed));
    if (!block) {
        // Erasing through an iterator removes one occurrence, while erasing by value would also
        // drop the function's other registrations. `strong` is still local here, so the throw
        // gives up the reference to the function as well.
        functions->erase(functions->find(held));
        throw std::bad_alloc();
    }
    Installed *installed =
        ::new (block) Installed{functions, d_lifetime, std::move(strong), allocator()};
    // The pointer shows the function to its user, but what it owns is the record: `release`
    // receives both when it ends.
    return kyrma::ManagedPtr<zukp::ScriptObject>(held, installed, &release);
}

void UrlLoaderAdapter::release(void *function, void *installed)
{
    Installed *owner = static_cast<Installed *>(installed);
    // While the token is live, one occurrence is removed: a function registered under two patterns
    // goes from two entries to one. Once it has expired, `functions` points into a destroyed
    // adapter and must not be touched.
    if (!owner->adapter.expired()) {
        const auto it = owner->functions->find(static_cast<zukp::ScriptObject *>(function));
        if (it != owner->functions->end()) {
            owner->functions->erase(it);
        }
    }
    // Read before the record is destroyed, since its fields are gone after that. Destroying the
    // record drops the strong reference, and by then a living adapter's set no longer lists the
    // pointer.
    kyrma::Allocator *allocator = owner->allocator;
    owner->~Installed();
    allocator->deallocate(owner);
}

kemd::Datum UrlLoaderAdapter::registerScriptLoader(kemd::ManagedDatum *result,
                                                   const kemd::Datum  &loader,
                                                   std::string_view    pattern)
{
    // Null means the type error is already in `result`, and nothing has been installed that would
    // need undoing.
    zukp::ScriptObject *function = functionOf(result, loader);
    if (!function) {
        return result->datum();
    }
    // From here on the occurrence belongs to the loader: whatever becomes
    // of it (refused, unregistered, withdrawn), its end removes it.
    kyrma::ManagedPtr<zukp::ScriptObject> held = install(&d_urlLoaders, function);
    kyrma::ManagedPtr<vusp::UrlLoader>    scriptLoader =
        kyrma::ManagedPtrUtil::make<ScriptAsyncUrlLoader>(allocator(), engine(), std::move(held),
                                                          d_objectFactory_p, allocator());
    // A refusal needs no cleanup of the set here. With `f` registered under 'p', trying `g` under
    // 'p' briefly makes two entries, and the end of the refused loader brings the set back to one.
    if (d_registry_p->registerScriptLoader(std::move(scriptLoader), pattern, this) != 0) {
        zuku::CallUtil::setUnspecifiedError(result, "Couldn't register loader");
    }
    return result->datum();
}

kemd::Datum UrlLoaderAdapter::unregisterScriptLoader(kemd::ManagedDatum *result,
                                                     std::string_view    pattern)
{
    // Takes the pattern as it was registered, not a URL it matches, and only this adapter's own
    // entry. The multiset shrinks when the loader's last reference ends, so a load under way keeps
    // its function listed until it finishes.
    if (d_registry_p->unregisterScriptLoader(pattern, this) != 0) {
        zuku::CallUtil::setUnspecifiedError(result, "no loader registered with that url");
    }
    return result->datum();
}

kemd::Datum UrlLoaderAdapter::registerScriptRedirector(kemd::ManagedDatum *result,
                                                       const kemd::Datum  &redirector,
                                                       std::string_view    pattern)
{
    zukp::ScriptObject *function = functionOf(result, redirector);
    if (!function) {
        return result->datum();
    }
    // Same chain as for loaders, but recorded in the other multiset, so one function can serve as
    // loader and redirector and each use is released on its own.
    kyrma::ManagedPtr<zukp::ScriptObject> held = install(&d_urlRedirectors, function);
    kyrma::ManagedPtr<vusp::UrlRedirector> scriptRedirector =
        kyrma::ManagedPtrUtil::make<ScriptUrlRedirector>(allocator(), engine(), std::move(held),
                                                         allocator());
    if (d_registry_p->registerScriptRedirector(std::move(scriptRedirector), pattern, this) != 0) {
        zuku::CallUtil::setUnspecifiedError(result, "Couldn't register URL redirector");
    }
    return result->datum();
}

kemd::Datum UrlLoaderAdapter::unregisterScriptRedirector(kemd::ManagedDatum *result,
                                                         std::string_view    pattern)
{
    if (d_registry_p->unregisterScriptRedirector(pattern, this) != 0) {
        zuku::CallUtil::setUnspecifiedError(result, "no redirector registered with that url");
    }
    return result->datum();
}

// No owner is passed, so the entry survives this adapter, and the status goes to the script as a
// number, not as an error.
int UrlLoaderAdapter::addUrlRegexToFtsWhitelist(std::string_view regex)
{
    return d_registry_p->addUrlRegexToFtsWhitelist(regex);
}

int UrlLoaderAdapter::addUrlRegexToWebWhitelist(std::string_view regex)
{
    return d_registry_p->addUrlRegexToWebWhitelist(regex);
}

// Takes away one entry per call: an expression added twice has to be removed twice before a
// further call returns 1.
int UrlLoaderAdapter::removeUrlRegexFromFtsWhitelist(std::string_view regex)
{
    return d_registry_p->removeUrlRegexFromFtsWhitelist(regex);
}

int UrlLoaderAdapter::removeUrlRegexFromWebWhitelist(std::string_view regex)
{
    return d_registry_p->removeUrlRegexFromWebWhitelist(regex);
}

}  // namespace vusa
