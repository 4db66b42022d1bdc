#include <vibu_perftools.h>

#include <winbase_module.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

typedef int (*TakeLogFunction)(char *buffer, int capacity);
typedef void (*ActionFunction)(const char *name, const char *argument, int context);
typedef void (*OptionFunction)(int context, const char *value);

std::string executableDirectory()
{
    char        path[4096];
    // The returned length bounds the copy, and the cut at the last '/' drops the program's name:
    // "/a/b/test" gives "/a/b".
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string text(path, length);
    return text.substr(0, text.rfind('/'));
}

// The stand-in loaded by the binding, reached through a counted load of
// the same file.
class StandIn {
  public:
    // Loading a file that is already loaded only raises its reference count, so this handle
    // reaches the same module and the same log as the binding. It also keeps the module mapped
    // past PerfTools::unload, which lets a test read the "Shutdown" line afterwards.
    explicit StandIn(const std::string &file) : d_module(LoadLibraryA(file.c_str())) {}
    ~StandIn()
    {
        if (d_module) {
            FreeLibrary(d_module);
        }
    }
    // Returns the lines logged since the previous call: the tests rely on a read emptying the log.
    // The module must have loaded.
    std::string takeLog()
    {
        auto take = reinterpret_cast<TakeLogFunction>(
            GetProcAddress(d_module, "KvoPerfToolsStandin_TakeLog"));
        char buffer[8192];
        take(buffer, sizeof buffer);
        return buffer;
    }
    // Makes the library invoke the actions callback it was given, so the call travels through
    // onActions to the function object.
    void action(const char *name, const char *argument, int context)
    {
        reinterpret_cast<ActionFunction>(GetProcAddress(d_module, "KvoPerfToolsStandin_Action"))(
            name, argument, context);
    }
    void option(int context, const char *value)
    {
        reinterpret_cast<OptionFunction>(GetProcAddress(d_module, "KvoPerfToolsStandin_Option"))(
            context, value);
    }

  private:
    HMODULE d_module;
};

struct Command {
    std::string name;
    std::string argument;
    int         context;
};

class VibuPerfToolsTest : public ::testing::Test {
  protected:
    void TearDown() override
    {
        // Unloading comes first, so the function objects are replaced only after the binding has
        // let go of the library. A StandIn local to the test body is already destroyed by then.
        vibu::PerfTools::unload();
        vibu::PerfTools::actionsFunction() = nullptr;
        vibu::PerfTools::optionsFunction() = nullptr;
        vibu::PerfTools::resetActivity();
    }
};

