#include <mejns_expressiontrigger.h>

#include <mejns_model.h>

#include <mejpi_testcontext.h>

#include <tucp_testsession.h>
#include <tukpi_nullinstrumentor.h>

#include <tuzz_lumoenvironment.h>

#include <mejns_sharedformula.h>
#include <mejns_triggerstorage.h>

#include <ryhqiv_formula.h>
#include <ryhqiv_functionvariable.h>
#include <ryhqiv_neighborhood.h>

#include <ryhzx_globalgraph.h>

#include <rywqiv_variable.h>

#include <mefu_scopehook.h>

#include <zukp_testscriptobject.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <kyrma_defaultallocator.h>
#include <kyrma_managedptr.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <cstdint>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

typedef std::vector<std::string> Lines;
typedef mejns::ExpressionTrigger Trigger;

double number(const kemd::Datum &d)
{
    return d.type() == kemd::Datum::e_DOUBLE ? d.theDouble() : -1e300;
}

// An impure function of no arguments: 1, 2, 3, ... per evaluation.
struct Tick : rywqiv::Variable, ryhqiv::FunctionImpureVariablePartialImpl {
    int  arity() const override { return 0; }
    bool evaluate(kemd::ManagedDatum *result, const kemd::Datum *, std::size_t) override
    {
        result->adopt(kemd::Datum::createDouble(++count));
        return true;
    }
    int count = 0;
};

// An impure function of no arguments: 0 at every evaluation but the
// `throwAt`-th (counted from 1), which throws.
struct Boom : rywqiv::Variable, ryhqiv::FunctionImpureVariablePartialImpl {
    int  arity() const override { return 0; }
    bool evaluate(kemd::ManagedDatum *result, const kemd::Datum *, std::size_t) override
    {
        if (++count == throwAt) {
            throw std::runtime_error("boom");
        }
        result->adopt(kemd::Datum::createDouble(0));
        return true;
    }
    int count   = 0;
    int throwAt = 0;
};

// A model over a real environment whose root namespace has the variable
// "input" (a formula the test rewrites to make dependents dirty) and the
// impure function "tick", and a
// callback that records every value it is called with.
struct TriggerTest : ::testing::Test {
    TriggerTest()
    : d_session(std::make_shared<tucp::TestSession>())
    , d_environment(std::make_shared<tuzz::LumoEnvironment>(
                                              tuzz::LumoEnvironment::Config()))
    , d_input(&d_environment->neighborhood(),
              d_environment->neighborhood().rootNamespaceId())
    , d_callback(zukp::ScriptObject::e_FUNCTION)
    {
        ryhqiv::Neighborhood &n = d_environment->neighborhood();
        n.namespaces().addVariable(n.rootNamespaceId(), "input", &d_input);
        n.namespaces().addVariable(n.rootNamespaceId(), "tick", &d_tick);
        d_input.setText("1");
        d_model = std::make_unique<mejns::Model>(
            nullptr, &d_context, nullptr, nullptr, mejt::ModelOptions(), "m",
            nullptr, d_environment);
        d_callback.setFunction([this](zukp::ScriptObject *,
                                      zukt::CallContext    *,
                                      const zukt::CallArgs &args) {
            d_calls.push_back(args.count() == 1 ? number(args.data()[0]) : -1);
            if (d_onCall) {
                d_onCall();
            }
            return kemd::Datum::createNull();
        });
    }

    ~TriggerTest() override
    {
        d_triggers.clear();
        ryhqiv::Neighborhood &n = d_environment->neighborhood();
        n.namespaces().removeVariable(n.rootNamespaceId(), "input");
        n.namespaces().removeVariable(n.rootNamespaceId(), "tick");
    }

    Trigger *make(const char *expression)
    {
        d_triggers.push_back(std::make_unique<Trigger>(
            nullptr, &d_context, d_model.get(), expression, &d_callback));
        return d_triggers.back().get();
    }

    mejpi::TestContext                    d_context;
    std::shared_ptr<tucp::TestSession>    d_session;
    std::shared_ptr<tuzz::LumoEnvironment> d_environment;
    ryhqiv::Formula                       d_input;
    Tick                                  d_tick;
    std::unique_ptr<mejns::Model>         d_model;
    zukp::TestScriptObject                d_callback;
    std::vector<double>                   d_calls;
    std::function<void()>                 d_onCall;
    std::vector<std::unique_ptr<Trigger>> d_triggers;
};

TEST_F(TriggerTest, TheFirstValueIsComputedWithoutACall)
{
    Trigger *trigger = make("input * 2");
    EXPECT_EQ(2.0, number(trigger->lastValue()));
    kemd::ManagedDatum unused;
    EXPECT_EQ(2.0, number(trigger->value(&unused)));
    d_environment->compute();
    EXPECT_TRUE(d_calls.empty()) << "nothing changed";
    EXPECT_TRUE(trigger->isRegistered());
    EXPECT_TRUE(d_context.isLinked(d_model->nodeId(), trigger->nodeId()));
}

TEST_F(TriggerTest, AChangeIsReportedAtTheNextPassOnly)
{
    Trigger *trigger = make("input * 2");
    d_input.setText("5");
    EXPECT_TRUE(trigger->isDirty());
    EXPECT_TRUE(d_calls.empty()) << "the change only marks it";
    d_environment->compute();
    EXPECT_EQ(std::vector<double>({10.0}), d_calls);
    d_environment->compute();
    EXPECT_EQ(1u, d_calls.size()) << "clean triggers are not recomputed";
}

TEST_F(TriggerTest, AnEqualValueIsNotReported)
{
    make("input > 0");
    d_input.setText("7");   // still true
    d_environment->compute();
    EXPECT_TRUE(d_calls.empty());
}

// The value before a pass is compared with the new one and then dropped:
// texts long enough to own their storage, numbers and errors in turn, each
// step reporting only when the value differs from the one before.
TEST_F(TriggerTest, EachPassComparesWithTheValueBefore)
{
    struct Step {
        const char *input;
        const char *reported;   // null: no call
    };
    static const Step k_STEPS[] = {
        {"\"a text long enough to own its storage\"", "text"},
        {"\"a text long enough to own its storage\"", nullptr},
        {"\"another text long enough to own storage\"", "text"},
        {"4", "4"},
        {"4", nullptr},
        {"1/0", "error"},
        {"1/0", nullptr},
        {"\"another text long enough to own storage\"", "text"},
        {"5", "5"},
    };
    std::vector<std::string> reported;
    std::vector<std::string> texts;
    d_callback.setFunction([&](zukp::ScriptObject *, zukt::CallContext *,
                               const zukt::CallArgs &args) {
        const kemd::Datum &d = args.data()[0];
        if (d.type() == kemd::Datum::e_STRING) {
            reported.push_back("text");
            texts.emplace_back(d.theString());
        }
        else if (d.type() == kemd::Datum::e_DOUBLE) {
            reported.push_back(std::to_string(int(d.theDouble())));
        }
        else {
            reported.push_back(d.type() == kemd::Datum::e_ERROR ? "error"
                                                                : "other");
        }
        return kemd::Datum::createNull();
    });
    Trigger *trigger = make("input");
    for (const Step &step : k_STEPS) {
        const std::size_t calls = reported.size();
        d_input.setText(step.input);
        d_environment->compute();
        if (!step.reported) {
            EXPECT_EQ(calls, reported.size()) << step.input;
            continue;
        }
        ASSERT_EQ(calls + 1, reported.size()) << step.input;
        EXPECT_EQ(step.reported, reported.back()) << step.input;
        EXPECT_FALSE(trigger->isDirty());
    }
    EXPECT_EQ((std::vector<std::string>{
                  "a text long enough to own its storage",
                  "another text long enough to own storage",
                  "another text long enough to own storage"}),
              texts);
    ASSERT_EQ(kemd::Datum::e_DOUBLE, trigger->lastValue().type());
    EXPECT_EQ(5.0, trigger->lastValue().theDouble());
}

