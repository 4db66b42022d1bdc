/*
 * Checks frame resolution against functions whose names, lines and module are known in advance.
 * The tests build raw code addresses, pass them through `StackTraceUtil::loadFrames`, which calls
 * the resolver, and read the filled frames back. Two hooks make the inside visible: a counting
 * module-name function and a log handler, both reporting through globals because they are
 * installed as plain function pointers. The error-budget test runs each case in a child process
 * and gets its count back as the exit code.
 */
#include <kofst_stacktraceresolverimpl.h>

#include <kofst_capturedstack.h>
#include <kofst_dbghelplibrary.h>
#include <kofst_stacktraceutil.h>

#include <kyrs_log.h>
#include <kyrs_logseverity.h>

#include <winbase_module.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

// Nothing may come between this line and the function: `__LINE__ + 1` has to be the line of its
// declaration. The line test accepts that line and the three after it, so the function must also
// keep its four-line shape.
constexpr int k_TARGET_LINE = __LINE__ + 1;
extern "C" __attribute__((noinline)) int kofstResolverTestTarget(int n)
{
    return n * 7 + 3;
}

namespace kofstresolvertest {

// Has C++ linkage inside a namespace, so its raw and readable names differ; the `extern "C"`
// target has one name for both.
__attribute__((noinline)) int mangledTarget(int n)
{
    return n * 11 + 1;
}

}  // namespace kofstresolvertest

