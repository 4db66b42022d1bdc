/*
 * Keeps a map from process id to a collector and its statistics, and fills the statistics from
 * ProcStat readings whenever collect is called. Registration reads the process once to fix its
 * start time; each later collection turns the cumulative counters into rates against the
 * collector's previous reading, then updates latest, minimum, maximum and total. The map lock
 * guards which processes are registered, while each statistics object's own lock guards its
 * figures and also the collector's previous reading. Entries are shared pointers, so statistics
 * handed to a caller outlive their unregistration.
 */
#include <kofb_performancemonitor.h>

#include <kofb_procstat.h>

#include <kemt_epochutil.h>
#include <kyrma_defaultallocator.h>
#include <kyrmt_lockguard.h>
#include <kyrs_log.h>
#include <kyrs_logseverity.h>
#include <kyrs_systemtime.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace kofb {
namespace {

// Row i must describe measure i: descriptor() indexes the table by measure, and collect uses the
// same index for the hasStatistics flag. The rows marked false are the running totals (processor
// times and page faults), for which a minimum or average over samples is not kept.
const PerformanceMonitor::MeasureDescriptor k_DESCRIPTORS[PerformanceMonitor::k_NUM_MEASURES] = {
    {0, "CPU_TIME", "CPU Time", "s ", false},
    {1, "CPU_TIME_USER", "User CPU Time", "s ", false},
    {2, "CPU_TIME_SYSTEM", "System CPU Time", "s ", false},
    {3, "CPU_UTIL", "CPU", "% ", true},
    {4, "CPU_UTIL_USER", "User CPU", "% ", true},
    {5, "CPU_UTIL_SYSTEM", "System CPU", "% ", true},
    {6, "RESIDENT_SIZE", "Resident Size", "Mb", true},
    {7, "NUM_THREADS", "Thread Count", "  ", true},
    {8, "NUM_PAGEFAULTS", "Page Faults", "  ", false},
    {9, "VIRTUAL_SIZE", "Virtual Size", "Mb", true},
};

// 1024 * 1024, so 5242880 bytes are reported as 5 Mb.
constexpr double k_BYTES_PER_MB = 1048576.0;

// A reading of the figures that the other system's counters gave.
struct Counters {
    // User plus system time, in percent of one processor; several busy threads can take it above
    // 100.
    double processorTime;  // "% Processor Time"
    double userTime;       // "% User Time"
    double threadCount;
    double workingSet;     // bytes
    double virtualBytes;
    double pageFaultRate;  // per second
    double elapsedTime;    // seconds since the start
};

// A larger severity number is more detailed: a message passes when the threshold is at least its
// number.
bool logs(int severity)
{
    return kyrs::Log::severityThreshold() >= severity;
}

// Turns 0 into the real process id before the map is touched, so 0 and getpid() lead to the same
// entry and no entry is ever keyed 0.
int selfPid(int pid)
{
    return pid == 0 ? static_cast<int>(::getpid()) : pid;
}

}  // namespace

const PerformanceMonitor::MeasureDescriptor &PerformanceMonitor::descriptor(int measure)
{
    return k_DESCRIPTORS[measure];
}

// Statistics

PerformanceMonitor::Statistics::Statistics(kyrma::Allocator *allocator)
: d_pid(0)
, d_description(kyrma::DefaultAllocator::orDefault(allocator))
, d_startTimeUtc()
, d_startTimeSinceEpoch()
, d_elapsedTime(0)
, d_numSamples(0)
{
    // No lock is needed here, since no other thread can know the object while it is being
    // constructed.
    resetLocked();
}

// The caller holds the write lock or is the constructor. d_elapsedTime is left alone on purpose:
// the next collection subtracts it to find the interval for page faults, and a zero there would
// count the whole life of the process again.
void PerformanceMonitor::Statistics::resetLocked()
{
    d_numSamples.store(0);
    for (int i = 0; i < k_NUM_MEASURES; ++i) {
        d_latest[i] = 0;
        d_total[i]  = 0;
        // Starting the minimum at the largest double lets the first sample replace it. The maximum
        // starts just above 0, so samples of exactly 0 leave it as it is.
        d_min[i]    = k_INITIAL_MINIMUM;
        d_max[i]    = k_INITIAL_MAXIMUM;
    }
}

