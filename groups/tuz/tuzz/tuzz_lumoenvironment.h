#ifndef INCLUDED_TUZZ_LUMOENVIRONMENT
#define INCLUDED_TUZZ_LUMOENVIRONMENT

// The native environment behind one data-layer script environment: it owns
// the worksheet neighbourhood in whose root namespace its variables live,
// the countdown variable ("countdown") and the real-time subscription
// manager (registered under the name its creator gives, "mon"), and it runs
// the compute pass over the computables registered with it.
//
// A pass, in order: the neighbourhood's clock variables (current time, UTC
// time, current date, UTC date) and the countdown; the end-of-compute
// callback; then each active computable, each followed by the callback.
// A computable registered as `e_WHEN_MARKED` is one whose `compute` does
// nothing unless it was marked (`markComputable`) since its last visit: a
// pass without an end-of-compute callback visits it only when marked, so a
// pass costs the marked and `e_EVERY_PASS` entries, not the whole list; with
// a callback every active entry is visited, as the callback runs after each.
// Either way the visits keep the list's order.  A marker (a formula many
// computables read) may owe its marks instead (`owe`): they are made
// before the next outermost pass visits anything, or earlier on request
// (`markOwedNow`), as if made at the change.  Computables may register
// and remove computables (themselves included) during a pass: one added
// then is first computed in the next pass, one removed then is skipped
// and erased at the end of the pass.  A computable may also run a pass
// itself: that pass runs whole inside the one under way, which stays the
// pass whose end erases and activates entries.
//
// `Config` (the factory's seven 32-bit words, also called
// `LumoEnvironmentOptions`): the owner value and flag (kept, not used); the
// countdown version (0: `ryhqiv::CountdownVariable`, 1:
// `ryhqiv::v2::CountdownVariable`, any other: no countdown); the new-RTD
// flag (non-zero: `tuzz::v2::RtdSubscriptionManager`, 0: the first
// generation); three conversion flags, handed to the neighbourhood negated
// (0 gives conversion on).
//
// Each environment makes one manager and one countdown: a second
// `createRtdSubscriptionManager` or `createCountdown` returns the object
// made first and changes nothing (the service and dispatcher passed to it
// are destroyed).  Destruction unregisters the names this environment
// registered before it destroys what they name.
//
// Thread safety: the script thread; no locks.
//
//   tuzz::LumoEnvironment environment(tuzz::LumoEnvironment::Config());
//   environment.createRtdSubscriptionManager("mon", std::move(service),
//                                            std::move(dispatcher));
//   auto handle = environment.addComputable(&table);
//   environment.compute();

#include <tuzz_lumoenvironmentcomputable.h>
#include <tuzz_rtdsubscriptionmanagerobserver.h>
#include <tuzz_slotset.h>

#include <ryhqiv_neighborhood.h>

#include <mefp_eventdispatcher.h>
#include <mefp_subscriptionmanager.h>

#include <kyrma_managedptr.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace kyrma {
class Allocator;
}
namespace rywqiv {
class ComputableVariable;
}
namespace ryhqiv {
class FunctionParametricVariable;
}

namespace tuzz {

class RtdSubscriptionManager;
namespace v2 {
class RtdSubscriptionManager;
}

class LumoEnvironment {
  public:
    struct Config {
        std::int32_t ownerValue                 = 0;
        std::uint8_t ownerFlag                  = 0;
        std::int32_t countdownVersion           = 1;
        std::int32_t newRtd                     = 1;
        std::int32_t convertPureFunctions       = 0;
        std::int32_t convertImpureFunctions     = 0;
        std::int32_t convertParametricFunctions = 0;
    };

    // A registered computable's state; the registering object keeps the
    // handle.  Entries lie packed in blocks of the environment, apart from
    // the computables, so that a change marking many of them reads a few
    // dense lines (eight entries a line), not a line of each computable's
    // own; an entry keeps its address while registered (its slot may
    // change between passes).
    struct ComputableEntry {
        std::uint32_t slot;
        std::uint8_t  state;
        bool          everyPass;
        bool          marked;

        // Whether an active entry belongs in the visit set.
        bool visited() const { return everyPass || marked; }
    };
    typedef ComputableEntry *ComputableHandle;

    typedef std::function<void()> EndOfComputeCallback;

    // Entry states.
    enum { e_REMOVED = 0, e_ADDED = 1, e_ACTIVE = 2 };

    // When a pass visits a computable.
    enum Recompute { e_EVERY_PASS, e_WHEN_MARKED };

    // The neighbourhood (conversion flags of `config`, negated), the
    // countdown of `config`; `errorSink` (may be empty) is handed to every
    // `compute`; memory from `basicAllocator` (null: the default
    // allocator).
    explicit LumoEnvironment(
                  const Config                              &config,
                  std::shared_ptr<LumoEnvironmentErrorSink>  errorSink = nullptr,
                  kyrma::Allocator                          *basicAllocator = nullptr);
    LumoEnvironment(const LumoEnvironment &)            = delete;
    LumoEnvironment &operator=(const LumoEnvironment &) = delete;

    ~LumoEnvironment();

    // Makes the countdown of `config`'s version and registers it as
    // "countdown"; the countdown (null for another version).  Made by the
    // constructor: a later call returns the one made then.
    rywqiv::ComputableVariable *createCountdown(const Config &config);

    // Makes the manager of the configured generation over
    // `subscriptionManager` and `dispatcher` and registers it under `name`;
    // the manager, which the environment keeps.  A second call returns the
    // first manager.
    ryhqiv::FunctionParametricVariable *createRtdSubscriptionManager(
                   std::string_view                             name,
                   kyrma::ManagedPtr<mefp::SubscriptionManager> subscriptionManager,
                   kyrma::ManagedPtr<mefp::EventDispatcher>     dispatcher);

