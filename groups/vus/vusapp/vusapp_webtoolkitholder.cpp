/*
 * Makes the web toolkit on first demand and hands out the same pointer until a reset. A load runs
 * the stored maker; when a standard exception comes out, it is logged, offered to the reporter and
 * rethrown, with a pause in between if the report went out. That pause goes through one function
 * pointer shared by the whole process, which tests can swap.
 */
#include <vusapp_webtoolkitholder.h>

#include <vusm_webtoolkit.h>

#include <mefma_taggedallocatorutil.h>

#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>
#include <kyrs_timeinterval.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <thread>

namespace vusapp {
namespace {

KIVL_LOG_SET_CATEGORY("VUSAPP.TERMINALAPPLICATION");

void toolkitRealSleep(unsigned int milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Never null: `setSleep` maps null back to the real sleep, so callers invoke the loaded pointer
// unchecked.
std::atomic<void (*)(unsigned int)> g_sleep{&toolkitRealSleep};

kyrma::ManagedPtr<vusm::WebToolkit> loadToolkit(const WebToolkitHolder::Services &services,
                                                kyrma::Allocator *allocator)
{
    return kyrma::ManagedPtrUtil::make<vusm::WebToolkit>(allocator,
                                                         services.hostEnvironment,
                                                         services.eventDispatcher,
                                                         services.urlLoaderRegistry,
                                                         services.blobBufferFactory,
                                                         allocator);
}

}  // close unnamed namespace

WebToolkitHolder::WebToolkitHolder(kyrma::Allocator *allocator)
: WebToolkitHolder(Maker(), allocator)
{
}

// An empty maker is replaced here, so `webToolkit` can call `d_maker` without a test; calling an
// empty `std::function` would throw.
WebToolkitHolder::WebToolkitHolder(const Maker &maker, kyrma::Allocator *allocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
, d_maker(maker ? maker : Maker(&loadToolkit))
{
}

WebToolkitHolder::~WebToolkitHolder() = default;

vusm::WebToolkit *WebToolkitHolder::webToolkit(const Services &services)
{
    if (d_toolkit) {
        return d_toolkit.get();
    }
    kyrma::Allocator *allocator = kyrma::DefaultAllocator::orDefault(
        mefma::TaggedAllocatorUtil::allocatorFor(
            services.allocator ? services.allocator : d_allocator_p, "d_webToolkit"));
    try {
        // The assignment happens only after the maker returns, so a throw leaves `d_toolkit` null
        // and the next call loads again.
        d_toolkit = d_maker(services, allocator);
    }
    catch (const std::exception &exception) {
        const std::string text = exception.what();
        KIVL_LOG_STREAM(kivl_Severity::e_FATAL) << "Could not load vyt tookit: '" << text << "'";
        if (services.reporter &&
            services.reporter("sorvel could not load vyt toolkit: '" + text + "'",
                              services.executable, "vyt", true)) {
            sleepMicroseconds(1000000);
        }
        // A bare `throw` passes on the original object with its dynamic type, which `throw
        // exception` would slice.
        throw;
    }
    return d_toolkit.get();
}

void WebToolkitHolder::reset()
{
    d_toolkit.reset();
}

void WebToolkitHolder::sleepMicroseconds(unsigned int microseconds)
{
    // 1500999 splits into 1 s and 500999 * 1000 ns. The remainder stays below 1000000, so the
    // product fits an `int`.
    const kyrs::TimeInterval interval(microseconds / 1000000,
                                      static_cast<int>(microseconds % 1000000) * 1000);
    g_sleep.load()(interval.totalMillisecondsClamped());
}

void WebToolkitHolder::setSleep(void (*sleep)(unsigned int milliseconds))
{
    g_sleep = sleep ? sleep : &toolkitRealSleep;
}

}  // namespace vusapp
