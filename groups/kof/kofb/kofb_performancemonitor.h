#ifndef INCLUDED_KOFB_PERFORMANCEMONITOR
#define INCLUDED_KOFB_PERFORMANCEMONITOR

// Resource measures of registered processes, sampled on request: for each
// process the latest value of ten measures and, for those that keep
// statistics, their minimum, maximum and total over the samples.
//
// The figures come from /proc/<pid> of the registered process: CPU times,
// thread count, resident and virtual sizes; processor and user-time
// utilisation are rates between the collector's last two readings (CPU
// seconds over elapsed seconds, times 100); page faults (minor plus major)
// accumulate their rate over each interval; the elapsed time counts from
// the process's start.  A process that has ended makes its collections
// fail until it is unregistered.
//
// Reset state of a process's statistics: no samples, latest values and
// totals 0, minimums the largest double, maximums the smallest positive
// normal double.  CPU utilisation stays 0 for the first collection after
// a reset.
//
// Thread safety: any thread.  The monitor's map lock is taken before any
// statistics lock; each statistics object has its own reader/writer lock.
//
//   kofb::PerformanceMonitor monitor;
//   monitor.registerPid(0, "this process");
//   monitor.collect();
//   double cpu = monitor.findStatistics(getpid())->latestValue(kofb::PerformanceMonitor::e_CPU_UTIL);

#include <kemt_datetime.h>
#include <kyrma_allocator.h>
#include <kyrmt_readerwriterlock.h>
#include <kyrs_timeinterval.h>

#include <atomic>
#include <map>
#include <memory>
#include <memory_resource>
#include <string>
#include <utility>

namespace kofb {

class PerformanceMonitor {
  public:
    enum Measure {
        e_CPU_TIME        = 0,
        e_CPU_TIME_USER   = 1,
        e_CPU_TIME_SYSTEM = 2,
        e_CPU_UTIL        = 3,
        e_CPU_UTIL_USER   = 4,
        e_CPU_UTIL_SYSTEM = 5,
        e_RESIDENT_SIZE   = 6,
        e_NUM_THREADS     = 7,
        e_NUM_PAGEFAULTS  = 8,
        e_VIRTUAL_SIZE    = 9
    };
    static constexpr int k_NUM_MEASURES = 10;

    struct MeasureDescriptor {
        int         measure;
        const char *tag;
        const char *name;
        const char *units;  // two characters
        bool        hasStatistics;
    };

    // The descriptor of `measure` (0 to 9).
    static const MeasureDescriptor &descriptor(int measure);

    class Collector;

    // The figures of one process.  Accessors take its read lock.
    class Statistics {
      public:
        static constexpr double k_INITIAL_MINIMUM = 1.7976931348623157e+308;
        static constexpr double k_INITIAL_MAXIMUM = 2.2250738585072014e-308;

        explicit Statistics(kyrma::Allocator *allocator = nullptr);
        Statistics(const Statistics &) = delete;
        Statistics &operator=(const Statistics &) = delete;

        int                 pid() const;
        std::pmr::string    description() const;
        kemt::Datetime      startTimeUtc() const;
        kyrs::TimeInterval  startTimeSinceEpoch() const;
        double              elapsedTime() const;  // seconds since the start
        int                 numSamples() const;

        // Require 0 <= measure < k_NUM_MEASURES.  The average is the
        // total over the number of samples (not a number with none).
        double latestValue(int measure) const;
        double minValue(int measure) const;
        double maxValue(int measure) const;
        double avgValue(int measure) const;

        // Back to the reset state (elapsed and start time stay).
        void reset();

      private:
        friend class Collector;

        void resetLocked();

        int                      d_pid;
        std::pmr::string         d_description;
        kemt::Datetime           d_startTimeUtc;
        kyrs::TimeInterval       d_startTimeSinceEpoch;
        double                   d_elapsedTime;
        std::atomic<int>         d_numSamples;
        double                   d_latest[k_NUM_MEASURES];
        double                   d_min[k_NUM_MEASURES];
        double                   d_max[k_NUM_MEASURES];
        double                   d_total[k_NUM_MEASURES];
        mutable kyrmt::ReaderWriterLock d_lock;
    };

    // Samples one process into its statistics.  Its state is touched only
    // under the statistics' write lock.
    class Collector {
      public:
        Collector() = default;
        Collector(const Collector &) = delete;
        Collector &operator=(const Collector &) = delete;

        // Binds to the process `pid`: records it with `description` and its
        // start time in `*statistics`.  0 on success; -1 when the process
        // cannot be read.
        int initialize(Statistics *statistics, int pid, const char *description);

        // Takes one sample into `*statistics`.  0 on success; -1 (nothing
        // changed) when the process cannot be read.
        int collect(Statistics *statistics);

      private:
        // The previous reading, for the rates.
        double d_prevElapsed = 0;
        double d_prevCpu     = 0;
        double d_prevUser    = 0;
        double d_prevFaults  = 0;
    };

    explicit PerformanceMonitor(kyrma::Allocator *allocator = nullptr);
    PerformanceMonitor(const PerformanceMonitor &) = delete;
    PerformanceMonitor &operator=(const PerformanceMonitor &) = delete;

    // Unregisters every process.
    ~PerformanceMonitor();

    // Registers `pid` (0: the calling process).  0 on success, also when it
    // is registered already (the first registration stays); -1 when the
    // process cannot be read.
    int registerPid(int pid, const char *description);

    // 0 when `pid` (0: the calling process) was registered, else -1.
    int unregisterPid(int pid);

    // Samples every registered process, in process-id order; failures are
    // not reported.
    void collect();

    // Resets every process's statistics, then collects.
    void resetStatistics();

    int numRegisteredPids() const;

    // The statistics of `pid` (0: the calling process); null when it is
    // not registered.
    std::shared_ptr<const Statistics> findStatistics(int pid) const;

    // A walk over the registered processes in ascending process id, each
    // step under the read lock for that step only (processes registered or
    // removed meanwhile are met or not as the step finds them): the first
    // process's statistics, then those of the process after `pid`; null
    // past the last.
    std::shared_ptr<const Statistics> firstStatistics() const;
    std::shared_ptr<const Statistics> nextStatistics(int pid) const;

  private:
    typedef std::pair<std::shared_ptr<Collector>, std::shared_ptr<Statistics>> Entry;

    kyrma::Allocator                     *d_allocator_p;
    std::pmr::map<int, Entry>             d_processes;
    mutable kyrmt::ReaderWriterLock       d_lock;
};

}  // namespace kofb

#endif
