/*
 * Lets scripts download a bundle and receive it, or an error, in a callback. `download` records
 * the script function and starts the transfer; the completion passes the archive stream through
 * the managed dispatcher to `deliver`, which opens it and calls the function. The set
 * `d_callbacks` ties this together: its entries are reported as references while a download is
 * pending, and a function no longer in it is not called. `dispose` empties the set and detaches
 * the dispatcher, so results that arrive later are dropped.
 */
#include <gaxa_bundledownloaderadapter.h>

#include <gaxa_bundleadapter.h>

#include <hlzi_archivebundle.h>
#include <hlzp_bundle.h>
#include <hlzp_bundledownloader.h>
#include <mefbt_btarstreambufreader.h>
#include <mefm_managedeventdispatcher.h>
#include <mefma_taggedallocatorutil.h>
#include <mefp_eventdispatcher.h>

#include <zuki_factoryutil.h>
#include <zukp_engine.h>
#include <zukp_scriptobject.h>
#include <zukt_blueprint.h>
#include <zuku_callutil.h>
#include <zuku_datumutil.h>
#include <zuku_reader.h>

#include <kemd_datum.h>
#include <kemma_localsequentialallocator.h>
#include <kivl_log.h>
#include <kivl_logstream.h>

#include <istream>
#include <utility>

namespace gaxa {
namespace {

KIVL_LOG_SET_CATEGORY("GAXA.BUNDLEDOWNLOADERADAPTER");

typedef mefma::TaggedAllocatorUtil Tags;

}  // close unnamed namespace

BundleDownloaderAdapter::BundleDownloaderAdapter(
                                zukp::Engine              *engine,
                                zukp::DisposablesRegistry *registry,
                                kuwb::BlobBufferFactory   *blobBufferFactory,
                                mefp::EventDispatcher     *dispatcher,
                                hlzp::BundleDownloader    *downloader,
                                zuki::ObjectFactory       *objectFactory,
                                kyrma::Allocator          *basicAllocator)
: AdaptedObject(engine, registry, basicAllocator)
, d_blobBufferFactory_p(blobBufferFactory)
, d_bundleAllocator_p(Tags::allocatorFor(allocator(), "d_bundleAllocator_p"))
, d_callbacks(Tags::allocatorFor(allocator(), "d_callbacks"))
, d_dispatcher(mefm::ManagedEventDispatcher::makeShared(
      dispatcher,
      Tags::allocatorFor(allocator(), "d_dispatcher"),
      Tags::allocatorFor(allocator(), "d_dispatcher")))
  // Lent: the application owns its downloader.
, d_downloader(downloader, [](hlzp::BundleDownloader *) {})
, d_objectFactory_p(objectFactory)
{
}

BundleDownloaderAdapter::~BundleDownloaderAdapter()
{
    // Covers an adapter destroyed without an explicit dispose; after one, the call returns at
    // once.
    dispose();
}

kyrma::ManagedPtr<zukp::ScriptObject> BundleDownloaderAdapter::create(
                                  zukp::Engine              *engine,
                                  kyrma::Allocator          *allocator,
                                  zukp::DisposablesRegistry *registry,
                                  kuwb::BlobBufferFactory   *blobBufferFactory,
                                  mefp::EventDispatcher     *dispatcher,
                                  hlzp::BundleDownloader    *downloader,
                                  zuki::ObjectFactory       *objectFactory)
{
    return zuki::FactoryUtil::create(
        engine, kyrma::ManagedPtrUtil::make<BundleDownloaderAdapter>(
                    allocator, engine, registry, blobBufferFactory, dispatcher,
                    downloader, objectFactory, allocator));
}

void BundleDownloaderAdapter::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("BundleDownloaderAdapter");
    blueprint->addMethod("download",
                         bindAdapterMethod(&BundleDownloaderAdapter::download));
}

void BundleDownloaderAdapter::download(std::string_view    name,
                                       std::string_view    version,
                                       std::string_view    hash,
                                       const zuku::Reader &callback)
{
    // The value is checked before anything is recorded or started, so a wrong argument leaves no
    // entry in `d_callbacks`.
    if (callback.type() != zuku::Reader::e_FUNCTION) {
        callback.throwExpected("function");
    }
    zukp::ScriptObject *function =
                               zuku::DatumUtil::scriptObject(callback.value());
    // Must precede the call to the downloader: `deliver` ignores a function it does not find here.
    // The entry is also what `getReferences` reports while the script may hold no other reference
    // to the function.
    d_callbacks.insert(function);

    // Runs on the downloader's thread: it touches only the stream and the
    // managed dispatcher, whose state outlives the adapter.  The function
    // travels as its identity; nothing there holds or releases it.
    BundleDownloaderAdapter                      *adapter    = this;
    // The completion gets its own share of the dispatcher, because `dispose` resets the member
    // while downloads may still be running.
    std::shared_ptr<mefm::ManagedEventDispatcher> dispatcher = d_dispatcher;
    hlzp::BundleDownloader::DownloadCallback completion =
        [adapter, function, dispatcher](
                                   kyrma::ManagedPtr<std::istream> *archive) {
            std::shared_ptr<std::istream> stream;
            // A null argument and an empty pointer both mean failure. `stream` then stays null,
            // and the script is told "download failed".
            if (archive && *archive) {
                // Ownership moves into a shared pointer so that the job below can capture the
                // stream by copy. The original deleter goes along, and the stream is destroyed as
                // its maker intended, even if the job never runs.
                std::pair<std::istream *, kyrma::ManagedPtrDeleter> owned =
                                                           archive->release();
                kyrma::ManagedPtrDeleter deleter = owned.second;
                stream = std::shared_ptr<std::istream>(
                    owned.first,
                    [deleter](std::istream *object) { deleter(object); });
            }
            // `adapter` is dereferenced only inside this job, not on the thread that completes the
            // download.
            dispatcher->dispatch([adapter, function, stream] {
                adapter->deliver(function, stream);
            });
        };
    d_downloader->download(d_bundleAllocator_p, name, version, hash,
                           completion);
}

