#include <hlzi_immediatebundleloader.h>

#include <hlzi_immediateload.h>
#include <hlzi_versioncheck.h>

#include <hlzp_bundle.h>
#include <hlzt_bundledescriptor.h>

#include <kemma_localsequentialallocator.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_sharedptrutil.h>
#include <mefma_taggedallocatorutil.h>

#include <utility>

namespace hlzi {

ImmediateBundleLoader::ImmediateBundleLoader(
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

ImmediateBundleLoader::~ImmediateBundleLoader() = default;

int ImmediateBundleLoader::describe(hlzt::BundleDescriptor *descriptor,
                                    std::pmr::string       *message,
                                    std::string_view        name,
                                    std::string_view        version,
                                    std::string_view        declared,
                                    std::string_view        kind) const
{
    std::string_view delivered;
    if (VersionCheck::check(&delivered, message, version, declared) != 0) {
        return -2;
    }
    kemma::LocalSequentialAllocator<256> scratch;
    std::pmr::string                     origin(kind, &scratch);
    origin += '[';
    origin += d_origin;
    origin += ']';
    descriptor->setName(name);
    descriptor->setVersion(delivered);
    descriptor->setOrigin(origin);
    return 0;
}

int ImmediateBundleLoader::loadBundle(kyrma::Allocator   *bundleAllocator,
                                      std::string_view    name,
                                      std::string_view    version,
                                      const LoadCallback &callback,
                                      int *)
{
    return ImmediateLoad::answerNow<512>(
        callback, [&](auto *bundle, auto *descriptor, auto *message) {
            return load(bundle, descriptor, message, bundleAllocator, name,
                        version);
        });
}

int ImmediateBundleLoader::loadBundleSync(
                                 kyrma::ManagedPtr<hlzp::Bundle> *bundle,
                                 hlzt::BundleDescriptor          *descriptor,
                                 kyrma::Allocator *bundleAllocator,
                                 std::string_view  name,
                                 std::string_view  version)
{
    return ImmediateLoad::loadInto<512>(
        bundle, descriptor,
        [&](auto *loaded, auto *reported, auto *message) {
            return load(loaded, reported, message, bundleAllocator, name,
                        version);
        });
}

void ImmediateBundleLoader::cancelRequest(int)
{
}

}  // namespace hlzi
