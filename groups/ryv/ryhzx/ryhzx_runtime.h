#ifndef INCLUDED_RYHZX_RUNTIME
#define INCLUDED_RYHZX_RUNTIME

// The evaluation context that every worksheet formula, worksheet and
// variable hangs off, and that every worksheet function receives: the
// allocators evaluation draws from (each tagged with its name under tagged
// allocation: "runtime allocator", "rtd-arguments", "rtd-values",
// "errorstack"), the store of size-class pools ("allocatorStore"), the pool
// of value vectors ("vvPool"), the string store of worksheet texts, the
// dependency graph of computed objects, and the guard against runaway
// recursion.
//
// Tree nodes: `nodeResource` serves the nodes of trees made in the
// runtime without an allocator of their own (formula parse trees): the
// fixed pool of each block's size up to 255 bytes, of its size rounded up
// to 64 bytes up to 2048, the base allocator tagged "parse_arb_sz" above.
//
// Texts: `createString` makes a representation owned by this runtime (tag
// 1) whose bytes (length + 1) come from the fixed pool of that size when it
// is at most 255, from the base allocator tagged "largeString" otherwise;
// the record comes from the fixed pool of its size.
//
// Stack guard: an evaluation step that may recurse passes its frame address
// (`__builtin_frame_address(0)`) to `isStackExhausted`; when it lies
// `stackBudget()` (750000) bytes or more below the frame of the runtime's
// constructor, the step yields the error "stack overflow" instead.  The
// rule holds for evaluations on the constructing thread; an evaluation
// entry point on another thread sets its own base (`setStackBase`).
//
// Requires: the runtime outlives everything evaluated in it.  Thread
// safety: one thread at a time (pools, graph and text counts are not
// synchronised).
//
//   ryhzx::Runtime runtime(allocator);
//   ryhzx::string text(runtime.createString("abc", 3));
//   std::shared_ptr<ryhzx::ValueVector> v = runtime.makeValueVector(4);

#include <ryhzx_stringstore.h>
#include <ryhzx_valuevectorpool.h>

#include <mefma_taggedallocatorutil.h>

#include <kyrma_managedptr.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <optional>

namespace kyrma {
class Allocator;
}
namespace ryhzx {
class Value;
}

namespace ryhzx {

class AllocatorStore;
class GlobalGraph;
class SizeClassResource;
struct WorksheetSharedRep;

// The conversion options of calls to pure, impure and parametric function
// variables, each 0 or 1.
struct RuntimeOptions {
    std::int32_t pure       = 1;
    std::int32_t impure     = 1;
    std::int32_t parametric = 1;
};

class Runtime : public ryhzx::RuntimeStringStore {
  public:
    static constexpr std::ptrdiff_t k_STACK_BUDGET = 750000;

    // A runtime over `basicAllocator` (null: the default allocator) with
    // every option 1, or with `options`.
    explicit Runtime(kyrma::Allocator *basicAllocator = nullptr);
    Runtime(const RuntimeOptions &options,
            kyrma::Allocator     *basicAllocator = nullptr);
    Runtime(const Runtime &)            = delete;
    Runtime &operator=(const Runtime &) = delete;

    // Clears the graph, then destroys the value-vector pool, then the
    // allocator store.
    ~Runtime();

    // Texts (the string store)

    ryhzx::WorksheetSharedRep *createString(const char *data,
                                             std::size_t length) override;
    ryhzx::WorksheetSharedRep *createString(const char *text) override;

    // Returns the bytes and the record of `rep`, made by this runtime.
    void releaseString(ryhzx::WorksheetSharedRep *rep) override;

    // This runtime as the store of its texts.
    ryhzx::RuntimeStringStore *stringStore() { return this; }

    // Size classes

    // For blocks of `size` bytes of text: the fixed pool of that size
    // (tagged "smallString") up to 255, the base allocator tagged
    // "largeString" above.
    kyrma::Allocator *stringAllocator(std::size_t size);

    // For other blocks of `size` bytes: the fixed pool (tagged
    // "smallData") below 256, the base allocator tagged "notSmall" from 256.
    kyrma::Allocator *dataAllocator(std::size_t size);

    // Sequences

