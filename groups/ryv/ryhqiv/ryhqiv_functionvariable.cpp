/*
 * Keeps track of which listeners follow a variable and tells them when it changes or goes away.
 * Impure variables hand their listeners to an ImpureListenerSet, whose notifyGone runs from the
 * variable's destructor. Parametric variables split theirs in two: the free ones are held here,
 * those attached by a successful evaluation are left to doEvaluate and doRemoveListener, and
 * evaluate moves a listener between the two groups.
 */
#include <ryhqiv_functionvariable.h>

#include <mefma_taggedallocatorutil.h>

#include <kyrma_defaultallocator.h>

#include <utility>

namespace ryhqiv {

FunctionVariable::~FunctionVariable() = default;

// Does nothing: no listener is recorded here, so none is ever notified from here.
void FunctionVariable::addListener(FunctionVariable_ChangeListener *)
{
}

void FunctionVariable::removeListener(FunctionVariable_ChangeListener *)
{
}

FunctionImpureVariable::~FunctionImpureVariable() = default;

FunctionParametricVariable::~FunctionParametricVariable() = default;

// ImpureListenerSet

ImpureListenerSet::ImpureListenerSet(kyrma::Allocator *basicAllocator)
: d_listeners(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

void ImpureListenerSet::notifyChanged()
{
    if (d_listeners.empty()) {
        return;
    }
    // A listener's re-evaluation may change the set.
    ListenerUtil::notifyEach(
        d_listeners,
        [this](Listener *listener) { return d_listeners.count(listener) != 0; },
        [](Listener *listener) { listener->changed(); });
}

void ImpureListenerSet::notifyGone()
{
    // The set is emptied before anyone is told, so a listener that removes itself from within
    // gone() cannot disturb the loop. The clear() is needed because a moved-from set has
    // unspecified contents.
    std::pmr::set<Listener *> listeners(std::move(d_listeners));
    d_listeners.clear();
    // One that throws does not keep the others waiting for a variable that
    // is gone: each is told, then the first exception goes on.
    NotificationFailure failure;
    for (Listener *listener : listeners) {
        try {
            listener->gone();
        }
        catch (...) {
            failure.keep();
        }
    }
    failure.throwIfAny();
}

// FunctionImpureVariablePartialImpl

FunctionImpureVariablePartialImpl::FunctionImpureVariablePartialImpl(
                                               kyrma::Allocator *basicAllocator)
: d_listeners(basicAllocator)
{
}

FunctionImpureVariablePartialImpl::~FunctionImpureVariablePartialImpl()
{
    // Derived parts are already destroyed at this point, so gone() must not rely on them.
    d_listeners.notifyGone();
}

void FunctionImpureVariablePartialImpl::addListener(
                               FunctionImpureVariable_ChangeListener *listener)
{
    // A set holds a listener once however often it is added, so a single removal undoes repeated
    // additions.
    d_listeners.insert(listener);
}

void FunctionImpureVariablePartialImpl::removeListener(
                               FunctionImpureVariable_ChangeListener *listener)
{
    d_listeners.erase(listener);
}

// FunctionParametricVariablePartialImpl

FunctionParametricVariablePartialImpl::FunctionParametricVariablePartialImpl(
                                               kyrma::Allocator *basicAllocator)
: d_freeListeners(mefma::TaggedAllocatorUtil::allocatorFor(
      kyrma::DefaultAllocator::orDefault(basicAllocator), "free listeners", 1))
{
}

FunctionParametricVariablePartialImpl::~FunctionParametricVariablePartialImpl()
{
    std::pmr::set<Listener *> listeners(std::move(d_freeListeners));
    d_freeListeners.clear();
    for (Listener *listener : listeners) {
        listener->gone();
    }
}

bool FunctionParametricVariablePartialImpl::evaluate(
                                              kemd::ManagedDatum *result,
                                              const kemd::Datum  *arguments,
                                              std::size_t         count,
                                              Listener           *listener)
{
    const auto free = d_freeListeners.find(listener);
    // Also true for a listener never seen before, so doRemoveListener has to accept one that has
    // no subscription.
    if (free == d_freeListeners.end()) {
        doRemoveListener(listener);   // at most one subscription at a time
    }
    const bool ok = doEvaluate(result, arguments, count, listener);
    if (ok) {
        // Erasing by key does nothing when the listener was not free, whereas the iterator found
        // above may be end().
        d_freeListeners.erase(listener);
    }
    else {
        // After a failure the listener is kept as free, so it still hears gone() from the
        // destructor.
        d_freeListeners.insert(listener);
    }
    return ok;
}

void FunctionParametricVariablePartialImpl::addListener(Listener *listener)
{
    d_freeListeners.insert(listener);
}

void FunctionParametricVariablePartialImpl::removeListener(Listener *listener)
{
    const auto free = d_freeListeners.find(listener);
    if (free != d_freeListeners.end()) {
        d_freeListeners.erase(free);
    }
    else {
        // Not free means that any subscription it has came from an evaluation, which the derived
        // class must undo.
        doRemoveListener(listener);
    }
}

}  // namespace ryhqiv
