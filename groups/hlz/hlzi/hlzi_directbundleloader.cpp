/*
 * Reads the declared version of the bundle once and passes it to the inherited `describe` on each
 * load, which settles the status, descriptor and message. The bundle is handed out only when that
 * status is 0.
 */
#include <hlzi_directbundleloader.h>

#include <hlzp_bundle.h>
#include <hlzt_bundledescriptor.h>
#include <hlzt_versionutil.h>

#include <kyrma_defaultallocator.h>
#include <kyrma_sharedptrutil.h>
#include <mefma_taggedallocatorutil.h>

#include <utility>

namespace hlzi {

DirectBundleLoader::DirectBundleLoader(
                                   kyrma::ManagedPtr<hlzp::Bundle> bundle,
                                   std::string_view                origin,
                                   kyrma::Allocator *basicAllocator)
: ImmediateBundleLoader(std::move(bundle), origin, basicAllocator)
, d_version(mefma::TaggedAllocatorUtil::allocatorFor(
      kyrma::DefaultAllocator::orDefault(basicAllocator), "d_origin"))
{
    // `this->` is needed because the parameter `bundle` hides the accessor and has already been
    // moved from. A null bundle skips the read. After a failed read the version is cleared, since
    // empty stands for "not readable".
    if (this->bundle()
        && hlzt::VersionUtil::readBundleVersion(&d_version,
                                                this->bundle().get())
               != 0) {
        d_version.clear();
    }
}

DirectBundleLoader::~DirectBundleLoader() = default;

int DirectBundleLoader::load(kyrma::ManagedPtr<hlzp::Bundle> *bundle,
                             hlzt::BundleDescriptor          *descriptor,
                             std::pmr::string                *message,
                             kyrma::Allocator                *bundleAllocator,
                             std::string_view                 name,
                             std::string_view                 version) const
{
    const int rc =
        describe(descriptor, message, name, version, d_version, "direct");
    // On a refusal `*bundle` is left untouched. The share handed out uses `bundleAllocator`, which
    // must therefore outlive it.
    if (rc == 0) {
        *bundle = kyrma::SharedPtrUtil::toManaged(this->bundle(),
                                                  bundleAllocator);
    }
    return rc;
}

}  // namespace hlzi
