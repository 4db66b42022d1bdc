#ifndef INCLUDED_A_HLZLAZ_BUNDLEDOWNLOADER
#define INCLUDED_A_HLZLAZ_BUNDLEDOWNLOADER

// The bundle downloader over the host's bundle service: asks the host link's
// bundle loader for the `.btar` archive of a bundle by its content hash and
// delivers it as an input stream.  Every stream received stays stored by
// hash for the life of the downloader, so a later request for the same hash
// is answered from memory without asking the host again (the stored stream
// is one object shared by all who receive it: receivers position it
// themselves).  A later download of the same hash replaces the stored one.
//
// Completions run on the thread of the event dispatcher given at
// construction, never within `download`, except when the host loader refuses
// the request at once: then the callback gets a null pointer before
// `download` returns ("Failed to issue download for <name>-<version>" at
// ERROR).  A download the host fails logs "Failed download for <key> due to
// <reason>" at ERROR and delivers a null pointer.  Log category
// "a_hlzlaz.bdo".
//
// Thread safety: `download` from any thread; the stored streams are guarded
// by a lock, callbacks run outside it.  Destruction disables the dispatcher
// first: completions queued or arriving later are dropped and their
// callbacks never called.  The host loader must outlive the downloader.
//
//   a_hlzlaz::BundleDownloader downloader(allocator, &dispatcher, &host);
//   downloader.download(allocator, "app", "2.3.0", hash, onArchive);

#include <hlzp_bundledownloader.h>

#include <kyrma_managedptr.h>

#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

namespace lazp {
class BundleLoader;
}
namespace mefm {
class ManagedEventDispatcher;
}
namespace mefp {
class EventDispatcher;
}

namespace a_hlzlaz {

class BundleDownloader : public hlzp::BundleDownloader {
  public:
    // Dispatches completions through `dispatcher` and downloads through
    // `loader` (both borrowed).
    BundleDownloader(kyrma::Allocator      *basicAllocator,
                     mefp::EventDispatcher *dispatcher,
                     lazp::BundleLoader    *loader);

    BundleDownloader(const BundleDownloader &) = delete;
    BundleDownloader &operator=(const BundleDownloader &) = delete;

    // Disables the dispatcher, then drops the stored streams.
    ~BundleDownloader() override;

    void download(kyrma::Allocator       *allocator,
                  std::string_view        name,
                  std::string_view        version,
                  std::string_view        hash,
                  const DownloadCallback &callback) override;

    // The number of stored streams.
    int numStoredStreams() const;

    // The stored streams and their lock; shared with the completions.
    struct State;

  private:
    kyrma::Allocator                              *d_allocator_p;
    std::shared_ptr<mefm::ManagedEventDispatcher>  d_dispatcher;
    lazp::BundleLoader                            *d_loader_p;
    std::shared_ptr<State>                         d_state;
};

}  // namespace a_hlzlaz

#endif
