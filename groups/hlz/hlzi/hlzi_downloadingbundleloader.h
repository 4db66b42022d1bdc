#ifndef INCLUDED_HLZI_DOWNLOADINGBUNDLELOADER
#define INCLUDED_HLZI_DOWNLOADINGBUNDLELOADER

// Serves the bundles of an application's version resolution: the versions
// manifest (the resolved bundles) gives, for every bundle name and major
// version, the rated version and the content hash; a load asks the bundle
// downloader for the archive with that hash, opens the downloaded stream as
// a `.btar` archive and delivers it as an `hlzi::ArchiveBundle` whose
// descriptor is {name, rated version, "remote"}.
//
// Manifest entries whose rated version does not parse are dropped with a
// WARN record under "HLZI.DOWNLOADINGBUNDLELOADER"; entries without a hash
// are dropped silently; a later entry for the same {name, major} replaces
// an earlier one.  A request that the manifest cannot serve is answered at
// once through the callback with -1 (a chain moves on silently) and no
// request id.  A failed download gives -2 "download failed"; an archive
// that cannot be opened gives -2 "btar reader status = <s> (<reason>)" and
// an ERROR record.  Downloads are never synchronous: `loadBundleSync`
// returns -1.
//
// Thread safety: `loadBundle`, `cancelRequest` and the completions may run
// on different threads; the manifest is read-only after construction and
// the outstanding callbacks live in a thread-safe catalog shared with the
// completions, so a completion arriving after a cancel or after the
// loader's destruction finds nothing and does nothing (its stream is then
// never opened).
//
//   hlzi::DownloadingBundleLoader loader(&downloader, resolution.versions,
//                                        &factory, allocator);
//   loader.loadBundle(allocator, "app", "2.2", onLoaded, &id);

#include <hlzp_bundledownloader.h>
#include <hlzp_bundleloader.h>

#include <hlzt_resolvedbundle.h>

#include <kemcc_objectcatalog.h>
#include <kyrma_managedptr.h>

#include <iosfwd>
#include <map>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kuwb {
class BlobBufferFactory;
}

namespace hlzi {

class DownloadingBundleLoader : public hlzp::BundleLoader {
  public:
    typedef std::pmr::vector<hlzt::ResolvedBundle>         VersionsManifest;
    typedef kemcc::ObjectCatalog<LoadCallback>             CallbackCatalog;

    // Downloads through `downloader` (borrowed: it must outlive the loader
    // and every download it started), serving `manifest`; archive readers
    // use `factory` (borrowed, may be null: the reader's own pool).
    DownloadingBundleLoader(hlzp::BundleDownloader  *downloader,
                            const VersionsManifest  &manifest,
                            kuwb::BlobBufferFactory *factory,
                            kyrma::Allocator        *basicAllocator = nullptr);

    // The same, owning `downloader`.
    DownloadingBundleLoader(
                      kyrma::ManagedPtr<hlzp::BundleDownloader> downloader,
                      const VersionsManifest                   &manifest,
                      kuwb::BlobBufferFactory                  *factory,
                      kyrma::Allocator *basicAllocator = nullptr);

    DownloadingBundleLoader(const DownloadingBundleLoader &) = delete;
    DownloadingBundleLoader &operator=(const DownloadingBundleLoader &) =
                                                                      delete;

    // Forgets every outstanding request (no callback runs), then releases
    // the downloader if owned.
    ~DownloadingBundleLoader() override;

    int loadBundle(kyrma::Allocator   *bundleAllocator,
                   std::string_view    name,
                   std::string_view    version,
                   const LoadCallback &callback,
                   int                *requestId) override;

    // Always -1: downloads are never synchronous.
    int loadBundleSync(kyrma::ManagedPtr<hlzp::Bundle> *bundle,
                       hlzt::BundleDescriptor          *descriptor,
                       kyrma::Allocator                *bundleAllocator,
                       std::string_view                 name,
                       std::string_view                 version) override;

    // Forgets the request; the download goes on and its result is dropped.
    void cancelRequest(int requestId) override;

    // Finds the manifest entry serving `name` at `version`: 0 with
    // `*ratedVersion` and `*hash` set, or -1 with `*message` set.
    int findRatedVersion(std::pmr::string *ratedVersion,
                         std::pmr::string *hash,
                         std::pmr::string *message,
                         std::string_view  name,
                         std::string_view  version) const;

    // The completion of the download of request `handle` for `name` at
    // `version`: delivers the archive in `stream` (null or empty: failed)
    // to the callback found under `handle` in `callbacks`, if still there.
    static void handleDownloaded(
                     kyrma::Allocator                       *bundleAllocator,
                     kuwb::BlobBufferFactory                *factory,
                     kyrma::ManagedPtr<std::istream>        *stream,
                     const std::shared_ptr<CallbackCatalog> &callbacks,
                     int                                     handle,
                     const std::string                      &name,
                     const std::string                      &version);

    // The number of usable manifest entries and of outstanding requests.
    int numEntries() const { return int(d_versionHashes.size()); }
    int numOutstandingRequests() const { return d_callbacks->length(); }

  private:
    typedef std::pair<std::pmr::string, int>              Key;
    typedef std::pair<std::pmr::string, std::pmr::string> RatedHash;
    typedef std::pmr::map<Key, RatedHash>                 VersionHashes;

    void buildMap(const VersionsManifest &manifest);

    kyrma::Allocator                          *d_allocator_p;
    kuwb::BlobBufferFactory                   *d_factory_p;
    kyrma::ManagedPtr<hlzp::BundleDownloader>  d_downloader;
    VersionHashes                              d_versionHashes;
    std::shared_ptr<CallbackCatalog>           d_callbacks;
};

}  // namespace hlzi

#endif
