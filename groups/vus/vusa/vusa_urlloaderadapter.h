#ifndef INCLUDED_VUSA_URLLOADERADAPTER
#define INCLUDED_VUSA_URLLOADERADAPTER

// The script class "UrlLoaderAdapter": what a script application's web
// views may load and where the content comes from.  Every method forwards
// to the process's `vusm::UrlLoaderRegistry`, which the web toolkit's URL
// loader reads on every request:
// - bundles (`registerBundle`, `unregisterBundle`) and script loaders and
//   redirectors (`registerScriptLoader`, `registerScriptRedirector` and
//   their `unregister...` forms) are registered with this adapter as their
//   owner and are withdrawn together when it is disposed;
// - blobs (`registerBlob`, `registerTransientBlob`, `unregisterBlob`) and
//   the two URL whitelists have no owner: they stay until removed, by any
//   adapter.
//
// Installed script functions are kept alive while they are registered:
// each registration adds the function once to a multiset that the
// collector reads (`getReferences`), and the installed loader's or
// redirector's release removes that one occurrence again.  A load or
// redirect under way shares its loader or redirector and may outlive the
// adapter; its release then leaves the adapter's sets alone.
//
// Errors reach the script as exceptions: "no blob registered with that
// url", "Couldn't register loader", "no loader registered with that url",
// "Couldn't register URL redirector", "no redirector registered with that
// url" (code 1), and a loader or redirector that is not a function gives
// the type error of code 5 naming 'function'.
//
// Thread safety: the script thread only.
//
//   kyrma::ManagedPtr<zukp::ScriptObject> o = zuki::FactoryUtil::create(engine,
//       kyrma::ManagedPtrUtil::make<vusa::UrlLoaderAdapter>(a, engine, disposables,
//                                                          &objectFactory, &registry, a));

#include <zuki_adaptedobject.h>

#include <kemd_datum.h>

#include <memory>
#include <memory_resource>
#include <set>
#include <string_view>

namespace gaxa {
class Blob;
class BundleAdapter;
}
namespace kemd {
class ManagedDatum;
}
namespace vusm {
class UrlLoaderRegistry;
}
namespace zuki {
class ObjectFactory;
}
namespace zukt {
class Blueprint;
}

namespace vusa {

class UrlLoaderAdapter
: public zuki::AdaptedObject<UrlLoaderAdapter, vusm::UrlLoaderRegistry, zukp::GarbageCollectable> {
  public:
    typedef std::pmr::multiset<zukp::ScriptObject *> Functions;

    // An adapter of `engine` over `registry` (not owned; it outlives the
    // adapter), enrolled in `disposables` (null: none); `objectFactory`
    // (not owned) goes to every script loader; memory from
    // `basicAllocator` (null: the default), the two multisets from its
    // "d_urlLoaders" and "d_urlRedirectors" tags when tagging is on.
    UrlLoaderAdapter(zukp::Engine              *engine,
                     zukp::DisposablesRegistry *disposables,
                     zuki::ObjectFactory       *objectFactory,
                     vusm::UrlLoaderRegistry   *registry,
                     kyrma::Allocator          *basicAllocator = nullptr);

    // Disposes the adapter if that has not happened, so that no registry
    // entry and no release refers to it afterwards.
    ~UrlLoaderAdapter() override;

    // The class description: "UrlLoaderAdapter" and its thirteen methods.
    static void blueprint(zukt::Blueprint *blueprint);

    // Withdraws this adapter's bundles, then its script loaders, then its
    // redirectors (blobs and whitelists stay), then disposes the base.
    // Only the first call acts.
    void dispose() override;

    // Every installed loader function, then every redirector function.
    void getReferences(std::pmr::vector<zukp::ScriptObject *> *references) override;

    // ---- bound members

    // The bundle's URL, or "" when the registry refuses the name.
    kemd::Datum registerBundle(kemd::ManagedDatum  *result,
                               std::string_view     name,
                               std::string_view     uri,
                               gaxa::BundleAdapter *bundle);

    // 0, or -1 when this adapter has not registered `name`.
    int unregisterBundle(std::string_view name);

    // A new blob URL (the blob prefix and a 22-character key).
    kemd::Datum registerBlob(kemd::ManagedDatum *result,
                             gaxa::Blob         *blob,
                             std::string_view    contentType);
    kemd::Datum registerTransientBlob(kemd::ManagedDatum *result,
                                      gaxa::Blob         *blob,
                                      std::string_view    contentType);

    // Nil, or the error "no blob registered with that url".
    kemd::Datum unregisterBlob(kemd::ManagedDatum *result, std::string_view url);

    // Nil; the type error when `loader` is no function; "Couldn't register
    // loader" when this adapter has registered `pattern` already.
    kemd::Datum registerScriptLoader(kemd::ManagedDatum *result,
                                     const kemd::Datum  &loader,
                                     std::string_view    pattern);
    kemd::Datum unregisterScriptLoader(kemd::ManagedDatum *result, std::string_view pattern);

    kemd::Datum registerScriptRedirector(kemd::ManagedDatum *result,
                                         const kemd::Datum  &redirector,
                                         std::string_view    pattern);
    kemd::Datum unregisterScriptRedirector(kemd::ManagedDatum *result,
                                           std::string_view    pattern);

    // 0 added, -1 the expression does not compile.
    int addUrlRegexToFtsWhitelist(std::string_view regex);
    int addUrlRegexToWebWhitelist(std::string_view regex);

    // 0 removed, 1 not in the list.
    int removeUrlRegexFromFtsWhitelist(std::string_view regex);
    int removeUrlRegexFromWebWhitelist(std::string_view regex);

    // ---- accessors (for tests and diagnostics)

    const Functions &urlLoaders() const { return d_urlLoaders; }
    const Functions &urlRedirectors() const { return d_urlRedirectors; }

  private:
    struct Installed;

    // A reference to `function` for a loader or redirector: it keeps the
    // function alive and holds one occurrence of it in `*functions`; its
    // release removes both.
    kyrma::ManagedPtr<zukp::ScriptObject> install(Functions *functions,
                                                  zukp::ScriptObject *function);

    static void release(void *function, void *installed);

    // The function behind `value`, or null with the type error in `*result`.
    static zukp::ScriptObject *functionOf(kemd::ManagedDatum *result, const kemd::Datum &value);

    kemd::Datum registerBlob(kemd::ManagedDatum *result,
                             gaxa::Blob         *blob,
                             std::string_view    contentType,
                             bool                transient);

    vusm::UrlLoaderRegistry *d_registry_p;
    Functions                d_urlLoaders;
    Functions                d_urlRedirectors;
    zuki::ObjectFactory     *d_objectFactory_p;
    std::shared_ptr<void>    d_lifetime;   // expires with the adapter
};

}  // namespace vusa

#endif
