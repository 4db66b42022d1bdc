#include <hlzi_directbundleloader.h>

#include <hlzi_immediateload.h>
#include <hlzi_versioncheck.h>

#include <hlzp_bundle.h>
#include <hlzt_bundledescriptor.h>
#include <hlzt_versionutil.h>

#include <kemma_localsequentialallocator.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_sharedptrutil.h>
#include <mefma_taggedallocatorutil.h>

#include <utility>

namespace hlzi {
namespace {

kyrma::Allocator *tagged(kyrma::Allocator *allocator, const char *tag)
{
    return mefma::TaggedAllocatorUtil::allocatorFor(allocator, tag);
}

}  // namespace

DirectBundleLoader::DirectBundleLoader(
                                   kyrma::ManagedPtr<hlzp::Bundle> bundle,
                                   std::string_view                origin,
                                   kyrma::Allocator *basicAllocator)
: d_origin(origin, tagged(kyrma::DefaultAllocator::orDefault(basicAllocator),
                          "d_origin"))
, d_version(tagged(kyrma::DefaultAllocator::orDefault(basicAllocator),
                   "d_origin"))
{
    kyrma::Allocator *allocator =
        kyrma::DefaultAllocator::orDefault(basicAllocator);
    d_bundle = kyrma::SharedPtrUtil::toShared(std::move(bundle),
                                              tagged(allocator, "d_bundle"));
    if (d_bundle
        && hlzt::VersionUtil::readBundleVersion(&d_version, d_bundle.get())
               != 0) {
        d_version.clear();
    }
}

DirectBundleLoader::~DirectBundleLoader() = default;

int DirectBundleLoader::directLoad(kyrma::ManagedPtr<hlzp::Bundle> *bundle,
                                   hlzt::BundleDescriptor *descriptor,
                                   std::pmr::string       *message,
                                   kyrma::Allocator       *bundleAllocator,
                                   std::string_view        name,
                                   std::string_view        version) const
{
    std::string_view delivered;
    if (VersionCheck::check(&delivered, message, version, d_version) != 0) {
        return -2;
    }
    *bundle = kyrma::SharedPtrUtil::toManaged(d_bundle, bundleAllocator);
    descriptor->setName(name);
    descriptor->setVersion(delivered);
    kemma::LocalSequentialAllocator<256> scratch;
    std::pmr::string                     origin("direct[", &scratch);
    origin += d_origin;
    origin += ']';
    descriptor->setOrigin(origin);
    return 0;
}

int DirectBundleLoader::loadBundle(kyrma::Allocator   *bundleAllocator,
                                   std::string_view    name,
                                   std::string_view    version,
                                   const LoadCallback &callback,
                                   int *)
{
    return ImmediateLoad::answerNow<512>(
        callback, [&](auto *bundle, auto *descriptor, auto *message) {
            return directLoad(bundle, descriptor, message, bundleAllocator,
                              name, version);
        });
}

int DirectBundleLoader::loadBundleSync(kyrma::ManagedPtr<hlzp::Bundle> *bundle,
                                       hlzt::BundleDescriptor          *descriptor,
                                       kyrma::Allocator *bundleAllocator,
                                       std::string_view  name,
                                       std::string_view  version)
{
    return ImmediateLoad::loadInto<256>(
        bundle, descriptor,
        [&](auto *loaded, auto *reported, auto *message) {
            return directLoad(loaded, reported, message, bundleAllocator,
                              name, version);
        });
}

void DirectBundleLoader::cancelRequest(int)
{
}

}  // namespace hlzi
