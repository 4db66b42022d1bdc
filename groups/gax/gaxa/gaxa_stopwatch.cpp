/*
 * Exposes a native stopwatch to script by binding its member functions straight into a method
 * table, with no wrapper code around them. The constructor gives the base a pointer to the
 * embedded member, and the bindings are declared against that native type. Collection zeroes the
 * member and does not dispose the adapter.
 */
#include <gaxa_stopwatch.h>

#include <zukt_blueprint.h>

#include <kyrma_managedptr.h>

namespace gaxa {

Stopwatch::Stopwatch(zukp::Engine              *engine,
                     zukp::DisposablesRegistry *registry,
                     kyrma::Allocator          *basicAllocator)
: AdaptedObject(engine, registry, basicAllocator)
, d_stopwatch()
{
    // The native object is the member: nothing to free when it is let go.
    setNative(kyrma::ManagedPtr<kyrs::Stopwatch>(&d_stopwatch, nullptr,
                                                 [](void *, void *) {}));
}

Stopwatch::~Stopwatch() = default;

void Stopwatch::blueprint(zukt::Blueprint *blueprint)
{
    typedef kyrs::Stopwatch Native;
    blueprint->setName("Stopwatch");
    blueprint->addMethod("reset", bindMethod(&Native::reset));
    blueprint->addMethod("start", bindMethod(&Native::start));
    blueprint->addMethod("stop", bindMethod(&Native::stop));
    blueprint->addMethod("accumulatedSystemTime",
                         bindMethod(&Native::accumulatedSystemTime));
    blueprint->addMethod("accumulatedUserTime",
                         bindMethod(&Native::accumulatedUserTime));
    blueprint->addMethod("accumulatedWallTime",
                         bindMethod(&Native::accumulatedWallTime));
    // A second script name for the wall reading: both names run the same native function, so a
    // stopped stopwatch answers them equally.
    blueprint->addMethod("elapsedTime",
                         bindMethod(&Native::accumulatedWallTime));
    blueprint->addMethod("isRunning", bindMethod(&Native::isRunning));
}

void Stopwatch::scriptObjectCollected()
{
    d_stopwatch.reset();
}

}  // namespace gaxa