// The callback's argument stays the value it was called with while the
// callback rewrites the input and reads the new value: a text is a copy
// made with the trigger's allocator (freed after the call), a number is
// passed as it is.
TEST_F(TriggerTest, TheArgumentOutlivesANewValueReadInTheCallback)
{
    struct Case {
        const char *first;        // the input the call reports
        const char *next;         // written and read inside the callback
        const char *argument;     // the argument as seen after the read
        int         copies;       // blocks the call's argument holds
    };
    static const Case k_CASES[] = {
        {"\"a text long enough to own its storage\"",
         "\"another text long enough to own storage\"",
         "a text long enough to own its storage", 1},
        {"\"a text long enough to own its storage\"", "7",
         "a text long enough to own its storage", 1},
        {"3", "\"another text long enough to own storage\"", "3", 0},
        {"3", "4", "3", 0},
    };
    auto text = [](const kemd::Datum &d) {
        return d.type() == kemd::Datum::e_STRING
                   ? std::string(d.theString())
                   : d.type() == kemd::Datum::e_DOUBLE
                         ? std::to_string(int(d.theDouble()))
                         : std::string("other");
    };
    for (const Case &c : k_CASES) {
        kyrma::TestAllocator allocator;
        d_input.setText("1");
        d_triggers.push_back(std::make_unique<Trigger>(
            nullptr, &d_context, d_model.get(), "input", &d_callback,
            &allocator));
        Trigger *trigger = d_triggers.back().get();
        std::vector<std::string> seen;
        std::int64_t             during = -1;
        d_callback.setFunction([&](zukp::ScriptObject *, zukt::CallContext *,
                                   const zukt::CallArgs &args) {
            const std::int64_t held = allocator.numBlocksInUse();
            d_input.setText(c.next);
            kemd::ManagedDatum unused;
            const std::string  read = text(trigger->value(&unused));
            // The held value changed under the argument.
            seen.push_back(read);
            seen.push_back(text(args.data()[0]));
            during = held;
            return kemd::Datum::createNull();
        });
        d_input.setText(c.first);
        const std::int64_t before = allocator.numBlocksInUse();
        d_environment->compute();
        ASSERT_EQ(std::size_t(2), seen.size()) << c.first;
        EXPECT_EQ(text(trigger->lastValue()), seen[0]) << c.first;
        EXPECT_EQ(c.argument, seen[1]) << c.first << " then " << c.next;
        // Inside the call, beyond what was held before the pass: the new
        // value and the argument's copy of it.
        EXPECT_EQ(2 * c.copies, during - before) << c.first;
        d_triggers.clear();
        EXPECT_EQ(0, allocator.numBlocksInUse()) << c.first;
    }
}

TEST_F(TriggerTest, ReadingTheValueConsumesAPendingChange)
{
    Trigger *trigger = make("input + 1");
    d_input.setText("9");
    kemd::ManagedDatum unused;
    EXPECT_EQ(10.0, number(trigger->value(&unused)));
    d_environment->compute();
    EXPECT_TRUE(d_calls.empty());
}

TEST_F(TriggerTest, ForceComputeActsOnlyWhenDirty)
{
    Trigger *trigger = make("input");
    trigger->forceCompute();
    EXPECT_TRUE(d_calls.empty());
    d_input.setText("3");
    trigger->forceCompute();
    EXPECT_EQ(std::vector<double>({3.0}), d_calls);
}

TEST_F(TriggerTest, StopIsFinalAndIdempotent)
{
    Trigger *trigger = make("input");
    const std::size_t entries = d_environment->numComputables();
    trigger->stop();
    EXPECT_FALSE(trigger->isRegistered());
    EXPECT_EQ(nullptr, trigger->callback());
    EXPECT_EQ(entries - 1, d_environment->numComputables());
    trigger->stop();
    d_input.setText("4");
    EXPECT_FALSE(trigger->isDirty()) << "the emptied formula is deaf";
    d_environment->compute();
    trigger->forceCompute();
    EXPECT_TRUE(d_calls.empty());
    kemd::ManagedDatum unused;
    EXPECT_EQ(1.0, number(trigger->value(&unused))) << "the last value";
}

TEST_F(TriggerTest, StoppingItselfDuringAPassOnlyMarksTheEntry)
{
    Trigger *trigger = make("input");
    Trigger *other   = make("input * 10");
    d_onCall = [&] {
        if (d_calls.size() == 1) {
            trigger->stop();
            EXPECT_EQ(2u, d_environment->numComputables())
                << "kept, marked removed, until the pass ends";
        }
    };
    d_input.setText("2");
    d_environment->compute();
    EXPECT_EQ(2u, d_calls.size()) << "the other trigger still ran";
    EXPECT_EQ(1u, d_environment->numComputables());
    EXPECT_TRUE(other->isRegistered());
}

TEST_F(TriggerTest, ATriggerMadeDuringAPassWaitsForTheNextOne)
{
    make("input");
    Trigger *late = nullptr;
    d_onCall = [&] {
        if (!late) {
            late = make("input * 3");
        }
    };
    d_input.setText("2");
    d_environment->compute();
    ASSERT_NE(nullptr, late);
    EXPECT_EQ(std::vector<double>({2.0}), d_calls);
    d_input.setText("4");
    d_environment->compute();
    EXPECT_EQ(3u, d_calls.size()) << "both run in the next pass";
}

TEST_F(TriggerTest, DestructionAndReleaseLeaveTheEnvironment)
{
    make("input");
    EXPECT_EQ(1u, d_environment->numComputables());
    d_triggers.clear();
    EXPECT_EQ(0u, d_environment->numComputables());
    d_input.setText("2");
    d_environment->compute();  // no pass reaches a destroyed trigger

    Trigger *released = make("input");
    released->dispose();
    EXPECT_EQ(0u, d_environment->numComputables());
    EXPECT_EQ(nullptr, released->environment());
    released->forceCompute();
    kemd::ManagedDatum unused;
    EXPECT_EQ(2.0, number(released->value(&unused)));
}

// "forceCompute" without an environment calls nothing: on a trigger made
// without a model, and on one released while a change was pending.
TEST_F(TriggerTest, ForceComputeWithoutAnEnvironmentCallsNothing)
{
    for (const bool released : {false, true}) {
        Trigger *trigger = nullptr;
        if (released) {
            trigger = make("input + 1");
            d_input.setText("3");
            EXPECT_TRUE(trigger->isDirty());
            trigger->dispose();
        }
        else {
            d_triggers.push_back(std::make_unique<Trigger>(
                nullptr, &d_context, nullptr, "1 + 1", &d_callback));
            trigger = d_triggers.back().get();
        }
        EXPECT_EQ(nullptr, trigger->environment()) << released;
        trigger->forceCompute();
        trigger->forceCompute();
        EXPECT_TRUE(d_calls.empty()) << released;
    }
}

TEST_F(TriggerTest, DependenciesAreTheModelAndTheCallbackOnly)
{
    zukp::TestScriptObject contextHandle;
    d_context.setScriptHandle(&contextHandle);
    Trigger *trigger = make("input");
    std::pmr::vector<zukp::ScriptObject *> references;
    trigger->getReferences(&references);
    // The model has no script object in this test: the callback alone.
    EXPECT_EQ(std::pmr::vector<zukp::ScriptObject *>({&d_callback}), references);
    trigger->stop();
    references.clear();
    trigger->getReferences(&references);
    EXPECT_TRUE(references.empty());
}

TEST_F(TriggerTest, RecordsTheCallbackInsideTheComputeCall)
{
    const struct {
        int   level;
        Lines tail;
    } cases[] = {
        {2, {"begin N compute 0", "begin N computeCallback 0",
             "datum 'value' 6", "release", "end call", "end call"}},
        {3, {"begin N compute 5", "begin N computeCallback 5", "end call",
             "end call"}},
    };
    for (const auto &c : cases) {
        auto session = std::make_shared<tucp::TestSession>();
        d_context.setRecording(c.level, session);
        Trigger *trigger = make("input * 3");
        const std::size_t mark = session->writer().log().size();
        d_input.setText(c.level == 2 ? "2" : "5");
        d_environment->compute();
        Lines tail(session->writer().log().begin() + mark,
                   session->writer().log().end());
        Lines expected = c.tail;
        for (std::string &line : expected) {
            auto at = line.find(" N ");
            if (at != std::string::npos) {
                line.replace(at, 3, " " + std::to_string(trigger->nodeId()) + " ");
            }
        }
        EXPECT_EQ(expected, tail) << c.level;
        d_triggers.clear();
    }
}

