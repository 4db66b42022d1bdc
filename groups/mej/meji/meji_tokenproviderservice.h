#ifndef INCLUDED_MEJI_TOKENPROVIDERSERVICE
#define INCLUDED_MEJI_TOKENPROVIDERSERVICE

// The data-model context's token provider service (its node 3), over the
// context's timer service adapter.  While the context records, it records
// its construction when told about the session and its shutdown when
// disposed, on its node id.  The tokens it serves are added by their
// callers' change.
//
// Thread safety: the script thread.
//
//   meji::TokenProviderService tokens(3, timers);
//   tokens.sessionStarted(session, 2);   // records "TokenService"

#include <memory>

namespace kyrma {
class Allocator;
}
namespace tucp {
class Session;
}

namespace meji {

class TimerServiceAdapter;

class TokenProviderService {
  public:
    TokenProviderService(int                                         nodeId,
                         const std::shared_ptr<TimerServiceAdapter> &timers,
                         kyrma::Allocator *basicAllocator = nullptr);
    TokenProviderService(const TokenProviderService &)            = delete;
    TokenProviderService &operator=(const TokenProviderService &) = delete;
    ~TokenProviderService();

    // Keeps `session` and `level`; at levels 2 and 3 records a CONSTRUCTOR
    // call "TokenService".
    void sessionStarted(const std::shared_ptr<tucp::Session> &session,
                        int                                   level);

    // Records a SHUTDOWN call "shutdown" when recording; once only.
    void dispose();

    int nodeId() const { return d_nodeId; }

    const std::shared_ptr<TimerServiceAdapter> &timers() const
    {
        return d_timers;
    }

  private:
    int                                  d_nodeId;
    std::shared_ptr<TimerServiceAdapter> d_timers;
    std::shared_ptr<tucp::Session>       d_session;
    int                                  d_level;
    bool                                 d_disposed;
};

}  // namespace meji

#endif
