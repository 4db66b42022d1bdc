#ifndef INCLUDED_HLZP_BUNDLELOADER
#define INCLUDED_HLZP_BUNDLELOADER

// Finds bundles by name and version.  Loaders are chained (a sequential
// loader over redirect, searching, direct and downloading loaders) by the
// script application's loader configuration.
//
// Result codes, of the synchronous returns and the asynchronous statuses:
//   0  success: a bundle and its descriptor are delivered;
//  -1  not found: this loader does not serve the name and version; a chain
//      moves on to its next loader silently;
//  -2  failed: the loader serves the name but cannot deliver it; a chain
//      records the message and moves on.
//
// Calling rules of `loadBundle`, shared by every loader:
// 1. A loader that answers within the call calls the callback before
//    `loadBundle` returns, returns 0 and does not write the request id.
// 2. A loader that answers later writes a request id before returning 0
//    and calls the callback exactly once, from whatever thread completes
//    the work, unless the request is cancelled first.
// 3. A non-zero return means that the callback is never called.
// 4. Request ids are unique per loader while the request is outstanding.
//
// The order of the virtual operations is binding: slot 0 the destructor,
// then `loadBundle`, `loadBundleSync`, `cancelRequest`.
//
// Thread safety: implementations that keep request state guard it
// themselves; loaders are called from the script thread and from workers.
//
//   int id = -1;
//   loader->loadBundle(allocator, "app", "2.3",
//                      [](int status, std::string_view message,
//                         kyrma::ManagedPtr<hlzp::Bundle> *bundle,
//                         const hlzt::BundleDescriptor &descriptor) {...},
//                      &id);

#include <kyrma_managedptr.h>

#include <functional>
#include <string_view>

namespace hlzt {
class BundleDescriptor;
}

namespace hlzp {

class Bundle;

class BundleLoader {
  public:
    // (status, message, bundle, descriptor).  On success: status 0, an
    // empty message, a non-null pointer whose bundle the receiver may move
    // out (what is left is released after the callback returns) and the
    // filled descriptor.  On failure: -1 or -2, the message, a null pointer
    // and a default descriptor.
    typedef std::function<void(int                         status,
                               std::string_view            message,
                               kyrma::ManagedPtr<Bundle>  *bundle,
                               const hlzt::BundleDescriptor &descriptor)>
        LoadCallback;

    // [0]
    virtual ~BundleLoader();

    // [1] Starts loading the bundle `name` at `version`; the bundle is made
    // with `bundleAllocator` (null: the default allocator).  0 when
    // accepted (see the calling rules), else -1 or -2 at once and no
    // callback.  `requestId` may be null.
    virtual int loadBundle(kyrma::Allocator   *bundleAllocator,
                           std::string_view    name,
                           std::string_view    version,
                           const LoadCallback &callback,
                           int                *requestId) = 0;

    // [2] Loads the bundle `name` at `version` on the calling thread; 0
    // with `*bundle` and `*descriptor` written, else -1 or -2 with both
    // untouched.  No message is returned.
    virtual int loadBundleSync(kyrma::ManagedPtr<Bundle> *bundle,
                               hlzt::BundleDescriptor    *descriptor,
                               kyrma::Allocator          *bundleAllocator,
                               std::string_view           name,
                               std::string_view           version) = 0;

    // [3] Forgets the outstanding request `requestId`, whose callback is
    // then never called; an id that is not outstanding is ignored.
    virtual void cancelRequest(int requestId) = 0;
};

}  // namespace hlzp

#endif
