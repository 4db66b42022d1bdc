#include <tuzz_lumoenvironment.h>

#include <tuzz_rtdsubscriptionmanager.h>
#include <tuzz_v2rtdsubscriptionmanager.h>

#include <ryhqiv_clockvariables.h>
#include <rywqiv_namespace.h>
#include <rywqiv_variable.h>

#include <mefma_taggedallocatorutil.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <tuzz_slotsetcursor.h>

#include <new>
#include <utility>

namespace tuzz {

namespace {

kyrma::Allocator *lumoTagged(kyrma::Allocator *allocator, const char *tag)
{
    return mefma::TaggedAllocatorUtil::allocatorFor(allocator, tag);
}

// The neighbourhood's options: a conversion flag of 0 turns conversion on.
ryhzx::RuntimeOptions runtimeOptions(const LumoEnvironment::Config &config)
{
    ryhzx::RuntimeOptions options;
    options.pure       = config.convertPureFunctions == 0 ? 1 : 0;
    options.impure     = config.convertImpureFunctions == 0 ? 1 : 0;
    options.parametric = config.convertParametricFunctions == 0 ? 1 : 0;
    return options;
}

// Entries per block: a page of them.
constexpr std::size_t k_ENTRIES_PER_BLOCK = 512;

// How many visits ahead of the one computing a pass fetches lines, and
// from how many slots on: the slots and entries of a shorter list stay in
// the cache, where fetching ahead only costs.
constexpr std::size_t k_FETCH_AHEAD      = 8;
constexpr std::size_t k_FETCH_FROM_SLOTS = 4096;

// Leaves one level of passes when the scope ends, also by an exception.
struct PassDepthGuard {
    int *depth;
    ~PassDepthGuard() { --*depth; }
};

}  // close unnamed namespace

LumoEnvironment::LumoEnvironment(
                           const Config                              &config,
                           std::shared_ptr<LumoEnvironmentErrorSink>  errorSink,
                           kyrma::Allocator                          *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_numEntries(0)
, d_slots(d_allocator_p)
, d_blocks(d_allocator_p)
, d_freeEntries(d_allocator_p)
, d_visits(d_allocator_p)
, d_owing(d_allocator_p)
, d_errorSink(std::move(errorSink))
, d_ownerFlag(config.ownerFlag)
, d_ownerValue(config.ownerValue)
, d_passDepth(0)
, d_cleanupNeeded(false)
, d_countdownRegistered(false)
, d_newRtd(config.newRtd != 0)
, d_managerName(d_allocator_p)
, d_managerRegistered(false)
{
    d_neighborhood = kyrma::ManagedPtrUtil::make<ryhqiv::Neighborhood>(
        d_allocator_p, runtimeOptions(config),
        lumoTagged(d_allocator_p, "neighborhood"));
    createCountdown(config);
}

LumoEnvironment::~LumoEnvironment()
{
    rywqiv::Namespace        &names = d_neighborhood->namespaces();
    const rywqiv::Namespace::Id root = d_neighborhood->rootNamespaceId();
    if (d_managerRegistered) {
        names.removeVariable(root, d_managerName);
    }
    d_managerName.clear();
    d_rtd2.reset();
    d_rtd.reset();
    d_endOfCompute = nullptr;
    // The namespace must not name the countdown once it is gone.
    if (d_countdownRegistered) {
        names.removeVariable(root, "countdown");
    }
    d_countdown.reset();
    d_errorSink.reset();
    for (const Slot &slot : d_slots) {
        if (slot.entry) {
            unlink(slot.entry);
        }
    }
    for (ComputableEntry *block : d_blocks) {
        d_allocator_p->deallocate(block);
    }
    d_extension.reset();
    d_neighborhood.reset();
}

rywqiv::ComputableVariable *LumoEnvironment::createCountdown(
                                                          const Config &config)
{
    if (d_countdown) {
        return d_countdown.get();     // the namespace holds this one
    }
    kyrma::Allocator *allocator = lumoTagged(d_allocator_p, "d_countdown");
    const ryhqiv::Neighborhood::Clock &clock = d_neighborhood->clock();
    if (config.countdownVersion == 0) {
        d_countdown = kyrma::ManagedPtrUtil::make<ryhqiv::CountdownVariable>(
            allocator, clock, allocator);
    }
    else if (config.countdownVersion == 1) {
        d_countdown = kyrma::ManagedPtrUtil::make<ryhqiv::v2::CountdownVariable>(
            allocator, clock, allocator);
    }
    else {
        return nullptr;
    }
    d_countdownRegistered = d_neighborhood->namespaces().addVariable(
        d_neighborhood->rootNamespaceId(), "countdown", d_countdown.get());
    return d_countdown.get();
}

ryhqiv::FunctionParametricVariable *LumoEnvironment::createRtdSubscriptionManager(
                 std::string_view                             name,
                 kyrma::ManagedPtr<mefp::SubscriptionManager> subscriptionManager,
                 kyrma::ManagedPtr<mefp::EventDispatcher>     dispatcher)
{
    if (d_rtd2) {
        return d_rtd2.get();          // the namespace holds this one
    }
    if (d_rtd) {
        return d_rtd.get();
    }
    d_managerName.assign(name);
    kyrma::Allocator  *allocator = lumoTagged(d_allocator_p, "RtdSubMgr");
    rywqiv::Variable  *variable;
    ryhqiv::FunctionParametricVariable *manager;
    if (d_newRtd) {
        d_rtd2 = kyrma::ManagedPtrUtil::make<v2::RtdSubscriptionManager>(
            allocator, std::move(subscriptionManager), std::move(dispatcher),
            allocator);
        variable = d_rtd2.get();
        manager  = d_rtd2.get();
    }
    else {
        d_rtd = kyrma::ManagedPtrUtil::make<RtdSubscriptionManager>(
            allocator, std::move(subscriptionManager), std::move(dispatcher),
            allocator);
        variable = d_rtd.get();
        manager  = d_rtd.get();
    }
    d_managerRegistered = d_neighborhood->namespaces().addVariable(
        d_neighborhood->rootNamespaceId(), d_managerName, variable);
    return manager;
}

void LumoEnvironment::setRtdObserver(
                     kyrma::ManagedPtr<RtdSubscriptionManagerObserver> observer)
{
    if (d_newRtd) {
        if (d_rtd2) {
            d_rtd2->setObserver(std::move(observer));
        }
    }
    else if (d_rtd) {
        d_rtd->setObserver(std::move(observer));
    }
}

void LumoEnvironment::addOwing(LumoEnvironmentMarker *marker)
{
    marker->d_owedSlot = d_owing.size();
    d_owing.push_back(marker);
}

void LumoEnvironment::markOwedNow(LumoEnvironmentMarker *marker)
{
    if (!marker->owesMarks()) {
        return;
    }
    // The last one takes its place: the order of marks makes no
    // difference.
    const std::size_t slot = marker->d_owedSlot;
    d_owing[slot]          = d_owing.back();
    d_owing[slot]->d_owedSlot = slot;
    d_owing.pop_back();
    marker->d_owedSlot = LumoEnvironmentMarker::k_NOT_OWED;
    marker->markOwed();
}

void LumoEnvironment::markAllOwed()
{
    // Each leaves the list before it marks.
    while (!d_owing.empty()) {
        LumoEnvironmentMarker *marker = d_owing.back();
        d_owing.pop_back();
        marker->d_owedSlot = LumoEnvironmentMarker::k_NOT_OWED;
        marker->markOwed();
    }
}

LumoEnvironment::ComputableEntry *LumoEnvironment::newEntry()
{
    if (d_freeEntries.empty()) {
        // The free list has room for every entry of every block, so that
        // giving one back never allocates.  A block's entries are handed
        // out in address order.
        d_blocks.reserve(d_blocks.size() + 1);
        d_freeEntries.reserve((d_blocks.size() + 1) * k_ENTRIES_PER_BLOCK);
        void *block = d_allocator_p->allocate(k_ENTRIES_PER_BLOCK *
                                              sizeof(ComputableEntry));
        d_blocks.push_back(static_cast<ComputableEntry *>(block));
        for (std::size_t i = k_ENTRIES_PER_BLOCK; i-- > 0;) {
            d_freeEntries.push_back(d_blocks.back() + i);
        }
    }
    ComputableEntry *entry = d_freeEntries.back();
    d_freeEntries.pop_back();
    return entry;
}

LumoEnvironment::ComputableHandle LumoEnvironment::addComputable(
                                          LumoEnvironmentComputable *computable,
                                          Recompute                  recompute)
{
    if (!isComputing()) {
        compactSlots();
    }
    d_visits.resize(d_slots.size() + 1);
    ComputableEntry *entry = ::new (newEntry()) ComputableEntry{
        std::uint32_t(d_slots.size()),
        std::uint8_t(isComputing() ? e_ADDED : e_ACTIVE),
        recompute == e_EVERY_PASS, false};
    try {
        d_slots.push_back(Slot{computable, entry});
    }
    catch (...) {
        d_freeEntries.push_back(entry);    // never allocates
        throw;
    }
    ++d_numEntries;
    if (isComputing()) {
        d_cleanupNeeded = true;
    }
    else if (entry->visited()) {
        d_visits.insert(entry->slot);
    }
    return entry;
}

void LumoEnvironment::removeComputable(ComputableHandle handle)
{
    if (isComputing()) {
        handle->state   = e_REMOVED;
        d_cleanupNeeded = true;
        d_visits.erase(handle->slot);
    }
    else {
        unlink(handle);
    }
}

int LumoEnvironment::state(ComputableHandle handle)
{
    return handle->state;
}

void LumoEnvironment::unlink(ComputableEntry *entry)
{
    --d_numEntries;
    d_slots[entry->slot] = Slot{nullptr, nullptr};
    d_visits.erase(entry->slot);
    d_freeEntries.push_back(entry);
}

std::size_t LumoEnvironment::nextVisit(std::size_t from) const
{
    if (d_endOfCompute) {
        // The callback runs after every active entry, so all are visited.
        for (; from < d_slots.size(); ++from) {
            const ComputableEntry *entry = d_slots[from].entry;
            if (entry && entry->state == e_ACTIVE) {
                return from;
            }
        }
        return SlotSet::k_NONE;
    }
    return d_visits.next(from);
}

void LumoEnvironment::visit(std::size_t slot)
{
    // An entry is unmarked before its compute, which may mark it again
    // for the next pass.  The slot is read before the compute, which may
    // add entries and so move the slots.
    const Slot       entry = d_slots[slot];
    ComputableEntry &state = *entry.entry;
    if (!state.everyPass && state.marked) {
        state.marked = false;
        d_visits.erase(slot);
    }
    entry.computable->compute(d_errorSink.get());
}

std::size_t LumoEnvironment::visitMarked(std::size_t first)
{
    // The cursor gives what `nextVisit` would give after each visit, from
    // members it collected ahead, which it checks against the set as the
    // visits change it.  The visited computables lie far apart: while one
    // computes, the slots of the visits two stages ahead are fetched, and
    // the entries and computables of those one stage ahead (only fetched,
    // so a visit set changed meanwhile costs nothing but a wasted fetch).
    static_assert(2 * k_FETCH_AHEAD <= SlotSetCursor::k_AHEAD);
    SlotSetCursor cursor(&d_visits, first);
    for (std::size_t slot = cursor.next(); slot != SlotSet::k_NONE;
         slot             = cursor.next()) {
        const std::size_t far  = cursor.ahead(2 * k_FETCH_AHEAD);
        const std::size_t near = cursor.ahead(k_FETCH_AHEAD);
        if (far != SlotSet::k_NONE) {
            __builtin_prefetch(&d_slots[far]);
        }
        if (near != SlotSet::k_NONE) {
            __builtin_prefetch(d_slots[near].computable);
            __builtin_prefetch(d_slots[near].entry);
        }
        visit(slot);
        if (d_endOfCompute) {
            // Set by that compute: from here on every active entry.
            d_endOfCompute();
            return nextVisit(slot + 1);
        }
    }
    return SlotSet::k_NONE;
}

void LumoEnvironment::compute()
{
    // A computable may start a pass of its own: that pass runs inside this
    // one, and only the outermost frees and activates entries, so that no
    // pass walks an entry another one freed.  Marks are owed only outside
    // a pass, so only the outermost finds any.
    if (d_passDepth == 0) {
        markAllOwed();
    }
    ++d_passDepth;
    {
        const PassDepthGuard guard{&d_passDepth};

        d_neighborhood->tick(d_countdown.get());   // the clocks, then the countdown
        if (d_endOfCompute) {
            d_endOfCompute();
        }

        // Entries are not freed during the pass, so the walk survives any
        // registration or removal the computables make.
        // A long list with visits is walked by `visitMarked`, which
        // fetches ahead.
        std::size_t slot = nextVisit(0);
        if (slot != SlotSet::k_NONE && !d_endOfCompute
            && d_slots.size() >= k_FETCH_FROM_SLOTS) {
            slot = visitMarked(slot);
        }
        // With the callback every active entry is visited, each followed
        // by it.
        for (; slot != SlotSet::k_NONE; slot = nextVisit(slot + 1)) {
            visit(slot);
            if (d_endOfCompute) {
                d_endOfCompute();
            }
        }
    }
    if (d_passDepth == 0) {
        endPass();
    }
}

void LumoEnvironment::endPass()
{
    if (d_cleanupNeeded) {
        for (std::size_t slot = 0; slot < d_slots.size(); ++slot) {
            ComputableEntry *entry = d_slots[slot].entry;
            if (!entry) {
                continue;
            }
            if (entry->state == e_REMOVED) {
                unlink(entry);
            }
            else if (entry->state == e_ADDED) {
                entry->state = e_ACTIVE;
                if (entry->visited()) {
                    d_visits.insert(slot);
                }
            }
        }
        d_cleanupNeeded = false;
    }
    compactSlots();
}

void LumoEnvironment::compactSlots()
{
    // Removals leave empty slots; renumber once they are the majority, so
    // the visit set stays proportional to the list.  In place: an entry
    // only moves to a slot at or before its own.
    if (d_slots.size() <= 2 * d_numEntries + 64) {
        return;
    }
    d_visits.clear();
    d_visits.resize(d_numEntries);
    std::size_t kept = 0;
    for (const Slot &slot : d_slots) {
        if (!slot.entry) {
            continue;
        }
        slot.entry->slot = std::uint32_t(kept);
        if (slot.entry->state == e_ACTIVE && slot.entry->visited()) {
            d_visits.insert(kept);
        }
        d_slots[kept++] = slot;
    }
    d_slots.resize(kept);
}

}  // namespace tuzz
