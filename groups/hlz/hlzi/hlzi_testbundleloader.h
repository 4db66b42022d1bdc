#ifndef INCLUDED_HLZI_TESTBUNDLELOADER
#define INCLUDED_HLZI_TESTBUNDLELOADER

// A bundle loader for tests of loader chains: it answers every request
// with one configured outcome (a status, a message and, on success, a
// share of one bundle with a descriptor), either within `loadBundle`, from
// its own thread right away, or only when the test calls `completeAll`
// (from a thread of its own), or it refuses the call.  It records what it
// was asked and which requests were cancelled.
//
// Thread safety: every operation from any thread.  Threads it starts are
// joined by `completeAll`, `joinThreads` and the destructor.
//
//   hlzi::TestBundleLoader loader(hlzi::TestBundleLoader::e_LATER);
//   loader.setAnswer(-2, "broken");
//   chain.addLoader(loader.lend());  ...;  loader.completeAll();

#include <hlzp_bundleloader.h>

#include <kemcc_objectcatalog.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace hlzi {

class TestBundleLoader : public hlzp::BundleLoader {
  public:
    enum Mode {
        e_WITHIN_CALL,  // answers before `loadBundle` returns
        e_OWN_THREAD,   // answers at once from a new thread
        e_RACING,       // answers from a new thread before `loadBundle`
                        // returns (as a fast worker may), writing an id
        e_LATER,        // answers when `completeAll` is called
        e_REFUSE        // `loadBundle` returns the status, no callback
    };

    // Answers 0 with an empty bundle of its own, the requested name and
    // version and the origin "test".
    explicit TestBundleLoader(Mode mode = e_WITHIN_CALL);

    ~TestBundleLoader() override;

    // The outcome of every later answer: `status` and `message`; on 0 the
    // bundle `bundle` (null: the loader's own), and the descriptor's
    // version `version` (empty: the requested one) and `origin`.
    void setAnswer(int                           status,
                   std::string_view              message = "",
                   std::shared_ptr<hlzp::Bundle> bundle  = nullptr,
                   std::string_view              version = "",
                   std::string_view              origin  = "test");

    // Runs `hook` at the start of each `loadBundle`.
    void setOnLoad(std::function<void()> hook);

    // Makes `cancelRequest` record the id but keep the request, so that
    // `completeAll` still answers it (a cancel that loses a race).
    void setIgnoreCancel(bool ignore);

    // A managed pointer that lends this loader (it must outlive every
    // holder).
    kyrma::ManagedPtr<hlzp::BundleLoader> lend();

    int loadBundle(kyrma::Allocator   *bundleAllocator,
                   std::string_view    name,
                   std::string_view    version,
                   const LoadCallback &callback,
                   int                *requestId) override;

    int loadBundleSync(kyrma::ManagedPtr<hlzp::Bundle> *bundle,
                       hlzt::BundleDescriptor          *descriptor,
                       kyrma::Allocator                *bundleAllocator,
                       std::string_view                 name,
                       std::string_view                 version) override;

    void cancelRequest(int requestId) override;

    // Answers every outstanding e_LATER request from one new thread and
    // waits for it; returns how many were answered.
    int completeAll();

    // Waits for the threads of e_OWN_THREAD answers.
    void joinThreads();

    // What was asked: "name-version" per `loadBundle` and per
    // `loadBundleSync` call, in order.
    std::vector<std::string> asked() const;
    std::vector<std::string> askedSync() const;

    // The ids given to `cancelRequest`, and the ids it found outstanding.
    std::vector<int> cancelled() const;
    int              numCancelledOutstanding() const;

    // The number of outstanding e_LATER requests.
    int numOutstanding() const { return d_pending.length(); }

  private:
    struct Pending {
        LoadCallback      d_callback;
        std::string       d_name;
        std::string       d_version;
        kyrma::Allocator *d_allocator_p = nullptr;
    };

    // Calls `callback` with the configured outcome for `name`-`version`.
    void answer(const LoadCallback &callback,
                kyrma::Allocator   *bundleAllocator,
                std::string_view    name,
                std::string_view    version);

    Mode                          d_mode;
    mutable std::mutex            d_mutex;
    int                           d_status;
    std::string                   d_message;
    std::shared_ptr<hlzp::Bundle> d_bundle;
    std::string                   d_version;
    std::string                   d_origin;
    std::function<void()>         d_onLoad;
    std::vector<std::string>      d_asked;
    std::vector<std::string>      d_askedSync;
    std::vector<int>              d_cancelled;
    int                           d_cancelledOutstanding = 0;
    bool                          d_ignoreCancel         = false;
    int                           d_racingIds            = 0;
    kemcc::ObjectCatalog<Pending> d_pending;
    std::vector<std::thread>      d_threads;
};

}  // namespace hlzi

#endif
