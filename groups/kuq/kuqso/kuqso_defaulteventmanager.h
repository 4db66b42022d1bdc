#ifndef INCLUDED_KUQSO_DEFAULTEVENTMANAGER
#define INCLUDED_KUQSO_DEFAULTEVENTMANAGER

// The socket event manager of the transport: a registry of {handle, event,
// callback} and a `dispatch` that waits for readiness of the registered
// handles and runs the callbacks of the ready registrations on the calling
// thread: first those of read-readiness (ACCEPT, READ), then those of
// write-readiness (CONNECT, WRITE), each group in registry order.  A
// callback may deregister or register any event, its own included; a
// registration removed by an earlier callback of the same dispatch does not
// run.  The wait covers any number of handles of any value (poll, not
// select).  When given time metrics, it books its waits to category 0 and
// the rest to category 1.
//
// Requires: the handles stay open while registered.
//
// Thread safety: none.  All operations, `dispatch` included, come from one
// thread at a time; a blocked `dispatch` returns only when a handle is
// ready, the deadline passes or the wait fails.  To wake it, register READ
// on one end of a `kuqso_SocketUtil::socketPair` and write to the other.
//
//   kuqso_DefaultEventManager manager(&metrics, allocator);
//   manager.registerSocketEvent(fd, kuqso_EventType::READ, [&] { onRead(); });
//   while (running) { manager.dispatch(0); }

#include <kuqso_eventmanager.h>

#include <memory>
#include <memory_resource>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kyrma { class Allocator; }
class kuqso_TimeMetrics;

class kuqso_DefaultEventManager : public kuqso_EventManager {
  public:
    // An empty manager; `timeMetrics` (may be null, not owned) is fed by
    // every dispatch.
    explicit kuqso_DefaultEventManager(
                                  kuqso_TimeMetrics *timeMetrics    = nullptr,
                                  kyrma::Allocator  *basicAllocator = nullptr);

    kuqso_DefaultEventManager(const kuqso_DefaultEventManager &) = delete;
    kuqso_DefaultEventManager &operator=(const kuqso_DefaultEventManager &) =
                                                                      delete;

    ~kuqso_DefaultEventManager() override;

    // Waits until a registered handle is ready, at most until the absolute
    // UTC `deadline` (the time left rounded up to whole 10 ms), and runs
    // the ready callbacks.  Returns their number, 0 at the deadline, or -1
    // when the wait fails (an interruption included).  With nothing
    // registered, sleeps until just past the deadline and returns 0.
    // `flags` are not used.
    int dispatch(const kyrs::TimeInterval &deadline, int flags) override;

    // As above without a deadline: 0 at once when nothing is registered;
    // an interrupted wait is retried unless bit 0 of `flags` is set, in
    // which case -1 is returned.
    int dispatch(int flags) override;

    // Copies `callback` into a shared holder and registers it; an existing
    // registration of `event` on `handle` only has its callback replaced.
    // Returns 0.
    int registerSocketEvent(Handle          handle,
                            int             event,
                            const Callback &callback) override;

    void deregisterSocketEvent(Handle handle, int event) override;

    // Removes READ, WRITE, ACCEPT and CONNECT of `handle`, in this order;
    // returns how many were registered.
    int deregisterSocket(Handle handle) override;

    void deregisterAll() override;

    // Always true.
    bool canRegisterSockets() const override;

    bool isRegistered(Handle handle, int event) const override;
    int  numEvents() const override;
    int  numSocketEvents(Handle handle) const override;

  private:
    // The layout of the platform's `struct pollfd`.
    struct PollEntry {
        int   d_handle;
        short d_events;
        short d_revents;
    };

    struct Registration {
        int                             d_event;
        std::shared_ptr<const Callback> d_callback;
    };

    struct HandleEntry {
        std::pmr::vector<Registration> d_registrations;
        int                            d_pollIndex;   // -1: in no set

        explicit HandleEntry(kyrma::Allocator *allocator);
    };

    typedef std::pmr::unordered_map<Handle, HandleEntry> Registry;
    typedef std::pair<Handle, int>                        Ready;

    // Adds `events` to the sets that watch `entry`'s handle.
    void addToSets(Handle handle, HandleEntry *entry, short events);

    // Removes `events` from them; a handle left in no set leaves the wait.
    void removeFromSets(HandleEntry *entry, short events);

    // Waits on a copy of the sets with `timeout` (null: for ever),
    // feeding the metrics; the result of the wait.
    int wait(const struct timespec *timeout);

    // Collects the registrations that the last wait found ready and runs
    // their callbacks; returns how many ran.
    int runReadyCallbacks();

    const Registration *find(Handle handle, int event) const;

    Registry                    d_registry;
    int                         d_numEvents;
    std::pmr::vector<PollEntry> d_sets;       // what the wait watches
    std::pmr::vector<PollEntry> d_waitSets;   // the copy one wait works on
    kuqso_TimeMetrics          *d_timeMetrics_p;
    std::pmr::vector<Ready>     d_readReady;
    std::pmr::vector<Ready>     d_writeReady;
    kyrma::Allocator           *d_allocator_p;
};

#endif
