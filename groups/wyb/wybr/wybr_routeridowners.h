#ifndef INCLUDED_WYBR_ROUTERIDOWNERS
#define INCLUDED_WYBR_ROUTERIDOWNERS

// Which queue's router handed out a router id, so that a handler's answer
// (a response or a cancel response, which carry router ids) can go to that
// queue alone instead of to every queue.  Router session ids and
// sessionless request ids come from counters that all routers of a router
// manager share, so an id names one router (until the counter wraps); this
// table remembers, for each of the two kinds of id, the queue of the last
// ids handed out in a fixed array indexed by the id's low bits.  A later id
// with the same low bits takes the entry over: an id no longer found is
// "unknown", and the caller sends the message to every queue as before, so
// the table only ever saves work and never changes where a message is
// acted on.
//
// Thread safety: `record` from the routers' threads, `find` from any
// thread, all at once.  An id recorded before the request is forwarded is
// found by every answer to it (the answer's thread learnt of the request
// after the record, through the handler's own hand-off).
//
//   wybr::RouterIdOwners owners;
//   owners.record(RouterIdOwners::e_SESSION, routerSessionId, queueIndex);
//   const int queue = owners.find(RouterIdOwners::e_SESSION, answer.sessionId);
//   if (queue < 0) { /* every queue */ }

#include <atomic>
#include <cstdint>
#include <memory>

namespace wybr {

class RouterIdOwners {
  public:
    enum Kind {
        e_SESSION     = 0,   // router session ids
        e_SESSIONLESS = 1    // sessionless request ids
    };

    // Entries per kind: the ids of this many requests in flight at once
    // are found (more only make the oldest unknown).
    static constexpr int k_ENTRIES = 4096;

    RouterIdOwners();
    RouterIdOwners(const RouterIdOwners &)            = delete;
    RouterIdOwners &operator=(const RouterIdOwners &) = delete;
    ~RouterIdOwners();

    // Notes that the router of queue `queue` (>= 0) handed out `id` (not 0)
    // of `kind`.
    void record(Kind kind, std::uint32_t id, int queue)
    {
        entry(kind, id).store(std::uint64_t(id) << 32 | std::uint32_t(queue),
                              std::memory_order_release);
    }

    // The queue whose router handed out `id` of `kind`, or -1 when that is
    // no longer known (or `id` is 0).
    int find(Kind kind, std::uint32_t id) const
    {
        if (id == 0) {
            return -1;
        }
        const std::uint64_t value = entry(kind, id).load(std::memory_order_acquire);
        return std::uint32_t(value >> 32) == id ? int(std::uint32_t(value)) : -1;
    }

  private:
    std::atomic<std::uint64_t> &entry(Kind kind, std::uint32_t id) const
    {
        return d_entries[kind * k_ENTRIES + (id & (k_ENTRIES - 1))];
    }

    std::unique_ptr<std::atomic<std::uint64_t>[]> d_entries;
};

}  // namespace wybr

#endif
