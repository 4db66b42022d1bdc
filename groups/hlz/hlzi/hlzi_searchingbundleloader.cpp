#include <hlzi_searchingbundleloader.h>

#include <hlzi_prefixedbundle.h>
#include <hlzi_immediateload.h>
#include <hlzi_versioncheck.h>

#include <hlzt_bundledescriptor.h>
#include <hlzt_versionutil.h>

#include <kemma_localsequentialallocator.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_sharedptrutil.h>
#include <mefma_taggedallocatorutil.h>

#include <utility>

namespace hlzi {

SearchingBundleLoader::SearchingBundleLoader(
                                   kyrma::ManagedPtr<hlzp::Bundle> bundle,
                                   std::string_view                origin,
                                   kyrma::Allocator *basicAllocator)
: d_origin(origin, mefma::TaggedAllocatorUtil::allocatorFor(
                       kyrma::DefaultAllocator::orDefault(basicAllocator),
                       "d_origin"))
{
    d_bundle = kyrma::SharedPtrUtil::toShared(
        std::move(bundle),
        mefma::TaggedAllocatorUtil::allocatorFor(
            kyrma::DefaultAllocator::orDefault(basicAllocator), "d_bundle"));
}

SearchingBundleLoader::~SearchingBundleLoader() = default;

int SearchingBundleLoader::search(kyrma::ManagedPtr<hlzp::Bundle> *bundle,
                                  hlzt::BundleDescriptor *descriptor,
                                  std::pmr::string       *message,
                                  kyrma::Allocator       *bundleAllocator,
                                  std::string_view        name,
                                  std::string_view        version) const
{
    kyrma::Allocator *allocator =
        kyrma::DefaultAllocator::orDefault(bundleAllocator);
    kemma::LocalSequentialAllocator<256> scratch;
    std::pmr::string                     prefix(name, &scratch);
    prefix += '/';
    kyrma::ManagedPtr<hlzp::Bundle> candidate =
        kyrma::ManagedPtrUtil::make<PrefixedBundle>(
            allocator, kyrma::SharedPtrUtil::toManaged(d_bundle, allocator),
            prefix, allocator);
    if (!candidate->hasItem("bundle.json")) {
        return -1;
    }
    std::pmr::string declared(&scratch);
    if (hlzt::VersionUtil::readBundleVersion(&declared, candidate.get())
        != 0) {
        declared.clear();
    }
    std::string_view delivered;
    if (VersionCheck::check(&delivered, message, version, declared) != 0) {
        return -2;
    }
    std::pmr::string origin("searching[", &scratch);
    origin += d_origin;
    origin += ']';
    descriptor->setName(name);
    descriptor->setVersion(delivered);
    descriptor->setOrigin(origin);
    *bundle = std::move(candidate);
    return 0;
}

int SearchingBundleLoader::loadBundle(kyrma::Allocator   *bundleAllocator,
                                      std::string_view    name,
                                      std::string_view    version,
                                      const LoadCallback &callback,
                                      int *)
{
    return ImmediateLoad::answerNow<512>(
        callback, [&](auto *bundle, auto *descriptor, auto *message) {
            return search(bundle, descriptor, message, bundleAllocator,
                          name, version);
        });
}

int SearchingBundleLoader::loadBundleSync(kyrma::ManagedPtr<hlzp::Bundle> *bundle,
                                          hlzt::BundleDescriptor          *descriptor,
                                          kyrma::Allocator *bundleAllocator,
                                          std::string_view  name,
                                          std::string_view  version)
{
    return ImmediateLoad::loadInto<512>(
        bundle, descriptor,
        [&](auto *loaded, auto *reported, auto *message) {
            return search(loaded, reported, message, bundleAllocator,
                          name, version);
        });
}

void SearchingBundleLoader::cancelRequest(int)
{
}

}  // namespace hlzi
