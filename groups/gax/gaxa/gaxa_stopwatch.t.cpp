/*
 * Checks the stopwatch adapter from script, evaluating JavaScript in V8 against one hosted object
 * per test. The fixture builds the engine, the registry and the object; run evaluates source with
 * that object bound to s, while native reaches the C++ side for calls that script has no method
 * for. Timing tests spin on the stopwatch's own reading instead of sleeping. Script variables set
 * by one run are read by later runs in the same test.
 */
#include <gaxa_stopwatch.h>

#include <zuki_factoryutil.h>
#include <zuki_simpledisposablesregistry.h>
#include <zukp_scriptobject.h>

#include <zu3i_engine.h>
#include <zu3u_v8testutil.h>

#include <kyrma_managedptr.h>

#include <gtest/gtest.h>
#include <v8.h>

#include <string>

namespace {

using zu3u::V8TestUtil;
typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;

class StopwatchTest : public ::testing::Test {
  protected:
    StopwatchTest()
    : d_isolate(V8TestUtil::isolate())
    , d_scope(d_isolate)
    {
        // Passing the registry lets the collection test tell an object that was reset, and is
        // still registered, from one that was disposed.
        d_object = zuki::FactoryUtil::create(
            &d_engine, kyrma::ManagedPtrUtil::make<gaxa::Stopwatch>(
                           nullptr, &d_engine, &d_registry));
    }

    std::string run(const std::string &source)
    {
        // Handles made by this evaluation are released on return instead of piling up in the
        // fixture's scope.
        v8::HandleScope scope(d_isolate);
        return V8TestUtil::runToText(d_engine.context(), "s", d_object.get(),
                                     source);
    }

    gaxa::Stopwatch *native() const
    {
        return dynamic_cast<gaxa::Stopwatch *>(d_object->hostedObject());
    }

    // Members are destroyed in reverse order, so d_object goes first, while the registry, engine
    // and handle scope it was created under still exist.
    v8::Isolate                     *d_isolate;
    v8::HandleScope                  d_scope;
    zu3i::Engine                     d_engine;
    zuki::SimpleDisposablesRegistry  d_registry;
    ObjectPtr                        d_object;
};

// Spins in script until the wall reading has grown.
const char k_SPIN[] =
    "var t0 = s.accumulatedWallTime(); "
    "while (s.accumulatedWallTime() - t0 < 0.003) {} ";

TEST_F(StopwatchTest, ClassHasEightMethods)
{
    // Sorting makes the expected list independent of the order in which the methods were
    // registered.
    EXPECT_EQ("accumulatedSystemTime,accumulatedUserTime,accumulatedWallTime,"
              "elapsedTime,isRunning,reset,start,stop",
              run("Object.getOwnPropertyNames(Object.getPrototypeOf(s))"
                  ".filter(n => n !== 'constructor').sort().join()"));
}

TEST_F(StopwatchTest, NewStopwatchIsStoppedAndZero)
{
    EXPECT_EQ("false,0,0,0,0",
              run("[s.isRunning(), s.accumulatedSystemTime(), "
                  "s.accumulatedUserTime(), s.accumulatedWallTime(), "
                  "s.elapsedTime()].join()"));
}

TEST_F(StopwatchTest, StartTakesOnlyABoolean)
{
    for (const char *call : {"s.start()", "s.start(1)", "s.start('true')"}) {
        const std::string text = run(call);
        // A find result of 0 means the text begins with the message, not merely contains it.
        EXPECT_EQ(0u, text.find("threw Error: Type Error: expected 'bool'"))
            << call << ": " << text;
        EXPECT_NE(std::string::npos, text.find("from arguments[0]")) << text;
        EXPECT_FALSE(native()->stopwatch()->isRunning()) << call;
    }
}

TEST_F(StopwatchTest, WallOnlyRunKeepsCpuTimesAtZero)
{
    EXPECT_EQ("true", run("s.start(false); s.isRunning()"));
    EXPECT_EQ("0,0,true",
              run(std::string(k_SPIN) +
                  "[s.accumulatedSystemTime(), s.accumulatedUserTime(), "
                  "s.accumulatedWallTime() > 0.003].join()"));
    // The stopwatch is still running, so the later reading may exceed the earlier one; equality is
    // asserted further down, after stop.
    EXPECT_EQ("true", run("var a = s.elapsedTime(); "
                          "var b = s.accumulatedWallTime(); b >= a"))
        << "running readings grow";
    // Starting again with true while running leaves collection off.
    EXPECT_EQ("0", run("s.start(true);" + std::string(k_SPIN) +
                       "s.accumulatedUserTime()"));
    EXPECT_EQ("true", run("s.stop(); s.elapsedTime() === "
                          "s.accumulatedWallTime()"));
}

TEST_F(StopwatchTest, RunsAddUpAndResetClears)
{
    // Spins until CPU time shows (the wall time alone may pass without
    // any when the process is descheduled), at most two seconds.
    run("s.start(true);" + std::string(k_SPIN) +
        "var t1 = Date.now(); while (s.accumulatedUserTime() + "
        "s.accumulatedSystemTime() === 0 && Date.now() - t1 < 2000) {} "
        "s.stop(); 0");
    EXPECT_EQ("true", run("var first = s.elapsedTime(); first >= 0.003 && "
                          "s.accumulatedUserTime() + "
                          "s.accumulatedSystemTime() > 0"));
    EXPECT_EQ("true", run("s.stop(); s.elapsedTime() === first"))
        << "stop on a stopped stopwatch changes nothing";
    // The second run adds to the first: if first was 0.004, the reading must now be at least
    // 0.007.
    EXPECT_EQ("true", run("s.start(false);" + std::string(k_SPIN) +
                          "s.stop(); s.elapsedTime() >= first + 0.003"));
    // Reset is called without a stop, to show that it also ends a run in progress.
    EXPECT_EQ("false,0,0,0",
              run("s.start(true); s.reset(); [s.isRunning(), "
                  "s.accumulatedWallTime(), s.accumulatedUserTime(), "
                  "s.accumulatedSystemTime()].join()"));
}

TEST_F(StopwatchTest, CollectionResetsButDisposeDisposes)
{
    run("s.start(false); 0");
    // Called directly, so the result does not depend on when the garbage collector runs.
    native()->scriptObjectCollected();
    EXPECT_FALSE(native()->isDisposed());
    EXPECT_EQ("false,0", run("[s.isRunning(), s.elapsedTime()].join()"));
    EXPECT_EQ(1, d_registry.numRegistered());
    EXPECT_EQ("threw Error: Type Error: expected 'gaxa::Stopwatch', but "
              "received 'bad 'this' argument' from thisArgument",
              run("s.isRunning.call({})"));
    native()->dispose();
    EXPECT_EQ(0, d_registry.numRegistered());
    EXPECT_EQ("threw Error: The object has already been garbage collected.",
              run("s.isRunning()"));
}

}  // namespace
