#include <hlzi_redirectbundleloader.h>

#include <hlzt_bundledescriptor.h>
#include <hlzt_versionutil.h>

#include <kemma_localsequentialallocator.h>
#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_sharedptrutil.h>
#include <mefma_taggedallocatorutil.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace hlzi {
namespace {

KIVL_LOG_SET_CATEGORY("HLZI.REDIRECTBUNDLELOADER");

kyrma::Allocator *redirectTagged(kyrma::Allocator *allocator, const char *tag)
{
    return mefma::TaggedAllocatorUtil::allocatorFor(allocator, tag);
}

// Appends the redirect origin of what an underlying loader delivered.
void appendOrigin(std::pmr::string             *result,
                  const hlzt::BundleDescriptor &delivered)
{
    *result += "redirected[";
    *result += delivered.name();
    *result += '-';
    *result += delivered.version();
    *result += '@';
    *result += delivered.origin();
    *result += ']';
}

template <class STRING>
void writeIntended(STRING          *result,
                   std::string_view redirectVersion,
                   std::string_view requestedVersion)
{
    int r[3] = {0, 0, 0}, v[3] = {0, 0, 0};
    int rCount = 0, vCount = 0;
    if (hlzt::VersionUtil::parse(redirectVersion, &r[0], &r[1], &r[2],
                                 &rCount)
        != 0) {
        r[0] = r[1] = r[2] = rCount = 0;
    }
    if (hlzt::VersionUtil::parse(requestedVersion, &v[0], &v[1], &v[2],
                                 &vCount)
        != 0) {
        v[0] = v[1] = v[2] = vCount = 0;
    }
    const int n = std::max(rCount, vCount);
    std::string text = std::to_string(r[0]);
    for (int i = 1; i < n && i < 3; ++i) {
        text += '.';
        text += std::to_string(rCount > i ? r[i] : v[i]);
    }
    result->assign(text.data(), text.size());
}

}  // namespace

RedirectBundleLoader::RedirectBundleLoader(kyrma::Allocator *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_redirects(redirectTagged(d_allocator_p, "d_redirects"))
{
    kyrma::Allocator *requests = redirectTagged(d_allocator_p, "d_requests");
    d_requests = std::allocate_shared<Catalog>(
        std::pmr::polymorphic_allocator<Catalog>(requests), requests);
}

RedirectBundleLoader::~RedirectBundleLoader()
{
    std::vector<Entry> outstanding;
    d_requests->removeAll(&outstanding);
    for (const Entry &entry : outstanding) {
        if (entry.d_loader) {
            entry.d_loader->cancelRequest(entry.d_requestId);
        }
    }
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    d_redirects.clear();
}

void RedirectBundleLoader::intendedVersion(std::string     *result,
                                           std::string_view redirectVersion,
                                           std::string_view requestedVersion)
{
    writeIntended(result, redirectVersion, requestedVersion);
}

void RedirectBundleLoader::intendedVersion(std::pmr::string *result,
                                           std::string_view  redirectVersion,
                                           std::string_view  requestedVersion)
{
    writeIntended(result, redirectVersion, requestedVersion);
}

void RedirectBundleLoader::addRedirect(
                             std::string_view                      name,
                             std::string_view                      version,
                             std::string_view                      underlyingName,
                             std::string_view                      underlyingVersion,
                             kyrma::ManagedPtr<hlzp::BundleLoader> loader)
{
    if (version.empty()) {
        KIVL_LOG_WARN << "Not specifying 'version' is deprecated, assuming '1'";
        version = "1";
    }
    int major = 0;
    if (hlzt::VersionUtil::parse(version, &major) != 0) {
        KIVL_LOG_ERROR << "Failed to parse version: " << version;
        return;
    }
    Redirect redirect{
        kyrma::SharedPtrUtil::toShared(std::move(loader),
                                       redirectTagged(d_allocator_p, "d_loader")),
        std::pmr::string(name, redirectTagged(d_allocator_p, "d_name")),
        std::pmr::string(version, redirectTagged(d_allocator_p, "d_version")),
        std::pmr::string(underlyingName,
                         redirectTagged(d_allocator_p, "d_underlyingName")),
        std::pmr::string(underlyingVersion,
                         redirectTagged(d_allocator_p, "d_underlyingVersion"))};
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    d_redirects.try_emplace(Key(std::pmr::string(name, d_allocator_p), major),
                            std::move(redirect));
}

int RedirectBundleLoader::numRedirects() const
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    return int(d_redirects.size());
}

