/*
 * Binds an optional DLL at run time: loading fills a set of process-wide function pointers, starts
 * the library and hands it two callbacks, and unloading shuts it down, nulls the pointers and
 * releases the module. Calls from the library arrive at two plain functions here, which forward to
 * replaceable function objects. Activity events take a third path: a stack of open activities
 * decides whether an event changes the state, and a change goes through mapState to the
 * SetCurrentState pointer. The module handle, the pointers and the stack are shared without
 * locking.
 */
#include <vibu_perftools.h>

#include <winbase_module.h>

#include <deque>

namespace vibu {
namespace {

// Non-null exactly while a library is loaded, so it doubles as the loaded flag.
HMODULE s_library = nullptr;

// The data-layer activities in progress, innermost last.
std::deque<int> &activityStack()
{
    static std::deque<int> stack;
    return stack;
}

// Both tables are indexed by the activity state, 0 to 3. The codes are internal ones that
// sendState still maps: state 0 begins with 9, which the library receives as 8, and ends with 10,
// received as 9; the other six pass unchanged.
const int k_BEGIN_CODES[] = {9, 16, 18, 32};
const int k_END_CODES[]   = {10, 17, 19, 33};

void sendState(int code)
{
    if (PerfTools::SetCurrentState) {
        PerfTools::SetCurrentState(PerfTools::mapState(code));
    }
}

// A plain function, since the library takes a bare function pointer, which a std::function cannot
// become. The target is looked up at each call, and while it is empty the call is dropped.
void onOptions(int context, const char *value)
{
    if (PerfTools::optionsFunction()) {
        PerfTools::optionsFunction()(context, value);
    }
}

void onActions(const char *name, const char *argument, int context)
{
    if (PerfTools::actionsFunction()) {
        PerfTools::actionsFunction()(name, argument, context);
    }
}

// GetProcAddress gives null for an export the library lacks, and that null is stored as the mark
// of an absent function. The cast checks nothing, so FUNCTION must match the export's real
// signature.
template <class FUNCTION>
void resolve(FUNCTION *entry, const char *name)
{
    *entry = reinterpret_cast<FUNCTION>(GetProcAddress(s_library, name));
}

// Initialize is left out because loadLibrary resolves and calls it beforehand. A pointer added
// here also needs a line in clear, or it would dangle after unload.
void resolveAll()
{
    resolve(&PerfTools::Shutdown, "Shutdown");
    resolve(&PerfTools::SetCurrentState, "SetCurrentState");
    resolve(&PerfTools::PreHandleMessage, "PreHandleMessage");
    resolve(&PerfTools::PostHandleMessage, "PostHandleMessage");
    resolve(&PerfTools::PreHandleWndProc, "PreHandleWndProc");
    resolve(&PerfTools::PostHandleWndProc, "PostHandleWndProc");
    resolve(&PerfTools::UpdateHeapStatistics, "UpdateHeapStatistics");
    resolve(&PerfTools::SetGCTriggerState, "SetGCTriggerState");
    resolve(&PerfTools::CrashLogData, "CrashLogData");
    resolve(&PerfTools::GetMemoryStats, "GetMemoryStats");
    resolve(&PerfTools::SetAppBundleName, "SetAppBundleName");
    resolve(&PerfTools::SetApplicationNameList, "SetApplicationNameList");
    resolve(&PerfTools::GetSampledMetricNames, "GetSampledMetricNames");
    resolve(&PerfTools::GetSampledMetrics, "GetSampledMetrics");
    resolve(&PerfTools::SetControlsState, "SetControlsState");
    resolve(&PerfTools::SetControlsStateById, "SetControlsStateById");
    resolve(&PerfTools::RegisterMonitorCallback, "RegisterMonitorCallback");
    resolve(&PerfTools::DisplayPerfTools, "DisplayPerfTools");
    resolve(&PerfTools::SetConfigurationOptions, "SetConfigurationOptions");
    resolve(&PerfTools::SetCurrentQueueDelay, "SetCurrentQueueDelay");
    resolve(&PerfTools::RegisterVeskData, "RegisterVeskData");
    resolve(&PerfTools::RegisterVeskDataById, "RegisterVeskDataById");
    resolve(&PerfTools::RegisterVeskAcid, "RegisterVeskAcid");
    resolve(&PerfTools::UnregisterVeskAcid, "UnregisterVeskAcid");
    resolve(&PerfTools::GetVeskComponentId, "GetVeskComponentId");
    resolve(&PerfTools::SetParameter, "SetParameter");
    resolve(&PerfTools::Annotate, "Annotate");
    resolve(&PerfTools::GetTopVeskPerformance, "GetTopVeskPerformance");
    resolve(&PerfTools::GetTopVeskPerformanceEx, "GetTopVeskPerformanceEx");
}

}  // close unnamed namespace

void PerfTools::load()
{
    loadLibrary("kvoperftools.dll");
}

void PerfTools::loadLibrary(const char *name)
{
    // A second call returns here even when it names another file; switching files takes an unload
    // first.
    if (s_library) {
        return;
    }
    s_library = LoadLibraryA(name);
    if (!s_library) {
        return;
    }
    // The library is started before it is handed the callbacks. A library without this export is
    // still used.
    resolve(&Initialize, "Initialize");
    if (Initialize) {
        // The shim keeps no heap handle of its own.
        Initialize(nullptr);
    }
    resolveAll();

    // Needed only during this call, so these two stay locals and clear has nothing to reset for
    // them.
    RegisterOptionsCallbackFunction registerOptions = nullptr;
    RegisterActionsCallbackFunction registerActions = nullptr;
    resolve(&registerOptions, "RegisterV8OptionsCallback");
    resolve(&registerActions, "RegisterActionsCallback");
    if (registerOptions) {
        registerOptions(&onOptions);
    }
    if (registerActions) {
        registerActions(&onActions);
    }
}

void PerfTools::unload()
{
    // Shutdown has to run before clear, which nulls its pointer, and clear before FreeLibrary, so
    // that no entry point is left aimed at unmapped code.
    if (Shutdown) {
        Shutdown();
    }
    clear();
    if (s_library) {
        FreeLibrary(s_library);
        s_library = nullptr;
    }
}

bool PerfTools::isLoaded()
{
    return s_library != nullptr;
}

void PerfTools::clear()
{
    Initialize = nullptr;
    Shutdown = nullptr;
    SetCurrentState = nullptr;
    PreHandleMessage = nullptr;
    PostHandleMessage = nullptr;
    PreHandleWndProc = nullptr;
    PostHandleWndProc = nullptr;
    UpdateHeapStatistics = nullptr;
    SetGCTriggerState = nullptr;
    CrashLogData = nullptr;
    GetMemoryStats = nullptr;
    SetAppBundleName = nullptr;
    SetApplicationNameList = nullptr;
    GetSampledMetricNames = nullptr;
    GetSampledMetrics = nullptr;
    SetControlsState = nullptr;
    SetControlsStateById = nullptr;
    RegisterMonitorCallback = nullptr;
    DisplayPerfTools = nullptr;
    SetConfigurationOptions = nullptr;
    SetCurrentQueueDelay = nullptr;
    RegisterVeskData = nullptr;
    RegisterVeskDataById = nullptr;
    RegisterVeskAcid = nullptr;
    UnregisterVeskAcid = nullptr;
    GetVeskComponentId = nullptr;
    SetParameter = nullptr;
    Annotate = nullptr;
    GetTopVeskPerformance = nullptr;
    GetTopVeskPerformanceEx = nullptr;
}

std::function<void(int, const char *)> &PerfTools::optionsFunction()
{
    static std::function<void(int, const char *)> function;
    return function;
}

std::function<void(const char *, const char *, int)> &PerfTools::actionsFunction()
{
    static std::function<void(const char *, const char *, int)> function;
    return function;
}

void PerfTools::setAppBundleName(const std::string &first, const std::string &second)
{
    const std::string firstCopy(first);
    const std::string secondCopy(second);
    if (SetAppBundleName) {
        SetAppBundleName(firstCopy.c_str(), secondCopy.c_str());
    }
}

void PerfTools::setApplicationNameList(const std::vector<std::string> &names)
{
    if (!SetApplicationNameList) {
        return;
    }
    // The pointers borrow the strings' buffers and the array is local, so both hold only until the
    // call returns. An empty list is still passed on, with count 0 and an array pointer that may
    // be null.
    std::vector<const char *> pointers;
    pointers.reserve(names.size());
    for (const std::string &name : names) {
        pointers.push_back(name.c_str());
    }
    SetApplicationNameList(static_cast<int>(pointers.size()), pointers.data());
}

int PerfTools::mapState(int state)
{
    // The mapping must be applied once only: 9 becomes 8, and mapping that again would give 4. The
    // gap at 26 and 27 falls through to 0, as does anything below 1 or above 37.
    if ((state >= 1 && state <= 3) || (state >= 5 && state <= 7) ||
        (state >= 11 && state <= 25) || (state >= 28 && state <= 37)) {
        return state;
    }
    switch (state) {
      case 4:
      case 8: return 4;
      case 9: return 8;
      case 10: return 9;
      default: return 0;
    }
}

void PerfTools::onDataLayerActivity(int kind, bool entering, bool nested)
{
    // This also keeps the code tables' index in range: 0 to 2 come straight from kind, and 3
    // arises only from the nested case below.
    if (kind < 0 || kind > 2) {
        return;
    }
    int  state = kind;
    bool begin = entering;
    if (kind == 0 && nested) {
        // A call back into script: its own activity, whose scope is the
        // time spent outside the data-layer method.
        state = 3;
        begin = !entering;
    }

    std::deque<int> &stack = activityStack();
    if (begin) {
        // The comparison must precede the push, which would make the top equal to state. Entering
        // 0, 0, 1 sends a code for the first and the third only.
        const bool changed = stack.empty() || stack.back() != state;
        stack.push_back(state);
        if (changed) {
            sendState(k_BEGIN_CODES[state]);
        }
        return;
    }
    if (stack.empty()) {
        // An end without its begin (the hook was installed inside a scope).
        return;
    }
    // The popped entry picks the end code. With 0, 0, 1 on the stack, ending the 1 sends 17,
    // ending the next 0 sends nothing because a 0 remains below, and ending the last sends 10,
    // mapped to 9.
    const int popped = stack.back();
    stack.pop_back();
    if (stack.empty() || stack.back() != popped) {
        sendState(k_END_CODES[popped]);
    }
}

void PerfTools::resetActivity()
{
    activityStack().clear();
}

}  // namespace vibu
