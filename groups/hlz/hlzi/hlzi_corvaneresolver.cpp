/*
 * Converts the map of extra contents into request entries once, at construction, and serves each
 * `resolve` by copying that list, appending the requested bundle and passing the result to the
 * content resolver. The caller's one callback is split into a success and a failure adapter.
 * Outcomes known at once come back as the return code, later ones through the adapters.
 */
#include <hlzi_corvaneresolver.h>

#include <hlzt_resolution.h>

#include <kemma_localsequentialallocator.h>
#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>

namespace hlzi {
namespace {

KIVL_LOG_SET_CATEGORY("HLZI.CORVANERESOLVER");

}  // close unnamed namespace

CorvaneResolver::CorvaneResolver(kuwb::BlobBufferFactory *factory,
                                 hlzp::Transport         *transport,
                                 const ExtraContents     &extraContents,
                                 kyrma::Allocator        *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_contentResolver(factory, transport, d_allocator_p)
, d_contents(d_allocator_p)
{
    for (const auto &entry : extraContents) {
        corvane::ResolutionContent &content = d_contents.emplace_back();
        content.contentName()               = entry.first;
        content.contentType()               = corvane::ContentType::e_BUNDLE;
        content.minVersion()                = entry.second;
    }
}

CorvaneResolver::~CorvaneResolver() = default;

int CorvaneResolver::resolve(const ResolveCallback       &callback,
                             std::string_view             name,
                             std::string_view             version,
                             const hlzt::ResolverOptions &options)
{
    kemma::LocalSequentialAllocator<256> local;
    // Both adapters capture the callback by value, and nothing of `this` or of the stack frame,
    // because they can run after `resolve` has returned.
    const ContentResolver::SuccessCallback success =
        [callback](const hlzt::Resolution &resolution) {
            callback(std::string_view(), resolution);
        };
    const ContentResolver::FailureCallback failure =
        [callback](std::string_view error) {
            callback(error, hlzt::Resolution());
        };
    // Works on a copy: appending to `d_contents` itself would make later requests carry the
    // bundles of earlier ones. `local` is declared before the copy and so outlives it, as the copy
    // draws its memory from there.
    ContentResolver::Contents contents(d_contents, &local);
    corvane::ResolutionContent &requested = contents.emplace_back();
    requested.contentName()               = name;
    requested.contentType()               = corvane::ContentType::e_BUNDLE;
    requested.minVersion()                = version;

    std::string error;
    const int   rc = d_contentResolver.resolveContents(&error, contents,
                                                     success, failure, options);
    if (rc != 0) {
        KIVL_LOG_ERROR << "Unable to resolve bundle '" << name
                       << "' version '" << version << "' due to: " << error;
        return rc;
    }
    return 0;
}

}  // namespace hlzi
