/*
 * Answers bundle requests from a store of streams keyed by content hash, and asks the host loader
 * when the hash is not there. A hit is queued on the dispatcher for delivery. On a miss the
 * loader's callback passes its result to the dispatcher, where the stream is stored under the lock
 * and then delivered. That callback holds shared pointers to the store and the dispatcher, not to
 * the downloader, so it may outlast the downloader; destruction detaches the dispatcher before it
 * empties the store.
 */
#include <a_hlzlaz_bundledownloader.h>

#include <hlzt_versionutil.h>

#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_sharedptrutil.h>
#include <kyrmt_mutex.h>
#include <lazp_bundleloader.h>
#include <lazt_bundle.h>
#include <mefm_managedeventdispatcher.h>
#include <mefma_taggedallocatorutil.h>

#include <istream>
#include <map>
#include <memory_resource>
#include <mutex>

namespace a_hlzlaz {
namespace {

KIVL_LOG_SET_CATEGORY("a_hlzlaz.bdo");

typedef std::shared_ptr<std::istream> SharedStream;

kyrma::Allocator *tagged(kyrma::Allocator *allocator, const char *tag)
{
    return mefma::TaggedAllocatorUtil::allocatorFor(allocator, tag);
}

// Calls `callback` with a managed pointer sharing `stream` (null: none);
// whatever the callback leaves in it is released afterwards.
void deliver(const hlzp::BundleDownloader::DownloadCallback &callback,
             const SharedStream                             &stream)
{
    if (!stream) {
        callback(nullptr);
        return;
    }
    // The managed pointer shares ownership with the map's entry, so a callback that moves from it
    // or resets it does not end the stored stream.
    kyrma::ManagedPtr<std::istream> shared =
        kyrma::SharedPtrUtil::toManaged(stream);
    callback(&shared);
}

}  // close unnamed namespace

struct BundleDownloader::State {
    explicit State(kyrma::Allocator *allocator)
    : streams(allocator)
    {}

    mutable kyrmt::Mutex                          lock;
    std::pmr::map<std::pmr::string, SharedStream> streams;  // by hash
};

namespace {

// On the dispatcher's thread: stores and delivers a received stream, or
// reports the failure.
void finishDownload(const std::shared_ptr<BundleDownloader::State> &state,
                    const SharedStream                             &stream,
                    const std::string                              &key,
                    const std::string                              &hash,
                    const std::string                              &error,
                    const hlzp::BundleDownloader::DownloadCallback &callback)
{
    if (!stream) {
        KIVL_LOG_ERROR << "Failed download for " << key << " due to "
                       << error;
        callback(nullptr);
        return;
    }
    KIVL_LOG_DEBUG << "Downloaded " << key;
    {
        // The block ends before `deliver`, so a callback that starts another download does not
        // meet a held lock.
        std::lock_guard<kyrmt::Mutex> guard(state->lock);
        KIVL_LOG_TRACE << "Storing with key " << hash;
        // When two requests for one hash both reach the host, the second result finds the key
        // already there; the replaced stream lives on for whoever still shares it.
        state->streams.insert_or_assign(
            std::pmr::string(hash, state->streams.get_allocator()), stream);
    }
    deliver(callback, stream);
}

}  // close unnamed namespace

BundleDownloader::BundleDownloader(kyrma::Allocator      *basicAllocator,
                                   mefp::EventDispatcher *dispatcher,
                                   lazp::BundleLoader    *loader)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_loader_p(loader)
{
    kyrma::Allocator *a = tagged(d_allocator_p, "d_dispatcher");
    d_dispatcher        = std::allocate_shared<mefm::ManagedEventDispatcher>(
        std::pmr::polymorphic_allocator<mefm::ManagedEventDispatcher>(a),
        dispatcher, a);
    kyrma::Allocator *s = tagged(d_allocator_p, "d_streamStorage");
    d_state             = std::allocate_shared<State>(
        std::pmr::polymorphic_allocator<State>(s), s);
}

BundleDownloader::~BundleDownloader()
{
    // Completions in flight hold the dispatcher; detaching it drops them.
    mefm::ManagedEventDispatcher::detach(d_dispatcher->data().get());
    // A loader callback that has not run yet may keep the state alive, so the streams are released
    // here rather than left to its destructor.
    std::lock_guard<kyrmt::Mutex> guard(d_state->lock);
    d_state->streams.clear();
}

int BundleDownloader::numStoredStreams() const
{
    std::lock_guard<kyrmt::Mutex> guard(d_state->lock);
    return int(d_state->streams.size());
}

void BundleDownloader::download(kyrma::Allocator *,
                                std::string_view        name,
                                std::string_view        version,
                                std::string_view        hash,
                                const DownloadCallback &callback)
{
    // Used only for the log, as in "app-2.3.0"; lookup goes by hash, so another name or version
    // with a stored hash is still a hit.
    std::string key(name);
    key += '-';
    key += version;

    SharedStream stored;
    {
        std::lock_guard<kyrmt::Mutex> guard(d_state->lock);
        auto it = d_state->streams.find(
            std::pmr::string(hash, d_state->streams.get_allocator()));
        if (it != d_state->streams.end()) {
            // The copy keeps the stream alive once the lock is released, even if a later download
            // replaces the entry.
            stored = it->second;
        }
    }
    if (stored) {
        KIVL_LOG_TRACE << "Found " << key << " in stored streams with hash "
                       << hash;
        d_dispatcher->dispatch([callback, stored] {
            deliver(callback, stored);
        });
        return;
    }

    lazt::Bundle bundle(d_allocator_p);
    bundle.name = name;
    int major = 0, minor = 0, patch = 0;
    // A version that does not parse leaves the bundle's version at its default, and the request
    // still goes out.
    if (hlzt::VersionUtil::parse(version, &major, &minor, &patch) == 0) {
        bundle.version = lazt::Version(major, minor, patch);
    }
    bundle.sha = hash;

    std::shared_ptr<mefm::ManagedEventDispatcher> dispatcher = d_dispatcher;
    std::shared_ptr<State>                        state      = d_state;
    // The views may dangle once this call returns, so the callback captures owned strings, and
    // shared pointers instead of `this`.
    std::string                                   hashText(hash);
    const lazp::BundleLoader::Callback            loaded =
        [dispatcher, state, key, hashText, callback](
            kyrma::ManagedPtr<std::istream> *stream, const std::string &error) {
            // On the host-link thread: hand everything to the dispatcher.
            SharedStream shared;
            // Covers both a null pointer and a pointer to an empty managed pointer; either leaves
            // `shared` null, which `finishDownload` reports as a failure.
            if (stream && *stream) {
                shared = kyrma::SharedPtrUtil::toShared(std::move(*stream));
            }
            dispatcher->dispatch([state, shared, key, hashText, error,
                                  callback] {
                finishDownload(state, shared, key, hashText, error, callback);
            });
        };
    // On refusal the callback runs here, on the caller's thread. A loader that returns nonzero
    // must not also call `loaded`, or the callback would run twice.
    if (d_loader_p->loadBundle(bundle, loaded) != 0) {
        KIVL_LOG_ERROR << "Failed to issue download for " << key;
        callback(nullptr);
    }
}

}  // namespace a_hlzlaz
