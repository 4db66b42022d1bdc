/*
 * Reads the process's CPU times and a monotonic clock and hands them to scripts as [seconds,
 * nanoseconds] pairs. Every script method follows the same path: take a count of nanoseconds from
 * the clock helpers, split it in makePair, and build the result from the call context's allocator.
 * Nothing is stored between calls, and blueprint ties the methods to their script names.
 */
#include <gaxa_timeutiladapter.h>

#include <zuki_factoryutil.h>
#include <zukt_blueprint.h>
#include <zukt_callcontext.h>

#include <kemd_datumarraybuilder.h>
#include <kemd_datummapbuilder.h>
#include <kyrs_highresolutiontimer.h>
#include <kyrs_processtimes.h>

namespace gaxa {
namespace {

const std::int64_t k_NANOSECONDS_PER_SECOND = 1000000000;

}  // close unnamed namespace

// The null is the native object: this adapter wraps none, as its data comes from static clock
// functions.
TimeUtilAdapter::TimeUtilAdapter(zukp::Engine     *engine,
                                 kyrma::Allocator *basicAllocator)
: AdaptedObject(engine, nullptr, basicAllocator)
{
}

kyrma::ManagedPtr<zukp::ScriptObject> TimeUtilAdapter::create(
                                                 zukp::Engine     *engine,
                                                 kyrma::Allocator *allocator)
{
    // The allocator is passed twice: once for the storage of the adapter itself and once as its
    // constructor argument. Ownership of the adapter then moves into the script object.
    return zuki::FactoryUtil::create(
        engine,
        kyrma::ManagedPtrUtil::make<TimeUtilAdapter>(allocator, engine,
                                                     allocator));
}

kemd::Datum TimeUtilAdapter::makePair(std::int64_t      nanoseconds,
                                      kyrma::Allocator *allocator)
{
    // Integer division truncates toward zero, so the rest takes the sign of the input: -1500000000
    // gives -1 and -500000000. Multiplying back cannot overflow, as the product is never further
    // from zero than the input.
    const std::int64_t seconds = nanoseconds / k_NANOSECONDS_PER_SECOND;
    kemd::Datum        pair[2];
    pair[0] = kemd::Datum::createInteger64(seconds, allocator);
    pair[1] = kemd::Datum::createInteger64(
        nanoseconds - seconds * k_NANOSECONDS_PER_SECOND, allocator);
    kemd::DatumArrayBuilder builder(2, allocator);
    builder.append(pair, 2);
    return builder.commit();
}

kemd::Datum TimeUtilAdapter::getAllTimers(zukt::CallContext *context) const
{
    kyrma::Allocator *allocator = context->allocator();
    std::int64_t      system    = 0;
    std::int64_t      user      = 0;
    // One call fills both values, so their sum belongs to a single moment; separate calls for
    // system and user could straddle other work.
    kyrs::ProcessTimes::systemAndUser(&system, &user);
    kemd::DatumMapBuilder builder(3, allocator);
    // The order of the pushBack calls is the order in which scripts see the keys.
    builder.pushBack("system", makePair(system, allocator));
    builder.pushBack("user", makePair(user, allocator));
    builder.pushBack("wall",
                     makePair(kyrs::HighResolutionTimer::nanoseconds(),
                              allocator));
    return builder.commit();
}

kemd::Datum TimeUtilAdapter::getProcessSystemTimer(
                                              zukt::CallContext *context) const
{
    return makePair(kyrs::ProcessTimes::system(), context->allocator());
}

kemd::Datum TimeUtilAdapter::getProcessTimers(zukt::CallContext *context) const
{
    kyrma::Allocator *allocator = context->allocator();
    std::int64_t      system    = 0;
    std::int64_t      user      = 0;
    kyrs::ProcessTimes::systemAndUser(&system, &user);
    kemd::DatumMapBuilder builder(2, allocator);
    builder.pushBack("system", makePair(system, allocator));
    builder.pushBack("user", makePair(user, allocator));
    return builder.commit();
}

kemd::Datum TimeUtilAdapter::getProcessUserTimer(
                                              zukt::CallContext *context) const
{
    return makePair(kyrs::ProcessTimes::user(), context->allocator());
}

kemd::Datum TimeUtilAdapter::getTimer(zukt::CallContext *context) const
{
    return makePair(kyrs::HighResolutionTimer::nanoseconds(),
                    context->allocator());
}

// The strings are what scripts call. Changing one breaks scripts, while a C++ method can be
// renamed freely as long as its binding follows.
void TimeUtilAdapter::blueprint(zukt::Blueprint *blueprint)
{
    // No class name: scripts know the object only as "TimeUtil".
    blueprint->addMethod("getAllTimers",
                         bindMethod(&TimeUtilAdapter::getAllTimers));
    blueprint->addMethod("getProcessSystemTimer",
                         bindMethod(&TimeUtilAdapter::getProcessSystemTimer));
    blueprint->addMethod("getProcessTimers",
                         bindMethod(&TimeUtilAdapter::getProcessTimers));
    blueprint->addMethod("getProcessUserTimer",
                         bindMethod(&TimeUtilAdapter::getProcessUserTimer));
    blueprint->addMethod("getTimer", bindMethod(&TimeUtilAdapter::getTimer));
}

}  // namespace gaxa