void PerformanceMonitor::Statistics::reset()
{
    kyrmt::WriteLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
    resetLocked();
}

int PerformanceMonitor::Statistics::pid() const
{
    kyrmt::ReadLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
    return d_pid;
}

// Returns a copy made under the lock, so the caller may keep it. As with any copied pmr string,
// the copy draws on the default memory resource, not on the statistics' allocator.
std::pmr::string PerformanceMonitor::Statistics::description() const
{
    kyrmt::ReadLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
    return d_description;
}

kemt::Datetime PerformanceMonitor::Statistics::startTimeUtc() const
{
    kyrmt::ReadLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
    return d_startTimeUtc;
}

kyrs::TimeInterval PerformanceMonitor::Statistics::startTimeSinceEpoch() const
{
    kyrmt::ReadLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
    return d_startTimeSinceEpoch;
}

double PerformanceMonitor::Statistics::elapsedTime() const
{
    kyrmt::ReadLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
    return d_elapsedTime;
}

int PerformanceMonitor::Statistics::numSamples() const
{
    kyrmt::ReadLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
    return d_numSamples.load();
}

// The index is not checked here or in the other value accessors; the caller keeps it within 0 to
// 9.
double PerformanceMonitor::Statistics::latestValue(int measure) const
{
    kyrmt::ReadLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
    return d_latest[measure];
}

double PerformanceMonitor::Statistics::minValue(int measure) const
{
    kyrmt::ReadLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
    return d_min[measure];
}

double PerformanceMonitor::Statistics::maxValue(int measure) const
{
    kyrmt::ReadLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
    return d_max[measure];
}

// Total and count are read under one lock, so they belong to the same samples. With no samples
// this is 0.0 / 0, not a number; for a measure without statistics the total stays 0, so the
// average is 0 once a sample exists.
double PerformanceMonitor::Statistics::avgValue(int measure) const
{
    kyrmt::ReadLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
    return d_total[measure] / d_numSamples.load();
}

// Collector

int PerformanceMonitor::Collector::initialize(Statistics *statistics,
                                              int         pid,
                                              const char *description)
{
    // The process is read before the lock is taken and before anything is stored, so a failure
    // leaves the statistics untouched.
    ProcStat stat;
    if (ProcStat::read(&stat, pid) != 0) {
        if (logs(kyrs::LogSeverity::e_ERROR)) {
            kyrs::Log::logFormatted(kyrs::LogSeverity::e_ERROR, __FILE__, __LINE__,
                                    "Failed to open process handle to pid %d", pid);
        }
        return -1;
    }
    // The start on the wall clock: now less the time since the start.
    const double             sinceStart = ProcStat::secondsSinceBoot() - stat.d_startSeconds;
    const kyrs::TimeInterval now        = kyrs::SystemTime::nowRealtimeClock();
    // Worked in whole nanoseconds so that the borrow between seconds and fraction comes out right.
    // At 1000.25 s with 2.5 s since the start, this gives 997750000000, which splits into 997 s
    // and 750000000 ns.
    const std::int64_t       startNanos =
        now.seconds() * 1000000000LL + now.nanoseconds() -
        static_cast<std::int64_t>(std::llround(sinceStart * 1e9));
    const kyrs::TimeInterval start(startNanos / 1000000000LL,
                                   static_cast<int>(startNanos % 1000000000LL));

    kyrmt::WriteLockGuard<kyrmt::ReaderWriterLock> guard(&statistics->d_lock);
    statistics->d_pid = pid;
    // A null description is stored as an empty string.
    statistics->d_description.assign(description ? description : "");
    statistics->d_startTimeSinceEpoch = start;
    statistics->d_startTimeUtc        = kemt::EpochUtil::convertFromTimeInterval(start);
    if (logs(kyrs::LogSeverity::e_DEBUG)) {
        kyrs::Log::logFormatted(kyrs::LogSeverity::e_DEBUG, __FILE__, __LINE__,
                                "PID %d started approximately %lld secs from Unix epoch", pid,
                                static_cast<long long>(start.seconds()));
    }
    return 0;
}