// Readers of one shared formula after the first take the number it
// converted: each is still recorded and called back on its own, forced or
// in a pass, and one whose value is unchanged records its frames only.
TEST_F(TriggerTest, RecordsEveryReaderOfASharedFormula)
{
    d_context.setRecording(3, d_session);
    Trigger *a = make("input * 3");
    Trigger *b = make("input * 3");
    Trigger *c = make("input * 0 + 4");   // 4 before and after
    Trigger *d = make("input * 0 + 4");
    const std::string ia = std::to_string(a->nodeId());
    const std::string ib = std::to_string(b->nodeId());
    const std::string ic = std::to_string(c->nodeId());
    const std::string id = std::to_string(d->nodeId());
    const std::size_t mark = d_session->writer().log().size();
    d_input.setText("5");
    b->forceCompute();
    d_environment->compute();
    d_input.setText("6");
    a->forceCompute();
    d->forceCompute();
    Lines tail(d_session->writer().log().begin() + mark,
               d_session->writer().log().end());
    EXPECT_EQ(Lines({"begin " + ib + " forceCompute 5", "begin " + ib + " compute 5",
                     "begin " + ib + " computeCallback 5", "end call", "end call",
                     "end call",
                     "begin " + ia + " compute 5", "begin " + ia + " computeCallback 5",
                     "end call", "end call",
                     "begin " + ic + " compute 5", "end call",
                     "begin " + id + " compute 5", "end call",
                     "begin " + ia + " forceCompute 5", "begin " + ia + " compute 5",
                     "begin " + ia + " computeCallback 5", "end call", "end call",
                     "end call",
                     "begin " + id + " forceCompute 5", "begin " + id + " compute 5",
                     "end call", "end call"}),
              tail);
    EXPECT_EQ((std::vector<double>{15, 15, 18}), d_calls);
    EXPECT_TRUE(b->isDirty()) << "the second change is still pending";
    kemd::ManagedDatum unused;
    EXPECT_EQ(18.0, number(b->value(&unused)));
}

