/*
 * Gives scripts CPU profiling through an object that holds no state of its own: start and stop
 * pass the title straight on to zu3u::ProfileUtil, and blueprint binds both methods to their
 * script names.
 */
#include <zu3a_profiler.h>

#include <zu3u_profileutil.h>

#include <zuki_factoryutil.h>
#include <zukt_blueprint.h>

#include <mefma_taggedallocatorutil.h>

#include <kyrma_defaultallocator.h>

namespace zu3a {

Profiler::Profiler(zukp::Engine *engine, kyrma::Allocator *basicAllocator)
: AdaptedObject(engine, nullptr, basicAllocator)
{
}

void Profiler::startCpuProfiler(std::string_view title)
{
    zu3u::ProfileUtil::startProfiling(title);
}

kemd::Datum Profiler::stopCpuProfielr(zukt::CallContext *context,
                                      std::string_view   title)
{
    // The null passed as user data is what a script reads back as `userData` on the returned
    // profile.
    return zu3u::ProfileUtil::stopProfiling(context, title,
                                            kemd::Datum::createNull(), false);
}

void Profiler::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("Profiler");
    blueprint->addMethod("startCpuProfiler",
                         bindMethod(&Profiler::startCpuProfiler));
    blueprint->addMethod("stopCpuProfielr",
                         bindMethod(&Profiler::stopCpuProfielr));
}

kyrma::ManagedPtr<zukp::ScriptObject> Profiler::createObject(
                                                zukp::Engine     *engine,
                                                kyrma::Allocator *allocator)
{
    // The same allocator holds the object and is passed to its constructor, so both uses count
    // under one tag, and it must outlive the object.
    kyrma::Allocator *memory = mefma::TaggedAllocatorUtil::allocatorFor(
        kyrma::DefaultAllocator::orDefault(allocator), "zu3a::Profiler");
    return zuki::FactoryUtil::create(
        engine, kyrma::ManagedPtrUtil::make<Profiler>(memory, engine, memory));
}

}  // namespace zu3a
