#ifndef INCLUDED_MOXSC_PERSISTENTSESSIONPOOL
#define INCLUDED_MOXSC_PERSISTENTSESSIONPOOL

// The protocol of a pool that keeps sessions to peers alive over a channel
// factory: it listens, connects to one endpoint or cycles through a list of
// them, and reconnects what goes down unless reconnection is disabled.
//
// Thread safety: implementations take every operation from any thread.
//
//   pool->start();
//   pool->connect({"tcp://a:5000", "tcp://b:5000"}, 3, kyrs::TimeInterval(1, 0));

#include <kyrs_timeinterval.h>

#include <string>
#include <vector>

namespace moxsc {

class PersistentSessionPool {
  public:
    virtual ~PersistentSessionPool();

    // 0 when the pool runs.
    virtual int start() = 0;

    virtual void stop() = 0;

    // Listens on `endpoint`: 0, or the factory's refusal.
    virtual int listen(const std::string &endpoint) = 0;

    // Connects to `endpoint` with the pool's own attempts and interval.
    virtual int connect(const std::string &endpoint) = 0;

    // Connects to the first of `endpoints`, moving on to the next after
    // `numAttempts` failed attempts `interval` apart.
    virtual int connect(const std::vector<std::string> &endpoints,
                        int                             numAttempts,
                        const kyrs::TimeInterval       &interval) = 0;

    virtual void setReconnectDisabled(bool disabled) = 0;

    virtual bool isReconnectDisabled() const = 0;
};

}  // namespace moxsc

#endif
