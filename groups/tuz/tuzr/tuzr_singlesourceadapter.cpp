/*
 * Answers a request for a value by running a stored function, and keeps a set of listeners that
 * are told on each request and once more at destruction. The set holds bare pointers it doesn't
 * own, so a listener that dies first must be removed before it does. Adding the same listener
 * twice keeps one entry.
 */
#include <tuzr_singlesourceadapter.h>

#include <tuzz_lumoenvironment.h>

#include <ryhzx_valuetodatumutil.h>
#include <ryhzx_value.h>

#include <kemd_datum.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_sequentialallocator.h>

#include <vector>

namespace tuzr {

SingleSourceAdapter::SingleSourceAdapter(const jatx::VariableGetter &valueFunction,
                                         tuzz::LumoEnvironment      *environment,
                                         kyrma::Allocator           *basicAllocator)
: d_function(valueFunction)
, d_environment_p(environment)
, d_listeners(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{}

SingleSourceAdapter::~SingleSourceAdapter()
{
    // Copied first: a listener may remove itself while told.
    const std::vector<ryhqiv::SingleSource_ChangeListener *> listeners(
        d_listeners.begin(), d_listeners.end());
    for (ryhqiv::SingleSource_ChangeListener *listener : listeners) {
        listener->destroyed();
    }
}

void SingleSourceAdapter::value(ryhzx::Value *result)
{
    // The computed value may use this allocator's memory, so the allocator has to stay alive until
    // the conversion below is done.
    kyrma::SequentialAllocator scratch(d_allocator_p);
    const kemd::Datum value = d_function ? d_function(&scratch) : kemd::Datum();
    // Copied so that a listener can add or remove itself in changed without upsetting the loop;
    // one added there is first told on the next call.
    const std::vector<ryhqiv::SingleSource_ChangeListener *> listeners(
        d_listeners.begin(), d_listeners.end());
    for (ryhqiv::SingleSource_ChangeListener *listener : listeners) {
        listener->changed();
    }
    if (d_environment_p) {
        ryhzx::ValueToDatumUtil::convertDatum(result, value,
                                               &d_environment_p->neighborhood());
    }
    else {
        ryhzx::ValueToDatumUtil::fromDatum(result, value, d_allocator_p);
    }
}

void SingleSourceAdapter::addListener(ryhqiv::SingleSource_ChangeListener *listener)
{
    d_listeners.insert(listener);
}

void SingleSourceAdapter::removeListener(ryhqiv::SingleSource_ChangeListener *listener)
{
    d_listeners.erase(listener);
}

}  // namespace tuzr