int RedirectBundleLoader::prepare(Redirect         *redirect,
                                  std::pmr::string *intended,
                                  std::string_view  name,
                                  std::string_view  version,
                                  bool              synchronous) const
{
    int major = 0;
    if (hlzt::VersionUtil::parse(version, &major) != 0) {
        if (synchronous) {
            KIVL_LOG_ERROR << "Failed to parse version for load: " << version;
        }
        else {
            KIVL_LOG_WARN << "Failed to parse version for load: " << version;
        }
        return -2;
    }
    {
        kemma::LocalSequentialAllocator<256> scratch;
        const Key key(std::pmr::string(name, &scratch), major);
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
        const auto it = d_redirects.find(key);
        if (it == d_redirects.end()) {
            return -1;
        }
        redirect->d_loader            = it->second.d_loader;
        redirect->d_name              = it->second.d_name;
        redirect->d_version           = it->second.d_version;
        redirect->d_underlyingName    = it->second.d_underlyingName;
        redirect->d_underlyingVersion = it->second.d_underlyingVersion;
    }
    intendedVersion(intended, redirect->d_version, version);
    if (!hlzt::VersionUtil::isCompatible(version, *intended)) {
        KIVL_LOG_WARN << "Requested " << version << " not compatible with "
                      << "determined intended version " << *intended;
        return -2;
    }
    return 0;
}

int RedirectBundleLoader::loadBundle(kyrma::Allocator   *bundleAllocator,
                                     std::string_view    name,
                                     std::string_view    version,
                                     const LoadCallback &callback,
                                     int                *requestId)
{
    kemma::LocalSequentialAllocator<1024> scratch;
    Redirect redirect{nullptr, std::pmr::string(&scratch),
                      std::pmr::string(&scratch), std::pmr::string(&scratch),
                      std::pmr::string(&scratch)};
    std::pmr::string intended(&scratch);
    const int rc = prepare(&redirect, &intended, name, version,
                           false);
    if (rc != 0) {
        return rc;
    }

    const int handle = d_requests->add(Entry());
    if (requestId) {
        *requestId = handle;
    }
    std::shared_ptr<Catalog> requests = d_requests;
    auto completion = [requests, callback, handle, name = std::string(name),
                       underlyingVersion =
                           std::string(redirect.d_underlyingVersion),
                       intended = std::string(intended)](
                          int                              status,
                          std::string_view                 message,
                          kyrma::ManagedPtr<hlzp::Bundle> *bundle,
                          const hlzt::BundleDescriptor    &delivered) {
        if (requests->remove(handle) != 0) {
            return;  // cancelled, or answered already
        }
        kemma::LocalSequentialAllocator<512> local;
        if (status != 0) {
            callback(status, message, nullptr, hlzt::BundleDescriptor(&local));
            return;
        }
        bool compatible = false;
        if (hlzt::VersionUtil::checkCompatible(&compatible, underlyingVersion,
                                               delivered.version())
                != 0
            || !compatible) {
            std::pmr::string text("failed to parse either ", &local);
            text += underlyingVersion;
            text += " or ";
            text += delivered.version();
            callback(-2, text, nullptr, hlzt::BundleDescriptor(&local));
            return;
        }
        std::pmr::string origin(&local);
        appendOrigin(&origin, delivered);
        callback(0, message, bundle,
                 hlzt::BundleDescriptor(name, intended, origin, &local));
    };

    int underlyingId = -1;
    if (redirect.d_loader->loadBundle(bundleAllocator, redirect.d_underlyingName,
                                      redirect.d_underlyingVersion, completion,
                                      &underlyingId)
        != 0) {
        d_requests->remove(handle);
        return -2;
    }
    if (d_requests->replace(handle, Entry{redirect.d_loader, underlyingId})
            != 0
        && underlyingId != -1) {
        // Answered already, or cancelled before the underlying id was
        // known: make sure nothing stays outstanding below.
        redirect.d_loader->cancelRequest(underlyingId);
    }
    return 0;
}

int RedirectBundleLoader::loadBundleSync(
                                   kyrma::ManagedPtr<hlzp::Bundle> *bundle,
                                   hlzt::BundleDescriptor          *descriptor,
                                   kyrma::Allocator *bundleAllocator,
                                   std::string_view  name,
                                   std::string_view  version)
{
    kemma::LocalSequentialAllocator<1024> scratch;
    Redirect redirect{nullptr, std::pmr::string(&scratch),
                      std::pmr::string(&scratch), std::pmr::string(&scratch),
                      std::pmr::string(&scratch)};
    std::pmr::string intended(&scratch);
    const int rc = prepare(&redirect, &intended, name, version,
                           true);
    if (rc != 0) {
        return rc;
    }
    if (hlzt::VersionUtil::parse(redirect.d_underlyingVersion, nullptr) != 0) {
        KIVL_LOG_ERROR << "failed to parse underlying version "
                       << redirect.d_underlyingVersion;
        return -1;
    }
    hlzt::BundleDescriptor delivered(&scratch);
    const int underlying = redirect.d_loader->loadBundleSync(
        bundle, &delivered, bundleAllocator, redirect.d_underlyingName,
        redirect.d_underlyingVersion);
    if (underlying != 0) {
        return underlying;
    }
    std::pmr::string origin(&scratch);
    appendOrigin(&origin, delivered);
    descriptor->setName(name);
    descriptor->setVersion(intended);
    descriptor->setOrigin(origin);
    return 0;
}

void RedirectBundleLoader::cancelRequest(int requestId)
{
    Entry entry;
    if (d_requests->remove(requestId, &entry) == 0 && entry.d_loader) {
        entry.d_loader->cancelRequest(entry.d_requestId);
    }
}

}  // namespace hlzi