TEST_F(VibuPerfToolsTest, LoadResolvesInitializesRegistersAndUnloadClearsEverything)
{
    std::vector<Command> commands;
    vibu::PerfTools::actionsFunction() = [&](const char *name, const char *argument, int context) {
        commands.push_back({name, argument, context});
    };
    std::vector<std::string> options;
    vibu::PerfTools::optionsFunction() = [&](int context, const char *value) {
        options.push_back(std::to_string(context) + ":" + value);
    };

    vibu::PerfTools::load();  // the bare name: the file beside the program
    ASSERT_TRUE(vibu::PerfTools::isLoaded());
    StandIn standIn("kvoperftools.dll");
    // The order of the lines is part of the check: Initialize first, with a null heap, then the
    // two registrations.
    EXPECT_EQ("Initialize (nil)\nRegisterV8OptionsCallback set\nRegisterActionsCallback set\n",
              standIn.takeLog());

    // The flags are evaluated here, while the library is loaded; the names only label a failure.
    const struct {
        const char *name;
        bool        present;
    } k_ENTRIES[] = {
        {"SetCurrentState", vibu::PerfTools::SetCurrentState != nullptr},
        {"PreHandleMessage", vibu::PerfTools::PreHandleMessage != nullptr},
        {"PostHandleMessage", vibu::PerfTools::PostHandleMessage != nullptr},
        {"PreHandleWndProc", vibu::PerfTools::PreHandleWndProc != nullptr},
        {"PostHandleWndProc", vibu::PerfTools::PostHandleWndProc != nullptr},
        {"UpdateHeapStatistics", vibu::PerfTools::UpdateHeapStatistics != nullptr},
        {"SetGCTriggerState", vibu::PerfTools::SetGCTriggerState != nullptr},
        {"CrashLogData", vibu::PerfTools::CrashLogData != nullptr},
        {"GetMemoryStats", vibu::PerfTools::GetMemoryStats != nullptr},
        {"GetSampledMetricNames", vibu::PerfTools::GetSampledMetricNames != nullptr},
        {"GetSampledMetrics", vibu::PerfTools::GetSampledMetrics != nullptr},
        {"Shutdown", vibu::PerfTools::Shutdown != nullptr},
        {"Annotate", vibu::PerfTools::Annotate != nullptr},
        {"GetTopVeskPerformanceEx", vibu::PerfTools::GetTopVeskPerformanceEx != nullptr},
    };
    for (const auto &entry : k_ENTRIES) {
        EXPECT_TRUE(entry.present) << entry.name;
    }

    // A second load does nothing.
    vibu::PerfTools::load();
    // A repeated Initialize or registration would show up here as new lines.
    EXPECT_EQ("", standIn.takeLog());

    vibu::PerfTools::setAppBundleName("sys-main", "7.1");
    vibu::PerfTools::setApplicationNameList({"alpha", "beta gamma"});
    EXPECT_EQ("SetAppBundleName sys-main 7.1\nSetApplicationNameList 2 alpha beta gamma\n",
              standIn.takeLog());

    // The library's callbacks reach the function objects.
    standIn.action("memory-tree", "", -1);
    standIn.option(5, "--trace-gc");
    // ASSERT ends the test here if nothing arrived, before commands[0] is read.
    ASSERT_EQ(1u, commands.size());
    EXPECT_EQ("memory-tree", commands[0].name);
    EXPECT_EQ(-1, commands[0].context);
    EXPECT_EQ(std::vector<std::string>{"5:--trace-gc"}, options);

    vibu::PerfTools::unload();
    EXPECT_EQ("Shutdown\n", standIn.takeLog());
    EXPECT_FALSE(vibu::PerfTools::isLoaded());
    EXPECT_EQ(nullptr, vibu::PerfTools::SetCurrentState);
    EXPECT_EQ(nullptr, vibu::PerfTools::Shutdown);
    EXPECT_EQ(nullptr, vibu::PerfTools::GetMemoryStats);
    EXPECT_EQ(nullptr, vibu::PerfTools::Annotate);

    // Loading again after an unload loads again.
    vibu::PerfTools::load();
    // The module never left memory, as standIn still refers to it, so this checks that the binding
    // dropped its own handle and resolved its pointers afresh.
    EXPECT_TRUE(vibu::PerfTools::isLoaded());
    EXPECT_NE(nullptr, vibu::PerfTools::SetCurrentState);
}

TEST_F(VibuPerfToolsTest, MissingLibraryOrExportsLeaveEntryPointsNullAndCallsHarmless)
{
    // With no file at this path LoadLibraryA fails, and loadLibrary returns before it resolves
    // anything.
    vibu::PerfTools::loadLibrary((executableDirectory() + "/absent/kvoperftools.dll").c_str());
    EXPECT_FALSE(vibu::PerfTools::isLoaded());
    EXPECT_EQ(nullptr, vibu::PerfTools::SetCurrentState);
    vibu::PerfTools::setAppBundleName("a", "b");
    vibu::PerfTools::setApplicationNameList({"a"});
    // With SetCurrentState null the pair still pushes and pops, so the activity stack ends empty.
    vibu::PerfTools::onDataLayerActivity(1, true, false);
    vibu::PerfTools::onDataLayerActivity(1, false, false);
    vibu::PerfTools::unload();

    const std::string partial = executableDirectory() + "/partial/kvoperftools.dll";
    vibu::PerfTools::loadLibrary(partial.c_str());
    ASSERT_TRUE(vibu::PerfTools::isLoaded());
    StandIn standIn(partial);
    // This library offers neither Initialize nor the options registration, and the actions
    // registration goes ahead without them.
    EXPECT_EQ("RegisterActionsCallback set\n", standIn.takeLog());
    EXPECT_NE(nullptr, vibu::PerfTools::SetCurrentState);
    EXPECT_EQ(nullptr, vibu::PerfTools::Initialize);
    EXPECT_EQ(nullptr, vibu::PerfTools::Shutdown);
    EXPECT_EQ(nullptr, vibu::PerfTools::SetAppBundleName);
    EXPECT_EQ(nullptr, vibu::PerfTools::GetMemoryStats);
    vibu::PerfTools::setAppBundleName("a", "b");
    vibu::PerfTools::setApplicationNameList({"a"});
    EXPECT_EQ("", standIn.takeLog());
    // Shutdown is null here, so unload skips it and goes on to clear the pointers and free the
    // library.
    vibu::PerfTools::unload();
    EXPECT_EQ(nullptr, vibu::PerfTools::SetCurrentState);
}

