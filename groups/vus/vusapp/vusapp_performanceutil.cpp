/*
 * Keeps a process-wide snapshot of the V8 heap figures, logs garbage collections and writes the
 * figures out as reports. The collection hook refreshes the snapshot at the start and end of a
 * cycle, and carries the heap use from one to the other in a global to work out what was freed. A
 * watermark of the last reported heap use decides which cycles are logged at a higher severity.
 * The reports combine the latest snapshot with system and process memory read at the time of the
 * call, either to a stream or into a caller's character buffer, and the buffer form for V8 adds
 * the last recorded script stack.
 */
#include <vusapp_performanceutil.h>

#include <vibu_perftools.h>
#include <vibu_procmemoryutil.h>

#include <moxst_statvalueprinter.h>

#include <zukt_scripterror.h>
#include <zukt_stackframe.h>

#include <kivl_logstream.h>
#include <kivl_severity.h>
#include <kemma_localsequentialallocator.h>
#include <kemt_currenttime.h>
#include <kemt_datetime.h>
#include <kyrs_stopwatch.h>

#include <v8.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <streambuf>
#include <string>

namespace vusapp {
namespace {

KIVL_LOG_SET_CATEGORY("VUSAPP.PERFORMANCEUTIL");

typedef PerformanceUtil::HeapStatistics HeapStatistics;

// The two steps differ: heap use must rise more than 50 MiB above the watermark to be reported
// again, but fall more than 100 MiB below it.
const std::uint64_t k_RAISE_WATERMARK = 52428800;   // 50 MiB
const std::uint64_t k_LOWER_WATERMARK = 104857600;  // 100 MiB
const double        k_SLOW_COLLECTION = 0.25;       // seconds
const int           k_STACK_CAPACITY = 1024;

// Same text as the initial value of `s_latestStack`; resetForTesting copies it back, so the two
// must be changed together.
const char k_INITIAL_STACK[] = "(JS stack frame logging not enabled)\n";

// The process-wide values.  The reports read them from other threads
// without a lock, as they always did; the figures are plain words.
HeapStatistics     s_heapStatistics;
// A default-constructed value means that no snapshot was taken yet; haveSnapshot relies on this.
kemt::Datetime     s_collectionTimestamp;
// Set when a cycle's prologue begins and cleared when its epilogue ends.
std::uint64_t      s_usedBeforeCollection = 0;
// Starts at 0, so the first collection that begins with more than 50 MiB in use is reported.
std::uint64_t      s_reportedWatermark = 0;
std::atomic<int>   s_gcTriggerKind{0};
// The last byte stays NUL: FixedBuffer stops one short of it and the initial text is much shorter.
// A reader therefore finds a terminator even while a new stack is being written.
char               s_latestStack[k_STACK_CAPACITY] = "(JS stack frame logging not enabled)\n";

bool readCurrentIsolate(HeapStatistics *result)
{
    // Null on a thread that has not entered an isolate. The caller then keeps its earlier
    // snapshot.
    v8::Isolate *isolate = v8::Isolate::TryGetCurrent();
    if (!isolate) {
        return false;
    }
    v8::HeapStatistics statistics;
    isolate->GetHeapStatistics(&statistics);
    result->totalHeapSize = statistics.total_heap_size();
    result->totalHeapSizeExecutable = statistics.total_heap_size_executable();
    result->totalPhysicalSize = statistics.total_physical_size();
    result->usedHeapSize = statistics.used_heap_size();
    result->heapSizeLimit = statistics.heap_size_limit();
    return true;
}

// Never null, since setHeapStatisticsSource turns null into the default reader; it is called
// without a check.
PerformanceUtil::HeapStatisticsSource s_heapSource = &readCurrentIsolate;

// The hook is an optional function pointer, so without one installed this does nothing.
void setCurrentState(int state)
{
    if (vibu::PerfTools::SetCurrentState) {
        vibu::PerfTools::SetCurrentState(state);
    }
}

// The used size is an argument, but the other figures come from the global snapshot, so call this
// after collectV8HeapStatistics.
void updateHeapStatistics(std::uint64_t used)
{
    if (vibu::PerfTools::UpdateHeapStatistics) {
        vibu::PerfTools::UpdateHeapStatistics(used, s_heapStatistics.totalHeapSize,
                                              s_heapStatistics.heapSizeLimit,
                                              s_heapStatistics.totalHeapSizeExecutable,
                                              s_heapStatistics.totalPhysicalSize);
    }
}

// Any type other than mark-sweep is reported as a scavenge.
const char *typeName(zu3i::Engine::GCHookType type)
{
    return type == zu3i::Engine::e_MARK_SWEEP ? "mark/sweep/compact" : "scavenge";
}

// Fractions of a nanosecond are cut off: 0.25 seconds gives 250000000.
std::int64_t toNanoseconds(double seconds)
{
    return static_cast<std::int64_t>(seconds * 1e9);
}

bool haveSnapshot()
{
    return !(s_collectionTimestamp == kemt::Datetime());
}

// A stream buffer over a fixed character array that keeps room for the
// terminating NUL and refuses what does not fit.  It allocates nothing.
class FixedBuffer : public std::streambuf {
  public:
    FixedBuffer(char *buffer, int capacity) : d_begin(buffer)
    {
        // The end is set one character early to leave room for the NUL, so 1024 bytes take 1023
        // characters. Once they are used up, the base class's overflow reports failure and the
        // stream on top goes bad.
        setp(buffer, buffer + (capacity > 0 ? capacity - 1 : 0));
    }
    int  length() const { return static_cast<int>(pptr() - d_begin); }
    // Does not move the write position, which can be at most the reserved last byte.
    void terminate() { *pptr() = '\0'; }