    // A vector of `size` nils from the value-vector pool, shared; its last
    // release returns it to the pool.  Throws `std::length_error` above
    // `ryhzx::ValueVectorPool::k_MAX_ELEMENTS`.
    std::shared_ptr<ryhzx::ValueVector> makeValueVector(std::size_t size)
    {
        std::shared_ptr<ryhzx::ValueVector> vector = d_vvPool->getObject();
        // Nils, not the previous user's values: the kept elements are reset
        // in place, then the vector is sized.
        const std::size_t kept = vector->size() < size ? vector->size() : size;
        for (std::size_t i = 0; i < kept; ++i) {
            (*vector)[i].reset();
        }
        ryhzx::ValueVectorPool::resize(vector.get(), size);
        return vector;
    }

    // Allocators

    // The base allocator, or its allocator for `tag` under tagged
    // allocation (level 1).
    kyrma::Allocator *allocatorFor(const char *tag) const
    {
        return mefma::TaggedAllocatorUtil::allocatorFor(d_allocator_p, tag, 1);
    }

    // `allocator` tagged "errorstack".
    static kyrma::Allocator *errorStackAllocator(kyrma::Allocator *allocator);

    kyrma::Allocator *allocator() const { return d_allocator_p; }
    kyrma::Allocator *runtimeAllocator() const { return d_runtimeAllocator_p; }
    kyrma::Allocator *argumentAllocator() const { return d_argumentAllocator_p; }
    kyrma::Allocator *valueAllocator() const { return d_valueAllocator_p; }

    // Error values and their frames come from here.
    kyrma::Allocator *errorAllocator() const { return d_errorAllocator_p; }

    AllocatorStore *allocatorStore() const { return d_store.get(); }

    // The pooled memory of tree nodes (see above).
    std::pmr::memory_resource *nodeResource() const;

    ryhzx::ValueVectorPool *valueVectorPool() const { return d_vvPool.get(); }
    GlobalGraph *globalGraph() const { return d_graph.get(); }

    // Settings

    const RuntimeOptions &options() const { return d_options; }

    // The numbers-as-logicals setting of this runtime: none until set (the
    // process-wide default applies then).
    const std::optional<bool> &numericConditions() const
    {
        return d_numericConditions;
    }
    void setNumericConditions(std::optional<bool> value)
    {
        d_numericConditions = value;
    }

    // Stack guard

    // Whether `frameAddress`, the frame of an evaluation step, lies the
    // budget or more below the stack base.
    bool isStackExhausted(const void *frameAddress) const
    {
        return std::intptr_t(d_stackBase_p) - std::intptr_t(frameAddress)
               >= d_stackBudget;
    }

    // Makes `*result` the error "stack overflow" from `source` (a step's
    // name, "value()" for a formula cell) when `frameAddress` is exhausted
    // (see above) and returns true; false otherwise.
    bool guardStack(ryhzx::Value *result,
                    const char   *source,
                    const void   *frameAddress) const
    {
        // Asked on every evaluation step: the test inline.
        return isStackExhausted(frameAddress) && reportStackOverflow(result, source);
    }

    const void *stackBase() const { return d_stackBase_p; }
    std::ptrdiff_t stackBudget() const { return d_stackBudget; }

    // Measures the guard from `frameAddress` instead (an evaluation entry
    // point on another thread).
    void setStackBase(const void *frameAddress) { d_stackBase_p = frameAddress; }

  private:
    // Makes `*result` the error "stack overflow" from `source`; true.
    bool reportStackOverflow(ryhzx::Value *result, const char *source) const;

    // The fixed pool for `size` (up to 255), tagged `tag`.
    kyrma::Allocator *smallPool(std::size_t size, const char *tag);

    kyrma::Allocator                      *d_allocator_p;
    kyrma::Allocator                      *d_runtimeAllocator_p;
    kyrma::Allocator                      *d_argumentAllocator_p;
    kyrma::Allocator                      *d_valueAllocator_p;
    kyrma::Allocator                      *d_errorAllocator_p;
    kyrma::Allocator                      *d_largeStringAllocator_p;
    kyrma::Allocator                      *d_notSmallAllocator_p;
    kyrma::Allocator                      *d_recordPool_p;   // of the texts
    kyrma::ManagedPtr<AllocatorStore>      d_store;
    kyrma::ManagedPtr<SizeClassResource>   d_nodes;
    kyrma::ManagedPtr<ryhzx::ValueVectorPool> d_vvPool;
    kyrma::ManagedPtr<GlobalGraph>         d_graph;
    std::optional<bool>                    d_numericConditions;
    RuntimeOptions                         d_options;
    std::ptrdiff_t                         d_stackBudget;
    const void                            *d_stackBase_p;
};

}  // namespace ryhzx

#endif
