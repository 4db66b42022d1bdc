#ifndef INCLUDED_GAXA_BUNDLEDOWNLOADERADAPTER
#define INCLUDED_GAXA_BUNDLEDOWNLOADERADAPTER

// The script class "BundleDownloaderAdapter": asynchronous downloads of
// bundle archives through the application's `hlzp::BundleDownloader`, for
// scripts.  Each application publishes one instance as "bundleDownloader";
// the same object given to "createBundleLoader" lends its downloader to a
// downloading loader.
//
// download(name, version, hash, callback) returns null at once.  The
// callback must be a function ("Expected: function but received: <type>",
// code 1, before anything is stored or requested).  Later, on the script
// thread, it is called once with no receiver:
// - callback(undefined, bundle) with a "BundleAdapter" object over the
//   downloaded `.btar` archive (read from its start, whatever was read of
//   the stream before);
// - callback("download failed") when the downloader delivered no stream,
//   or an archive whose header or table of contents does not read (the
//   reader's text logged at ERROR).
// One function may be pending several times; it is called once per
// download.  Pending callbacks are kept alive (`getReferences`) until
// they are delivered or the adapter is disposed.
//
// The downloader answers on a thread of its choosing: its completion only
// hands the stream to the adapter's managed event dispatcher.  dispose
// (by script, registry or collection) drops the pending callbacks, detaches
// the dispatcher (answers still on their way, queued ones included, are
// dropped) and releases the downloader, which the adapter never owns.  Log
// category "GAXA.BUNDLEDOWNLOADERADAPTER".
//
// Thread safety: the script thread, but for the downloader's completions.
//
//   kyrma::ManagedPtr<zukp::ScriptObject> o =
//       gaxa::BundleDownloaderAdapter::create(engine, allocator, &registry,
//           &blobFactory, &dispatcher, &downloader, &objectFactory);
//   // script: bundleDownloader.download('app', '1.0.0', hash,
//   //                                   function (error, bundle) { ... });

#include <zuki_adaptedobject.h>

#include <kyrma_managedptr.h>

#include <iosfwd>
#include <memory>
#include <memory_resource>
#include <set>
#include <string_view>

namespace hlzp {
class BundleDownloader;
}
namespace kuwb {
class BlobBufferFactory;
}
namespace mefm {
class ManagedEventDispatcher;
}
namespace mefp {
class EventDispatcher;
}
namespace zuki {
class ObjectFactory;
}

namespace gaxa {

class BundleDownloaderAdapter
: public zuki::AdaptedObject<BundleDownloaderAdapter, BundleDownloaderAdapter> {
  public:
    // An adapter over `downloader` (not owned), answering through
    // `dispatcher`, reading archives into buffers of `blobBufferFactory`
    // and making bundle objects with `objectFactory` (all outlive the
    // adapter), added to `registry` (null: none); memory from
    // `basicAllocator` (null: the default).
    BundleDownloaderAdapter(zukp::Engine              *engine,
                            zukp::DisposablesRegistry *registry,
                            kuwb::BlobBufferFactory   *blobBufferFactory,
                            mefp::EventDispatcher     *dispatcher,
                            hlzp::BundleDownloader    *downloader,
                            zuki::ObjectFactory       *objectFactory,
                            kyrma::Allocator          *basicAllocator = nullptr);

    // Disposes first.
    ~BundleDownloaderAdapter() override;

    // A new "BundleDownloaderAdapter" script object; an engine that cannot
    // wrap it ends the process (`zuki::FactoryUtil::create`).
    static kyrma::ManagedPtr<zukp::ScriptObject> create(
                                  zukp::Engine              *engine,
                                  kyrma::Allocator          *allocator,
                                  zukp::DisposablesRegistry *registry,
                                  kuwb::BlobBufferFactory   *blobBufferFactory,
                                  mefp::EventDispatcher     *dispatcher,
                                  hlzp::BundleDownloader    *downloader,
                                  zuki::ObjectFactory       *objectFactory);

    static void blueprint(zukt::Blueprint *blueprint);

    // ---- script members
    void download(std::string_view    name,
                  std::string_view    version,
                  std::string_view    hash,
                  const zuku::Reader &callback);

    void dispose() override;
    void getReferences(
                  std::pmr::vector<zukp::ScriptObject *> *references) override;

    // ---- native access

    // The downloader (a non-owning shared pointer); empty once disposed.
    const std::shared_ptr<hlzp::BundleDownloader> &downloader() const
    {
        return d_downloader;
    }

    // The number of downloads whose callback is still to run.
    int numPending() const { return int(d_callbacks.size()); }

  private:
    // The answer of one download on the script thread: `stream` empty for
    // a failed one.
    void deliver(zukp::ScriptObject                    *callback,
                 const std::shared_ptr<std::istream>   &stream);

    // The bundle object over the archive in `stream`, or empty (logged).
    kyrma::ManagedPtr<zukp::ScriptObject> openBundle(
                                   const std::shared_ptr<std::istream> &stream);

    kuwb::BlobBufferFactory                      *d_blobBufferFactory_p;
    kyrma::Allocator                             *d_bundleAllocator_p;
    std::pmr::multiset<zukp::ScriptObject *>      d_callbacks;
    std::shared_ptr<mefm::ManagedEventDispatcher> d_dispatcher;
    std::shared_ptr<hlzp::BundleDownloader>       d_downloader;
    zuki::ObjectFactory                          *d_objectFactory_p;
};

}  // namespace gaxa

#endif
