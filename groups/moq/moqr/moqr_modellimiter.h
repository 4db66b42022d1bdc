#ifndef INCLUDED_MOQR_MODELLIMITER
#define INCLUDED_MOQR_MODELLIMITER

// Data limits of published models.  The engine's configuration may hold one
// `moqr::ModelLimiter`; every model of a publisher that is not a broker then
// gets a `moqr::ModelLimiter_Handle` that ties it to a statistics
// sub-context of its own (named after the model, under the limiter's parent
// context).  The model checks the handle once per routed update: the check
// adds the update's bytes to the sub-context's first value and answers
// whether the model's level has reached the threshold.  The limits only
// report; they never drop or delay data.
//
// The level lives in the sub-context's `moqr::ModelLimiter_UserData`.  How
// it is raised and lowered from the traffic is the statistics side's
// business: `setLevel` is its one entry point, and a snapshot of the
// context leaves the level as it is.  Until something sets it the level is
// 0 (which a threshold of 0 already counts as over).
//
// The handles and user data return to pools that they keep alive, so they
// may outlive the limiter.
// Thread safety: `createHandle` from any thread; `check` under the model's
// lock; `setLevel` and `level` from any thread (full fences).
//
//   moqr::ModelLimiter limiter(&limits, 5, &statRoot);
//   auto handle = limiter.createHandle(moxu::Symbol("prices"));
//   bool over = false;
//   if (handle) { handle->check(&over, 200); }

#include <moqr_engineconfig.h>

#include <moxst_statcontext.h>
#include <moxu_symbol.h>

#include <kemcc_objectpool.h>
#include <kyrma_managedptr.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

namespace kyrma { class Allocator; }

namespace moqr {

// Where the configured limits of a model are looked up.
class ModelLimiter_LimitsSource {
  public:
    virtual ~ModelLimiter_LimitsSource();

    // Fills the three limits configured for `modelName`; 0 on success.
    virtual int lookup(std::string_view modelName,
                       std::int32_t    *first,
                       std::int32_t    *second,
                       std::int32_t    *third) = 0;
};

// The current limit level of one model, attached to its statistics
// sub-context.
class ModelLimiter_UserData : public moxst::StatContextUserData {
  public:
    ModelLimiter_UserData() = default;
    explicit ModelLimiter_UserData(kyrma::Allocator *) {}

    // Leaves the level as it is.
    void snapshot() override;

    // Both sides use read-modify-write operations: full fences.
    std::int32_t level() const { return d_level.fetch_add(0, std::memory_order_seq_cst); }

    void setLevel(std::int32_t level) { d_level.exchange(level, std::memory_order_seq_cst); }

    void reset() { setLevel(0); }

  private:
    mutable std::atomic<std::int32_t> d_level{0};
};

class ModelLimiter_Handle {
  public:
    ModelLimiter_Handle() = default;
    explicit ModelLimiter_Handle(kyrma::Allocator *) {}

    // Records one routed update of `length` bytes and sets `*over` to
    // whether the level is at or above the threshold; `*over` is left as it
    // is without a sub-context or without limit user data on it.
    void check(bool *over, std::int64_t length) const;

    // Lets go of the sub-context (it is deleted at the next snapshot).
    void reset();

    kyrma::ManagedPtr<moxst::StatContext> context;
    std::int32_t                          threshold = 0;
};

class ModelLimiter : public EngineModelLimiter {
  public:
    // Without `limitsSource` every handle is empty.  `parent` receives one
    // sub-context per model (required with a limits source).
    ModelLimiter(ModelLimiter_LimitsSource *limitsSource,
                 std::int32_t               threshold,
                 moxst::StatContext        *parent,
                 kyrma::Allocator          *allocator = nullptr);
    ModelLimiter(const ModelLimiter &)            = delete;
    ModelLimiter &operator=(const ModelLimiter &) = delete;
    ~ModelLimiter() override;

    // A handle for the model `name`, or empty without a limits source.
    std::shared_ptr<ModelLimiter_Handle> createHandle(const moxu::Symbol &name);

    // The engine's seam: the handle for the descriptor's name.
    std::shared_ptr<ModelLimiter_Handle> handleFor(const moqit::ModelDescriptor &descriptor) override;

    std::int32_t threshold() const { return d_threshold; }

    // Records now handed out (for balance checks).
    int numUserDataInUse() const;
    int numHandlesInUse() const;

  private:
    typedef kemcc::ObjectPool<ModelLimiter_UserData,
                              kemcc::ObjectPoolFunctors::DefaultCreator,
                              kemcc::ObjectPoolFunctors::Reset<ModelLimiter_UserData>>
        UserDataPool;
    typedef kemcc::ObjectPool<ModelLimiter_Handle,
                              kemcc::ObjectPoolFunctors::DefaultCreator,
                              kemcc::ObjectPoolFunctors::Reset<ModelLimiter_Handle>>
        HandlePool;

    ModelLimiter_LimitsSource *d_limitsSource_p;
    std::int32_t               d_threshold;
    // Shared with the records handed out: a model's sub-context (and so its
    // user data) lives until the parent context cleans it up, which may be
    // after the limiter has gone.
    std::shared_ptr<UserDataPool> d_userDataPool;
    std::shared_ptr<HandlePool>   d_handlePool;
    moxst::StatContext        *d_parent_p;
    kyrma::Allocator          *d_allocator_p;
};

}  // namespace moqr

#endif
