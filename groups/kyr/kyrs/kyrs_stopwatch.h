#ifndef INCLUDED_KYRS_STOPWATCH
#define INCLUDED_KYRS_STOPWATCH

// Accumulates the wall time (on the high-resolution timer) between starts
// and stops, and optionally the process's system and user CPU time over the
// same spans.  Reading a stopped stopwatch gives the same value every time;
// reading a running one includes the current span.
//
// A plain value: a stopwatch belongs to one thread at a time.
//
//   kyrs::Stopwatch stopwatch;
//   stopwatch.start();
//   // ... work ...;  stopwatch.stop();  double seconds = stopwatch.elapsedTime();

#include <cstdint>

namespace kyrs {

class Stopwatch {
  public:
    // A stopped stopwatch with nothing accumulated; also makes sure the
    // high-resolution timer is calibrated.
    Stopwatch() noexcept;

    // Starts a span, unless one is running (then nothing happens).  With
    // `collectCpuTimes` the span also measures the process's CPU times.
    void start(bool collectCpuTimes = false) noexcept;

    // Ends the running span and adds its wall time (and, when it collects
    // them, its CPU times) to the accumulated times; nothing when stopped.
    void stop() noexcept;

    // Clears the accumulated times and stops the stopwatch without adding
    // the running span.
    void reset() noexcept;

    bool isRunning() const noexcept { return d_isRunning; }

    // Returns the accumulated wall time in seconds, plus the running span
    // when running.  `accumulatedWallTime` is the same reading.
    double elapsedTime() const noexcept;
    double accumulatedWallTime() const noexcept { return elapsedTime(); }

    // The accumulated system (kernel) or user CPU time in seconds, plus the
    // running span when running; 0 while the collect flag (of the current
    // or last span) is clear.
    double accumulatedSystemTime() const noexcept;
    double accumulatedUserTime() const noexcept;

    // Loads the accumulated system CPU, user CPU and wall times in seconds
    // (each pointer may be null), plus the running span when running.  The
    // CPU times only grow during spans started with `collectCpuTimes`.
    void accumulatedTimes(double *systemTime, double *userTime,
                          double *wallTime) const noexcept;

  private:
    std::int64_t d_startSystemTime;       // ns of CPU time at start
    std::int64_t d_startUserTime;         // ns of CPU time at start
    std::int64_t d_startWallTime;         // raw timer ticks at start
    std::int64_t d_accumulatedSystemTime; // ns
    std::int64_t d_accumulatedUserTime;   // ns
    std::int64_t d_accumulatedWallTime;   // ns
    bool         d_isRunning;
    bool         d_collectCpuTimes;
};

}  // namespace kyrs

#endif
