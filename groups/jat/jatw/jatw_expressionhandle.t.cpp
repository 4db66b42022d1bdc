#include <jatw_expressionhandle.h>

#include <jatx_simpleresolver.h>
#include <jatx_stackresolver.h>
#include <jatx_valueprint.h>
#include <jatx_valueutil.h>

#include <kemd_datum.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <random>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace jatw_expressionhandle_test {
namespace {

using jatw::ExpressionHandle;
using kemd::Datum;

std::string printed(const Datum &value)
{
    std::ostringstream out;
    jatx::ValuePrint::print(out, value);
    return out.str();
}

// The built-in functions with a variable "a" on top that counts its reads.
class Names : public jatx::SimpleResolver {
  public:
    explicit Names(double a = 2)
    {
        addVariable("a", [this](kyrma::Allocator *) {
            ++d_reads;
            return Datum::createDouble(d_a);
        });
        d_stack.append(&jatx::SimpleResolver::defaultResolver());
        d_stack.append(this);
        d_a = a;
    }

    jatx::Resolver *resolver() { return &d_stack; }
    int             reads() const { return d_reads; }
    void            setA(double a) { d_a = a; }

  private:
    jatx::StackResolver d_stack;
    double              d_a     = 0;
    int                 d_reads = 0;
};

TEST(ExpressionHandle, computesOncePerMarking)
{
    kyrma::TestAllocator allocator;
    Names                names(2);
    {
        ExpressionHandle handle("a * 10 & 'x'", &allocator);
        EXPECT_FALSE(handle.isDirty());
        EXPECT_EQ("nil", printed(handle.value().datum()));  // not marked yet
        ASSERT_EQ(0, handle.evaluator().bind(names.resolver()));
        handle.setDirty();
        EXPECT_EQ("\"20x\"", printed(handle.value().datum()));
        EXPECT_EQ("\"20x\"", printed(handle.value().datum()));
        EXPECT_EQ(1, names.reads());
        EXPECT_FALSE(handle.isDirty());
        names.setA(3);
        EXPECT_EQ("\"20x\"", printed(handle.value().datum()));  // still cached
        handle.setDirty();
        EXPECT_EQ("\"30x\"", printed(handle.value().datum()));
        EXPECT_EQ(2, names.reads());
        // The cached value is self-contained: the arena holds nothing.
        EXPECT_EQ(Datum::e_STRING, handle.value().datum().type());
        const jatx::VariableGetter getter = handle.valueGetter();
        EXPECT_EQ("\"30x\"", printed(getter(nullptr)));
        EXPECT_EQ(2, names.reads());
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

TEST(ExpressionHandle, followsItsOwnersMarks)
{
    // Each step moves the owner's count, marks the handle or reads its
    // value; the handle is dirty exactly when its value would run again,
    // and a value runs once a marking.
    Names            names(2);
    ExpressionHandle handle("a + 1");
    ASSERT_EQ(0, handle.evaluator().bind(names.resolver()));
    handle.setDirty();
    std::uint64_t marks = 7;
    enum Action { e_FOLLOW, e_MOVE, e_DIRTY, e_CLEAN, e_READ };
    struct Step {
        int    line;
        Action action;
        bool   dirty;  // after the step
        int    reads;  // after the step
    };
    const Step k_STEPS[] = {
        {__LINE__, e_FOLLOW, true, 0},   // stays dirty as it was
        {__LINE__, e_READ, false, 1},
        {__LINE__, e_READ, false, 1},
        {__LINE__, e_MOVE, true, 1},
        {__LINE__, e_READ, false, 2},
        {__LINE__, e_DIRTY, true, 2},    // marked alone, the count unmoved
        {__LINE__, e_MOVE, true, 2},     // and moved too: still one run
        {__LINE__, e_READ, false, 3},
        {__LINE__, e_MOVE, true, 3},
        {__LINE__, e_CLEAN, false, 3},   // the cached value kept
        {__LINE__, e_READ, false, 3},
        {__LINE__, e_FOLLOW, false, 3},  // stays clean as it was
        {__LINE__, e_MOVE, true, 3},
        {__LINE__, e_READ, false, 4},
    };
    for (const Step &step : k_STEPS) {
        switch (step.action) {
          case e_FOLLOW: handle.followMarks(&marks); break;
          case e_MOVE: ++marks; break;
          case e_DIRTY: handle.setDirty(); break;
          case e_CLEAN: handle.setDirty(false); break;
          case e_READ: EXPECT_EQ("3.", printed(handle.value().datum())) << step.line; break;
        }
        EXPECT_EQ(step.dirty, handle.isDirty()) << step.line;
        EXPECT_EQ(step.reads, names.reads()) << step.line;
    }
}

// A handle evaluated again and again, its value's kind changing at random
// between the held-in-place ones (numbers, short strings) and those in a
// block (long strings, wide integers), gives each time what a new handle
// evaluated once gives, and leaks nothing.
TEST(ExpressionHandle, reEvaluationMatchesAFreshHandle)
{
    kyrma::TestAllocator allocator;
    std::mt19937         random(20250102);
    int                  kind  = 0;
    std::int64_t         value = 0;
    jatx::SimpleResolver own;
    own.addVariable("v", [&](kyrma::Allocator *arena) {
        switch (kind) {
          case 0: return Datum::createDouble(double(value) / 4);
          case 1: return Datum::copyString(std::to_string(value % 1000), arena);
          case 2:
            return Datum::copyString(std::string(40, 'a' + char(value % 26)), arena);
          case 3: return Datum::createInteger64(value << 50, arena);
          default: return Datum::createInteger64(value % 100, arena);
        }
    });
    jatx::StackResolver names;
    names.append(&jatx::SimpleResolver::defaultResolver());
    names.append(&own);
    {
        ExpressionHandle handle("v", &allocator);
        ASSERT_EQ(0, handle.evaluator().bind(&names));
        for (int step = 0; step < 400; ++step) {
            kind  = int(random() % 5);
            value = std::int64_t(random() % 5000);
            handle.setDirty();
            const std::string got = printed(handle.value().datum());
            ExpressionHandle fresh("v", &allocator);
            ASSERT_EQ(0, fresh.evaluator().bind(&names));
            fresh.setDirty();
            ASSERT_EQ(printed(fresh.value().datum()), got) << "step " << step;
            ASSERT_EQ(fresh.value().datum().type(), handle.value().datum().type());
        }
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

TEST(ExpressionHandle, failuresAreCachedValues)
{
    Names            names;
    ExpressionHandle bad("1 +");
    bad.setDirty();
    EXPECT_EQ("#SYNTAX!", printed(bad.value().datum()));
    bad.evaluator().bind(names.resolver());
    bad.setDirty();
    EXPECT_EQ("#SYNTAX!", printed(bad.value().datum()));

    ExpressionHandle unknown("nosuchname + 1");
    unknown.evaluator().bind(names.resolver());
    unknown.setDirty();
    EXPECT_EQ("#NAME!", printed(unknown.value().datum()));
}

// The trace function sees every node that is not a literal, with its
// source text, then the final value alone; its result replaces the value.
TEST(ExpressionHandle, tracingCallsTheTraceFunctionInOrder)
{
    kyrma::TestAllocator     allocator;
    std::vector<std::string> seen;
    Names                    names(2);
    {
        const jatx::FunctionHandler trace = [&seen](Datum *args, int count,
                                                    kyrma::Allocator *) {
            std::string line = printed(args[0]);
            if (count == 2) {
                line += " ";
                line += jatx::ValueUtil::stringValue(args[1]);
            }
            seen.push_back(line);
        };
        ExpressionHandle handle("a + 1", trace, &allocator);
        ASSERT_NE(nullptr, handle.tracer());
        handle.tracer()->setResolver(names.resolver());
        ASSERT_EQ(0, handle.evaluator().bind(handle.tracer()));
        handle.setDirty();
        EXPECT_EQ("3.", printed(handle.value().datum()));
    }
    const std::vector<std::string> expected = {"2. a", "3. a + 1", "3."};
    EXPECT_EQ(expected, seen);
    EXPECT_EQ(0, allocator.numBlocksInUse());

    // A trace function that writes its first argument changes the value.
    const jatx::FunctionHandler doubling = [](Datum *args, int count,
                                              kyrma::Allocator *) {
        if (count == 1) {
            args[0] = Datum::createDouble(2 * args[0].theDouble());
        }
    };
    ExpressionHandle handle("a + 1", doubling);
    handle.tracer()->setResolver(names.resolver());
    handle.evaluator().bind(handle.tracer());
    handle.setDirty();
    EXPECT_EQ("6.", printed(handle.value().datum()));
    // An untraced handle has no tracer.
    EXPECT_EQ(nullptr, ExpressionHandle("1").tracer());
}

// A script's own call of the trace function with no arguments reads nil
// when the trace function writes nothing (its result slot was never set).
TEST(ExpressionHandle, anEmptyTraceCallIsNil)
{
    kyrma::TestAllocator        allocator;
    std::vector<int>            counts;
    const jatx::FunctionHandler silent = [&counts](Datum *, int count,
                                                   kyrma::Allocator *) {
        counts.push_back(count);
    };
    {
        ExpressionHandle handle("'abc' & __TRACE()", silent, &allocator);
        handle.tracer()->setResolver(&jatx::SimpleResolver::defaultResolver());
        ASSERT_EQ(0, handle.evaluator().bind(handle.tracer()));
        handle.setDirty();
        EXPECT_EQ("\"abc\"", printed(handle.value().datum()));
    }
    EXPECT_EQ(0, counts.front());
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

TEST(ExpressionHandle, theTracerSuppliesOnlyTrace)
{
    int                         calls = 0;
    const jatx::FunctionHandler trace = [&calls](Datum *, int, kyrma::Allocator *) {
        ++calls;
    };
    ExpressionHandle::TracerResolver tracer(trace);
    jatx::FunctionHandler            handler;
    Datum                            args[3] = {Datum::createNull(),
                                                Datum::createNull(),
                                                Datum::createNull()};
    for (const char *name : {"__TRACE", "__trace", "__Trace"}) {
        for (int count : {0, 1, 2, 7}) {
            handler = nullptr;
            EXPECT_EQ(0, tracer.resolveFunction(&handler, name, count))
                << name << "/" << count;
            handler(args, 1, nullptr);
        }
    }
    EXPECT_EQ(12, calls);
    // Without a wrapped resolver other names are unknown; with one they
    // get its answers.
    EXPECT_EQ(1, tracer.resolveFunction(&handler, "SUM", 2));
    jatx::VariableGetter getter;
    EXPECT_EQ(1, tracer.resolveVariable(&getter, "a"));
    Names names;
    tracer.setResolver(names.resolver());
    EXPECT_EQ(0, tracer.resolveFunction(&handler, "SUM", 2));
    EXPECT_EQ(2, tracer.resolveFunction(&handler, "round", 1));
    EXPECT_EQ(1, tracer.resolveFunction(&handler, "__TRACEX", 1));
    EXPECT_EQ(0, tracer.resolveVariable(&getter, "A"));
    EXPECT_EQ(1, tracer.resolveVariable(&getter, "__TRACE"));
}

}  // close unnamed namespace
}  // namespace jatw_expressionhandle_test