TEST(VibuPerfTools, MapStateKeepsTheLibrarysCodesAndFoldsTheOthers)
{
    // The range runs past both ends of the mapped codes, 1 and 37, and takes in the gap at 26 and
    // 27, so the fallback to 0 is checked as well.
    for (int state = -2; state <= 40; ++state) {
        int expected = 0;
        if ((state >= 1 && state <= 3) || (state >= 5 && state <= 7) ||
            (state >= 11 && state <= 25) || (state >= 28 && state <= 37)) {
            expected = state;
        }
        // The folded values lie outside the unchanged ranges above, so the order of these tests
        // does not matter.
        if (state == 4 || state == 8) {
            expected = 4;
        }
        if (state == 9) {
            expected = 8;
        }
        if (state == 10) {
            expected = 9;
        }
        EXPECT_EQ(expected, vibu::PerfTools::mapState(state)) << "state " << state;
    }
}

// A global, because SetCurrentState is a bare function pointer, to which a capturing lambda cannot
// be converted.
std::vector<int> s_states;
void recordState(int state) { s_states.push_back(state); }

TEST_F(VibuPerfToolsTest, ActivityStackSendsBeginAndEndOnlyAtTheOutermostOfARun)
{
    // Putting the recorder straight into the entry point means no library has to be loaded.
    vibu::PerfTools::SetCurrentState = &recordState;
    // The steps form one sequence, each starting from the stack the earlier ones left. The codes
    // are those after mapState, so activity 0 shows as 8 and 9, not 9 and 10. After step 5,
    // counted from 0, the stack is 0, 0, 3, 2; step 6 pops the 2, step 7 pops the 3 because
    // entering is reversed for a nested kind 0, and steps 8 and 9 unwind the two zeros.
    const struct {
        int              kind;
        bool             entering;
        bool             nested;
        std::vector<int> sent;
    } k_STEPS[] = {
        {0, true, false, {8}},     // activity 0 begins
        {0, true, false, {}},      // nested begin of the same state
        {1, true, false, {16}},
        {1, false, false, {17}},
        {0, false, true, {32}},    // calling script: state 3 begins
        {2, true, false, {18}},
        {2, false, false, {19}},
        {0, true, true, {33}},     // back from script: state 3 ends
        {0, false, false, {}},     // the inner end of activity 0
        {0, false, false, {9}},    // the outer end
        {0, false, false, {}},     // an end without a begin
        {2, true, false, {18}},
        {2, false, false, {19}},
        {7, true, false, {}},      // an unknown kind
    };
    int step = 0;
    for (const auto &entry : k_STEPS) {
        // Emptied before each step, so the comparison sees only the codes that this step sent.
        s_states.clear();
        vibu::PerfTools::onDataLayerActivity(entry.kind, entry.entering, entry.nested);
        EXPECT_EQ(entry.sent, s_states) << "step " << step;
        ++step;
    }
    vibu::PerfTools::clear();
}

}  // namespace
