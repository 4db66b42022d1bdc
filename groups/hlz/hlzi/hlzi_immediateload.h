#ifndef INCLUDED_HLZI_IMMEDIATELOAD
#define INCLUDED_HLZI_IMMEDIATELOAD

// The two ways a loader whose loads finish within the call (the direct and
// the searching loader) hands out one load `load(bundle, descriptor,
// message)` that returns 0 or a failure code:
// - `answerNow`: the asynchronous form, answering the callback before it
//   returns (0);
// - `loadInto`: the synchronous form, filling the caller's outputs only on
//   success and returning the code.
// The message and the descriptor live on a local arena of `SCRATCH` bytes.
//
// Thread safety: as the load.
//
//   return hlzi::ImmediateLoad::answerNow<512>(callback,
//       [&](auto *bundle, auto *descriptor, auto *message) {
//           return search(bundle, descriptor, message, allocator, name, version);
//       });

#include <hlzp_bundle.h>
#include <hlzp_bundleloader.h>
#include <hlzt_bundledescriptor.h>

#include <kemma_localsequentialallocator.h>
#include <kyrma_managedptr.h>

#include <memory_resource>
#include <string>
#include <utility>

namespace hlzi {

struct ImmediateLoad {
    template <int SCRATCH, class LOAD>
    static int answerNow(const hlzp::BundleLoader::LoadCallback &callback,
                         LOAD                                  &&load)
    {
        kemma::LocalSequentialAllocator<SCRATCH> scratch;
        std::pmr::string                         message(&scratch);
        hlzt::BundleDescriptor                   descriptor(&scratch);
        kyrma::ManagedPtr<hlzp::Bundle>          bundle;
        const int rc = load(&bundle, &descriptor, &message);
        if (rc == 0) {
            callback(0, message, &bundle, descriptor);
        }
        else {
            callback(rc, message, nullptr, hlzt::BundleDescriptor(&scratch));
        }
        return 0;
    }

    template <int SCRATCH, class LOAD>
    static int loadInto(kyrma::ManagedPtr<hlzp::Bundle> *bundle,
                        hlzt::BundleDescriptor          *descriptor,
                        LOAD                           &&load)
    {
        kemma::LocalSequentialAllocator<SCRATCH> scratch;
        std::pmr::string                         message(&scratch);
        hlzt::BundleDescriptor                   reported(&scratch);
        kyrma::ManagedPtr<hlzp::Bundle>          loaded;
        const int rc = load(&loaded, &reported, &message);
        if (rc == 0) {
            *bundle     = std::move(loaded);
            *descriptor = reported;
        }
        return rc;
    }
};

}  // namespace hlzi

#endif
