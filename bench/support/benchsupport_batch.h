#ifndef INCLUDED_BENCHSUPPORT_BATCH
#define INCLUDED_BENCHSUPPORT_BATCH

// The end of one batch of a benchmark whose work runs on other threads:
// the benchmark thread sets how many parts the batch has, each part says
// when it is done (from any thread), and the benchmark thread waits for
// the last.
//
// Thread safety: `done` from any thread; `reset` and `wait` from the one
// benchmark thread, `reset` only while no part of a batch runs.
//
//   batch.reset(connections);   // each connection, finished: batch.done();
//   batch.wait();

#include <condition_variable>
#include <mutex>

namespace benchsupport {

class Batch {
  public:
    void reset(int count)
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        d_left = count;
    }
    void done()
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        if (0 == --d_left) {
            d_finished.notify_all();
        }
    }
    void wait()
    {
        std::unique_lock<std::mutex> lock(d_mutex);
        d_finished.wait(lock, [&] { return 0 == d_left; });
    }

  private:
    std::mutex              d_mutex;
    std::condition_variable d_finished;
    int                     d_left = 0;
};

}  // namespace benchsupport

#endif
