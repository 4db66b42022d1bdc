#include <hlzi_downloadingbundleloader.h>

#include <hlzi_archivebundle.h>

#include <hlzt_bundledescriptor.h>
#include <hlzt_versionutil.h>

#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>
#include <mefbt_btarstreambufreader.h>
#include <mefma_taggedallocatorutil.h>

#include <istream>
#include <sstream>

namespace hlzi {
namespace {

KIVL_LOG_SET_CATEGORY("HLZI.DOWNLOADINGBUNDLELOADER");

kyrma::Allocator *downloadingTagged(kyrma::Allocator *allocator, const char *tag)
{
    return mefma::TaggedAllocatorUtil::allocatorFor(allocator, tag);
}

void noDelete(void *, void *) {}

// Calls `callback` with a failure: no bundle and a default descriptor.
void fail(const hlzp::BundleLoader::LoadCallback &callback,
          int                                     status,
          std::string_view                        message)
{
    const hlzt::BundleDescriptor none;
    callback(status, message, nullptr, none);
}

}  // close unnamed namespace

DownloadingBundleLoader::DownloadingBundleLoader(
                                       hlzp::BundleDownloader  *downloader,
                                       const VersionsManifest  &manifest,
                                       kuwb::BlobBufferFactory *factory,
                                       kyrma::Allocator        *basicAllocator)
: DownloadingBundleLoader(
      kyrma::ManagedPtr<hlzp::BundleDownloader>(
          downloader, kyrma::ManagedPtrDeleter(downloader, nullptr, &noDelete)),
      manifest, factory, basicAllocator)
{
}

DownloadingBundleLoader::DownloadingBundleLoader(
                      kyrma::ManagedPtr<hlzp::BundleDownloader> downloader,
                      const VersionsManifest                   &manifest,
                      kuwb::BlobBufferFactory                  *factory,
                      kyrma::Allocator                         *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_factory_p(factory)
, d_downloader(std::move(downloader))
, d_versionHashes(downloadingTagged(d_allocator_p, "d_versionHashes"))
{
    kyrma::Allocator *callbacks = downloadingTagged(d_allocator_p, "d_callbacks");
    d_callbacks = std::allocate_shared<CallbackCatalog>(
        std::pmr::polymorphic_allocator<CallbackCatalog>(callbacks),
        callbacks);
    buildMap(manifest);
}

DownloadingBundleLoader::~DownloadingBundleLoader()
{
    // Completions still in flight hold the catalog and find it empty.
    d_callbacks->removeAll();
    d_downloader.reset();
}

void DownloadingBundleLoader::buildMap(const VersionsManifest &manifest)
{
    for (const hlzt::ResolvedBundle &entry : manifest) {
        int major = 0;
        if (hlzt::VersionUtil::parse(entry.ratedVersion, &major) != 0) {
            std::ostringstream printed;
            entry.print(printed, 0, -1);
            KIVL_LOG_WARN << "failed to parse rated version for "
                          << printed.str()
                          << ", dropping bundle from manifest";
            continue;
        }
        if (entry.hash.empty()) {
            continue;
        }
        const std::pmr::polymorphic_allocator<char> a =
            d_versionHashes.get_allocator();
        d_versionHashes.insert_or_assign(
            Key(std::pmr::string(entry.name, a), major),
            RatedHash(std::pmr::string(entry.ratedVersion, a),
                      std::pmr::string(entry.hash, a)));
    }
}

int DownloadingBundleLoader::findRatedVersion(std::pmr::string *ratedVersion,
                                              std::pmr::string *hash,
                                              std::pmr::string *message,
                                              std::string_view  name,
                                              std::string_view  version) const
{
    int major = 0;
    if (hlzt::VersionUtil::parse(version, &major) != 0) {
        message->assign("Failed to parse requested version '");
        message->append(version);
        message->append("'");
        return -1;
    }
    std::pmr::string key(name, message->get_allocator());
    auto             it = d_versionHashes.find(Key(std::move(key), major));
    if (it == d_versionHashes.end()) {
        message->assign(name);
        message->append(" was either not in the versions manifest, or had an"
                        " empty hash in the manifest");
        return -1;
    }
    const std::pmr::string &rated = it->second.first;
    if (!hlzt::VersionUtil::isCompatible(version, rated)) {
        message->assign("Requested '");
        message->append(version);
        message->append("' is not compatible with rated '");
        message->append(rated);
        message->append("'");
        return -1;
    }
    *ratedVersion = rated;
    *hash         = it->second.second;
    return 0;
}

int DownloadingBundleLoader::loadBundle(kyrma::Allocator   *bundleAllocator,
                                        std::string_view    name,
                                        std::string_view    version,
                                        const LoadCallback &callback,
                                        int                *requestId)
{
    std::pmr::string rated(d_allocator_p), hash(d_allocator_p),
        message(d_allocator_p);
    if (findRatedVersion(&rated, &hash, &message, name, version) != 0) {
        // A manifest miss is "not found": a chain moves on silently.
        fail(callback, -1, message);
        return 0;
    }
    const int handle = d_callbacks->add(callback);
    if (requestId) {
        *requestId = handle;
    }
    kyrma::Allocator *allocator = downloadingTagged(
        kyrma::DefaultAllocator::orDefault(bundleAllocator), "bundleAllocator");
    kuwb::BlobBufferFactory         *factory   = d_factory_p;
    std::shared_ptr<CallbackCatalog> callbacks = d_callbacks;
    std::string                      bundleName(name);
    std::string                      ratedVersion(rated);
    d_downloader->download(
        d_allocator_p, name, rated, hash,
        [allocator, factory, callbacks, handle, bundleName,
         ratedVersion](kyrma::ManagedPtr<std::istream> *stream) {
            handleDownloaded(allocator, factory, stream, callbacks, handle,
                             bundleName, ratedVersion);
        });
    return 0;
}

int DownloadingBundleLoader::loadBundleSync(kyrma::ManagedPtr<hlzp::Bundle> *,
                                            hlzt::BundleDescriptor *,
                                            kyrma::Allocator *,
                                            std::string_view,
                                            std::string_view)
{
    return -1;
}

void DownloadingBundleLoader::cancelRequest(int requestId)
{
    d_callbacks->remove(requestId);
}

void DownloadingBundleLoader::handleDownloaded(
                     kyrma::Allocator                       *bundleAllocator,
                     kuwb::BlobBufferFactory                *factory,
                     kyrma::ManagedPtr<std::istream>        *stream,
                     const std::shared_ptr<CallbackCatalog> &callbacks,
                     int                                     handle,
                     const std::string                      &name,
                     const std::string                      &version)
{
    LoadCallback callback;
    if (callbacks->remove(handle, &callback) != 0) {
        return;  // cancelled, or the loader is gone: the stream stays unread
    }
    if (!stream || !*stream) {
        fail(callback, -2, "download failed");
        return;
    }
    (*stream)->clear();
    (*stream)->seekg(0);
    kyrma::ManagedPtr<mefbt::BtarStreamBufReader> reader =
        kyrma::ManagedPtrUtil::make<mefbt::BtarStreamBufReader>(
            bundleAllocator, std::move(*stream), factory, bundleAllocator);
    if (!reader->isValid()) {
        const int         status = -1;
        const std::string reason(reader->errorMessage());
        reader.reset();
        KIVL_LOG_ERROR << "handleDownloaded: btar stream reader (" << name
                       << ":" << version << ") failed, status = " << status
                       << ", reason = '" << reason << "'";
        fail(callback, -2,
             "btar reader status = " + std::to_string(status) + " (" + reason
                 + ")");
        return;
    }
    kyrma::ManagedPtr<hlzp::Bundle> bundle =
        kyrma::ManagedPtrUtil::make<ArchiveBundle>(
            bundleAllocator,
            kyrma::ManagedPtr<mefp::ArchiveReader>(std::move(reader)),
            bundleAllocator);
    const hlzt::BundleDescriptor descriptor(name, version, "remote",
                                            bundleAllocator);
    callback(0, std::string_view(), &bundle, descriptor);
}

}  // namespace hlzi