void BundleDownloaderAdapter::deliver(
                                zukp::ScriptObject                  *callback,
                                const std::shared_ptr<std::istream> &stream)
{
    // The pointer is only compared at this point, not followed. After a dispose nothing here keeps
    // the function alive, so the lookup has to come before any use of it.
    if (d_callbacks.find(callback) == d_callbacks.end()) {
        return;  // not ours to deliver (only after a dispose)
    }
    // The callback may drop the last script reference to this adapter:
    // keep it alive until the entry is erased.
    kyrma::ManagedPtr<zukp::ScriptObject> self =
                                     engine()->makeStrongReference(scriptObject());

    kyrma::ManagedPtr<zukp::ScriptObject> bundle;
    // `bundle` stays empty both without a stream and when the archive does not read, so the two
    // cases share the error branch below.
    if (stream) {
        bundle = openBundle(stream);
    }
    // Small argument data goes into this buffer on the stack. It is declared ahead of the
    // arguments because the copied error text must last until the call returns.
    kemma::LocalSequentialAllocator<512> arena(allocator());
    if (bundle) {
        // The error comes first: on success the callback gets undefined and then the bundle. On
        // failure it gets the text alone, which leaves its second parameter undefined.
        const kemd::Datum arguments[] = {
            zuku::DatumUtil::undefined(),
            zuku::DatumUtil::createScriptObject(bundle.get())};
        zuku::CallUtil::callFunction(callback, 2, nullptr, arguments, &arena);
    }
    else {
        const kemd::Datum arguments[] = {
            kemd::Datum::copyString("download failed", &arena)};
        zuku::CallUtil::callFunction(callback, 1, nullptr, arguments, &arena);
    }
    // A dispose during the callback has emptied the set already.
    auto it = d_callbacks.find(callback);
    // The set is searched again instead of keeping the first iterator, since the callback may have
    // disposed the adapter or started another download. At most one entry is removed per delivery.
    if (it != d_callbacks.end()) {
        d_callbacks.erase(it);
    }
}

kyrma::ManagedPtr<zukp::ScriptObject> BundleDownloaderAdapter::openBundle(
                                   const std::shared_ptr<std::istream> &stream)
{
    // A downloader may hand over a stream it has read from already.
    stream->clear();
    // `clear` has to come first: a stream that was read to its end may have its fail bit set, and
    // `seekg` does nothing while that is so.
    stream->seekg(0);

    kyrma::Allocator *readerAllocator =
                                  Tags::allocatorFor(allocator(), "btarReader");
    // The reader takes a share of the stream. It reads items from it later, after the caller's own
    // pointer is gone.
    kyrma::ManagedPtr<mefbt::BtarStreamBufReader> reader =
        kyrma::ManagedPtrUtil::make<mefbt::BtarStreamBufReader>(
            readerAllocator, kyrma::ManagedPtrUtil::share(stream, readerAllocator),
            d_blobBufferFactory_p, readerAllocator);
    if (!reader->isValid()) {
        // A broken archive is a failed download, not an empty bundle.
        KIVL_LOG_ERROR << "Downloaded bundle archive does not read: "
                       << reader->errorMessage();
        return nullptr;
    }
    kyrma::Allocator *bundleAllocator =
                               Tags::allocatorFor(allocator(), "archiveBundle");
    // Ownership forms a chain: the adapter object holds the bundle, the bundle holds the reader,
    // and the reader holds its share of the stream. All of them last as long as the script can
    // still load resources.
    kyrma::ManagedPtr<hlzp::Bundle> bundle =
        kyrma::ManagedPtrUtil::make<hlzi::ArchiveBundle>(
            bundleAllocator,
            kyrma::ManagedPtr<mefp::ArchiveReader>(std::move(reader)),
            bundleAllocator);
    return BundleAdapter::create(engine(),
                                 Tags::allocatorFor(allocator(), "bundleObject"),
                                 d_objectFactory_p, std::move(bundle));
}

void BundleDownloaderAdapter::dispose()
{
    // Makes repeated calls harmless, which the destructor relies on.
    if (isDisposed()) {
        return;
    }
    // Releases the script functions and makes a `deliver` that still runs return without calling
    // anything.
    d_callbacks.clear();
    if (d_dispatcher) {
        // Sequentially consistent: completions on other threads see it.
        mefm::ManagedEventDispatcher::detach(d_dispatcher->data().get());
        // Gives up only this adapter's share; completions that are still pending hold their own.
        d_dispatcher.reset();
    }
    // Nothing is destroyed here, as the pointer was made with a deleter that does nothing.
    d_downloader.reset();
    AdaptedObject::dispose();
}

void BundleDownloaderAdapter::getReferences(
                          std::pmr::vector<zukp::ScriptObject *> *references)
{
    // Without these references a function written inline in the `download` call could be collected
    // before its download ends.
    for (zukp::ScriptObject *callback : d_callbacks) {
        references->push_back(callback);
    }
}

}  // namespace gaxa
