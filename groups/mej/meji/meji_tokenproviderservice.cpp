/*
 * Hands out one shared token provider per interval and drives each from a repeating timer. The
 * service maps intervals to weak pointers, so only the handles it returns keep a provider alive. A
 * provider holds its receivers in a list with a hash index beside it, and its timer callback walks
 * that list. Level and session are copied into a provider when it is made, so providers made
 * before `attachDebugSession` do not record their ticks. The timer service is held by raw pointer
 * and must outlive any provider whose timer still runs.
 */
#include <meji_tokenproviderservice.h>

#include <meji_recordscope.h>
#include <meji_timerserviceadapter.h>

#include <mejp_timerservice.h>
#include <mejp_tokenreceiver.h>

#include <tucp_argumentwriter.h>
#include <tucp_session.h>

#include <nyqt_functiontype.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <utility>

namespace meji {

// ---- TokenProviderImp

TokenProviderService::TokenProviderImp::TokenProviderImp(
                                                int                 nodeId,
                                                int                 interval,
                                                int                 tokensPerTick,
                                                mejp::TimerService *timers,
                                                kyrma::Allocator   *allocator)
: d_nodeId(nodeId)
, d_interval(interval)
, d_tokensPerTick(tokensPerTick)
, d_timers_p(timers)
, d_receivers(allocator)
, d_index(allocator)
, d_nextInTick(d_receivers.end())
, d_timerId(-1)
, d_stopped(true)
, d_level(0)
{
    d_index.max_load_factor(1.0f);
}

TokenProviderService::TokenProviderImp::~TokenProviderImp()
{
    // The tick callback points at this provider.
    stop();
}

// Null and already registered receivers are ignored, so adding one twice does not double its
// tokens. A receiver added during a tick joins the end of the list: with a and c registered, one
// added by a is still reached in that tick, but one added by c waits for the next, as
// `d_nextInTick` is already end().
void TokenProviderService::TokenProviderImp::addReceiver(
                                                mejp::TokenReceiver *receiver)
{
    if (!receiver || d_index.count(receiver)) {
        return;
    }
    // List iterators stay valid while other elements come and go, which lets the index store them.
    d_index.emplace(receiver,
                    d_receivers.insert(d_receivers.end(), receiver));
    if (d_receivers.size() == 1 && d_stopped && d_timers_p) {
        // The callback holds a plain pointer and does not keep the provider alive, hence the
        // cancel in the destructor.
        TokenProviderImp *provider = this;
        d_timerId = d_timers_p->setInterval(
                              d_nodeId, [provider] { provider->onTimer(); },
                              d_interval);
        d_stopped = false;
    }
}

void TokenProviderService::TokenProviderImp::removeReceiver(
                                                mejp::TokenReceiver *receiver)
{
    const auto found = d_index.find(receiver);
    if (found == d_index.end()) {
        return;
    }
    // A receiver may leave while a tick walks the list.
    if (d_nextInTick == found->second) {
        // Erasing this element would leave `d_nextInTick` dangling, so it moves on first.
        ++d_nextInTick;
    }
    d_receivers.erase(found->second);
    d_index.erase(found);
    if (d_receivers.empty()) {
        stop();
    }
}

void TokenProviderService::TokenProviderImp::onTimer()
{
    // A receiver may release the last handle of this provider.
    std::shared_ptr<TokenProviderImp> self = weak_from_this().lock();
    RecordScope scope(d_level, d_session, d_nodeId, "onTimer",
                      nyqt::FunctionType::e_FUNCTION,
                      nyqt::FunctionType::e_PROFILER);
    if (scope.hasArguments()) {
        scope.session()->argumentWriter()->writeInt("interval", d_interval);
    }
    for (Receivers::iterator it = d_receivers.begin();
         it != d_receivers.end();
         it = d_nextInTick) {
        // The successor is stored before the call, so that a receiver can remove itself without
        // breaking the walk.
        d_nextInTick = std::next(it);
        (*it)->receiveTokens(d_tokensPerTick);
    }
    d_nextInTick = d_receivers.end();
}

void TokenProviderService::TokenProviderImp::setRecording(
                                const std::shared_ptr<tucp::Session> &session,
                                int                                   level)
{
    d_session = session;
    d_level   = level;
}

// A repeated call does nothing, so a timer is cancelled once even if `shutdown` is followed by the
// last removal and the destructor. `d_timerId` keeps its old value; `d_stopped` tells whether a
// timer runs.
void TokenProviderService::TokenProviderImp::stop()
{
    if (!d_stopped && d_timers_p) {
        d_timers_p->cancel(d_nodeId, d_timerId);
    }
    d_stopped = true;
}

// ---- TokenProviderService

TokenProviderService::TokenProviderService(int                 nodeId,
                                           mejp::TimerService *timers,
                                           kyrma::Allocator *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_nodeId(nodeId)
, d_timers_p(timers)
, d_providers(d_allocator_p)
, d_level(0)
{}

TokenProviderService::TokenProviderService(
                            int                                         nodeId,
                            const std::shared_ptr<TimerServiceAdapter> &timers,
                            kyrma::Allocator *basicAllocator)
: TokenProviderService(nodeId, timers.get(), basicAllocator)
{
    d_adapter = timers;
}

TokenProviderService::~TokenProviderService() = default;

kyrma::ManagedPtr<mejp::TokenProvider>
TokenProviderService::tokenProvider(int interval)
{
    // The walk goes up by interval and ends at a live match, so expired entries above it stay.
    // With 250 live and 500 expired, asking for 250 leaves the 500 entry, while asking for 1000
    // drops it.
    for (Providers::iterator it = d_providers.begin();
         it != d_providers.end();) {
        std::shared_ptr<TokenProviderImp> live = it->second.lock();
        if (!live) {
            it = d_providers.erase(it);
            continue;
        }
        if (it->first == interval) {
            return kyrma::ManagedPtrUtil::share(
                    std::shared_ptr<mejp::TokenProvider>(std::move(live)),
                    d_allocator_p);
        }
        ++it;
    }
    std::shared_ptr<TokenProviderImp> created =
        std::allocate_shared<TokenProviderImp>(
            std::pmr::polymorphic_allocator<TokenProviderImp>(d_allocator_p),
            d_nodeId, interval, 1, d_timers_p, d_allocator_p);
    if (d_level != 0) {
        created->setRecording(d_session, d_level);
    }
    // No entry for `interval` is left here: a live one was returned above and an expired one
    // erased.
    d_providers[interval] = created;
    return kyrma::ManagedPtrUtil::share(
                 std::shared_ptr<mejp::TokenProvider>(std::move(created)),
                 d_allocator_p);
}

void TokenProviderService::attachDebugSession(
                                const std::shared_ptr<tucp::Session> &session,
                                int                                   level)
{
    d_session = session;
    d_level   = level;
    RecordScope scope(d_level, d_session, d_nodeId, "TokenService",
                      nyqt::FunctionType::e_CONSTRUCTOR,
                      nyqt::FunctionType::e_CONSTRUCTOR);
}

void TokenProviderService::shutdown()
{
    // Opened before level and session are cleared below, or the call would go unrecorded.
    RecordScope scope(d_level, d_session, d_nodeId, "shutdown",
                      nyqt::FunctionType::e_SHUTDOWN,
                      nyqt::FunctionType::e_SHUTDOWN);
    // Swapping polymorphic containers requires equal allocators, so `former` uses the map's own.
    Providers former(d_allocator_p);
    former.swap(d_providers);
    for (Providers::value_type &entry : former) {
        if (std::shared_ptr<TokenProviderImp> live = entry.second.lock()) {
            live->stop();
        }
    }
    d_level = 0;
    d_session.reset();
}

}  // namespace meji