// A recomputation that throws (the new text cannot be allocated) leaves
// the value before in place and calls nothing; the next change is
// reported against that value.
TEST_F(TriggerTest, AThrowingRecomputationKeepsTheValueBefore)
{
    static const char k_TEXT[] = "a text long enough to own its storage";
    kyrma::TestAllocator allocator;
    d_input.setText("1");
    d_triggers.push_back(std::make_unique<Trigger>(
        nullptr, &d_context, d_model.get(), "concatenate(\"v\", input)",
        &d_callback, &allocator));
    Trigger *trigger = d_triggers.back().get();
    d_input.setText((std::string("\"") + k_TEXT + "\"").c_str());
    allocator.setAllocationLimit(0);
    EXPECT_THROW(trigger->forceCompute(), std::bad_alloc);
    allocator.setAllocationLimit(-1);
    ASSERT_EQ(kemd::Datum::e_STRING, trigger->lastValue().type());
    EXPECT_EQ("v1", std::string(trigger->lastValue().theString()));
    EXPECT_TRUE(d_calls.empty());
    d_input.setText("2");
    trigger->forceCompute();
    EXPECT_EQ(std::vector<double>({-1e300}), d_calls) << "a text is called back";
    EXPECT_EQ("v2", std::string(trigger->lastValue().theString()));
    d_triggers.clear();
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

// A formula whose computation throws once, at its k-th evaluation for
// every k: a named formula of its own read by a formula two triggers share,
// by one a trigger shares with nobody and by a trigger's own formula, and
// a trigger that reads none of them.  The exception reaches the pass; the
// named formula then reads its plain value at once (its next read
// evaluates again), and after the next change every trigger holds, and was
// called back with, what triggers made anew from the same input hold.
// Left clean, the named formula kept a value never computed, and a shared
// formula left dirty by the throw took the next change for no change and
// told its readers of none again.
TEST_F(TriggerTest, AComputationThatThrowsLeavesNoReaderStale)
{
    ryhqiv::Neighborhood &n = d_environment->neighborhood();
    Boom                  boom;
    n.namespaces().addVariable(n.rootNamespaceId(), "boom", &boom);
    const char *const k_TEXTS[] = {"inner * 3", "inner * 3", "inner * 3 + 1",
                                   "inner + boom() * 2", "input * 2"};
    const auto expected = [](double input) {
        return std::vector<double>{input * 3, input * 3, input * 3 + 1, input, input * 2};
    };
    for (const bool readEach : {true, false}) {
        bool through = false;
        for (int k = 1; !through; ++k) {
            ryhqiv::Formula inner(&n, n.rootNamespaceId());
            n.namespaces().addVariable(n.rootNamespaceId(), "inner", &inner);
            d_input.setText("1");
            inner.setText("input + boom()");
            for (const char *text : k_TEXTS) {
                make(text);
            }
            boom.throwAt = boom.count + k;
            int thrown   = 0;
            for (int input = 2; input <= 6; ++input) {
                d_input.setText(std::to_string(input).c_str());
                try {
                    d_environment->compute();
                }
                catch (const std::runtime_error &) {
                    ++thrown;
                }
                if (readEach) {
                    kemd::ManagedDatum out;
                    try {
                        inner.evaluate(&out);
                    }
                    catch (const std::runtime_error &) {
                        ++thrown;
                        inner.evaluate(&out);
                    }
                    EXPECT_EQ(double(input), number(out.datum())) << k << " " << input;
                }
            }
            boom.throwAt = 0;
            d_calls.clear();
            d_input.setText("10");
            d_environment->compute();
            std::vector<double> last;
            for (const std::unique_ptr<Trigger> &trigger : d_triggers) {
                last.push_back(number(trigger->lastValue()));
            }
            EXPECT_EQ(expected(10), last) << readEach << " " << k;
            EXPECT_EQ(expected(10), d_calls) << readEach << " " << k;
            EXPECT_LE(thrown, 1);
            through = thrown == 0;
            d_triggers.clear();
            n.namespaces().removeVariable(n.rootNamespaceId(), "inner");
        }
    }
    n.namespaces().removeVariable(n.rootNamespaceId(), "boom");
}

TEST_F(TriggerTest, RecordsItsConstructorArguments)
{
    d_context.setRecording(2, d_session);
    Trigger *trigger = make("input * 2");
    const std::string id = std::to_string(trigger->nodeId());
    EXPECT_EQ(Lines({"begin " + id + " ExpressionTrigger 1",
                     "int 'modelId' " + std::to_string(d_model->nodeId()),
                     "string 'expression' input * 2", "release", "end call"}),
              d_session->writer().log());
}

TEST_F(TriggerTest, TellsTheScopeHookAroundTheCallback)
{
    std::vector<std::string> calls;
    mefu::ScopeHook::defaultHook() = [&](int kind, bool enter, bool nested) {
        calls.push_back(std::to_string(kind) + (enter ? "E" : "e") +
                        (nested ? "N" : "n"));
    };
    mefu::ScopeHook::setInstalled();
    make("input");
    calls.clear();
    d_input.setText("8");
    d_environment->compute();
    mefu::ScopeHook::defaultHook() = [](int, bool, bool) {};
    EXPECT_EQ(Lines({"0En", "0eN", "0EN", "0en"}), calls);
}

// A trigger records into the session of the context when it was made, and
// only into that one: readers of one shared formula made before and after
// recording began record their own frames or none, forced or in a pass,
// and all call back.  The scope hook is asked at each call, so one
// installed after the triggers were made hears every one of them.
TEST_F(TriggerTest, RecordsIntoTheSessionItWasMadeWith)
{
    Trigger *before = make("input * 3");
    d_context.setRecording(3, d_session);
    Trigger *after = make("input * 3");
    Trigger *last  = make("input * 3");
    const std::string ia = std::to_string(after->nodeId());
    const std::string il = std::to_string(last->nodeId());
    const std::size_t mark = d_session->writer().log().size();
    d_input.setText("5");
    before->forceCompute();
    d_environment->compute();
    d_input.setText("6");
    after->forceCompute();
    before->forceCompute();
    Lines tail(d_session->writer().log().begin() + mark,
               d_session->writer().log().end());
    EXPECT_EQ(Lines({"begin " + ia + " compute 5", "begin " + ia + " computeCallback 5",
                     "end call", "end call",
                     "begin " + il + " compute 5", "begin " + il + " computeCallback 5",
                     "end call", "end call",
                     "begin " + ia + " forceCompute 5", "begin " + ia + " compute 5",
                     "begin " + ia + " computeCallback 5", "end call", "end call",
                     "end call"}),
              tail);
    EXPECT_EQ((std::vector<double>{15, 15, 15, 18, 18}), d_calls);

    std::vector<std::string> calls;
    mefu::ScopeHook::defaultHook() = [&](int kind, bool enter, bool nested) {
        calls.push_back(std::to_string(kind) + (enter ? "E" : "e") +
                        (nested ? "N" : "n"));
    };
    mefu::ScopeHook::setInstalled();
    d_input.setText("7");
    before->forceCompute();
    d_environment->compute();
    mefu::ScopeHook::defaultHook() = [](int, bool, bool) {};
    // The forced call's own frame is told around the callback's.
    Lines told = {"0En", "0En", "0eN", "0EN", "0en", "0en"};
    for (int i = 0; i < 2; ++i) {
        told.insert(told.end(), {"0En", "0eN", "0EN", "0en"});
    }
    EXPECT_EQ(told, calls);
    EXPECT_EQ((std::vector<double>{15, 15, 15, 18, 18, 21, 21, 21}), d_calls);
}

TEST_F(TriggerTest, InstrumentorAnswersItsClassName)
{
    Trigger *trigger = make("input");
    auto instrumentor = std::make_shared<tukpi::NullInstrumentor>();
    EXPECT_EQ("ExpressionTrigger", trigger->setInstrumentor(instrumentor));
    EXPECT_EQ(instrumentor, trigger->instrumentor());
    trigger->clearInstrumentor();
    EXPECT_NE(instrumentor, trigger->instrumentor());
}

// ---- passes that visit marked triggers only, against the plain walk

// One world of a randomized script: inputs "in_0".."in_5", triggers over
// them with their own callbacks, random rewrites, creations, stops,
// deletions, reads, forced computes and nested passes, some of them from
// inside callbacks, all drawn from `random`.  With an end-of-compute
// callback a pass visits every trigger (the plain walk); without, only the
// marked ones.  The same seed must give the same log: which callbacks ran,
// in which order, with which values, and what the triggers read.
//
// A rich world also has texts calling "tick()" (an impure function counting
// its evaluations) and "rand()", and rebinds input names to new formulas
// (the old ones stay), so that texts alike may name other objects.
//
// With `onHeap` the triggers are made through an allocator (placed among
// the heap's blocks) instead of by `new` (in their own storage); with
// `drops` a callback may also destroy a trigger whose callback is not
// running, so that a pass meets triggers gone mid-pass and slots given
// back and taken again.
struct TriggerWorld {
    static constexpr int k_INPUTS = 6;


    struct Watcher {
        std::unique_ptr<zukp::TestScriptObject> callback;
        kyrma::ManagedPtr<Trigger>              trigger;
    };

    static void deleteMadeByNew(void *trigger, void *)
    {
        delete static_cast<Trigger *>(trigger);
    }

    explicit TriggerWorld(unsigned seed, bool plain, bool shared = true,
                          bool rich = false)
    : environment(std::make_shared<tuzz::LumoEnvironment>(
                                              tuzz::LumoEnvironment::Config()))
    , random(seed)
    , rich(rich)
    {
        ryhqiv::Neighborhood &n = environment->neighborhood();
        mejns::SharedFormula::setSharing(environment.get(), shared);
        n.namespaces().addVariable(n.rootNamespaceId(), "tick", &tick);
        for (int i = 0; i < k_INPUTS; ++i) {
            inputs.push_back(std::make_unique<ryhqiv::Formula>(&n, n.rootNamespaceId()));
            inputs.back()->setText("1");
            n.namespaces().addVariable(n.rootNamespaceId(), "in_" + std::to_string(i),
                                       inputs.back().get());
        }
        model = std::make_unique<mejns::Model>(nullptr, &context, nullptr, nullptr,
                                               mejt::ModelOptions(), "m", nullptr,
                                               environment);
        if (plain) {
            environment->setEndOfComputeCallback([] {});
        }
    }
    ~TriggerWorld()
    {
        watchers.clear();
        ryhqiv::Neighborhood &n = environment->neighborhood();
        for (int i = 0; i < k_INPUTS; ++i) {
            n.namespaces().removeVariable(n.rootNamespaceId(), "in_" + std::to_string(i));
        }
        n.namespaces().removeVariable(n.rootNamespaceId(), "tick");
    }

    // Binds input `i`'s name to a new formula; the old one stays.
    void rebind(int i)
    {
        ryhqiv::Neighborhood &n    = environment->neighborhood();
        const std::string     name = "in_" + std::to_string(i);
        n.namespaces().removeVariable(n.rootNamespaceId(), name);
        retired.push_back(std::move(inputs[std::size_t(i)]));
        inputs[std::size_t(i)] = std::make_unique<ryhqiv::Formula>(&n, n.rootNamespaceId());
        inputs[std::size_t(i)]->setText(std::to_string(random() % 5).c_str());
        n.namespaces().addVariable(n.rootNamespaceId(), name, inputs[std::size_t(i)].get());
    }

    std::string input() { return "in_" + std::to_string(random() % k_INPUTS); }

    void add()
    {
        static const char *const k_SHAPES[] = {" * 2 + ", " > ", " + ", " - "};
        static const char *const k_IMPURE[] = {"tick() + ", "rand() * 0 + "};
        std::string text = input() + k_SHAPES[random() % 4] +
                           (random() % 2 ? input() : std::to_string(random() % 4));
        if (rich && random() % 4 == 0) {
            text = k_IMPURE[random() % 2] + text;
        }
        if (rich) {
            // Most texts of a rich world come back, so that formulas share.
            if (!texts.empty() && random() % 4 != 0) {
                text = texts[random() % texts.size()];
            }
            texts.push_back(text);
        }
        const int id = int(watchers.size());
        Watcher   watcher;
        watcher.callback = std::make_unique<zukp::TestScriptObject>(
            zukp::ScriptObject::e_FUNCTION);
        watcher.callback->setFunction([this, id](zukp::ScriptObject *,
                                                 zukt::CallContext *,
                                                 const zukt::CallArgs &args) {
            log.push_back("call " + std::to_string(id) + " " +
                          std::to_string(number(args.data()[0])));
            calling.push_back(id);
            act();
            calling.pop_back();
            return kemd::Datum::createNull();
        });
        if (onHeap) {
            watcher.trigger = kyrma::ManagedPtrUtil::make<Trigger>(
                &heap, nullptr, &context, model.get(), text, watcher.callback.get());
        }
        else {
            Trigger *made = new Trigger(nullptr, &context, model.get(), text,
                                        watcher.callback.get());
            watcher.trigger = kyrma::ManagedPtr<Trigger>(
                made, kyrma::ManagedPtrDeleter(made, nullptr, &deleteMadeByNew));
        }
        watchers.push_back(std::move(watcher));
    }

    Trigger *pick()
    {
        return watchers[random() % watchers.size()].trigger.get();
    }

    // A few random operations, from a callback or between passes.
    void act()
    {
        const int count = int(random() % 3);
        for (int i = 0; i < count; ++i) {
            const int what = int(random() % 100);
            Trigger  *some = pick();
            if (what < 45) {
                inputs[random() % k_INPUTS]->setText(
                    std::to_string(random() % 5).c_str());
            }
            else if (rich && what < 50) {
                if (random() % 2) {
                    rebind(int(random() % k_INPUTS));
                }
                else {
                    tick.notifyChanged();
                }
            }
            else if (what < 55 && watchers.size() < 60) {
                add();
            }
            else if (what < 62) {
                if (some) {
                    some->stop();
                }
            }
            else if (what < 75) {
                if (some) {
                    kemd::ManagedDatum unused;
                    log.push_back("value " + std::to_string(number(some->value(&unused))));
                }
            }
            else if (what < 85) {
                if (some) {
                    some->forceCompute();
                }
            }
            else if (what < 93) {
                if (some) {
                    log.push_back("dirty " + std::to_string(some->isDirty()) +
                                  std::to_string(some->isRegistered()));
                }
            }
            else if (drops && what < 96) {
                drop(int(random() % watchers.size()));
            }
            else if (depth < 2) {
                ++depth;
                log.push_back("inner");
                environment->compute();
                log.push_back("outer");
                --depth;
            }
        }
    }

    // Destroys trigger `id` unless its callback is running.
    void drop(int id)
    {
        if (std::find(calling.begin(), calling.end(), id) == calling.end()
            && watchers[std::size_t(id)].trigger) {
            watchers[std::size_t(id)].trigger.reset();
            log.push_back("dropped " + std::to_string(id));
        }
    }

    void pass()
    {
        act();
        // Between passes a trigger may also go for good.
        if (random() % 8 == 0) {
            watchers[random() % watchers.size()].trigger.reset();
        }
        environment->compute();
        log.push_back("pass " + std::to_string(environment->numComputables()));
    }

    mejpi::TestContext                            context;
    std::shared_ptr<tuzz::LumoEnvironment>        environment;
    Tick                                          tick;
    std::vector<std::unique_ptr<ryhqiv::Formula>> inputs;
    std::vector<std::unique_ptr<ryhqiv::Formula>> retired;
    std::vector<std::string>                      texts;
    std::unique_ptr<mejns::Model>                 model;
    std::vector<Watcher>                          watchers;
    std::mt19937                                  random;
    Lines                                         log;
    int                                           depth = 0;
    bool                                          rich;
    bool                                          onHeap = false;
    bool                                          drops  = false;
    std::vector<int>                              calling;  // callbacks running
    kyrma::TestAllocator                          heap;
};

TEST(TriggerPasses, MarkedVisitsAsThePlainWalk)
{
    for (unsigned seed = 1; seed <= 25; ++seed) {
        TriggerWorld plain(seed, true);
        TriggerWorld marked(seed, false);
        for (TriggerWorld *world : {&plain, &marked}) {
            for (int i = 0; i < 1 + int(seed % 5) * 8; ++i) {
                world->add();
            }
        }
        for (int round = 0; round < 80; ++round) {
            plain.pass();
            marked.pass();
            ASSERT_EQ(plain.log, marked.log) << "seed " << seed << " round " << round;
        }
    }
}

TEST(TriggerPasses, SharedFormulasAsFormulasOfTheirOwn)
{
    // Random texts over common inputs, rebound names and impure calls,
    // rewrites, creations, stops and deletions: triggers sharing formulas
    // must log what triggers with formulas of their own log.
    for (unsigned seed = 1; seed <= 30; ++seed) {
        TriggerWorld own(seed, false, false, true);
        TriggerWorld shared(seed, false, true, true);
        for (TriggerWorld *world : {&own, &shared}) {
            for (int i = 0; i < 1 + int(seed % 5) * 10; ++i) {
                world->add();
            }
        }
        for (int round = 0; round < 80; ++round) {
            own.pass();
            shared.pass();
            ASSERT_EQ(own.log, shared.log) << "seed " << seed << " round " << round;
            ASSERT_EQ(own.tick.count, shared.tick.count) << "seed " << seed;
        }
    }
}

TEST(TriggerPasses, TriggersInTheirStorageAsTriggersOnTheHeap)
{
    // Where a trigger lies changes nothing: the same script with triggers
    // made by `new` and with triggers placed by an allocator, some of them
    // destroyed from callbacks mid-pass and their slots taken by triggers
    // made later, logs the same.
    const mejns::TriggerStorage &storage = Trigger::storage();
    const std::size_t            before  = storage.numSlotsInUse();
    for (unsigned seed = 1; seed <= 30; ++seed) {
        TriggerWorld stored(seed, seed % 3 == 0, seed % 2 == 0, seed % 4 < 2);
        TriggerWorld placed(seed, seed % 3 == 0, seed % 2 == 0, seed % 4 < 2);
        placed.onHeap = true;
        stored.drops  = true;
        placed.drops  = true;
        for (TriggerWorld *world : {&stored, &placed}) {
            for (int i = 0; i < 1 + int(seed % 5) * 10; ++i) {
                world->add();
            }
        }
        for (int round = 0; round < 80; ++round) {
            stored.pass();
            placed.pass();
            ASSERT_EQ(stored.log, placed.log) << "seed " << seed << " round " << round;
        }
        std::size_t live = 0;
        for (std::size_t i = 0; i < stored.watchers.size(); ++i) {
            const Trigger *mine  = stored.watchers[i].trigger.get();
            const Trigger *other = placed.watchers[i].trigger.get();
            ASSERT_EQ(!mine, !other) << "seed " << seed;
            if (mine) {
                ++live;
                EXPECT_TRUE(storage.owns(mine)) << "seed " << seed;
                EXPECT_FALSE(storage.owns(other)) << "seed " << seed;
            }
        }
        EXPECT_EQ(before + live, storage.numSlotsInUse()) << "seed " << seed;
        if (live > 0) {
            EXPECT_LT(0, placed.heap.numBlocksInUse()) << "seed " << seed;
        }
    }
    EXPECT_EQ(before, storage.numSlotsInUse());
}

TEST_F(TriggerTest, TriggersMadeInTurnLieOneAfterAnother)
{
    // Made with `new` one after the other, triggers lie a trigger's size
    // apart, each on lines of its own, and their slots go back with them.
    const mejns::TriggerStorage &storage = Trigger::storage();
    ASSERT_EQ(0u, storage.numSlotsInUse()) << "a trigger outlived its test";
    std::vector<std::unique_ptr<Trigger>> made;
    for (int i = 0; i < 40; ++i) {
        made.push_back(std::make_unique<Trigger>(nullptr, &d_context, d_model.get(),
                                                 "input * 2", &d_callback));
        EXPECT_TRUE(storage.owns(made.back().get()));
        EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(made.back().get()) % 64);
    }
    EXPECT_EQ(40u, storage.numSlotsInUse());
    // With every slot free before, the region starts again from its first.
    for (std::size_t i = 1; i < made.size(); ++i) {
        EXPECT_EQ(std::ptrdiff_t(sizeof(Trigger)),
                  reinterpret_cast<const char *>(made[i].get())
                      - reinterpret_cast<const char *>(made[i - 1].get()))
            << i;
    }
    made.clear();
    EXPECT_EQ(0u, storage.numSlotsInUse());
}