namespace {

int g_moduleLookups = 0;

DWORD countingModuleName(HMODULE module, LPSTR buffer, DWORD size)
{
    ++g_moduleLookups;
    return GetModuleFileNameA(module, buffer, size);
}

// Goes through an integer because C++ has no arithmetic on function pointers. The offset is in
// bytes, so 2 gives an address inside the function, which must come back as symbol offset 2.
void *codeAddress(int (*function)(int), int offset)
{
    return reinterpret_cast<void *>(reinterpret_cast<std::uintptr_t>(function) + offset);
}

TEST(StackTraceResolverImplTest, ResolvesSymbolLineAndModule)
{
    kofst::DbghelpLibrary::setOptions(kofst::DbghelpLibrary::k_SYMBOL_OPTIONS);
    kofst::CapturedStack stack;
    void *const addresses[] = {codeAddress(&kofstResolverTestTarget, 2),
                               codeAddress(&kofstresolvertest::mangledTarget, 0)};
    ASSERT_EQ(0, kofst::StackTraceUtil::loadFrames(&stack, addresses, 2, false));
    ASSERT_EQ(2, stack.length());
    EXPECT_EQ("kofstResolverTestTarget", stack[0].symbolName());
    EXPECT_EQ("kofstResolverTestTarget", stack[0].rawSymbolName());
    EXPECT_EQ(2u, stack[0].symbolOffset());
    EXPECT_EQ(addresses[0], stack[0].address());
    EXPECT_NE(std::string::npos,
              std::string(stack[0].sourceFileName()).find("kofst_stacktraceresolverimpl.t.cpp"));
    EXPECT_GE(stack[0].lineNumber(), k_TARGET_LINE);
    EXPECT_LE(stack[0].lineNumber(), k_TARGET_LINE + 3);
    char program[4096];
    ASSERT_NE(0u, GetModuleFileNameA(nullptr, program, sizeof program));
    EXPECT_EQ(program, stack[0].moduleFileName());

    // Without the demangle flag both names are the one found; with it the
    // printed name is the readable one.
    EXPECT_EQ("_ZN17kofstresolvertest13mangledTargetEi", stack[1].symbolName());
    // Loads the same stack object again, so this also shows that a second load replaces the names
    // left by the first.
    ASSERT_EQ(0, kofst::StackTraceUtil::loadFrames(&stack, addresses, 2, true));
    EXPECT_EQ("kofstresolvertest::mangledTarget(int)", stack[1].symbolName());
    EXPECT_EQ("_ZN17kofstresolvertest13mangledTargetEi", stack[1].rawSymbolName());
    EXPECT_EQ(0u, stack[1].symbolOffset());
}

TEST(StackTraceResolverImplTest, OneModuleNameLookUpPerModule)
{
    g_moduleLookups = 0;
    // The hook is process-wide state; the null passed after the load puts the default back for
    // later tests.
    kofst::StackTraceResolverImpl::setModuleNameFunction(&countingModuleName);
    kofst::CapturedStack stack;
    // Three addresses in the program, one in the C library.
    void *const addresses[] = {codeAddress(&kofstResolverTestTarget, 0),
                               codeAddress(&kofstresolvertest::mangledTarget, 1),
                               reinterpret_cast<void *>(&::getpid),
                               codeAddress(&kofstResolverTestTarget, 3)};
    ASSERT_EQ(0, kofst::StackTraceUtil::loadFrames(&stack, addresses, 4, true));
    kofst::StackTraceResolverImpl::setModuleNameFunction(nullptr);
    // Four addresses lie in two modules, hence two look-ups. The last address returns to the
    // program after the C library, so remembering just the previous module would give three.
    EXPECT_EQ(2, g_moduleLookups);
    EXPECT_EQ(stack[0].moduleFileName(), stack[1].moduleFileName());
    EXPECT_EQ(stack[0].moduleFileName(), stack[3].moduleFileName());
    EXPECT_NE(stack[0].moduleFileName(), stack[2].moduleFileName());
    EXPECT_NE(std::string::npos, std::string(stack[2].moduleFileName()).find("libc"));
}

int g_errorRecords = 0;
std::string g_lastRecord;

void countErrors(int severity, const char *, int line, const char *text)
{
    // Other messages go uncounted and leave the last record alone, so they can't change the
    // child's exit code.
    if (severity == kyrs::LogSeverity::e_ERROR && line == 77) {
        ++g_errorRecords;
        g_lastRecord = text;
    }
}

// In a child: sets the report budget (or not), resolves three addresses
// where nothing is found (two failures each) and exits with the number of
// error records.
void resolveUnknownAddresses(const char *budget)
{
    // Must happen before the first resolution in this process, since the budget is read once and
    // later changes have no effect.
    if (budget) {
        setenv("KOFST_STACKTRACERESOLVERIMPL_WINDOWS_REPORT_TIMES", budget, 1);
    }
    kyrs::Log::setMessageHandler(&countErrors);
    kyrs::Log::setSeverityThreshold(kyrs::LogSeverity::e_TRACE);
    kofst::CapturedStack stack;
    void *const addresses[] = {reinterpret_cast<void *>(16), reinterpret_cast<void *>(32),
                               reinterpret_cast<void *>(48)};
    kofst::StackTraceUtil::loadFrames(&stack, addresses, 3, true);
    const bool formatOk =
        g_errorRecords == 0 ||
        g_lastRecord == "stack trace resolver error: SymFromAddr error code: : 487" ||
        g_lastRecord == "stack trace resolver error: symGetLineFromAddr64 error code: : 487";
    // A wrong message text exits with 100, which no case expects: three addresses with two
    // failures each give at most 6 records. `_Exit` ends the child at once, without running exit
    // handlers or static destructors.
    std::_Exit(formatOk ? g_errorRecords : 100);
}

TEST(StackTraceResolverImplTest, ErrorsAreReportedOnlyWithinTheBudget)
{
    struct Case {
        const char *budget;
        int         records;
    };
    // With six failures to report, a budget of 2 stops after two records, while 9 is not used up
    // and leaves all 6.
    const Case cases[] = {{nullptr, 0}, {"2", 2}, {"0", 0}, {"9", 6}};
    // The budget is read once per process: each case runs in a fresh one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const Case &c : cases) {
        EXPECT_EXIT(resolveUnknownAddresses(c.budget), ::testing::ExitedWithCode(c.records), "")
            << (c.budget ? c.budget : "unset");
    }
}

}  // namespace