int PerformanceMonitor::Collector::collect(Statistics *statistics)
{
    // Held for the whole sample. Threads calling the monitor's collect together share its map
    // lock, so this lock alone keeps them from mixing their updates of the d_prev fields and the
    // figures.
    kyrmt::WriteLockGuard<kyrmt::ReaderWriterLock> guard(&statistics->d_lock);
    const int   pid = statistics->d_pid;
    std::string name;
    // Both reads come before the first write to the statistics or the d_prev fields, so a failed
    // collection changes neither.
    if (ProcStat::readName(&name, pid) != 0) {
        if (logs(kyrs::LogSeverity::e_ERROR)) {
            kyrs::Log::logFormatted(kyrs::LogSeverity::e_ERROR, __FILE__, __LINE__,
                                    "Failed to open process handle to pid %d", pid);
        }
        return -1;
    }
    ProcStat stat;
    if (ProcStat::read(&stat, pid) != 0) {
        if (logs(kyrs::LogSeverity::e_DEBUG)) {
            kyrs::Log::logFormatted(kyrs::LogSeverity::e_DEBUG, __FILE__, __LINE__,
                                    "Failed to collect performance measures");
        }
        return -1;
    }

    // Rates over the interval since the previous reading.
    Counters    counters;
    const double cpu    = stat.d_userSeconds + stat.d_systemSeconds;
    const double faults = static_cast<double>(stat.d_pageFaults);
    counters.elapsedTime  = ProcStat::secondsSinceBoot() - stat.d_startSeconds;
    // The d_prev fields start at 0, so the first reading's interval is the whole life of the
    // process.
    const double interval = counters.elapsedTime - d_prevElapsed;
    // With 0.3 s of processor time over a 2 s interval this is 15. An interval of 0 or less gives
    // 0 instead of a division by zero.
    counters.processorTime = interval > 0 ? (cpu - d_prevCpu) / interval * 100 : 0;
    counters.userTime      = interval > 0 ? (stat.d_userSeconds - d_prevUser) / interval * 100 : 0;
    counters.pageFaultRate = interval > 0 ? (faults - d_prevFaults) / interval : 0;
    counters.threadCount   = static_cast<double>(stat.d_numThreads);
    counters.workingSet    = static_cast<double>(stat.d_residentBytes);
    counters.virtualBytes  = static_cast<double>(stat.d_virtualBytes);
    // Stored on every successful reading, even when the utilisation is withheld below, so that the
    // next rate covers just the time between two readings. A reset does not clear these.
    d_prevElapsed = counters.elapsedTime;
    d_prevCpu     = cpu;
    d_prevUser    = stat.d_userSeconds;
    d_prevFaults  = faults;

    double *latest = statistics->d_latest;
    // Tests the count before this sample is added, so the first sample after registration or a
    // reset leaves utilisation at 0. Moving the increment above this line would lose that.
    if (statistics->d_numSamples.load() > 0) {
        latest[e_CPU_UTIL]        = counters.processorTime;
        latest[e_CPU_UTIL_USER]   = counters.userTime;
        latest[e_CPU_UTIL_SYSTEM] = counters.processorTime - counters.userTime;
    }
    latest[e_NUM_THREADS]     = counters.threadCount;
    latest[e_RESIDENT_SIZE]   = counters.workingSet / k_BYTES_PER_MB;
    latest[e_VIRTUAL_SIZE]    = counters.virtualBytes / k_BYTES_PER_MB;
    latest[e_CPU_TIME_USER]   = stat.d_userSeconds;
    latest[e_CPU_TIME_SYSTEM] = stat.d_systemSeconds;
    latest[e_CPU_TIME]        = cpu;
    // Multiplying the rate by the interval gives back the faults since the previous sample: 500
    // faults in 2 s are 250 per second, times 2 is 500. d_elapsedTime must still hold the previous
    // sample's value here, so it is updated afterwards. After a reset the sum starts again from 0.
    latest[e_NUM_PAGEFAULTS] +=
        counters.pageFaultRate * (counters.elapsedTime - statistics->d_elapsedTime);
    statistics->d_elapsedTime = counters.elapsedTime;
    statistics->d_numSamples.fetch_add(1);
    // The withheld 0 of a first sample counts too: utilisations of 0 and 30 give a minimum of 0
    // and an average of 15.
    for (int i = 0; i < k_NUM_MEASURES; ++i) {
        if (k_DESCRIPTORS[i].hasStatistics) {
            statistics->d_min[i] = std::min(statistics->d_min[i], latest[i]);
            statistics->d_max[i] = std::max(statistics->d_max[i], latest[i]);
            statistics->d_total[i] += latest[i];
        }
    }
    if (logs(kyrs::LogSeverity::e_TRACE)) {
        kyrs::Log::logFormatted(kyrs::LogSeverity::e_TRACE, __FILE__, __LINE__,
                                "Collected performance measures for PID %d (%s)", pid,
                                statistics->d_description.c_str());
    }
    return 0;
}