// A class made from the trigger with members of its own is larger: it is
// no slot's size, so `new` places it on the heap.
struct WiderTrigger : Trigger {
    using Trigger::Trigger;
    char d_more[64] = {};
};

TEST_F(TriggerTest, ALargerClassMadeFromItLiesOnTheHeap)
{
    const mejns::TriggerStorage &storage = Trigger::storage();
    const std::size_t            before  = storage.numSlotsInUse();
    std::unique_ptr<Trigger>     wider   = std::make_unique<WiderTrigger>(
        nullptr, &d_context, d_model.get(), "input * 3", &d_callback);
    EXPECT_FALSE(storage.owns(wider.get()));
    EXPECT_EQ(before, storage.numSlotsInUse());
    EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(wider.get()) % 64);
    d_input.setText("2");
    d_environment->compute();
    ASSERT_EQ(1u, d_calls.size());
    EXPECT_EQ(6, d_calls[0]);
    wider.reset();
}

// Triggers over texts of every kind of value (numbers, booleans, strings
// short and long, errors), many alike, made and destroyed, in an
// environment that shares formulas or not; the log holds every value
// called back or read, printed whole.
//
// With `zeros` the texts also give -0 and +0 by turns ("0 * (input - 2)"),
// two words of one equal value.  With `inputKinds` the input itself takes
// values of every kind that owns nothing (booleans, both zeros, numbers,
// an error), and half the triggers read it as it is, so that a reader
// taking a number another reader converted often held a value of another
// kind before.  With `wide` the texts also read a second input, `other`
// (itself rewritten to read `input`, its previous value, a number, a text
// or an error), the previous values of both and conditions, so that the
// arithmetic a number is made by takes every turn.
struct KindsWorld {
    KindsWorld(unsigned seed, bool shared, bool zeros = false,
               bool inputKinds = false, bool wide = false)
    : environment(std::make_shared<tuzz::LumoEnvironment>(
                                              tuzz::LumoEnvironment::Config()))
    , input(&environment->neighborhood(),
            environment->neighborhood().rootNamespaceId())
    , other(&environment->neighborhood(),
            environment->neighborhood().rootNamespaceId())
    , random(seed)
    , zeros(zeros)
    , inputKinds(inputKinds)
    , wide(wide)
    {
        ryhqiv::Neighborhood &n = environment->neighborhood();
        mejns::SharedFormula::setSharing(environment.get(), shared);
        input.setText("1");
        n.namespaces().addVariable(n.rootNamespaceId(), "input", &input);
        other.setText("input * 3");
        n.namespaces().addVariable(n.rootNamespaceId(), "other", &other);
        model = std::make_unique<mejns::Model>(nullptr, &context, nullptr, nullptr,
                                               mejt::ModelOptions(), "m", nullptr,
                                               environment);
        callback = std::make_unique<zukp::TestScriptObject>(
            zukp::ScriptObject::e_FUNCTION);
        callback->setFunction([this](zukp::ScriptObject *, zukt::CallContext *,
                                     const zukt::CallArgs &args) {
            log.push_back("call " + print(args.data()[0]));
            if (reentrant && depth < 2) {
                ++depth;
                reenter();
                --depth;
            }
            return kemd::Datum::createNull();
        });
    }

