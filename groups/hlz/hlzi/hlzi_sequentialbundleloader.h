#ifndef INCLUDED_HLZI_SEQUENTIALBUNDLELOADER
#define INCLUDED_HLZI_SEQUENTIALBUNDLELOADER

// A chain of loaders asked one after another until one delivers the
// bundle.  A loader answering -1 (not found) is passed over silently; the
// message of one answering -2 (failed) is collected; a loader refusing the
// call at once is skipped.  When the chain is exhausted the requester gets
// -1 "Could not find the bundle 'N-V' in any configured bundle loader,
// verify that the loader configuration is correct." when no loader failed,
// else -2 "Could not find the bundle 'N-V' without failing to load,
// errors: [A, B]", each logged at INFO under
// "HLZI.SEQUENTIALBUNDLELOADER".  An empty chain answers -1 through the
// callback, within the call.
//
// `loadBundle` writes the request id before any loader is asked, so a
// request can be cancelled even while the first loaders answer within the
// call.  A request asks its loaders in the order of the chain when it
// started; loaders added later are not asked by it.  Cancelling forwards
// the cancel to the loader being asked; destroying the chain cancels every
// outstanding request, whose callbacks never run.  Loaders being asked stay
// alive through their requests even after the chain is gone.
//
// Thread safety: every operation from any thread.  Completions may arrive
// on any thread and ask the next loader there.
//
//   hlzi::SequentialBundleLoader chain(allocator);
//   chain.addLoader(std::move(searching));
//   chain.addLoader(std::move(downloading));
//   chain.loadBundle(allocator, "app", "2.3", callback, &id);

#include <hlzp_bundleloader.h>

#include <kemcc_objectcatalog.h>
#include <kyrmt_mutex.h>

#include <memory>
#include <memory_resource>
#include <string_view>
#include <vector>

namespace hlzt {
class BundleDescriptor;
}

namespace hlzi {

class SequentialBundleLoader : public hlzp::BundleLoader {
  public:
    explicit SequentialBundleLoader(kyrma::Allocator *basicAllocator = nullptr);

    SequentialBundleLoader(const SequentialBundleLoader &) = delete;
    SequentialBundleLoader &operator=(const SequentialBundleLoader &) = delete;

    // Cancels every outstanding request (no callback runs).
    ~SequentialBundleLoader() override;

    // Appends `loader` (taken over) to the chain.
    void addLoader(kyrma::ManagedPtr<hlzp::BundleLoader> loader);

    // Starts asking the chain; always 0 (every outcome is a callback).
    int loadBundle(kyrma::Allocator   *bundleAllocator,
                   std::string_view    name,
                   std::string_view    version,
                   const LoadCallback &callback,
                   int                *requestId) override;

    // Asks each loader's `loadBundleSync` in order; the first 0 wins, else
    // -2 when any loader answered -2, else -1.
    int loadBundleSync(kyrma::ManagedPtr<hlzp::Bundle> *bundle,
                       hlzt::BundleDescriptor          *descriptor,
                       kyrma::Allocator                *bundleAllocator,
                       std::string_view                 name,
                       std::string_view                 version) override;

    void cancelRequest(int requestId) override;

    // The number of loaders in the chain.
    int numLoaders() const;

    // The number of outstanding asynchronous requests.
    int numOutstandingRequests() const { return d_requests->length(); }

  private:
    // The loader a request is asking and that loader's request id.
    struct Entry {
        std::shared_ptr<hlzp::BundleLoader> d_loader;
        int                                 d_requestId = -1;
    };

    typedef kemcc::ObjectCatalog<Entry> Catalog;

    struct State;

    // Asks the next loader of `state`'s request, or answers when none is
    // left.
    static void tryNext(const std::shared_ptr<State> &state);

    // The completion of attempt `attempt` of `state`'s request.
    static void onLoaded(const std::shared_ptr<State>    &state,
                         int                              attempt,
                         int                              status,
                         std::string_view                 message,
                         kyrma::ManagedPtr<hlzp::Bundle> *bundle,
                         const hlzt::BundleDescriptor    &descriptor);

    kyrma::Allocator                                  *d_allocator_p;
    mutable kyrmt::Mutex                               d_lock;
    std::pmr::vector<std::shared_ptr<hlzp::BundleLoader> > d_loaders;
    std::shared_ptr<Catalog>                           d_requests;
};

}  // namespace hlzi

#endif
