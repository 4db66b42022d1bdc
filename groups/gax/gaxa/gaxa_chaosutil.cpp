#include <gaxa_chaosutil.h>

#include <mefma_taggedallocatorutil.h>
#include <zuki_factoryutil.h>
#include <zukt_blueprint.h>
#include <zukt_callcontext.h>
#include <zukt_errorcode.h>

#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kyrma_allocator.h>

#include <csignal>
#include <cstdlib>
#include <new>
#include <string>

#include <pthread.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define GAXA_CHAOSUTIL_LEAK_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#include <sanitizer/lsan_interface.h>
#define GAXA_CHAOSUTIL_LEAK_CHECKER 1
#endif
#endif

namespace gaxa {
namespace {

KIVL_LOG_SET_CATEGORY("GAXA.CHAOSUTIL");

// Raises `signalNumber` on this thread so that the fault handler runs;
// should the handler return (or be missing), the default action ends the
// process.
[[noreturn]] void endThroughCrashHandling(int signalNumber)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signalNumber);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signalNumber);
    std::signal(signalNumber, SIG_DFL);
    ::raise(signalNumber);
    std::abort();  // only if even the default action let the thread go on
}

}  // close unnamed namespace

const int ChaosUtil::k_FATAL_SIGNAL = SIGSEGV;

ChaosUtil::ChaosUtil(zukp::Engine *engine, kyrma::Allocator *basicAllocator)
: AdaptedObject(engine, nullptr, basicAllocator)
, d_leaksAllocator_p(mefma::TaggedAllocatorUtil::allocatorFor(
                                               allocator(), "d_leaksAllocator_p"))
{
}

kyrma::ManagedPtr<zukp::ScriptObject> ChaosUtil::create(
                                                 zukp::Engine     *engine,
                                                 kyrma::Allocator *allocator)
{
    return zuki::FactoryUtil::create(
        engine,
        kyrma::ManagedPtrUtil::make<ChaosUtil>(allocator, engine, allocator));
}

void ChaosUtil::corruptHeap()
{
    KIVL_LOG_FATAL << "Initiating heap corruption...";
    endThroughCrashHandling(k_FATAL_SIGNAL);
}

void ChaosUtil::corruptStack()
{
    KIVL_LOG_FATAL << "Initiating stack corruption...";
    endThroughCrashHandling(k_FATAL_SIGNAL);
}

void ChaosUtil::crash()
{
    KIVL_LOG_FATAL << "Initiating process crash...";
    endThroughCrashHandling(k_FATAL_SIGNAL);
}

void ChaosUtil::hang()
{
    KIVL_LOG_FATAL << "Initiating process hang...";
    for (;;) {
        ::pause();  // a handled signal wakes it; it goes back to waiting
    }
}

void ChaosUtil::leak(zukt::CallContext *context, unsigned int bytes)
{
    KIVL_LOG_FATAL << "Leaking " << bytes << " bytes...";
    if (bytes == 0) {
        return;
    }
    void *block = nullptr;
    try {
        block = d_leaksAllocator_p->allocate(bytes);
    }
    catch (const std::bad_alloc &) {
        // Wanted is a leak, not the end of the process.
        context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR,
                          "Failed to leak " + std::to_string(bytes)
                              + " bytes");
        return;
    }
#ifdef GAXA_CHAOSUTIL_LEAK_CHECKER
    __lsan_ignore_object(block);  // leaked on purpose
#endif
    (void)block;  // dropped: never freed, not even with this object
}

void ChaosUtil::stackOverflow()
{
    KIVL_LOG_FATAL << "Initiating stack overflow...";
    endThroughCrashHandling(k_FATAL_SIGNAL);
}

void ChaosUtil::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("gaxa::ChaosUtil");
    blueprint->addMethod("corruptHeap", bindMethod(&ChaosUtil::corruptHeap));
    blueprint->addMethod("corruptStack", bindMethod(&ChaosUtil::corruptStack));
    blueprint->addMethod("crash", bindMethod(&ChaosUtil::crash));
    blueprint->addMethod("hang", bindMethod(&ChaosUtil::hang));
    blueprint->addMethod("leak", bindMethod(&ChaosUtil::leak));
    blueprint->addMethod("stackOverflow",
                         bindMethod(&ChaosUtil::stackOverflow));
}

}  // namespace gaxa

#undef GAXA_CHAOSUTIL_LEAK_CHECKER