    // With `reentrant`, a callback's own calls into the triggers and their
    // input, inside a pass or a compute: the input rewritten (a change told
    // while readers compute), a trigger's value read or computed (its
    // compute, and its callback, inside another's), or a trigger stopped
    // (a reader leaving its shared formula mid-pass, perhaps the one
    // calling back, perhaps the last), or a trigger made.
    void reenter()
    {
        const int what = int(random() % 8);
        Trigger  *some = triggers[random() % triggers.size()].get();
        if (what < 2) {
            setInput();
            log.push_back("  input");
        }
        else if (what < 3) {
            kemd::ManagedDatum unused;
            log.push_back("  value " + print(some->value(&unused)));
        }
        else if (what < 5) {
            some->forceCompute();
            log.push_back("  forced");
        }
        else if (what < 6) {
            some->stop();
            log.push_back("  stopped");
        }
        else if (what < 7 && triggers.size() < 60) {
            // A reader joining while the others are told or computed.
            add();
            log.push_back("  added");
        }
    }
    ~KindsWorld()
    {
        triggers.clear();
        ryhqiv::Neighborhood &n = environment->neighborhood();
        n.namespaces().removeVariable(n.rootNamespaceId(), "other");
        n.namespaces().removeVariable(n.rootNamespaceId(), "input");
    }

    static std::string print(const kemd::Datum &datum)
    {
        std::ostringstream out;
        datum.print(out);
        return std::to_string(datum.type()) + " " + out.str();
    }

    void add()
    {
        static const char *const k_TEXTS[] = {
            "input * 2 + 1", "input > 2", "concatenate(\"v\", input)", "1 / (input - 2)",
            "input", "input / 4",
            "concatenate(\"a text long enough to own its bytes \", input)",
            "0 * (input - 2)", "(2 - input) * 0",
        };
        static const char *const k_WIDE_TEXTS[] = {
            "input * 2 + other", "prev(input) * 2 + 1", "other * 2 + 1",
            "if(input > 2, other * 2, input + 1)", "other / (input - 2)",
            "prev(other) - input * 0.5", "(input + other) * (input - other)",
        };
        const char *text = k_TEXTS[random() % (zeros ? 9 : 7)];
        if (inputKinds && random() % 2) {
            text = "input";
        }
        if (wide && random() % 3) {
            text = k_WIDE_TEXTS[random() % std::size(k_WIDE_TEXTS)];
        }
        triggers.push_back(std::make_unique<Trigger>(
            nullptr, &context, model.get(), text, callback.get()));
    }

    void setInput()
    {
        static const char *const k_INPUTS[] = {
            "true", "false", "0", "0 * -1", "2", "3", "1 / 0", "2 > 1",
        };
        static const char *const k_OTHERS[] = {
            "input * 3", "2", "prev(input)", "\"t\"", "1 / 0", "input > 2", "-0.5",
        };
        if (wide && random() % 3 == 0) {
            other.setText(k_OTHERS[random() % std::size(k_OTHERS)]);
        }
        else if (inputKinds) {
            input.setText(k_INPUTS[random() % 8]);
        }
        else {
            input.setText(std::to_string(random() % 5).c_str());
        }
    }

    void step()
    {
        const int what = int(random() % 10);
        Trigger  *some = triggers[random() % triggers.size()].get();
        if (what < 5) {
            setInput();
        }
        else if (what < 7) {
            kemd::ManagedDatum unused;
            log.push_back("value " + print(some->value(&unused)));
        }
        else if (what < 8) {
            some->forceCompute();
        }
        else if (what < 9) {
            // Readers come and go while their formulas stay clean.
            triggers[random() % triggers.size()] = nullptr;
            triggers.erase(std::find(triggers.begin(), triggers.end(), nullptr));
            add();
        }
        else {
            environment->compute();
            log.push_back("pass");
        }
    }

    mejpi::TestContext                      context;
    std::shared_ptr<tuzz::LumoEnvironment>  environment;
    ryhqiv::Formula                         input;
    ryhqiv::Formula                         other;
    std::unique_ptr<mejns::Model>           model;
    std::unique_ptr<zukp::TestScriptObject> callback;
    std::vector<std::unique_ptr<Trigger>>   triggers;
    std::mt19937                            random;
    Lines                                   log;
    bool                                    zeros;
    bool                                    inputKinds;
    bool                                    wide;
    bool                                    reentrant = false;
    int                                     depth     = 0;
};

// The logs of a world of formulas of their own and of one sharing them,
// run alike from `seed` (see `KindsWorld` for `zeros` and `inputKinds`).
struct KindsLogs {
    Lines own;
    Lines shared;
};

KindsLogs runKinds(unsigned seed, bool zeros, bool inputKinds, bool wide = false)
{
    KindsWorld own(seed, false, zeros, inputKinds, wide);
    KindsWorld shared(seed, true, zeros, inputKinds, wide);
    for (KindsWorld *world : {&own, &shared}) {
        for (int i = 0; i < 4 + int(seed % 4) * 6; ++i) {
            world->add();
        }
    }
    for (int round = 0; round < 200; ++round) {
        own.step();
        shared.step();
    }
    return KindsLogs{own.log, shared.log};
}

TEST(TriggerPasses, SharedValuesOfEveryKindAsFormulasOfTheirOwn)
{
    // A value one reader converted and another takes must be what the
    // other's own formula gives, of whatever kind, after every rewrite.
    for (const bool inputKinds : {false, true}) {
        for (unsigned seed = 1; seed <= 20; ++seed) {
            const KindsLogs logs = runKinds(seed, false, inputKinds);
            ASSERT_EQ(logs.own, logs.shared)
                << "seed " << seed << " input kinds " << inputKinds;
            EXPECT_GT(logs.own.size(), std::size_t(50));
        }
    }
    for (unsigned seed = 1; seed <= 20; ++seed) {
        const KindsLogs logs = runKinds(seed, seed % 2, seed % 3 == 0, true);
        ASSERT_EQ(logs.own, logs.shared) << "wide, seed " << seed;
        EXPECT_GT(logs.own.size(), std::size_t(50));
    }
}

TEST(TriggerPasses, ReentrantCallbacksAsFormulasOfTheirOwn)
{
    // Callbacks that rewrite the input, read, compute or stop triggers
    // while a pass or another compute is under way leave the readers of a
    // shared formula where formulas of their own would be.
    for (unsigned seed = 1; seed <= 40; ++seed) {
        KindsWorld own(seed, false, seed % 2, seed % 3 == 0, seed % 4 == 0);
        KindsWorld shared(seed, true, seed % 2, seed % 3 == 0, seed % 4 == 0);
        for (KindsWorld *world : {&own, &shared}) {
            world->reentrant = true;
            for (int i = 0; i < 4 + int(seed % 4) * 6; ++i) {
                world->add();
            }
        }
        for (int round = 0; round < 200; ++round) {
            own.step();
            shared.step();
        }
        ASSERT_EQ(own.log, shared.log) << "seed " << seed;
        EXPECT_GT(std::count(own.log.begin(), own.log.end(), "  input"), 0) << seed;
        EXPECT_GT(std::count(own.log.begin(), own.log.end(), "  added"), 0) << seed;
    }
}

