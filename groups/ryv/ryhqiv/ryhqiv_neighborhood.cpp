/*
 * Builds the environment's runtime and keeps its constants, names and clock variables working
 * together. The constructor gives each group of members an allocator with its own tag, then
 * creates the time variables and the date variables that read their clocks. Constants are owned by
 * d_constants while the registry holds plain pointers to them, and tick passes a new moment on to
 * the variables.
 */
#include <ryhqiv_neighborhood.h>

#include <ryhqiv_clockvariables.h>
#include <ryhqiv_constant.h>

#include <ryhzx_allocatorstore.h>
#include <ryhzx_sharedpoolallocator.h>
#include <ryhzx_valuetodatumutil.h>

#include <rywqiv_variable.h>

#include <ryhzx_value.h>

#include <mefma_taggedallocatorutil.h>

#include <kemt_currenttime.h>
#include <kyrma_defaultallocator.h>

namespace ryhqiv {

namespace {

// Replaces null by the default allocator before tagging, so callers can hand on basicAllocator
// unchecked.
kyrma::Allocator *neighborhoodAllocator(kyrma::Allocator *allocator,
                                        const char       *tag)
{
    return mefma::TaggedAllocatorUtil::allocatorFor(
        kyrma::DefaultAllocator::orDefault(allocator), tag, 1);
}

}  // close unnamed namespace

Neighborhood::Neighborhood(kyrma::Allocator *basicAllocator)
: Neighborhood(ryhzx::RuntimeOptions(), basicAllocator)
{
}

Neighborhood::Neighborhood(const ryhzx::RuntimeOptions &options,
                           kyrma::Allocator             *basicAllocator)
: ryhzx::Runtime(options, neighborhoodAllocator(basicAllocator, "runtime"))
, d_constants(neighborhoodAllocator(basicAllocator, "neighborhood constants"))
, d_namespaces(kyrma::ManagedPtr<rywqiv::Namespace::Policy>(),
               neighborhoodAllocator(basicAllocator, "namespaces"))
{
    kyrma::Allocator *timefun = neighborhoodAllocator(basicAllocator, "timefun");
    d_currentTime = kyrma::ManagedPtrUtil::make<CurrentTimeVariable>(timefun,
                                                                     timefun);
    d_utc = kyrma::ManagedPtrUtil::make<UTCVariable>(timefun, timefun);
    // The date variables keep to the clocks inside the two time variables, so those must exist
    // first. The members are declared in the same order, so the dates are destroyed before the
    // clocks.
    d_currentDate = kyrma::ManagedPtrUtil::make<CurrentDateVariable>(
        timefun, &d_currentTime->clock(), timefun);
    d_utcDate = kyrma::ManagedPtrUtil::make<UtcDateVariable>(
        timefun, &d_utc->clock(), timefun);
    d_clock = &defaultClock;
}

Neighborhood::~Neighborhood() = default;

bool Neighborhood::addConstant(rywqiv::Namespace::Id id,
                               std::string_view      name,
                               const ryhzx::Value   &value)
{
    std::shared_ptr<Constant> constant =
        ryhzx::SharedPoolAllocatorUtil::allocateShared<Constant>(
            allocatorStore(), nullptr, value);
    // Room is made before the name is registered, so the push_back below cannot fail for lack of
    // memory. Otherwise the registry could be left with a pointer to a constant that has just been
    // released.
    d_constants.reserve(d_constants.size() + 1);
    if (!d_namespaces.addVariable(id, name, constant.get())) {
        return false;
    }
    d_constants.push_back(std::move(constant));
    return true;
}

bool Neighborhood::addConstant(rywqiv::Namespace::Id id,
                               std::string_view      name,
                               const kemd::Datum    &value)
{
    ryhzx::Value converted;
    ryhzx::ValueToDatumUtil::convertDatum(&converted, value, this);
    return addConstant(id, name, converted);
}

void Neighborhood::tick(rywqiv::ComputableVariable *countdown)
{
    d_currentTime->notifyChanged();
    d_utc->notifyChanged();
    d_currentDate->update();
    d_utcDate->update();
    if (countdown) {
        countdown->compute();
    }
}

kyrs::TimeInterval Neighborhood::defaultClock()
{
    // Asks at each call, so a process callback installed later also reaches clocks already set to
    // this function.
    return kemt::CurrentTime::now();
}

}  // namespace ryhqiv
