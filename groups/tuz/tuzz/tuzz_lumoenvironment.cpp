#include <tuzz_lumoenvironment.h>

#include <tuzz_rtdsubscriptionmanager.h>
#include <tuzz_v2rtdsubscriptionmanager.h>

#include <ryhqiv_clockvariables.h>
#include <rywqiv_namespace.h>
#include <rywqiv_variable.h>

#include <mefma_taggedallocatorutil.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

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
, d_head_p(nullptr)
, d_tail_p(nullptr)
, d_numEntries(0)
, d_slots(d_allocator_p)
, d_visits(d_allocator_p)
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
    while (d_head_p) {
        unlink(d_head_p);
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

LumoEnvironment::ComputableHandle LumoEnvironment::addComputable(
                                          LumoEnvironmentComputable *computable,
                                          Recompute                  recompute)
{
    if (!isComputing()) {
        compactSlots();
    }
    std::pmr::polymorphic_allocator<ComputableEntry> entries(d_allocator_p);
    ComputableEntry *entry = entries.new_object<ComputableEntry>(
        ComputableEntry{isComputing() ? e_ADDED : e_ACTIVE,
                        recompute == e_EVERY_PASS, false, d_slots.size(),
                        computable, d_tail_p, nullptr});
    if (d_tail_p) {
        d_tail_p->next = entry;
    }
    else {
        d_head_p = entry;
    }
    d_tail_p = entry;
    ++d_numEntries;
    d_slots.push_back(entry);
    d_visits.resize(d_slots.size());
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
    (entry->prev ? entry->prev->next : d_head_p) = entry->next;
    (entry->next ? entry->next->prev : d_tail_p) = entry->prev;
    --d_numEntries;
    d_slots[entry->slot] = nullptr;
    d_visits.erase(entry->slot);
    std::pmr::polymorphic_allocator<ComputableEntry>(d_allocator_p)
        .delete_object(entry);
}

LumoEnvironment::ComputableEntry *LumoEnvironment::nextVisit(
                                           const ComputableEntry *last) const
{
    if (d_endOfCompute) {
        // The callback runs after every active entry, so all are visited.
        ComputableEntry *entry = last ? last->next : d_head_p;
        while (entry && entry->state != e_ACTIVE) {
            entry = entry->next;
        }
        return entry;
    }
    const std::size_t slot = d_visits.next(last ? last->slot + 1 : 0);
    return slot == SlotSet::k_NONE ? nullptr : d_slots[slot];
}

void LumoEnvironment::compute()
{
    // A computable may start a pass of its own: that pass runs inside this
    // one, and only the outermost frees and activates entries, so that no
    // pass walks an entry another one freed.
    ++d_passDepth;
    {
        const PassDepthGuard guard{&d_passDepth};

        d_neighborhood->tick(d_countdown.get());   // the clocks, then the countdown
        if (d_endOfCompute) {
            d_endOfCompute();
        }

        // Entries are not freed during the pass, so the walk survives any
        // registration or removal the computables make.  An entry is
        // unmarked before its compute, which may mark it again for the
        // next pass.
        for (ComputableEntry *entry = nextVisit(nullptr); entry;
             entry                  = nextVisit(entry)) {
            if (!entry->everyPass && entry->marked) {
                entry->marked = false;
                d_visits.erase(entry->slot);
            }
            entry->computable->compute(d_errorSink.get());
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
        for (ComputableEntry *entry = d_head_p; entry;) {
            ComputableEntry *next = entry->next;
            if (entry->state == e_REMOVED) {
                unlink(entry);
            }
            else if (entry->state == e_ADDED) {
                entry->state = e_ACTIVE;
                if (entry->visited()) {
                    d_visits.insert(entry->slot);
                }
            }
            entry = next;
        }
        d_cleanupNeeded = false;
    }
    compactSlots();
}

void LumoEnvironment::compactSlots()
{
    // Removals leave empty slots; renumber once they are the majority, so
    // the visit set stays proportional to the list.
    if (d_slots.size() <= 2 * d_numEntries + 64) {
        return;
    }
    d_slots.clear();
    d_visits.clear();
    d_visits.resize(d_numEntries);
    for (ComputableEntry *entry = d_head_p; entry; entry = entry->next) {
        entry->slot = d_slots.size();
        d_slots.push_back(entry);
        if (entry->state == e_ACTIVE && entry->visited()) {
            d_visits.insert(entry->slot);
        }
    }
}

}  // namespace tuzz