// Without an installed scope hook a reader taking a kept datum compares
// and calls back on a path of its own, so the worlds above are compared
// again in a process where no hook was ever installed (a test before
// installs one for good): the death-test child runs this test alone.
TEST(TriggerPassesDeathTest, KeptValuesWithoutTheHookAsFormulasOfTheirOwn)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            int failures = mefu::ScopeHook::isInstalled() ? 1 : 0;
            for (const bool inputKinds : {false, true}) {
                for (unsigned seed = 1; seed <= 20; ++seed) {
                    const KindsLogs logs = runKinds(seed, true, inputKinds);
                    if (logs.own != logs.shared || logs.own.size() < 50) {
                        std::fprintf(stderr, "kinds: seed %u input kinds %d\n",
                                     seed, int(inputKinds));
                        ++failures;
                    }
                }
            }
            // The first reader after a change makes the number the others
            // take, from every kind of arithmetic and read.
            for (unsigned seed = 1; seed <= 40; ++seed) {
                const KindsLogs logs = runKinds(seed, seed % 2, seed % 3 == 0, true);
                if (logs.own != logs.shared || logs.own.size() < 50) {
                    std::fprintf(stderr, "wide kinds: seed %u\n", seed);
                    ++failures;
                }
            }
            for (unsigned seed = 1; seed <= 20; ++seed) {
                TriggerWorld own(seed, false, false, true);
                TriggerWorld shared(seed, false, true, true);
                for (TriggerWorld *world : {&own, &shared}) {
                    for (int i = 0; i < 1 + int(seed % 5) * 10; ++i) {
                        world->add();
                    }
                }
                for (int round = 0; round < 60; ++round) {
                    own.pass();
                    shared.pass();
                }
                if (own.log != shared.log || own.tick.count != shared.tick.count) {
                    std::fprintf(stderr, "passes: seed %u\n", seed);
                    ++failures;
                }
            }
            std::fflush(stderr);
            std::_Exit(failures == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(TriggerTest, TriggersOfOnePureProgramShareOneFormula)
{
    ryhzx::GlobalGraph *graph = d_environment->neighborhood().globalGraph();
    auto readers = [&] {
        const auto found = graph->dependants().find(&d_input);
        return found == graph->dependants().end() ? std::size_t(0)
                                                  : found->second.size();
    };
    struct Case {
        const char *text;
        std::size_t readersAfter;   // formulas reading "input" once made
    };
    // Three alike share one; "* 3" is another program; impure texts keep
    // formulas of their own.
    const Case cases[] = {
        {"input * 2", 1},           {"input * 2", 1},
        {"input * 2", 1},           {"input * 3", 2},
        {"tick() * 0 + input", 3},  {"tick() * 0 + input", 4},
    };
    for (const Case &c : cases) {
        make(c.text);
        EXPECT_EQ(c.readersAfter, readers()) << c.text;
    }
    d_input.setText("5");
    d_environment->compute();
    EXPECT_EQ((std::vector<double>{10, 10, 10, 15, 5, 5}), d_calls);
    EXPECT_EQ(4, d_tick.count) << "each impure trigger evaluates alone";
    for (auto &trigger : d_triggers) {
        EXPECT_FALSE(trigger->isDirty());
    }

    // A stopped trigger leaves; the others still hear changes.
    d_triggers[0]->stop();
    d_calls.clear();
    d_input.setText("6");
    d_environment->compute();
    EXPECT_EQ((std::vector<double>{12, 12, 18, 6, 6}), d_calls);
    kemd::ManagedDatum unused;
    EXPECT_EQ(10.0, number(d_triggers[0]->value(&unused))) << "no longer updated";

    // Every reader gone: the shared formula goes with the last.
    d_triggers.erase(d_triggers.begin(), d_triggers.begin() + 3);
    EXPECT_EQ(std::size_t(3), readers());
    d_triggers.clear();
    EXPECT_EQ(std::size_t(0), readers());
}

// ---- readers of one shared formula with callbacks of their own

// Readers of "input * 2 + 1" and "input * 3" whose callbacks follow a
// pattern (`callbackOf[i]` is reader i's), each callback logging its own
// number and the value it is called with.  A change is followed by forced
// computes in a random order or by a pass; a callback may stop a reader or
// force another one inside its call.  Whichever callback ran last, on this
// thread or in a callback, each reader must call its own.
struct CallbackWorld {
    CallbackWorld(const std::vector<int> &callbackOf, unsigned seed)
    : environment(std::make_shared<tuzz::LumoEnvironment>(
                                              tuzz::LumoEnvironment::Config()))
    , input(&environment->neighborhood(),
            environment->neighborhood().rootNamespaceId())
    , random(seed)
    {
        ryhqiv::Neighborhood &n = environment->neighborhood();
        n.namespaces().addVariable(n.rootNamespaceId(), "input", &input);
        input.setText("1");
        model = std::make_unique<mejns::Model>(nullptr, &context, nullptr, nullptr,
                                               mejt::ModelOptions(), "m", nullptr,
                                               environment);
        const int numCallbacks =
            1 + *std::max_element(callbackOf.begin(), callbackOf.end());
        for (int c = 0; c < numCallbacks; ++c) {
            callbacks.push_back(std::make_unique<zukp::TestScriptObject>(
                zukp::ScriptObject::e_FUNCTION));
            callbacks.back()->setFunction([this, c](zukp::ScriptObject *,
                                                    zukt::CallContext *,
                                                    const zukt::CallArgs &args) {
                log.push_back(std::to_string(c) + ":" +
                              std::to_string(number(args.data()[0])));
                if (nested && random() % 4 == 0) {
                    Trigger *other = triggers[random() % triggers.size()].get();
                    if (random() % 3 == 0) {
                        other->stop();
                    }
                    else {
                        other->forceCompute();
                    }
                }
                return kemd::Datum::createNull();
            });
        }
        for (std::size_t i = 0; i < callbackOf.size(); ++i) {
            const char *text = i % 3 == 2 ? "input * 3" : "input * 2 + 1";
            triggers.push_back(std::make_unique<Trigger>(
                nullptr, &context, model.get(), text,
                callbacks[std::size_t(callbackOf[i])].get()));
        }
    }
    ~CallbackWorld()
    {
        triggers.clear();
        ryhqiv::Neighborhood &n = environment->neighborhood();
        n.namespaces().removeVariable(n.rootNamespaceId(), "input");
    }

    // The number of reader `i`'s callback, -1 once it is stopped.
    int callbackOf(std::size_t i) const
    {
        for (std::size_t c = 0; c < callbacks.size(); ++c) {
            if (triggers[i]->callback() == callbacks[c].get()) {
                return int(c);
            }
        }
        return -1;
    }

    // What callback `c` logs for reader `i`'s present value.
    std::string call(int c, std::size_t i) const
    {
        return std::to_string(c) + ":" + std::to_string(number(triggers[i]->lastValue()));
    }

    // One change, then every reader forced in a random order, each call
    // checked as it is made: a reader whose value changed calls its own
    // callback once (first, with nested calls after it), one whose value
    // did not calls nothing.  Or a pass: without nested calls, exactly
    // the changed readers' own calls, in any order.  Returns what went
    // wrong, or nothing.
    std::string round(int step)
    {
        input.setText(std::to_string(step % 7 + 2).c_str());   // never the first 1
        const std::string where = "step " + std::to_string(step) + " reader ";
        if (random() % 2) {
            std::vector<std::size_t> order(triggers.size());
            for (std::size_t i = 0; i < order.size(); ++i) {
                order[i] = i;
            }
            std::shuffle(order.begin(), order.end(), random);
            for (std::size_t i : order) {
                const std::size_t before   = log.size();
                const int         c        = callbackOf(i);
                const double      previous = number(triggers[i]->lastValue());
                triggers[i]->forceCompute();
                const bool changed = number(triggers[i]->lastValue()) != previous;
                if (c < 0 || !changed) {
                    if (!nested && log.size() != before) {
                        return where + std::to_string(i) + " called back unchanged";
                    }
                    continue;
                }
                if (log.size() == before) {
                    return where + std::to_string(i) + " did not call back";
                }
                if (log[before] != call(c, i)) {
                    return where + std::to_string(i) + " called " + log[before] +
                           ", not " + call(c, i);
                }
                if (!nested && log.size() != before + 1) {
                    return where + std::to_string(i) + " called back twice";
                }
            }
            return std::string();
        }
        std::vector<int>    own(triggers.size());
        std::vector<double> previous(triggers.size());
        for (std::size_t i = 0; i < triggers.size(); ++i) {
            own[i]      = callbackOf(i);
            previous[i] = number(triggers[i]->lastValue());
        }
        const std::size_t before = log.size();
        environment->compute();
        if (nested) {
            return std::string();
        }
        Lines got(log.begin() + long(before), log.end());
        Lines want;
        for (std::size_t i = 0; i < triggers.size(); ++i) {
            if (own[i] >= 0 && number(triggers[i]->lastValue()) != previous[i]) {
                want.push_back(call(own[i], i));
            }
        }
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        return got == want ? std::string() : "step " + std::to_string(step) + " pass";
    }

    // `round` for steps 1 to 30: what went wrong first, or nothing.
    std::string run()
    {
        for (int step = 1; step <= 30; ++step) {
            const std::string error = round(step);
            if (!error.empty()) {
                return error;
            }
        }
        return std::string();
    }

    mejpi::TestContext                                   context;
    std::shared_ptr<tuzz::LumoEnvironment>               environment;
    ryhqiv::Formula                                      input;
    std::unique_ptr<mejns::Model>                        model;
    std::vector<std::unique_ptr<zukp::TestScriptObject>> callbacks;
    std::vector<std::unique_ptr<Trigger>>                triggers;
    std::mt19937                                         random;
    Lines                                                log;
    bool                                                 nested = false;
};

// The callbacks' patterns: one for all, two in turn, each its own, runs of
// two, and random ones, short and long.
std::vector<std::vector<int>> callbackPatterns()
{
    std::vector<std::vector<int>> patterns = {
        {0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0, 1, 0, 1, 0, 1, 0, 1, 0},
        {0, 1, 2, 3, 4, 5, 6, 7, 8},
        {0, 0, 1, 1, 2, 2, 0, 0, 1},
        {0},
    };
    std::mt19937 random(7);
    for (int k = 0; k < 6; ++k) {
        std::vector<int> pattern(2 + random() % 12);
        for (int &c : pattern) {
            c = int(random() % 3);
        }
        patterns.push_back(pattern);
    }
    // Long lists: "input * 2 + 1" gets more than 32 readers (49: 33, 96: 64,
    // its list's room exactly, 100: 67), so that a change's first
    // evaluation outside a pass fetches the other readers' lines and the
    // readers at the end of the list are among them.
    for (const std::size_t length : {49, 96, 100}) {
        std::vector<int> pattern(length);
        for (int &c : pattern) {
            c = int(random() % 3);
        }
        patterns.push_back(pattern);
    }
    return patterns;
}

// Every pattern, plain (every change changes every reader's value, so each
// is called back at every step) and with callbacks forcing or stopping
// others, then worlds on four threads at once, each with callbacks of its
// own: the failures, each printed.
int callbackFailures()
{
    int      failures = 0;
    unsigned seed     = 1;
    for (const bool nested : {false, true}) {
        for (const std::vector<int> &pattern : callbackPatterns()) {
            CallbackWorld world(pattern, seed++);
            world.nested            = nested;
            const std::string error = world.run();
            if (!error.empty() || (!nested && world.log.size() != 30 * pattern.size())) {
                std::fprintf(stderr, "pattern of %zu, nested %d: %s (%zu calls)\n",
                             pattern.size(), int(nested), error.c_str(),
                             world.log.size());
                ++failures;
            }
        }
    }
    const std::vector<std::vector<int>> patterns = callbackPatterns();
    std::vector<int>                    threadFailures(4, 0);
    std::vector<std::thread>            threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (std::size_t p = 0; p < patterns.size(); ++p) {
                CallbackWorld world(patterns[p], unsigned(t * 1000) + unsigned(p));
                if (!world.run().empty() || world.log.size() != 30 * patterns[p].size()) {
                    ++threadFailures[std::size_t(t)];
                }
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    for (int t = 0; t < 4; ++t) {
        if (threadFailures[std::size_t(t)] != 0) {
            std::fprintf(stderr, "thread %d: %d patterns failed\n", t,
                         threadFailures[std::size_t(t)]);
            ++failures;
        }
    }
    return failures;
}

// With the scope hook installed (a test before installs it for good) every
// call goes the recorded way.
TEST(TriggerCallbacks, EachReaderOfASharedFormulaCallsItsOwnCallback)
{
    EXPECT_EQ(0, callbackFailures());
}

// Without one a reader taking a kept datum calls back on a path of its
// own: the same worlds in a process where no hook was ever installed.
TEST(TriggerCallbacksDeathTest, EachReaderCallsItsOwnCallbackWithoutTheHook)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            int failures = mefu::ScopeHook::isInstalled() ? 1 : 0;
            failures += callbackFailures();
            std::fflush(stderr);
            std::_Exit(failures == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The default allocator replaced for a scope, put back at its end.
struct DefaultAllocatorGuard {
    explicit DefaultAllocatorGuard(kyrma::Allocator *allocator)
    : saved(kyrma::DefaultAllocator::exchangeDefaultAllocatorRaw(allocator))
    {
    }
    ~DefaultAllocatorGuard() { kyrma::DefaultAllocator::exchangeDefaultAllocatorRaw(saved); }
    kyrma::Allocator *saved;
};

// A trigger whose construction fails at any allocation, after it joined a
// shared formula too (the formula's table, its list of readers, the
// environment's list), leaves no reader behind: a later change calls back
// the triggers that were made, and only them, and every block goes back.
// Every allocation of the second trigger's construction fails in turn
// (the environment's and the default allocator's, which serves the
// shared formulas), until one gets through; the first trigger's joins the
// table first (its own formula handed over) or later (its formula given
// up), as the second one is made before or after it.
TEST(TriggerAllocation, AFailedConstructionLeavesNoReaderOfTheSharedFormula)
{
    kyrma::TestAllocator allocator;
    for (const bool secondFirst : {false, true}) {
        bool made = false;
        for (int limit = 0; !made && limit < 10000; ++limit) {
            {
                const DefaultAllocatorGuard guard(&allocator);
                mejpi::TestContext          context;
                auto environment = std::make_shared<tuzz::LumoEnvironment>(
                    tuzz::LumoEnvironment::Config(), nullptr, &allocator);
                ryhqiv::Neighborhood &n = environment->neighborhood();
                ryhqiv::Formula       input(&n, n.rootNamespaceId(), &allocator);
                n.namespaces().addVariable(n.rootNamespaceId(), "input", &input);
                input.setText("1");
                mejns::Model model(nullptr, &context, nullptr, nullptr,
                                   mejt::ModelOptions(), "m", nullptr, environment);
                std::vector<double>    calls;
                zukp::TestScriptObject callback(zukp::ScriptObject::e_FUNCTION);
                callback.setFunction([&calls](zukp::ScriptObject *, zukt::CallContext *,
                                              const zukt::CallArgs &args) {
                    calls.push_back(number(args.data()[0]));
                    return kemd::Datum::createNull();
                });
                std::unique_ptr<Trigger> first;
                std::unique_ptr<Trigger> second;
                const auto makeFirst = [&] {
                    first = std::make_unique<Trigger>(nullptr, &context, &model,
                                                      "input * 2", &callback, &allocator);
                };
                if (!secondFirst) {
                    makeFirst();
                }
                allocator.setAllocationLimit(limit);
                try {
                    second = std::make_unique<Trigger>(nullptr, &context, &model,
                                                       "input * 2", &callback, &allocator);
                }
                catch (const std::bad_alloc &) {
                }
                allocator.setAllocationLimit(-1);
                made = second != nullptr;
                if (secondFirst) {
                    makeFirst();
                }
                const std::size_t readers = made ? 2 : 1;
                input.setText("5");
                environment->compute();
                std::vector<double> expected(readers, 10.0);
                EXPECT_EQ(expected, calls) << limit << " " << secondFirst;
                input.setText("6");
                first->forceCompute();
                environment->compute();
                expected.insert(expected.end(), readers, 12.0);
                EXPECT_EQ(expected, calls) << limit << " " << secondFirst;
                second.reset();
                first.reset();
                n.namespaces().removeVariable(n.rootNamespaceId(), "input");
            }
            ASSERT_EQ(0, allocator.numBlocksInUse()) << limit << " " << secondFirst;
            ASSERT_EQ(0, allocator.numMismatches()) << limit << " " << secondFirst;
        }
        EXPECT_TRUE(made) << secondFirst;
    }
}

}  // close unnamed namespace
