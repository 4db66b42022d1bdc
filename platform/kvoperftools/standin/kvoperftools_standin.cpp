// A stand-in for the optional performance-tools library: it exports the
// entry points that Sorvel looks up, writes one line per call into a log
// the tests read, and lets a test deliver a command or an option through
// the callbacks that Sorvel registered.  With KVOPERFTOOLS_STANDIN_PARTIAL
// it exports only "SetCurrentState" and "RegisterActionsCallback", so that
// the missing entry points can be tested.

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

// C linkage keeps the names unmangled so that they can be looked up as plain text, and default
// visibility keeps them exported even in a build that hides symbols by default.
#define KVOPERFTOOLS_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

typedef void (*OptionsCallback)(int context, const char *value);
typedef void (*ActionsCallback)(const char *name, const char *argument, int context);

// Guards `s_log`, which `record` appends to and `KvoPerfToolsStandin_TakeLog` empties.
std::mutex      s_mutex;
std::string     s_log;
// The partial build compiles out each function that uses this variable, hence the attribute to
// keep the compiler from warning.
[[maybe_unused]] OptionsCallback s_options = nullptr;
ActionsCallback s_actions = nullptr;

// The attribute makes the compiler check arguments against the format: parameter 1 is the format
// and the variadic ones start at 2. It sits on a declaration of its own because GCC rejects it in
// this position on a definition.
void record(const char *format, ...) __attribute__((format(printf, 1, 2)));
void record(const char *format, ...)
{
    char    line[512];
    va_list arguments;
    va_start(arguments, format);
    // `vsnprintf` cuts the text to the buffer, so a log line holds at most 511 characters.
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    // The lock is taken after formatting and covers both appends, so lines recorded by several
    // threads do not mix.
    std::lock_guard<std::mutex> guard(s_mutex);
    s_log += line;
    s_log += '\n';
}

}  // close unnamed namespace

KVOPERFTOOLS_EXPORT void SetCurrentState(int state) { record("SetCurrentState %d", state); }

KVOPERFTOOLS_EXPORT void RegisterActionsCallback(ActionsCallback callback)
{
    // A null callback is accepted and undoes the registration; the delivering functions test for
    // it.
    record("RegisterActionsCallback %s", callback ? "set" : "null");
    s_actions = callback;
}

#ifndef KVOPERFTOOLS_STANDIN_PARTIAL

KVOPERFTOOLS_EXPORT void Initialize(void *heap) { record("Initialize %p", heap); }

KVOPERFTOOLS_EXPORT void Shutdown() { record("Shutdown"); }

KVOPERFTOOLS_EXPORT void PreHandleMessage(const void *) { record("PreHandleMessage"); }
KVOPERFTOOLS_EXPORT void PostHandleMessage(const void *) { record("PostHandleMessage"); }
KVOPERFTOOLS_EXPORT void PreHandleWndProc(const void *) { record("PreHandleWndProc"); }
KVOPERFTOOLS_EXPORT void PostHandleWndProc(const void *) { record("PostHandleWndProc"); }
// These two calls leave no trace in the log.
KVOPERFTOOLS_EXPORT void SetControlsState(int) {}
KVOPERFTOOLS_EXPORT void SetControlsStateById(int, int) {}

KVOPERFTOOLS_EXPORT int CrashLogData(char *buffer, int room)
{
    record("CrashLogData %d", room);
    const int written = std::snprintf(buffer, room, "perftools crash data\n");
    // `snprintf` returns the length it wanted, not what it stored. The text has 21 characters:
    // with a room of 64 the result is 21, while with a room of 10 the buffer holds 9 characters
    // and the NUL, and the result is 9.
    return written < 0 ? 0 : (written < room ? written : room - 1);
}

// Only the first two sizes reach the log; the other three are ignored.
KVOPERFTOOLS_EXPORT void UpdateHeapStatistics(std::size_t used, std::size_t total, std::size_t,
                                              std::size_t, std::size_t)
{
    record("UpdateHeapStatistics %zu %zu", used, total);
}

KVOPERFTOOLS_EXPORT void SetAppBundleName(const char *first, const char *second)
{
    record("SetAppBundleName %s %s", first, second);
}

