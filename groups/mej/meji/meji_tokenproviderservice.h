#ifndef INCLUDED_MEJI_TOKENPROVIDERSERVICE
#define INCLUDED_MEJI_TOKENPROVIDERSERVICE

// The data-model context's token provider service (its own node in the
// context graph): one shared provider per tick interval, so that every
// view asking for the same interval shares one provider and one timer.
// The service only watches its providers (weak pointers); their holders
// keep them alive.  A provider's repeating timer, set on the context's
// timer service under the service's node id, runs only while at least one
// receiver is registered; each tick ("onTimer") gives every receiver one
// token, in registration order.
//
// While the context records (level 2 or 3), the service records its
// construction ("TokenService") when the session is attached and
// "shutdown" at `shutdown`; providers made while recording record each
// tick (level 2 with its "interval", level 3 bare).
//
// A provider destroyed while its timer runs cancels the timer, so no tick
// reaches freed memory whatever order its holders let go in.
//
// Thread safety: the script thread.
//
//   meji::TokenProviderService tokens(3, &timers);
//   kyrma::ManagedPtr<mejp::TokenProvider> p = tokens.tokenProvider(500);
//   p->addReceiver(&gate);    // starts the 500 ms timer
//   ...
//   p->removeReceiver(&gate); // stops it

#include <mejp_tokenprovider.h>
#include <mejp_tokenproviderservice.h>

#include <kyrma_managedptr.h>

#include <list>
#include <map>
#include <memory>
#include <memory_resource>
#include <unordered_map>

namespace kyrma {
class Allocator;
}
namespace mejp {
class TimerService;
class TokenReceiver;
}
namespace tucp {
class Session;
}

namespace meji {

class TimerServiceAdapter;

class TokenProviderService : public mejp::TokenProviderService {
  public:
    class TokenProviderImp
    : public mejp::TokenProvider,
      public std::enable_shared_from_this<TokenProviderImp> {
      public:
        // A stopped provider of `interval` ms granting `tokensPerTick`.
        TokenProviderImp(int                 nodeId,
                         int                 interval,
                         int                 tokensPerTick,
                         mejp::TimerService *timers,
                         kyrma::Allocator   *allocator);
        TokenProviderImp(const TokenProviderImp &)            = delete;
        TokenProviderImp &operator=(const TokenProviderImp &) = delete;

        // Cancels the timer when it still runs.
        ~TokenProviderImp() override;

        // ---- mejp::TokenProvider
        void addReceiver(mejp::TokenReceiver *receiver) override;
        void removeReceiver(mejp::TokenReceiver *receiver) override;

        // The tick of the provider's timer.
        void onTimer();

        // Records ticks on `session` at `level` from now on.
        void setRecording(const std::shared_ptr<tucp::Session> &session,
                          int                                   level);

        // Cancels the timer when it runs.
        void stop();

        int  interval() const { return d_interval; }
        bool isStopped() const { return d_stopped; }
        int  timerId() const { return d_timerId; }
        int  numReceivers() const { return int(d_receivers.size()); }

      private:
        typedef std::pmr::list<mejp::TokenReceiver *> Receivers;

        int                            d_nodeId;
        int                            d_interval;
        int                            d_tokensPerTick;
        mejp::TimerService            *d_timers_p;
        Receivers                      d_receivers;
        std::pmr::unordered_map<mejp::TokenReceiver *, Receivers::iterator>
                                       d_index;
        Receivers::iterator            d_nextInTick;  // end() outside a tick
        int                            d_timerId;
        bool                           d_stopped;
        std::shared_ptr<tucp::Session> d_session;
        int                            d_level;
    };

    // The service of node `nodeId` over `timers` (not owned).
    TokenProviderService(int                 nodeId,
                         mejp::TimerService *timers,
                         kyrma::Allocator   *basicAllocator = nullptr);

    // The same over the context's adapter, of which it keeps a share.
    TokenProviderService(int                                         nodeId,
                         const std::shared_ptr<TimerServiceAdapter> &timers,
                         kyrma::Allocator *basicAllocator = nullptr);

    TokenProviderService(const TokenProviderService &)            = delete;
    TokenProviderService &operator=(const TokenProviderService &) = delete;
    ~TokenProviderService() override;

    // ---- mejp::TokenProviderService
    // The live provider of `interval`, or a new one; providers that are
    // gone are dropped from the map on the way.
    kyrma::ManagedPtr<mejp::TokenProvider> tokenProvider(int interval) override;

    // Keeps `session` and `level` for providers made from now on; at
    // levels 2 and 3 records a CONSTRUCTOR call "TokenService".
    void attachDebugSession(const std::shared_ptr<tucp::Session> &session,
                            int                                   level);

    // Records SHUTDOWN "shutdown" when recording, stops the timer of every
    // live provider, empties the map and stops recording.
    void shutdown();

    // The context's older names for the two calls above.
    void sessionStarted(const std::shared_ptr<tucp::Session> &session,
                        int                                   level)
    {
        attachDebugSession(session, level);
    }
    void dispose() { shutdown(); }

    int nodeId() const { return d_nodeId; }

    // Entries in the map, gone providers not yet dropped included.
    int numEntries() const { return int(d_providers.size()); }

  private:
    typedef std::pmr::map<int, std::weak_ptr<TokenProviderImp>> Providers;

    kyrma::Allocator                    *d_allocator_p;
    int                                  d_nodeId;
    mejp::TimerService                  *d_timers_p;
    std::shared_ptr<TimerServiceAdapter> d_adapter;  // keeps it alive
    Providers                            d_providers;
    std::shared_ptr<tucp::Session>       d_session;
    int                                  d_level;
};

}  // namespace meji

#endif
