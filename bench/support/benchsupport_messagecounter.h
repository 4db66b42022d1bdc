#ifndef INCLUDED_BENCHSUPPORT_MESSAGECOUNTER
#define INCLUDED_BENCHSUPPORT_MESSAGECOUNTER

// What the message benchmarks use to wait for their messages: a count of
// the messages a receiving thread has seen that wakes the producer once it
// reaches the target the producer set.
//
// Thread safety: `add` from the receiving threads, `expect` and the waits
// from the producer.
//
//   benchsupport::MessageCounter counter;
//   counter.expect(total);        // then send, and on the receiver add(1)
//   counter.wait(total);

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace benchsupport {

class MessageCounter {
  public:
    void add(long n)
    {
        const long now = d_count.fetch_add(n) + n;
        if (now >= d_target.load()) {
            std::lock_guard<std::mutex> guard(d_lock);
            d_condition.notify_all();
        }
    }
    void expect(long target) { d_target = target; }
    void wait(long target)
    {
        std::unique_lock<std::mutex> guard(d_lock);
        d_condition.wait(guard, [&] { return d_count.load() >= target; });
    }
    // Whether `target` was reached within `limit`.
    template <class DURATION>
    bool waitFor(long target, DURATION limit)
    {
        std::unique_lock<std::mutex> guard(d_lock);
        return d_condition.wait_for(guard, limit, [&] { return d_count.load() >= target; });
    }

  private:
    std::atomic<long>       d_count{0};
    std::atomic<long>       d_target{0};
    std::mutex              d_lock;
    std::condition_variable d_condition;
};

}  // namespace benchsupport

#endif