KVOPERFTOOLS_EXPORT void SetApplicationNameList(int count, const char **names)
{
    // A count of 2 with the names "a" and "b" gives "SetApplicationNameList 2 a b".
    std::string line = "SetApplicationNameList " + std::to_string(count);
    for (int i = 0; i < count; ++i) {
        line += ' ';
        line += names[i];
    }
    // Passed through "%s" so that a percent sign in a name is not taken for a conversion.
    record("%s", line.c_str());
}

KVOPERFTOOLS_EXPORT void SetGCTriggerState(int state) { record("SetGCTriggerState %d", state); }

KVOPERFTOOLS_EXPORT void RegisterV8OptionsCallback(OptionsCallback callback)
{
    record("RegisterV8OptionsCallback %s", callback ? "set" : "null");
    s_options = callback;
}

KVOPERFTOOLS_EXPORT int GetSampledMetricNames(const char **names, int capacity)
{
    // The strings are static: the caller receives pointers that stay valid while the library is
    // loaded and must not free them.
    static const char *const k_NAMES[] = {"cpu", "queue"};
    int                      count = 0;
    // Fills no more than `capacity` entries: 1 gives just "cpu", and zero or less gives none.
    for (; count < 2 && count < capacity; ++count) {
        names[count] = k_NAMES[count];
    }
    return count;
}

KVOPERFTOOLS_EXPORT int GetSampledMetrics(int *metrics, int capacity)
{
    int count = 0;
    for (; count < 2 && count < capacity; ++count) {
        // Values go by the same index as the names: 10 for "cpu", 20 for "queue".
        metrics[count] = 10 * (count + 1);
    }
    return count;
}

KVOPERFTOOLS_EXPORT int GetMemoryStats(char *buffer, int capacity, int level)
{
    record("GetMemoryStats %d", level);
    const int written = std::snprintf(buffer, capacity, "perftools memory level %d\n", level);
    // The same clamp as in `CrashLogData`: the count excludes the NUL and never passes `capacity -
    // 1`.
    return written < 0 ? 0 : (written < capacity ? written : capacity - 1);
}

// Resolved by Sorvel but never called.
KVOPERFTOOLS_EXPORT void RegisterMonitorCallback() {}
KVOPERFTOOLS_EXPORT void DisplayPerfTools() {}
KVOPERFTOOLS_EXPORT void SetConfigurationOptions() {}
KVOPERFTOOLS_EXPORT void SetCurrentQueueDelay() {}
KVOPERFTOOLS_EXPORT void RegisterVeskData() {}
KVOPERFTOOLS_EXPORT void RegisterVeskDataById() {}
KVOPERFTOOLS_EXPORT void RegisterVeskAcid() {}
KVOPERFTOOLS_EXPORT void UnregisterVeskAcid() {}
KVOPERFTOOLS_EXPORT void GetVeskComponentId() {}
KVOPERFTOOLS_EXPORT void SetParameter() {}
KVOPERFTOOLS_EXPORT void Annotate() {}
KVOPERFTOOLS_EXPORT void GetTopVeskPerformance() {}
KVOPERFTOOLS_EXPORT void GetTopVeskPerformanceEx() {}

// The test side: hands an option to the registered callback on the calling thread, or does nothing
// when none is registered.
KVOPERFTOOLS_EXPORT void KvoPerfToolsStandin_Option(int context, const char *value)
{
    if (s_options) {
        s_options(context, value);
    }
}

#endif

// The test side: the calls recorded so far (cleared by the read).
KVOPERFTOOLS_EXPORT int KvoPerfToolsStandin_TakeLog(char *buffer, int capacity)
{
    std::lock_guard<std::mutex> guard(s_mutex);
    // One byte is kept for the NUL, so `capacity` must be at least 1.
    const int length = static_cast<int>(s_log.size()) < capacity - 1
                           ? static_cast<int>(s_log.size()) : capacity - 1;
    std::memcpy(buffer, s_log.data(), length);
    buffer[length] = '\0';
    // The whole log is dropped, including any text that did not fit the buffer, so a reader needs
    // a buffer large enough for everything recorded.
    s_log.clear();
    return length;
}

// The test side: delivers a command through the registered actions
// callback, as the library does on a thread of its own.
KVOPERFTOOLS_EXPORT void KvoPerfToolsStandin_Action(const char *name, const char *argument,
                                                    int context)
{
    // `s_mutex` is not held during the callback, so the callback may itself call entry points that
    // record.
    if (s_actions) {
        s_actions(name, argument, context);
    }
}