  private:
    char *d_begin;
};

// snprintf's result, cut to what the buffer held.
int boundedLength(int result, int capacity)
{
    // A negative result is an encoding error, counted as nothing written.
    if (result < 0) {
        return 0;
    }
    // snprintf returns the length the full text would have had. For 1500 with a capacity of 1024
    // the buffer holds 1023 characters and a NUL, so 1023 is returned.
    return result < capacity ? result : capacity - 1;
}

void printBytes(std::ostream &stream, std::uint64_t bytes)
{
    moxst::StatValuePrinter::printScaled(stream, static_cast<std::int64_t>(bytes), 3);
}

void printBytesList(std::ostream &stream, std::initializer_list<std::uint64_t> values)
{
    // Empty before the first value, so " / " appears only between values.
    const char *separator = "";
    for (std::uint64_t value : values) {
        stream << separator;
        printBytes(stream, value);
        separator = " / ";
    }
}

// Stream inserters for the printers, so that log statements can use them.
struct TimeText {
    std::int64_t nanoseconds;
    int          precision;
};
std::ostream &operator<<(std::ostream &stream, const TimeText &text)
{
    return moxst::StatValuePrinter::printTimeInterval(stream, text.nanoseconds, text.precision);
}

struct SizeText {
    std::uint64_t bytes;
    int           precision;
};
std::ostream &operator<<(std::ostream &stream, const SizeText &text)
{
    return moxst::StatValuePrinter::printScaled(stream, static_cast<std::int64_t>(text.bytes),
                                                text.precision);
}

}  // close unnamed namespace

// ---- Snapshot and hooks

void PerformanceUtil::collectV8HeapStatistics()
{
    // Filled locally first, so that a failing source leaves the old figures and their timestamp in
    // place.
    HeapStatistics statistics;
    if (!s_heapSource(&statistics)) {
        return;
    }
    s_heapStatistics = statistics;
    // Set only after a successful read; from then on the reports print figures instead of "no data
    // collected".
    s_collectionTimestamp = kemt::CurrentTime::utc();
}

// Expects the four parts of a cycle in order, with the same stopwatch, which the caller owns. The
// time runs from the beginning of the prologue to the end of the epilogue.
void PerformanceUtil::onGcEvent(kyrs::Stopwatch          *stopwatch,
                                zu3i::Engine::GCHookType  type,
                                zu3i::Engine::GCHookPart  part)
{
    switch (part) {
      case zu3i::Engine::e_PROLOGUE_BEGINS: {
        setCurrentState(4);
        // The stopwatch comes from outside and may still hold an earlier cycle's time, so it is
        // cleared before starting.
        stopwatch->reset();
        stopwatch->start();
        collectV8HeapStatistics();
        // If no isolate could be read, this is the used size of the previous snapshot.
        s_usedBeforeCollection = s_heapStatistics.usedHeapSize;
        updateHeapStatistics(s_usedBeforeCollection);
      } break;
      case zu3i::Engine::e_PROLOGUE_ENDS: {
        const double elapsed = stopwatch->elapsedTime();  // it keeps running
        setCurrentState(5);
        // The limit is inclusive: a scan of exactly 0.25 seconds is already a warning.
        const int severity =
            elapsed >= k_SLOW_COLLECTION ? kivl_Severity::e_WARN : kivl_Severity::e_TRACE;
        KIVL_LOG_STREAM(severity) << "GC native scan (" << typeName(type) << ") took "
                                  << TimeText{toNanoseconds(elapsed), 1};
      } break;
      case zu3i::Engine::e_EPILOGUE_BEGINS: {
        setCurrentState(6);
      } break;
      case zu3i::Engine::e_EPILOGUE_ENDS: {
        stopwatch->stop();
        const double elapsed = stopwatch->elapsedTime();
        setCurrentState(7);
        collectV8HeapStatistics();
        const std::uint64_t after = s_heapStatistics.usedHeapSize;
        const std::uint64_t before = s_usedBeforeCollection;
        // The values are unsigned, so a heap that grew during the cycle would wrap to a huge
        // number; it counts as 0 freed.
        const std::uint64_t freed = before > after ? before - after : 0;
        updateHeapStatistics(after);

        int severity = kivl_Severity::e_TRACE;
        // With the watermark at 0, a cycle starting at 60 MiB logs at INFO and moves it to 60 MiB.
        // The next rise is then reported only from above 110 MiB.
        if (before > s_reportedWatermark + k_RAISE_WATERMARK) {
            s_reportedWatermark = before;
            severity = kivl_Severity::e_INFO;
        }
        // Adding to `after` avoids the wrap that subtracting from a watermark below 100 MiB would
        // cause. At a watermark of 300 MiB, ending at 150 MiB lowers it to 150. This comes after
        // the raise, so one cycle can do both: from 300 MiB down to 150 it leaves 150.
        if (after + k_LOWER_WATERMARK < s_reportedWatermark) {
            s_reportedWatermark = after;
            severity = kivl_Severity::e_INFO;
        }
        // Comes last so that a slow cycle is a warning whatever the watermark did. The watermark
        // keeps any change made above.
        if (elapsed >= k_SLOW_COLLECTION) {
            severity = kivl_Severity::e_WARN;
        }
        // The trigger kind is the one in force now, at the end of the cycle, so whoever sets it
        // must keep it set until the collection is over.
        KIVL_LOG_STREAM(severity)
            << "GC cycle (" << typeName(type) << " triggered by "
            << gcTriggerName(s_gcTriggerKind.load()) << ") took "
            << TimeText{toNanoseconds(elapsed), 1} << ", freeing " << SizeText{freed, 1}
            << " of V8 heap memory [before: " << SizeText{before, 1}
            << ", after: " << SizeText{after, 1} << "]";
        s_usedBeforeCollection = 0;
      } break;
    }
}

// Overwrites the previous stack from the start of the buffer. `frames` must hold `count` entries;
// a count of 0 leaves an empty text.
void PerformanceUtil::recordScriptStack(const zukt::StackFrame *frames, int count)
{
    FixedBuffer  buffer(s_latestStack, k_STACK_CAPACITY);
    std::ostream stream(&buffer);
    // The stream turns false once the buffer is full, which ends the loop early on a deep stack.
    for (int i = 0; i < count && stream; ++i) {
        // One frame at a time in a fresh stack arena: the copy of a frame
        // fits there unless its names are very long, and the text is cut
        // at the buffer's end anyway.
        kemma::LocalSequentialAllocator<1024> arena;
        zukt::ScriptError error(&arena);
        error.stack().emplace_back(frames[i]);
        error.print(stream);
    }
    // Needed even when the text fits: a shorter stack would otherwise run on into the rest of the
    // longer one before it.
    buffer.terminate();
}

// ---- Reports

void PerformanceUtil::formatV8Statistics(std::ostream &stream)
{
    // A missing snapshot replaces only the V8 section; the system and process sections are still
    // printed.
    if (!haveSnapshot()) {
        stream << "V8 Performance: no data collected" << std::endl;
    }
    else {
        // Local copies, so a collection that ends during the printing does not change the lines
        // still to come.
        const kemt::Datetime  when = s_collectionTimestamp;
        const HeapStatistics  heap = s_heapStatistics;
        char timestamp[64];
        std::snprintf(timestamp, sizeof timestamp, "%04d/%02d/%02d %02d:%02d:%02d.%03d ",
                      when.year(), when.month(), when.day(), when.hour(), when.minute(),
                      when.second(), when.millisecond());
        stream << "V8 Performance: " << std::endl;
        stream << "  Collection Timestamp:       " << timestamp << std::endl;
        const struct {
            const char   *label;
            std::uint64_t value;
        } lines[] = {
            {"  Total heap size:            ", heap.totalHeapSize},
            {"  Total executable heap size: ", heap.totalHeapSizeExecutable},
            {"  Total physical size:        ", heap.totalPhysicalSize},
            {"  Used heap size:             ", heap.usedHeapSize},
            {"  Heap size limit:            ", heap.heapSizeLimit},
        };
        for (const auto &line : lines) {
            stream << line.label << SizeText{line.value, 3} << std::endl;
        }
    }

    vibu::ProcMemoryUtil::PerformanceInformation info;
    vibu::ProcMemoryUtil::readPerformanceInformation(&info);
    // The system figures are counts of pages and are multiplied by this to get bytes: 2097152
    // pages of 4096 bytes are 8 GiB.
    const std::uint64_t page = info.pageSize;
    stream << "System Performance:" << std::endl;
    stream << "  Commit Bytes (Free/Total/Limit/Peak): ";
    printBytesList(stream, {(info.commitLimit - info.commitTotal) * page, info.commitTotal * page,
                            info.commitLimit * page, info.commitPeak * page});
    stream << std::endl << "  Physical Bytes (Total/Available):     ";
    printBytesList(stream, {info.physicalTotal * page, info.physicalAvailable * page});
    stream << std::endl << "  System Cache Bytes:                   ";
    printBytesList(stream, {info.systemCache * page});
    stream << std::endl << "  Kernel Bytes (Total/Paged/Non-paged): ";
    printBytesList(stream, {info.kernelTotal * page, info.kernelPaged * page,
                            info.kernelNonpaged * page});
    stream << std::endl << "  Page Size in Bytes:                   " << page << std::endl;

    // Unlike the system figures these are already in bytes, so they are printed without the page
    // factor.
    vibu::ProcMemoryUtil::ProcessMemoryCounters counters;
    vibu::ProcMemoryUtil::readProcessMemoryCounters(&counters);
    stream << "Process Performance:" << std::endl;
    stream << "  Working Set Size Bytes (Total / Peak):     ";
    printBytesList(stream, {counters.workingSetSize, counters.peakWorkingSetSize});
    stream << std::endl << "  Pagefile Usage Bytes (Total / Peak):       ";
    printBytesList(stream, {counters.pagefileUsage, counters.peakPagefileUsage});
    stream << std::endl << "  Paged Pool Usage Bytes (Total / Peak):     ";
    printBytesList(stream, {counters.quotaPagedPoolUsage, counters.quotaPeakPagedPoolUsage});
    stream << std::endl << "  Non-paged Pool Usage Bytes (Total / Peak): ";
    printBytesList(stream,
                   {counters.quotaNonPagedPoolUsage, counters.quotaPeakNonPagedPoolUsage});
    // The page faults are a count, so they bypass the scaled byte printer.
    stream << std::endl
           << "  Page Faults:                               " << counters.pageFaultCount
           << std::endl;
}

// Writes a NUL-terminated text and returns its length without the NUL, or 0 for a null buffer or a
// capacity below 1. Sizes are plain byte counts here, not scaled as in formatV8Statistics.
int PerformanceUtil::printV8Performance(char *buffer, int capacity)
{
    if (!buffer || capacity <= 0) {
        return 0;
    }
    // Even without heap figures the script stack is printed. It comes last in both forms, so a
    // small buffer cuts the stack before the figures.
    if (!haveSnapshot()) {
        return boundedLength(std::snprintf(buffer, static_cast<std::size_t>(capacity),
                                           "V8 Performance: no data collected\n"
                                           "Latest ZU3 call stack:\n%s",
                                           s_latestStack),
                             capacity);
    }
    const kemt::Datetime when = s_collectionTimestamp;
    const HeapStatistics heap = s_heapStatistics;
    return boundedLength(
        std::snprintf(buffer, static_cast<std::size_t>(capacity),
                      "V8 Performance:\n"
                      "  Collection Timestamp:       %04d/%02d/%02d %02d:%02d:%02d.%03d\n"
                      "  Total heap size:            %" PRIu64 "\n"
                      "  Total executable heap size: %" PRIu64 "\n"
                      "  Total physical size:        %" PRIu64 "\n"
                      "  Used heap size:             %" PRIu64 "\n"
                      "  Heap size limit:            %" PRIu64 "\n"
                      "Latest ZU3 call stack:\n%s",
                      when.year(), when.month(), when.day(), when.hour(), when.minute(),
                      when.second(), when.millisecond(), heap.totalHeapSize,
                      heap.totalHeapSizeExecutable, heap.totalPhysicalSize, heap.usedHeapSize,
                      heap.heapSizeLimit, s_latestStack),
        capacity);
}

// A shorter form of the system section with commit and physical memory only, as plain byte counts.
// It needs no heap snapshot, and treats the buffer and the return value as printV8Performance
// does.
int PerformanceUtil::printSystemPerformance(char *buffer, int capacity)
{
    if (!buffer || capacity <= 0) {
        return 0;
    }
    vibu::ProcMemoryUtil::PerformanceInformation info;
    vibu::ProcMemoryUtil::readPerformanceInformation(&info);
    const std::uint64_t page = info.pageSize;
    return boundedLength(
        std::snprintf(buffer, static_cast<std::size_t>(capacity),
                      "VM Commit Bytes (Free/Total/Limit/Peak):  %" PRIu64 " / %" PRIu64
                      " / %" PRIu64 " / %" PRIu64 "\n"
                      "Physical Bytes (Total/Available):         %" PRIu64 " / %" PRIu64 "\n",
                      (info.commitLimit - info.commitTotal) * page, info.commitTotal * page,
                      info.commitLimit * page, info.commitPeak * page,
                      info.physicalTotal * page, info.physicalAvailable * page),
        capacity);
}

// ---- The GC trigger kind

int PerformanceUtil::gcTriggerKind()
{
    return s_gcTriggerKind.load();
}

void PerformanceUtil::setGCTriggerKind(int kind)
{
    s_gcTriggerKind.store(kind);
}

// The old kind is saved in the initializer, before the body sets the new one. Scopes can therefore
// nest: a kind 3 scope inside a kind 1 scope goes back to 1, and the outer one to what was there
// before.
PerformanceUtil::GCTriggerKindScope::GCTriggerKindScope(int kind) : d_saved(gcTriggerKind())
{
    set(kind);
}

// Restores through set, so the installed hook hears of the return to the old kind too.
PerformanceUtil::GCTriggerKindScope::~GCTriggerKindScope()
{
    set(d_saved);
}

// Stores the kind before telling the optional hook, so a hook that asks gcTriggerKind sees the new
// value. Calling setGCTriggerKind directly does not reach the hook.
void PerformanceUtil::GCTriggerKindScope::set(int kind)
{
    setGCTriggerKind(kind);
    if (vibu::PerfTools::SetGCTriggerState) {
        vibu::PerfTools::SetGCTriggerState(kind);
    }
}

// Gives the name used in the GC cycle log line. The result is a string literal, so it stays valid
// and must not be freed; a kind outside 0 to 3 gives "Unknown".
const char *PerformanceUtil::gcTriggerName(int kind)
{
    switch (kind) {
      case 0: return "V8Engine";
      case 1: return "MessagePumpIdle";
      case 2: return "JSIdle";
      case 3: return "ForceGC";
      default: return "Unknown";
    }
}

// ---- State

PerformanceUtil::HeapStatistics PerformanceUtil::heapStatistics()
{
    return s_heapStatistics;
}

// Equal to a default Datetime until the first successful snapshot.
kemt::Datetime PerformanceUtil::collectionTimestamp()
{
    return s_collectionTimestamp;
}

// The heap use at the last cycle that moved the watermark, up or down; 0 before the first.
std::uint64_t PerformanceUtil::reportedHeapWatermark()
{
    return s_reportedWatermark;
}

// Points to the live buffer, not a copy: the next recorded stack changes the text behind it. Copy
// it to keep it.
const char *PerformanceUtil::latestScriptStack()
{
    return s_latestStack;
}

// Returns the source in use before, so that a caller can put it back later. Null selects the
// reader of the current isolate.
PerformanceUtil::HeapStatisticsSource
PerformanceUtil::setHeapStatisticsSource(HeapStatisticsSource source)
{
    const HeapStatisticsSource previous = s_heapSource;
    s_heapSource = source ? source : &readCurrentIsolate;
    return previous;
}

// Puts the recorded values back to their starting state but leaves the heap source alone; that has
// to be restored with setHeapStatisticsSource.
void PerformanceUtil::resetForTesting()
{
    s_heapStatistics = HeapStatistics();
    s_collectionTimestamp = kemt::Datetime();
    s_usedBeforeCollection = 0;
    s_reportedWatermark = 0;
    s_gcTriggerKind.store(0);
    // sizeof counts the terminating NUL, so the copy ends the string even when a longer stack was
    // there before.
    std::memcpy(s_latestStack, k_INITIAL_STACK, sizeof k_INITIAL_STACK);
}

}  // namespace vusapp
