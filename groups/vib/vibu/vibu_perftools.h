#ifndef INCLUDED_VIBU_PERFTOOLS
#define INCLUDED_VIBU_PERFTOOLS

// The binding of the optional performance-tools library
// ("kvoperftools.dll"): its entry points as process-wide function
// pointers, the two callbacks the library registers, and the data-layer
// activity state it is told about.  Each entry point stays null while the
// library or its export is missing, and every caller tests its entry point
// before the call, so the program runs the same without the library.
//
// Thread safety: `load`, `unload` and `clear` write the entry points during
// start-up and shutdown (and in tests) while no other thread uses them;
// they are read without a lock.  The main loop, the window procedures and
// `onDataLayerActivity` run on the script thread; the memory tracker calls
// `SetCurrentState` on the main thread only.  The callbacks run on whatever
// thread the library calls them.
//
//   vibu::PerfTools::load();
//   if (vibu::PerfTools::SetCurrentState) {
//       vibu::PerfTools::SetCurrentState(1);
//   }
//   vibu::PerfTools::unload();

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

struct MSG;

namespace vibu {

struct PerfTools {
    // The library's start, given the heap the process allocates from (no
    // handle here: null).
    typedef void (*InitializeFunction)(void *heap);
    typedef void (*ShutdownFunction)();

    // A phase of the script thread (1, 2, 3 the main loop; 4-7 a
    // collection; 8-33 data-layer activities and the memory tracker).
    typedef void (*SetCurrentStateFunction)(int state);

    // Around each dispatched message of the main loop.
    typedef void (*HandleMessageFunction)(const MSG *message);

    // The engine's heap figures in bytes, after each collection step.
    typedef void (*UpdateHeapStatisticsFunction)(std::size_t used,
                                                 std::size_t total,
                                                 std::size_t limit,
                                                 std::size_t executable,
                                                 std::size_t physical);

    // What asked for the running collection (the GC trigger kind).
    typedef void (*SetGCTriggerStateFunction)(int state);

    // Around the handling of one message by a window procedure of the
    // desktop windows: the message's window, number and parameters.
    typedef void (*HandleWndProcFunction)(const MSG *message);

    // Writes the library's crash-report data into `buffer` of `room`
    // characters; returns the characters written.
    typedef int (*CrashLogDataFunction)(char *buffer, int room);

    // Writes the library's memory statistics of `level` (0 summary, 1
    // detail); returns the characters written.
    typedef int (*GetMemoryStatsFunction)(char *buffer, int capacity, int level);

    typedef void (*SetAppBundleNameFunction)(const char *first, const char *second);
    typedef void (*SetApplicationNameListFunction)(int count, const char **names);

    // Fill at most `capacity` entries; return how many were filled.
    typedef int (*GetSampledMetricNamesFunction)(const char **names, int capacity);
    typedef int (*GetSampledMetricsFunction)(int *metrics, int capacity);

    // What the library calls back with.
    typedef void (*OptionsCallback)(int context, const char *value);
    typedef void (*ActionsCallback)(const char *name, const char *argument, int context);
    typedef void (*RegisterOptionsCallbackFunction)(OptionsCallback callback);
    typedef void (*RegisterActionsCallbackFunction)(ActionsCallback callback);

    // Exports that are resolved but never called here.
    typedef void (*OtherFunction)();

    static inline InitializeFunction             Initialize = nullptr;
    static inline ShutdownFunction               Shutdown = nullptr;
    static inline SetCurrentStateFunction        SetCurrentState = nullptr;
    static inline HandleMessageFunction          PreHandleMessage = nullptr;
    static inline HandleMessageFunction          PostHandleMessage = nullptr;
    static inline HandleWndProcFunction          PreHandleWndProc = nullptr;
    static inline HandleWndProcFunction          PostHandleWndProc = nullptr;
    static inline UpdateHeapStatisticsFunction   UpdateHeapStatistics = nullptr;
    static inline SetGCTriggerStateFunction      SetGCTriggerState = nullptr;
    static inline CrashLogDataFunction           CrashLogData = nullptr;
    static inline GetMemoryStatsFunction         GetMemoryStats = nullptr;
    static inline SetAppBundleNameFunction       SetAppBundleName = nullptr;
    static inline SetApplicationNameListFunction SetApplicationNameList = nullptr;
    static inline GetSampledMetricNamesFunction  GetSampledMetricNames = nullptr;
    static inline GetSampledMetricsFunction      GetSampledMetrics = nullptr;
    static inline OtherFunction SetControlsState = nullptr;
    static inline OtherFunction SetControlsStateById = nullptr;
    static inline OtherFunction RegisterMonitorCallback = nullptr;
    static inline OtherFunction DisplayPerfTools = nullptr;
    static inline OtherFunction SetConfigurationOptions = nullptr;
    static inline OtherFunction SetCurrentQueueDelay = nullptr;
    static inline OtherFunction RegisterVeskData = nullptr;
    static inline OtherFunction RegisterVeskDataById = nullptr;
    static inline OtherFunction RegisterVeskAcid = nullptr;
    static inline OtherFunction UnregisterVeskAcid = nullptr;
    static inline OtherFunction GetVeskComponentId = nullptr;
    static inline OtherFunction SetParameter = nullptr;
    static inline OtherFunction Annotate = nullptr;
    static inline OtherFunction GetTopVeskPerformance = nullptr;
    static inline OtherFunction GetTopVeskPerformanceEx = nullptr;

    // Loads "kvoperftools.dll" unless a library is loaded: calls its
    // "Initialize" (null heap), resolves every export, and registers the
    // options and actions callbacks when it offers the registrations.  A
    // missing library leaves every entry point null.  Script thread.
    static void load();

    // `load` from the library file `name` (tests choose the file).
    static void loadLibrary(const char *name);

    // Calls "Shutdown" when present, clears every entry point and frees
    // the library.  A later `load` loads again.
    static void unload();

    // Whether a library is loaded.
    static bool isLoaded();

    // Clears every entry point (the library stays as it is).
    static void clear();

    // The function objects behind the two callbacks the library calls:
    // the options function (empty by default) and the actions function
    // (the terminal application's command handler).  Set them before
    // `load`; replacing them while the library may call is a race.
    static std::function<void(int, const char *)>                      &optionsFunction();
    static std::function<void(const char *, const char *, int)>          &actionsFunction();

    // Copies both texts and passes them to "SetAppBundleName" when present.
    static void setAppBundleName(const std::string &first, const std::string &second);

    // Passes the names to "SetApplicationNameList" when present.
    static void setApplicationNameList(const std::vector<std::string> &names);

    // The library's state code of an internal state: 1-3, 5-7, 11-25 and
    // 28-37 unchanged; 4 and 8 give 4; 9 gives 8; 10 gives 9; others 0.
    static int mapState(int state);

    // The data layer's scope hook: follows the activities in progress on
    // a stack and sends a begin code when an activity starts that is not
    // already the innermost, and an end code when the innermost of a run of
    // equal activities ends.  A kind-0 activity with `nested` set (a call
    // back into script) counts as state 3 with begin and end swapped.
    // Script thread.
    static void onDataLayerActivity(int kind, bool entering, bool nested);

    // Empties the activity stack (tests).
    static void resetActivity();
};

}  // namespace vibu

#endif