    // Hands `observer` to the manager of the configured generation; nothing
    // (the observer destroyed) when that manager was not made.
    void setRtdObserver(kyrma::ManagedPtr<RtdSubscriptionManagerObserver> observer);

    // Registers `computable` (not owned) at the end of the list: active,
    // or, during a pass, active from the end of the pass.
    ComputableHandle addComputable(LumoEnvironmentComputable *computable,
                                   Recompute recompute = e_EVERY_PASS);

    // The `e_WHEN_MARKED` computable of `handle` has work: the next visit
    // that reaches its place computes it (in a pass under way, this one
    // when the pass has not passed it yet).  Marking twice is marking once.
    // Inline: a change of a formula that many computables read marks each
    // of them in one walk.
    void markComputable(ComputableHandle handle)
    {
        if (handle->marked) {
            return;
        }
        handle->marked = true;
        if (handle->state == e_ACTIVE) {
            d_visits.insert(handle->slot);
        }
    }

    // `marker` owes marks, made (its `markOwed`) when the next outermost
    // pass starts, unless `markOwedNow` makes them first; owing twice is
    // owing once.  Outside a pass only: during one, marks are made at
    // once, for the visits of this pass.  `marker` must not be destroyed
    // while it owes.
    void owe(LumoEnvironmentMarker *marker)
    {
        if (!marker->owesMarks()) {
            addOwing(marker);
        }
    }

    // Makes the marks `marker` owes now, when it owes any (before the
    // set of what it owes changes).
    void markOwedNow(LumoEnvironmentMarker *marker);

    // Unregisters the entry of `handle`: at once, or, during a pass, at its
    // end (it is not computed again meanwhile).
    void removeComputable(ComputableHandle handle);

    // One compute pass (see the class comment).
    void compute();

    void setEndOfComputeCallback(EndOfComputeCallback callback)
    {
        d_endOfCompute = std::move(callback);
    }

    ryhqiv::Neighborhood       &neighborhood() { return *d_neighborhood; }
    rywqiv::ComputableVariable *countdown() const { return d_countdown.get(); }
    RtdSubscriptionManager     *rtdSubscriptionManager() const
    {
        return d_rtd.get();
    }
    v2::RtdSubscriptionManager *v2RtdSubscriptionManager() const
    {
        return d_rtd2.get();
    }
    const std::pmr::string &rtdManagerName() const { return d_managerName; }
    bool                    isComputing() const { return d_passDepth > 0; }
    // The receiver handed to every `compute` (may be null).
    LumoEnvironmentErrorSink *errorSink() const { return d_errorSink.get(); }
    std::int32_t            ownerValue() const { return d_ownerValue; }
    std::uint8_t            ownerFlag() const { return d_ownerFlag; }

    // State another package keeps per environment (the expression
    // triggers' shared formulas), made there on first use; destroyed with
    // the environment, before the neighbourhood.
    std::shared_ptr<void> &extension() { return d_extension; }

    // The number of entries in the list (removed ones awaiting erase
    // included), and the state of `handle`'s entry.
    std::size_t numComputables() const { return d_numEntries; }
    static int  state(ComputableHandle handle);

  private:
    // What the walk reads of a slot, side by side, so that a pass reads
    // one dense array to reach both the entry and its computable (an
    // empty slot has no entry).
    struct Slot {
        LumoEnvironmentComputable *computable;
        ComputableEntry           *entry;
    };

    void             addOwing(LumoEnvironmentMarker *marker);
    void             markAllOwed();
    ComputableEntry *newEntry();
    void             unlink(ComputableEntry *entry);
    std::size_t      nextVisit(std::size_t from) const;
    void             visit(std::size_t slot);
    // The walk of a pass over a long list begun without an end-of-compute
    // callback: visits the marked and every-pass entries in order from
    // the first one, `first`, fetching ahead; returns the slot to go on
    // from with the callback when a compute set one, else `k_NONE`.
    std::size_t      visitMarked(std::size_t first);
    void             endPass();
    void             compactSlots();

    // The visit set's slots follow the list's order: entries take the
    // next slot when added, and slots are renumbered only between passes.
    // The list is the slots in order, empty ones skipped.

    kyrma::Allocator                                *d_allocator_p;
    kyrma::ManagedPtr<ryhqiv::Neighborhood>          d_neighborhood;
    std::size_t                                      d_numEntries;
    std::pmr::vector<Slot>                           d_slots;   // by slot
    std::pmr::vector<ComputableEntry *>              d_blocks;  // of entries
    std::pmr::vector<ComputableEntry *>              d_freeEntries;
    SlotSet                                          d_visits;  // slots to visit
    std::pmr::vector<LumoEnvironmentMarker *>        d_owing;   // owe marks
    std::shared_ptr<LumoEnvironmentErrorSink>        d_errorSink;
    std::uint8_t                                     d_ownerFlag;
    std::int32_t                                     d_ownerValue;
    int                                              d_passDepth;  // passes under way
    bool                                             d_cleanupNeeded;
    kyrma::ManagedPtr<rywqiv::ComputableVariable>    d_countdown;
    bool                                             d_countdownRegistered;
    EndOfComputeCallback                             d_endOfCompute;
    bool                                             d_newRtd;
    kyrma::ManagedPtr<RtdSubscriptionManager>        d_rtd;
    kyrma::ManagedPtr<v2::RtdSubscriptionManager>    d_rtd2;
    std::pmr::string                                 d_managerName;
    bool                                             d_managerRegistered;
    std::shared_ptr<void>                            d_extension;
};

// The name the environment factory gives the configuration.
typedef LumoEnvironment::Config LumoEnvironmentOptions;

}  // namespace tuzz

#endif
