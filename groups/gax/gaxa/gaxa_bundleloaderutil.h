#ifndef INCLUDED_GAXA_BUNDLELOADERUTIL
#define INCLUDED_GAXA_BUNDLELOADERUTIL

// The two functions through which an application's scripts build bundle
// loaders of their own, from the loader configurations the application
// core uses:
//
// createBundleLoader(configuration, downloader, manifest, memoryBundle)
//   -> a "BundleLoaderAdapter" object, or an exception:
//   1. With a downloader (the "bundleDownloader" object; null or undefined:
//      none), the manifest must be an array (a datum array or an
//      array-like object) of {name, ratedVersion, minimumVersion, hash,
//      subtreeHash}: anything else fails with code -1 "Type Error:
//      expected 'array', but received '<type>' from <path>", an element
//      with its own code, text and index path.  Without a downloader the
//      manifest is not looked at.
//   2. The configuration (one entry {selection: settings}) is read; a
//      failure gives its code and text.  An object without entries
//      selects nothing, which the builder refuses.
//   3. The loader is built over the downloader (as a downloading loader
//      over the manifest) and the "memoryBundle" object's bundle (null or
//      undefined: none); a failure gives code 1 with the builder's text
//      ("No bundle downloader supplied to create downloading loader",
//      "No memory bundle supplied", ...).
//   A downloader or memory bundle of another class fails with the binding
//   layer's conversion error.  Building starts no download.
//
// createBundleLoaderConfiguration(configuration, augmentation)
//   -> the completed configuration in datum form: the configuration read
//   as above (an object without entries becomes {"downloading": {}}) with
//   the augmentation (undefined or null: none) tried before it
//   (`gaxi::LoaderConfigurationUtil::augment`); its code 255, 254 or 253
//   fails the call with "failed to build loader configuration".
//
// Thread safety: the script thread.
//
//   module->addFunction("createBundleLoader",
//                       gaxa::BundleLoaderUtil::loaderCreator(
//                           engine, allocator, &blobFactory, &dispatcher,
//                           &objectFactory, &registry));

#include <zukt_nativefunction.h>

#include <kyrma_managedptr.h>

#include <memory_resource>
#include <optional>
#include <vector>

namespace hlzt {
struct ResolvedBundle;
}
namespace kemd {
class Datum;
}
namespace kuwb {
class BlobBufferFactory;
}
namespace kyrma {
class Allocator;
}
namespace mefp {
class EventDispatcher;
}
namespace zuki {
class ObjectFactory;
}
namespace zukp {
class DisposablesRegistry;
class Engine;
class ScriptObject;
}
namespace zukt {
class CallContext;
}
namespace zuku {
class Reader;
}

namespace gaxa {

class BundleDownloaderAdapter;
class MemoryBundle;

struct BundleLoaderUtil {
    typedef std::pmr::vector<hlzt::ResolvedBundle> Manifest;

    // The script function "createBundleLoader" with its native inputs bound
    // (all outlive the function); the loaders and their objects come from
    // `allocator` (null: the default).
    static zukt::NativeFunction loaderCreator(
                                   zukp::Engine              *engine,
                                   kyrma::Allocator          *allocator,
                                   kuwb::BlobBufferFactory   *blobBufferFactory,
                                   mefp::EventDispatcher     *dispatcher,
                                   zuki::ObjectFactory       *objectFactory,
                                   zukp::DisposablesRegistry *registry);

    // The body of "createBundleLoader" (see above): the new object, or
    // empty with the error stored in `context`.
    static kyrma::ManagedPtr<zukp::ScriptObject> createBundleLoader(
                          zukt::CallContext                     *context,
                          zukp::Engine                          *engine,
                          kyrma::Allocator                      *allocator,
                          kuwb::BlobBufferFactory               *blobBufferFactory,
                          mefp::EventDispatcher                 *dispatcher,
                          zuki::ObjectFactory                   *objectFactory,
                          zukp::DisposablesRegistry             *registry,
                          const zuku::Reader                    &configuration,
                          std::optional<BundleDownloaderAdapter *> downloader,
                          const zuku::Reader                    &manifest,
                          std::optional<MemoryBundle *>          memoryBundle);

    // The script function "createBundleLoaderConfiguration": the completed
    // configuration in the context's allocator, or nil with the error
    // stored in `context`.
    static kemd::Datum createBundleLoaderConfiguration(
                                           zukt::CallContext *context,
                                           const kemd::Datum &configuration,
                                           const kemd::Datum &augmentation);

    // Reads the manifest `value` into `*manifest` (appended).  0, or the
    // conversion's code with its text stored in `context`.
    static int readManifest(zukt::CallContext  *context,
                            Manifest           *manifest,
                            const zuku::Reader &value);
};

}  // namespace gaxa

#endif