// PerformanceMonitor

PerformanceMonitor::PerformanceMonitor(kyrma::Allocator *allocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
, d_processes(d_allocator_p)
{
}

PerformanceMonitor::~PerformanceMonitor()
{
    // The ids are copied first because unregisterPid takes the write lock and erases from the map;
    // calling it inside the loop above would wait on this thread's own read lock and invalidate
    // the iterator.
    std::vector<int> pids;
    {
        kyrmt::ReadLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
        for (const auto &entry : d_processes) {
            pids.push_back(entry.first);
        }
    }
    for (int pid : pids) {
        if (unregisterPid(pid) != 0 && logs(kyrs::LogSeverity::e_WARN)) {
            kyrs::Log::logFormatted(kyrs::LogSeverity::e_WARN, __FILE__, __LINE__,
                                    "Failed to unregister PID %d", pid);
        }
    }
}

int PerformanceMonitor::registerPid(int pid, const char *description)
{
    pid = selfPid(pid);
    // One write lock spans the check, the reading of the process and the insertion, so two threads
    // registering the same id cannot both create an entry.
    kyrmt::WriteLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
    if (d_processes.count(pid)) {
        return 0;
    }
    std::pmr::polymorphic_allocator<char> allocator(d_allocator_p);
    // The objects and their control blocks come from the monitor's allocator, which must therefore
    // outlive every statistics pointer handed out, not just the monitor.
    auto statistics = std::allocate_shared<Statistics>(allocator, d_allocator_p);
    auto collector  = std::allocate_shared<Collector>(allocator);
    // The pair enters the map only after this succeeds; on failure both objects are released and
    // the map is unchanged.
    if (collector->initialize(statistics.get(), pid, description) != 0) {
        return -1;
    }
    d_processes.emplace(pid, Entry(collector, statistics));
    return 0;
}

int PerformanceMonitor::unregisterPid(int pid)
{
    pid = selfPid(pid);
    kyrmt::WriteLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
    // Drops just the map's references; a caller still holding the statistics keeps them, with
    // their last figures.
    return d_processes.erase(pid) == 1 ? 0 : -1;
}

void PerformanceMonitor::collect()
{
    // Shared access is enough, as the map itself does not change, and it keeps entries from being
    // removed during the walk. Each entry's result is ignored, so an ended process does not stop
    // the others from being sampled.
    kyrmt::ReadLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
    for (const auto &entry : d_processes) {
        entry.second.first->collect(entry.second.second.get());
    }
}

void PerformanceMonitor::resetStatistics()
{
    {
        // This lock is released before collect takes it again, as a nested read lock could block
        // behind a waiting writer. Another thread may therefore register, remove or sample
        // processes between the two steps.
        kyrmt::ReadLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
        for (const auto &entry : d_processes) {
            entry.second.second->reset();
        }
    }
    collect();
}

int PerformanceMonitor::numRegisteredPids() const
{
    kyrmt::ReadLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
    return static_cast<int>(d_processes.size());
}

std::shared_ptr<const PerformanceMonitor::Statistics> PerformanceMonitor::findStatistics(int pid) const
{
    pid = selfPid(pid);
    kyrmt::ReadLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
    const auto found = d_processes.find(pid);
    return found == d_processes.end() ? nullptr : found->second.second;
}

std::shared_ptr<const PerformanceMonitor::Statistics> PerformanceMonitor::firstStatistics() const
{
    kyrmt::ReadLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
    return d_processes.empty() ? nullptr : d_processes.begin()->second.second;
}

std::shared_ptr<const PerformanceMonitor::Statistics> PerformanceMonitor::nextStatistics(int pid) const
{
    kyrmt::ReadLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
    // Finds the first id greater than `pid`, which need not be registered any more: with 10 and 30
    // present, both 10 and 20 lead to 30. Here 0 is not translated to the calling process.
    const auto next = d_processes.upper_bound(pid);
    return next == d_processes.end() ? nullptr : next->second.second;
}

}  // namespace kofb
