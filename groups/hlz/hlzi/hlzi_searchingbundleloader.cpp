/*
 * Supplies the search step for a base class that stores the container and its origin. `load`
 * builds a view of the container, probes it, reads its declared version and leaves the version
 * check and the descriptor to the inherited `describe`.
 */
#include <hlzi_searchingbundleloader.h>

#include <hlzi_prefixedbundle.h>

#include <hlzt_bundledescriptor.h>
#include <hlzt_versionutil.h>

#include <kemma_localsequentialallocator.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_sharedptrutil.h>

#include <utility>

namespace hlzi {

SearchingBundleLoader::SearchingBundleLoader(
                                   kyrma::ManagedPtr<hlzp::Bundle> bundle,
                                   std::string_view                origin,
                                   kyrma::Allocator *basicAllocator)
: ImmediateBundleLoader(std::move(bundle), origin, basicAllocator)
{
}

SearchingBundleLoader::~SearchingBundleLoader() = default;

int SearchingBundleLoader::load(kyrma::ManagedPtr<hlzp::Bundle> *bundle,
                                hlzt::BundleDescriptor          *descriptor,
                                std::pmr::string                *message,
                                kyrma::Allocator *bundleAllocator,
                                std::string_view  name,
                                std::string_view  version) const
{
    // The caller's allocator may be null; the view and its handle on the container both need a
    // real one.
    kyrma::Allocator *allocator =
        kyrma::DefaultAllocator::orDefault(bundleAllocator);
    kemma::LocalSequentialAllocator<256> scratch;
    std::pmr::string                     prefix(name, &scratch);
    prefix += '/';
    kyrma::ManagedPtr<hlzp::Bundle> candidate =
        kyrma::ManagedPtrUtil::make<PrefixedBundle>(
            allocator,
            kyrma::SharedPtrUtil::toManaged(this->bundle(), allocator),
            prefix, allocator);
    // Probing through the view itself uses the same prefix that later item reads will use.
    if (!candidate->hasItem("bundle.json")) {
        return -1;
    }
    std::pmr::string declared(&scratch);
    if (hlzt::VersionUtil::readBundleVersion(&declared, candidate.get())
        != 0) {
        // Drops whatever a failed read may have left; an empty version means that none was
        // declared.
        declared.clear();
    }
    const int rc =
        describe(descriptor, message, name, version, declared, "searching");
    // The caller's pointer is touched only on success; otherwise the view is destroyed here.
    if (rc == 0) {
        *bundle = std::move(candidate);
    }
    return rc;
}

}  // namespace hlzi
