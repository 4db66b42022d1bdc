/*
 * Runs native functions through real V8 scripts and compares what the script gets back with fixed
 * text. A test wraps a native closure as a V8 function, puts it in the context's global object
 * under a short name, and evaluates source that calls it. What the closure saw comes back through
 * variables it captured by address, so those must live as long as the function can still be
 * called. Exceptions are turned into text by a small script function that a test has to evaluate
 * before its first use. The stack-frame hook and the default allocator belong to the whole
 * process, so tests that replace them put them back before they end.
 */
#include <zu3u_functionutil.h>

#include <zu3u_testadapter.h>
#include <zu3u_v8testenvironment.h>
#include <zu3u_valueutil.h>

#include <zukp_scriptobject.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zukt_scriptvalue.h>
#include <zukt_stackframe.h>

#include <kemd_datum.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>
#include <v8.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using zu3u::FunctionUtil;
using zu3u::V8TestUtil;

// Counts how often its owner (a native function's captures) goes away.
struct Lifetime {
    // The counter is borrowed and must outlive each owner. Tests hold this object through a shared
    // pointer captured by a native closure, so copying the closure adds a reference and not a
    // second object; the counter goes up once, when the last copy of the closure is destroyed.
    explicit Lifetime(int *destroyed) : d_destroyed(destroyed) {}
    ~Lifetime() { ++*d_destroyed; }
    int *d_destroyed;
};

// What a native function saw in its last call.
struct Seen {
    // Grows over the life of the object, while the fields below describe the latest call.
    int                      calls = 0;
    // Borrowed pointer, compared with what the adapter's `wrap` gives for the expected receiver.
    zukp::ScriptObject      *self  = nullptr;
    std::vector<int>         types;
    // Holds the text arguments alone, so its indexes do not match those of `types`: for `f(1,
    // 'two', [3], undefined)` there are four types and one string.
    std::vector<std::string> strings;
};

// Each test gets a fresh V8 scope, context and adapter. Functions made in a test refer to the
// adapter by address, which is why it is a member of the fixture and not a local of the helpers.
class FunctionUtilTest : public ::testing::Test {
  protected:
    // The isolate and context are read from `d_v8`, and the adapter is built from `d_isolate`, so
    // this works only because the members are declared in that same order.
    FunctionUtilTest()
    : d_isolate(d_v8.isolate())
    , d_context(d_v8.context())
    , d_adapter(d_isolate)
    {}

    // A native function that records its call and returns `result`.
    zukt::NativeFunction recorder(Seen *seen, kemd::Datum result)
    {
        // `seen` is captured as an address and `result` by value. The closure does not destroy the
        // result: a test that allocates one destroys it itself, with the same allocator and after
        // the last call.
        return [seen, result](zukp::ScriptObject *self,
                              zukt::CallContext *,
                              const zukt::CallArgs &args) {
            ++seen->calls;
            seen->self = self;
            // Both lists start empty at each call, so a call without arguments leaves nothing over
            // from the one before it.
            seen->types.clear();
            seen->strings.clear();
            for (int i = 0; i < args.count(); ++i) {
                seen->types.push_back(args[i].type());
                if (args[i].type() == kemd::Datum::e_STRING) {
                    // The text is copied into a string of its own because the tests read it after
                    // the call has ended, when the memory behind the arguments may be gone.
                    seen->strings.emplace_back(args[i].theString());
                }
            }
            return result;
        };
    }

    // A null allocator selects the default one. Tests that count blocks pass their own, so that
    // the counts cover just the functions they made.
    v8::Local<v8::Function> named(const zukt::NativeFunction &function,
                                  kyrma::Allocator           *allocator = nullptr)
    {
        return FunctionUtil::makeFunction(d_isolate, d_context, function,
                                          allocator, &d_adapter);
    }

    v8::Local<v8::Function> anonymous(const zukt::NativeFunction &function,
                                      kyrma::Allocator *allocator = nullptr)
    {
        return FunctionUtil::makeAnonymousFunction(d_isolate, d_context,
                                                   function, allocator,
                                                   &d_adapter);
    }

    // Setting a name again drops the global's reference to the earlier function, which tests use
    // to replace `f` from case to case. `Check` ends the process if the property cannot be set, so
    // a failed setup cannot pass for a test result.
    void setGlobal(const char *name, v8::Local<v8::Value> value)
    {
        d_context->Global()
            ->Set(d_context, v8::String::NewFromUtf8(d_isolate, name)
                                 .ToLocalChecked(),
                  value)
            .Check();
    }

    // The script's completion value as text ("" when it throws).
    std::string eval(const std::string &source)
    {
        // Whatever `run` writes here is appended to the value's text, so an unexpected exception
        // shows its message in the failed comparison. The concatenation takes `error` by reference
        // and reads it after both operands are evaluated, thus after `run` has filled it.
        std::string error;
        return V8TestUtil::toString(d_context,
                                    V8TestUtil::run(d_context, source, &error))
               + error;
    }

    // Must stay the first member: the others are built from it, and since members are destroyed in
    // reverse order the adapter goes while the isolate still exists.
    zu3u::V8TestScope      d_v8;
    v8::Isolate           *d_isolate;
    v8::Local<v8::Context> d_context;
    zu3u::TestAdapter      d_adapter;
};

// Text of a caught value: its type, then its text or message.
const char k_DESCRIBE[] =
    "function describe(f) {"
    "  try { f(); return 'no exception'; }"
    "  catch (e) {"
    "    return e instanceof Error ? 'Error: ' + e.message"
    "                              : typeof e + ': ' + e;"
    "  }"
    "}";

// Needs no fixture, since the script is a static character array that can be read without an
// isolate.
TEST(FunctionUtilWrapperScript, IsTheFixedText)
{
    // In this script `this` is the shared native function and `wrap` the data of one closure. For
    // `g('a', 2)`, `len` is 2 and the native function is applied to `[wrap, 'a', 2]` with the
    // caller's own `this`, so the receiver survives the detour. `toString` has to be assigned
    // before `Object.freeze`, because a frozen function takes no new property.
    const char expected[] =
        "(function(wrap) {\n"
        "    var injectedCb = this;\n"
        "    var closure = function() {\n"
        "        var len = arguments.length;\n"
        "        var argsArray = new Array(1+len);\n"
        "        argsArray[0]  = wrap;\n"
        "        for (var i = 0; i < len; ++i) {\n"
        "            argsArray[1+i] = arguments[i];\n"
        "        }\n"
        "        return injectedCb.apply(this, argsArray);\n"
        "    };\n"
        "    closure.toString =\n"
        "            (function() { return 'function () { [native code] }'});\n"
        "    Object.freeze(closure);\n"
        "    return closure;\n"
        "})";
    EXPECT_EQ(475u, std::strlen(FunctionUtil::k_WRAPPER_SCRIPT));
    EXPECT_STREQ(expected, FunctionUtil::k_WRAPPER_SCRIPT);
}

TEST_F(FunctionUtilTest, NamedFunctionConvertsArgumentsAndResult)
{
    kyrma::TestAllocator allocator;
    Seen                 seen;
    // The text lives in a block of the test's allocator, and both calls return this same datum. It
    // may be destroyed only after the last call.
    kemd::Datum          result = kemd::Datum::copyString(
        "a result long enough for a block", &allocator);
    setGlobal("f", named(recorder(&seen, result)));

    EXPECT_EQ("a result long enough for a block", eval("f(1, 'two', [3], undefined)"));
    EXPECT_EQ(1, seen.calls);
    // The array and `undefined` both arrive as user-defined values, so the type alone does not
    // tell them apart.
    EXPECT_EQ((std::vector<int>{kemd::Datum::e_INTEGER, kemd::Datum::e_STRING,
                                kemd::Datum::e_USERDEFINED,
                                kemd::Datum::e_USERDEFINED}),
              seen.types);
    EXPECT_EQ(std::vector<std::string>{"two"}, seen.strings);

    EXPECT_EQ("a result long enough for a block", eval("f()"));
    EXPECT_TRUE(seen.types.empty());
    kemd::Datum::destroy(result, &allocator);
}

TEST_F(FunctionUtilTest, ScalarResultsReachTheScript)
{
    // The script reports `typeof` with the value, so that a number returned as text would not
    // pass. The last two rows give the same answer: a null user-defined value of type 2 reaches
    // the script as `undefined`. Type 7, used in the failure test below, is refused instead.
    const struct {
        kemd::Datum result;
        const char *expected;
    } cases[] = {
        {kemd::Datum::createInteger(-42), "number -42"},
        {kemd::Datum::createDouble(0.5), "number 0.5"},
        {kemd::Datum::createBoolean(true), "boolean true"},
        {kemd::Datum::createNull(), "object null"},
        {zukt::ScriptValue::undefined(), "undefined undefined"},
        {kemd::Datum::createUdt(nullptr, 2), "undefined undefined"},
    };
    for (const auto &c : cases) {
        // The recorder keeps the address of this iteration's object, so `f` may be called only
        // inside the iteration. The next round replaces `f` before it evaluates anything.
        Seen seen;
        setGlobal("f", named(recorder(&seen, c.result)));
        EXPECT_EQ(c.expected, eval("var r = f(); typeof r + ' ' + r"));
    }
}

TEST_F(FunctionUtilTest, ThisIsTheReceiversScriptObject)
{
    Seen seen;
    setGlobal("f", named(recorder(&seen, kemd::Datum::createNull())));
    // Evaluating the declaration defines `describe` as a global of this context, where later
    // scripts of the same test find it.
    eval(k_DESCRIBE);

    // A call without a receiver runs with the global object as `this`.
    eval("f()");
    EXPECT_EQ(d_adapter.wrap(d_context->Global()), seen.self);
    eval("f()");   // the same again
    EXPECT_EQ(d_adapter.wrap(d_context->Global()), seen.self);

    // The trailing `o` makes the object the script's completion value, which gives the test a
    // handle to wrap and compare.
    v8::Local<v8::Value> object = V8TestUtil::run(d_context, "var o = { f: f }; o");
    eval("o.f()");
    EXPECT_EQ(d_adapter.wrap(object.As<v8::Object>()), seen.self);
    eval("var a = [1]; a.f = f; a.f()");
    ASSERT_NE(nullptr, seen.self);
    EXPECT_EQ(zukp::ScriptObject::e_ARRAY, seen.self->kind());

    // V8 boxes a primitive receiver; a Date receiver is no script object.
    eval("f.call(5)");
    ASSERT_NE(nullptr, seen.self);
    EXPECT_EQ(zukp::ScriptObject::e_OBJECT, seen.self->kind());
    // Kept so that the check at the end can show that neither refused receiver got as far as the
    // native function.
    const int calls = seen.calls;
    // A receiver that cannot become a script object is reported by throwing a plain string, hence
    // the `string:` prefix from `describe`. An argument that cannot be converted raises an `Error`
    // instead, as the next test shows.
    EXPECT_EQ("string: method called with non-object value",
              eval("describe(function() { f.call(new Date(0)); })"));
    // The invalid date fails with its own message, different from that of the valid date above,
    // although both are receivers of the same kind.
    EXPECT_EQ("string: Date supplied is out of range during conversion",
              eval("describe(function() { f.call(new Date(NaN)); })"));
    EXPECT_EQ(calls, seen.calls);
}

TEST_F(FunctionUtilTest, FailuresBecomeScriptExceptions)
{
    eval(k_DESCRIBE);
    // Captured by reference in each closure and set back to zero per case, so it tells whether
    // this one call reached the native function.
    int called = 0;
    const struct {
        zukt::NativeFunction function;
        const char          *arguments;
        const char          *expected;
        bool                 reachesNative;
    } cases[] = {
        {[&called](zukp::ScriptObject *, zukt::CallContext *context,
                   const zukt::CallArgs &) {
             ++called;
             // The pending error wins over the returned value: the closure returns 1, yet the
             // script sees an exception and no result. The code 3 does not show up in the script's
             // text.
             context->setError(3, "x");
             return kemd::Datum::createInteger(1);
         },
         "", "Error: x", true},
        {[&called](zukp::ScriptObject *, zukt::CallContext *context,
                   const zukt::CallArgs &) {
             ++called;
             // An empty message still counts as an error, so the script gets an `Error` with empty
             // text and not the returned null.
             context->setError(5, "");
             return kemd::Datum::createNull();
         },
         "", "Error: ", true},
        {[&called](zukp::ScriptObject *, zukt::CallContext *,
                   const zukt::CallArgs &) {
             ++called;
             // The native function succeeds here; the failure comes afterwards, when its result is
             // converted for the script. That is why `called` is 1 for this row.
             return kemd::Datum::createUdt(nullptr, 7);
         },
         "", "Error: Cannot marshal 'unknown UDT' type", true},
        {[&called](zukp::ScriptObject *, zukt::CallContext *,
                   const zukt::CallArgs &) -> kemd::Datum {
             ++called;
             throw std::runtime_error("native trouble");
         },
         "", "Error: native trouble", true},
        {[&called](zukp::ScriptObject *, zukt::CallContext *,
                   const zukt::CallArgs &) -> kemd::Datum {
             ++called;
             // A thrown value that is not a standard exception has no message to pass on, so the
             // script gets a fixed text.
             throw 42;
         },
         "", "Error: native function threw an exception", true},
        {[&called](zukp::ScriptObject *, zukt::CallContext *,
                   const zukt::CallArgs &) {
             ++called;
             // Arguments are converted before the native function runs. The first one, 1, is fine,
             // but the invalid date in second place stops the call, so `called` stays 0.
             return kemd::Datum::createNull();
         },
         "1, new Date(NaN)",
         "Error: Date supplied is out of range during conversion", false},
    };
    for (const auto &c : cases) {
        called = 0;
        setGlobal("f", named(c.function));
        // The first piece is made a `std::string` so that the rest can be appended. For the last
        // row the source becomes `describe(function() { f(1, new Date(NaN)); })`.
        EXPECT_EQ(c.expected,
                  eval(std::string("describe(function() { f(") + c.arguments
                       + "); })"));
        EXPECT_EQ(c.reachesNative ? 1 : 0, called) << c.expected;
    }

    // An empty native function is accepted at creation; the failure shows at the call, as a script
    // exception.
    setGlobal("f", named(zukt::NativeFunction()));
    EXPECT_EQ("Error: bad_function_call",
              eval("describe(function() { f(); })"));
}

TEST_F(FunctionUtilTest, AnErrorResultIsReturnedNotThrown)
{
    kyrma::TestAllocator allocator;
    // An error datum handed back as the result is an ordinary value: the script receives an
    // `Error` object it can inspect. To make a call throw, the native function has to store the
    // error in its call context.
    kemd::Datum error = kemd::Datum::createError(4, "as a value", &allocator);
    Seen        seen;
    setGlobal("f", named(recorder(&seen, error)));
    EXPECT_EQ("true as a value",
              eval("var r = f(); (r instanceof Error) + ' ' + r.message"));
    kemd::Datum::destroy(error, &allocator);
}

TEST_F(FunctionUtilTest, ADisposedEngineRefusesWithAString)
{
    eval(k_DESCRIBE);
    Seen seen;
    setGlobal("f", named(recorder(&seen, kemd::Datum::createNull())));
    setGlobal("g", anonymous(recorder(&seen, kemd::Datum::createNull())));
    // Both functions were made while the engine was alive and must notice the change at their next
    // call. The refusal is a plain string and comes before the native function, so the recorder
    // counts no call.
    d_adapter.setDisposed(true);
    EXPECT_EQ("string: Cannot call native function after engine is disposed",
              eval("describe(function() { f(); })"));
    EXPECT_EQ("string: Cannot call native function after engine is disposed",
              eval("describe(function() { g(1); })"));
    EXPECT_EQ(0, seen.calls);
}

// A plain native function: the sum of its integer arguments, or an error
// when one is not an integer.
kemd::Datum sumOfIntegers(zukp::ScriptObject *,
                          zukt::CallContext    *context,
                          const zukt::CallArgs &args)
{
    // Stops at the first argument that is no integer. For `f(1, 2, 3)` the sum is 6; for `f(1,
    // 'x')` it has reached 1 when the text at index 1 stores the error, and the partial sum is
    // dropped. The arguments used must add up within the range of `int`.
    int sum = 0;
    for (int i = 0; i < args.count(); ++i) {
        if (args[i].type() != kemd::Datum::e_INTEGER) {
            context->setError(2, "integers only");
            return kemd::Datum::createNull();
        }
        sum += args[i].theInteger();
    }
    return kemd::Datum::createInteger(sum);
}

kemd::Datum throwingPlain(zukp::ScriptObject *,
                          zukt::CallContext *,
                          const zukt::CallArgs &)
{
    throw std::runtime_error("plain trouble");
}

// The same sum as a function object with state.
struct OffsetSum {
    int offset;

    // When the inner sum fails, the error is already in the context and the datum is null, so it
    // is passed on unchanged; reading an integer from it would be wrong. With offset 10 the
    // arguments 1, 2, 3 give 6 + 10 = 16.
    kemd::Datum operator()(zukp::ScriptObject   *self,
                           zukt::CallContext    *context,
                           const zukt::CallArgs &args) const
    {
        const kemd::Datum sum = sumOfIntegers(self, context, args);
        return sum.type() == kemd::Datum::e_INTEGER
                   ? kemd::Datum::createInteger(sum.theInteger() + offset)
                   : sum;
    }
};

TEST_F(FunctionUtilTest, EveryShapeOfNativeFunctionRunsTheSame)
{
    // Plain functions are called without the std::function in between;
    // results, errors and exceptions must not tell the shapes apart.
    eval(k_DESCRIBE);
    // The error and exception rows matter as much as the sums, since a shape called by another
    // route must still have its context examined and its exceptions caught.
    const struct {
        const char          *name;
        zukt::NativeFunction function;
        const char          *call;
        const char          *expected;
    } cases[] = {
        {"plain", &sumOfIntegers, "f(1, 2, 3)", "6"},
        {"plain", &sumOfIntegers, "describe(function() { f(1, 'x'); })",
         "Error: integers only"},
        {"plain", &throwingPlain, "describe(function() { f(); })",
         "Error: plain trouble"},
        {"functor", OffsetSum{10}, "f(1, 2, 3)", "16"},
        {"functor", OffsetSum{10}, "describe(function() { f(1, 'x'); })",
         "Error: integers only"},
        {"closure",
         [](zukp::ScriptObject *self, zukt::CallContext *context,
            const zukt::CallArgs &args) {
             return sumOfIntegers(self, context, args);
         },
         "f(1, 2, 3)", "6"},
    };
    for (const auto &c : cases) {
        setGlobal("f", named(c.function));
        EXPECT_EQ(c.expected, eval(c.call)) << c.name << " named " << c.call;
        setGlobal("f", anonymous(c.function));
        EXPECT_EQ(c.expected, eval(c.call))
            << c.name << " anonymous " << c.call;
    }
}

TEST_F(FunctionUtilTest, EachArgumentArrivesAsTheValueConversionMakesIt)
{
    // Small integers are converted in place, and a call whose arguments are
    // all small integers, numbers or texts takes a shorter way; every
    // argument must still arrive as `ValueUtil::fromV8Value` makes it,
    // whatever its neighbours and however many there are.
    std::string mismatches;
    int         calls = 0;
    const zukt::NativeFunction compare =
        [&](zukp::ScriptObject *, zukt::CallContext *context,
            const zukt::CallArgs &args) {
            ++calls;
            // Fetches the original values by running a script from inside the native call. It
            // reads the global `args`, which the calling script sets just before it applies the
            // function to it.
            v8::Local<v8::Array> values =
                V8TestUtil::run(d_context, "args").As<v8::Array>();
            // Checked first, so the loop below does not index past either list. The null returned
            // here also differs from the expected count, so the case fails in two places.
            if (int(values->Length()) != args.count()) {
                mismatches += "count " + std::to_string(args.count()) + "; ";
                return kemd::Datum::createNull();
            }
            for (int i = 0; i < args.count(); ++i) {
                // Uses the context of the running call and the same adapter, so that objects are
                // turned into the same script objects as the arguments were.
                const kemd::Datum expected = zu3u::ValueUtil::fromV8Value(
                    context, &d_adapter,
                    values->Get(d_context, i).ToLocalChecked());
                // Equal values, or the one NaN form (unequal as a value).
                const bool same = args[i] == expected
                               || (args[i].word() == expected.word()
                                   && args[i].pointer() == expected.pointer());
                // NaN is unequal to itself, so `==` alone would report a mismatch for it.
                // Comparing the raw word and pointer accepts two NaN values of identical form.
                if (!same) {
                    mismatches += "argument " + std::to_string(i) + "; ";
                }
            }
            return kemd::Datum::createInteger(args.count());
        };
    setGlobal("f", named(compare));
    setGlobal("g", anonymous(compare));
    // The second list holds both ends of the 32-bit integer range, and 2147483648 in a later list
    // lies one past it. `[1, 0.5]` and `[0.5, 1]` put the same two values in both orders, so a
    // choice made from the first argument alone would show.
    const char *const lists[] = {
        "[]",
        "[0, 1, -1, 2147483647, -2147483648]",
        "[1, 2, 3, 4, 5, 6, 7, 8]",
        "[1, 2, 3, 4, 5, 6, 7, 8, 9, 10]",
        "[1, 0.5]",
        "[0.5, 1]",
        "[2147483648, -0, NaN, 1e300]",
        "[1, 'two', true, null, undefined, {}, [3]]",
        "[1, 2, 'a string longer than the inline ones']",
        // Texts and numbers only, the short way: empty, two-byte, a lone
        // surrogate, Latin-1.
        "['', 'x', 2.5, 3]",
        "['\\u00e9\\u20ac\\ud834\\udd1e', 'a\\ud800b', '\\u00ff', 7]",
    };
    for (const char *list : lists) {
        for (const char *function : {"f", "g"}) {
            mismatches.clear();
            const std::string call = std::string("var args = ") + list + "; "
                                   + function + ".apply(this, args)";
            // Asks the script for the expected count, so the lists need no hand-written lengths
            // beside them. The next evaluation assigns `args` a fresh array of the same content.
            const std::string count = eval(std::string("var args = ") + list
                                           + "; String(args.length)");
            EXPECT_EQ(count, eval(call)) << call;
            EXPECT_EQ("", mismatches) << call;
        }
    }
    // Each list is called once through `f` and once through `g`: 11 lists make 22 calls. Without
    // this check a function that was not reached could leave `mismatches` empty.
    EXPECT_EQ(2 * int(std::size(lists)), calls);
}

TEST_F(FunctionUtilTest, TheShortWayKeepsReceiversErrorsAndTheArena)
{
    // Calls with small integers only, the commonest, against the receiver
    // remembered from the last call and a changing one, an error stored by
    // the native function, and a C++ exception: each behaves as any other
    // call, and the thread's arena comes back after each.
    eval(k_DESCRIBE);
    // One entry per call, in call order. The pointers are only compared after the calls, not used.
    std::vector<kyrma::Allocator *> allocators;
    zukp::ScriptObject             *self = nullptr;
    setGlobal("f", named([&](zukp::ScriptObject *receiver,
                             zukt::CallContext  *context,
                             const zukt::CallArgs &args) {
        self = receiver;
        allocators.push_back(context->allocator());
        if (args.count() > 0 && args[0].type() == kemd::Datum::e_INTEGER) {
            // An argument of 0 stores an error and falls through to the normal return, so the
            // count returned below must be ignored. A negative argument leaves by exception. Both
            // must hand the arena back as a plain return does.
            if (args[0].theInteger() == 0) {
                context->setError(4, "zero refused");
            }
            else if (args[0].theInteger() < 0) {
                throw std::runtime_error("negative refused");
            }
        }
        return kemd::Datum::createInteger(args.count());
    }));
    v8::Local<v8::Object> object =
        V8TestUtil::run(d_context, "var o = { f: f }; o").As<v8::Object>();
    // Both script objects are obtained before the calls. This relies on `wrap` giving the same
    // pointer for an object as long as it lives.
    zukp::ScriptObject *const global = d_adapter.wrap(d_context->Global());
    zukp::ScriptObject *const other  = d_adapter.wrap(object);

    // The order of the rows is part of the test: the global receiver twice, then `o`, then the
    // global again, so a remembered receiver is first reused and then has to be replaced. The last
    // row is a plain call right after an exception.
    const struct {
        const char         *call;
        const char         *expected;
        zukp::ScriptObject *self;
    } cases[] = {
        {"f(1, 2)", "2", global},
        {"f(1, 2)", "2", global},
        {"o.f(1)", "1", other},
        {"f(1)", "1", global},
        {"describe(function() { f(0, 1); })", "Error: zero refused", global},
        {"describe(function() { o.f(0, 'x'); })", "Error: zero refused", other},
        {"describe(function() { f(-1); })", "Error: negative refused", global},
        {"f(1, 2, 3)", "3", global},
    };
    for (const auto &c : cases) {
        // Cleared so that a receiver left by the previous row cannot satisfy the comparison if the
        // function is not reached.
        self = nullptr;
        EXPECT_EQ(c.expected, eval(c.call)) << c.call;
        EXPECT_EQ(c.self, self) << c.call;
    }
    // Has to stop the test on a difference, because the loop below uses the same index for `cases`
    // and `allocators`.
    ASSERT_EQ(std::size(cases), allocators.size());
    for (std::size_t i = 1; i < allocators.size(); ++i) {
        EXPECT_EQ(allocators[0], allocators[i])
            << cases[i].call << ": the thread's arena was not handed back";
    }
}

// Objects of a template with one internal field keep their wrapper there:
// a call on one finds it whatever the function's last receiver was, on the
// short way (small integers) and the full one (a text), one not wrapped
// yet gets its wrapper made by the call, and an object of two fields is
// found as any other object.
TEST_F(FunctionUtilTest, TemplateObjectsAreTheirOwnWrappersReceivers)
{
    zukp::ScriptObject *self = nullptr;
    setGlobal("f", named([&](zukp::ScriptObject *receiver, zukt::CallContext *,
                             const zukt::CallArgs &args) {
        self = receiver;
        return kemd::Datum::createInteger(args.count());
    }));
    // Makes an object from a new template with the given number of internal fields, publishes it
    // and gives it `f` as a property. The objects share one function, so what that function
    // remembers of one receiver is still there when the next one calls.
    const auto instance = [&](const char *name, int fields) {
        v8::Local<v8::ObjectTemplate> shape = v8::ObjectTemplate::New(d_isolate);
        shape->SetInternalFieldCount(fields);
        v8::Local<v8::Object> object = shape->NewInstance(d_context).ToLocalChecked();
        setGlobal(name, object);
        eval(std::string(name) + ".f = f;");
        return object;
    };
    v8::Local<v8::Object> a      = instance("a", 1);
    v8::Local<v8::Object> b      = instance("b", 1);
    // Not wrapped here, unlike `a` and `b` below: its first call has to create the script object,
    // and wrapping it beforehand would hide that.
    v8::Local<v8::Object> fresh  = instance("fresh", 1);
    v8::Local<v8::Object> two    = instance("two", 2);
    zukp::ScriptObject   *aSelf  = d_adapter.wrap(a);
    zukp::ScriptObject   *bSelf  = d_adapter.wrap(b);
    zukp::ScriptObject   *global = d_adapter.wrap(d_context->Global());

    EXPECT_EQ("2", eval("fresh.f(1, 2)"));
    zukp::ScriptObject *freshSelf = self;
    ASSERT_NE(nullptr, freshSelf);
    // Wrapping after the call must find the object that the call made, not create a second one.
    EXPECT_EQ(d_adapter.wrap(fresh), freshSelf);
    EXPECT_EQ("1", eval("two.f(1)"));
    zukp::ScriptObject *twoSelf = self;
    EXPECT_EQ(d_adapter.wrap(two), twoSelf);

    // `a` and `b` alternate so that an answer taken from the previous receiver would be wrong in
    // the next row. Texts and 1.5 among the arguments mix the two ways of calling, and `two` is
    // followed by `a` to check the change back from an object with two fields.
    const struct {
        const char         *call;
        const char         *expected;
        zukp::ScriptObject *self;
    } cases[] = {
        {"a.f(1)", "1", aSelf},         {"b.f(1)", "1", bSelf},
        {"a.f(1, 2)", "2", aSelf},      {"b.f('x')", "1", bSelf},
        {"a.f('x', 1.5)", "2", aSelf},  {"f(1)", "1", global},
        {"b.f()", "0", bSelf},          {"fresh.f(1)", "1", freshSelf},
        {"two.f(1)", "1", twoSelf},     {"a.f(1)", "1", aSelf},
    };
    for (const auto &c : cases) {
        self = nullptr;
        EXPECT_EQ(c.expected, eval(c.call)) << c.call;
        EXPECT_EQ(c.self, self) << c.call;
    }
}

// An adapter that answers `isDisposed` only through the virtual call (no
// flag), the rest forwarded to a test adapter.
class VirtualOnlyAdapter : public zu3p::JSObjectAdapter {
  public:
    // Keeps a borrowed pointer; the inner adapter must outlive this one.
    explicit VirtualOnlyAdapter(zu3u::TestAdapter *inner) : d_inner(inner) {}

    zukp::ScriptObject *wrap(v8::Local<v8::Object> object) override
    {
        return d_inner->wrap(object);
    }
    // Answers from its own field and not from the inner adapter, so the two can be switched
    // independently. `disposedFlag` is not overridden, and the test below checks that it is null
    // for this class.
    bool isDisposed() const override { return disposed; }
    bool isInGarbageCollection() const override
    {
        return d_inner->isInGarbageCollection();
    }
    zukp::Engine *engine() override { return d_inner->engine(); }

    bool disposed = false;

  private:
    zu3u::TestAdapter *d_inner;
};

TEST_F(FunctionUtilTest, EveryCallAsksWhetherTheEngineIsDisposedNow)
{
    // The test adapter answers through its flag, the other one through the
    // virtual call; either way a change shows at the very next call, both
    // ways.
    eval(k_DESCRIBE);
    // Declared before the functions that refer to it, and alive for each call the test makes of
    // them.
    VirtualOnlyAdapter virtualOnly(&d_adapter);
    EXPECT_NE(nullptr, d_adapter.disposedFlag());
    EXPECT_EQ(nullptr, virtualOnly.disposedFlag());
    const char refused[] =
        "string: Cannot call native function after engine is disposed";
    const struct {
        const char            *name;
        zu3p::JSObjectAdapter *adapter;
        // Hides how each adapter is switched, so that one loop can drive both.
        std::function<void(bool)> setDisposed;
    } cases[] = {
        {"flag", &d_adapter,
         [this](bool disposed) { d_adapter.setDisposed(disposed); }},
        {"virtual", &virtualOnly,
         [&virtualOnly](bool disposed) { virtualOnly.disposed = disposed; }},
    };
    for (const auto &c : cases) {
        setGlobal("f", FunctionUtil::makeFunction(
                           d_isolate, d_context, &sumOfIntegers, nullptr,
                           c.adapter));
        setGlobal("g", FunctionUtil::makeAnonymousFunction(
                           d_isolate, d_context, &sumOfIntegers, nullptr,
                           c.adapter));
        // One script calls both functions and joins the answers, so each comparison covers the
        // named and the anonymous one in the same state.
        const char calls[] = "describe(function() { f(1); }) + ' / ' + "
                             "describe(function() { g(1); })";
        EXPECT_EQ("no exception / no exception", eval(calls)) << c.name;
        c.setDisposed(true);
        // The explicit string is needed because two character arrays cannot be added.
        EXPECT_EQ(std::string(refused) + " / " + refused, eval(calls))
            << c.name;
        // Switching back must make the same two function objects work again, so a refusal may
        // leave no lasting mark in them.
        c.setDisposed(false);
        EXPECT_EQ("no exception / no exception", eval(calls)) << c.name;
    }
}

TEST_F(FunctionUtilTest, ACallsArenaIsItsOwnAndGoesWithIt)
{
    // The outer call keeps a long string argument and a block of its arena
    // while a script it runs calls another native function that fills an
    // arena past its buffer; the outer call's memory must come back intact,
    // and what went past the buffer must be given back when each call ends.
    const std::string longText(300, 'q');
    const std::size_t outerBytes = 1500;
    const std::size_t innerBytes = 5000;
    std::string       outerSeen;
    bool              outerIntact = false;
    int               innerCalls  = 0;
    setGlobal("inner", named([&](zukp::ScriptObject *, zukt::CallContext *context,
                                 const zukt::CallArgs &args) {
        ++innerCalls;
        auto *block =
            static_cast<char *>(context->allocator()->allocate(innerBytes));
        std::memset(block, 'i', innerBytes);
        // Returns the argument itself, a text of 200 characters tied to this call. It must be
        // turned into a script string before the call's memory is given back, otherwise the outer
        // call would not read 200 times `x`.
        return args[0];
    }));
    setGlobal("outer", named([&](zukp::ScriptObject *, zukt::CallContext *context,
                                 const zukt::CallArgs &args) {
        auto *block =
            static_cast<char *>(context->allocator()->allocate(outerBytes));
        std::memset(block, 'o', outerBytes);
        // Runs while the outer call still holds `block` and its argument, which is the nesting
        // under test. The 5000 bytes filled by the inner call would show up in `block` if the two
        // calls shared memory.
        const std::string inner = V8TestUtil::toString(
            d_context, V8TestUtil::run(d_context, "inner('x'.repeat(200))"));
        // Taken after the inner call: must not be what the call holds.
        auto *later = static_cast<char *>(context->allocator()->allocate(400));
        // Filling the new block with another letter makes an overlap visible: if it covered part
        // of `block`, the comparison with 1500 times `o` would fail.
        std::memset(later, 'p', 400);
        // Read only after the inner call and both fills, so it also proves that the long argument
        // was left untouched. It is copied because the argument ends with the call.
        outerSeen   = std::string(args[0].theString());
        outerIntact = std::string(block, outerBytes)
                          == std::string(outerBytes, 'o')
                   && inner == std::string(200, 'x');
        return kemd::Datum::createInteger(int(inner.size()));
    }));

    kyrma::TestAllocator heap;
    // Installed after `inner` and `outer` were made, so their own blocks come from the previous
    // default allocator and stay out of these counts. What `heap` sees is what the calls
    // themselves take from the default allocator.
    kyrma::Allocator    *previous =
        kyrma::DefaultAllocator::exchangeDefaultAllocatorRaw(&heap);
    const std::int64_t inUse = heap.numBlocksInUse();
    const std::string  first = eval("outer('" + longText + "')");
    const std::int64_t allocations = heap.numAllocations();
    const std::int64_t afterFirst  = heap.numBlocksInUse();
    const std::string  second = eval("outer('" + longText + "')");
    const std::int64_t afterSecond = heap.numBlocksInUse();
    // Restored before the checks and before `heap` is destroyed, since later default allocations
    // must not go to an allocator that no longer exists.
    kyrma::DefaultAllocator::exchangeDefaultAllocatorRaw(previous);

    EXPECT_EQ("200", first);
    EXPECT_EQ("200", second);
    EXPECT_EQ(2, innerCalls);
    EXPECT_TRUE(outerIntact);
    EXPECT_EQ(longText, outerSeen);
    EXPECT_GT(allocations, 0) << "the inner call went past its buffer";
    // The counts are compared with the level before the first call and not with zero, and after
    // each call separately, so memory kept until the next call would be noticed too.
    EXPECT_EQ(inUse, afterFirst);
    EXPECT_EQ(inUse, afterSecond);
}

TEST_F(FunctionUtilTest, AnonymousFunctionsHideTheirData)
{
    Seen seen;
    setGlobal("g", anonymous(recorder(&seen, kemd::Datum::createInteger(9))));

    EXPECT_EQ("9", eval("g()"));
    EXPECT_EQ(1, seen.calls);
    // The closure inserts its data as argument 0 of the shared function, and the native function
    // must not see it: `g()` arrives with no arguments and `g('a', 2)` with two.
    EXPECT_TRUE(seen.types.empty());
    EXPECT_EQ("9", eval("g('a', 2)"));
    EXPECT_EQ((std::vector<int>{kemd::Datum::e_STRING, kemd::Datum::e_INTEGER}),
              seen.types);
    EXPECT_EQ(std::vector<std::string>{"a"}, seen.strings);

    v8::Local<v8::Value> object = V8TestUtil::run(d_context, "var o = { g: g }; o");
    eval("o.g()");
    EXPECT_EQ(d_adapter.wrap(object.As<v8::Object>()), seen.self);

    EXPECT_EQ("function () { [native code] }", eval("g.toString()"));
    EXPECT_EQ("function () { [native code] }", eval("'' + g"));
    // Assigning to a frozen function in non-strict code is ignored without an exception, so the
    // script runs on and reads `undefined`.
    EXPECT_EQ("true undefined", eval("g.extra = 1; Object.isFrozen(g) + ' ' + g.extra"));
    EXPECT_EQ("function", eval("typeof g"));

    // Releasing is for named functions: an anonymous one is left alone.
    FunctionUtil::releaseFunctionData(
        d_context->Global()
            ->Get(d_context, v8::String::NewFromUtf8Literal(d_isolate, "g"))
            .ToLocalChecked()
            .As<v8::Object>());
    EXPECT_EQ("9", eval("g()"));
}

TEST_F(FunctionUtilTest, AReleasedNamedFunctionRefusesCalls)
{
    eval(k_DESCRIBE);
    kyrma::TestAllocator allocator;
    int                  destroyed = 0;
    {
        // The inner block ends the local reference and the temporary closure. After it, only the
        // function's own data keeps the object alive, so the release below is what raises
        // `destroyed`.
        auto lifetime = std::make_shared<Lifetime>(&destroyed);
        setGlobal("f", named([lifetime](zukp::ScriptObject *, zukt::CallContext *,
                                        const zukt::CallArgs &) {
                                 return kemd::Datum::createInteger(1);
                             },
                             &allocator));
    }
    EXPECT_EQ("1", eval("f()"));
    EXPECT_LT(0, allocator.numBlocksInUse());

    v8::Local<v8::Object> f =
        d_context->Global()
            ->Get(d_context, v8::String::NewFromUtf8Literal(d_isolate, "f"))
            .ToLocalChecked()
            .As<v8::Object>();
    FunctionUtil::releaseFunctionData(f);
    // The captures are destroyed during the release itself, while the script can still reach `f`;
    // no garbage collection is needed.
    EXPECT_EQ(1, destroyed);
    EXPECT_EQ(0, allocator.numBlocksInUse());
    EXPECT_EQ("Error: cannot call disposed function (templateCallback)",
              eval("describe(function() { f(); })"));

    FunctionUtil::releaseFunctionData(f);   // a second release: nothing
    EXPECT_EQ(1, destroyed);
    EXPECT_EQ(0, allocator.numMismatches());
}

TEST_F(FunctionUtilTest, CollectedFunctionsFreeTheirData)
{
    kyrma::TestAllocator allocator;
    int                  destroyed = 0;
    {
        // The helpers return local handles, which keep their functions alive while this scope is
        // open. It has to close before the collection, or nothing would be collected.
        v8::HandleScope scope(d_isolate);
        auto            lifetime = std::make_shared<Lifetime>(&destroyed);
        zukt::NativeFunction function = [lifetime](zukp::ScriptObject *,
                                                   zukt::CallContext *,
                                                   const zukt::CallArgs &) {
            return kemd::Datum::createNull();
        };
        lifetime.reset();
        setGlobal("f", named(function, &allocator));
        setGlobal("g", anonymous(function, &allocator));
        // Both functions are called once before the globals let go of them, so whatever a call
        // remembers must not keep them alive either.
        eval("f(); g(); f = null; g = null;");
    }
    // Dropping the references frees nothing by itself; the data stays until the collector has run.
    EXPECT_LT(0, allocator.numBlocksInUse());
    V8TestUtil::collectGarbage();
    EXPECT_EQ(0, allocator.numBlocksInUse());
    EXPECT_EQ(1, destroyed);   // the last copy went with the last function
}

TEST_F(FunctionUtilTest, CallbacksRefuseForeignData)
{
    eval(k_DESCRIBE);
    // `t1` carries an ordinary object as callback data and `t2` none at all. Both use the public
    // callback directly, which examines its data, unlike the one that `makeFunction` installs.
    setGlobal("t1", v8::Function::New(d_context, FunctionUtil::templateCallback,
                                      v8::Object::New(d_isolate))
                        .ToLocalChecked());
    setGlobal("t2", v8::Function::New(d_context, FunctionUtil::templateCallback)
                        .ToLocalChecked());
    EXPECT_EQ("Error: invalid function user-data (templateCallback)",
              eval("describe(function() { t1(); })"));
    EXPECT_EQ("Error: invalid function user-data (templateCallback)",
              eval("describe(function() { t2(); })"));

    // A script that replaces Function.prototype.apply can reach the shared
    // function; called with anything but its data it refuses.
    Seen seen;
    setGlobal("g", anonymous(recorder(&seen, kemd::Datum::createNull())));
    // The closure ends in `injectedCb.apply(this, argsArray)`, so the replacement sees the shared
    // function as `this` and the closure's data as `args[0]`. It returns null without going on,
    // hence no recorded call. The real `apply` is put back at once because later closure calls
    // depend on it.
    eval("var shared, data, apply = Function.prototype.apply;"
         "Function.prototype.apply = function(self, args) {"
         "    shared = this; data = args[0]; return null; };"
         "g(); Function.prototype.apply = apply;");
    EXPECT_EQ(0, seen.calls);
    EXPECT_EQ("Error: invalid function user-data (scriptsCallback)",
              eval("describe(function() { shared({}, 1); })"));
    EXPECT_EQ("Error: invalid function user-data (scriptsCallback)",
              eval("describe(function() { shared(); })"));
    EXPECT_EQ("Error: invalid function user-data (scriptsCallback)",
              eval("describe(function() { shared(t1, 1); })"));
    // With its proper data in first place the shared function works as through the closure: the
    // data is dropped and the native function receives just `'real'`.
    eval("shared(data, 'real')");
    EXPECT_EQ(1, seen.calls);
    EXPECT_EQ(std::vector<std::string>{"real"}, seen.strings);
}

TEST_F(FunctionUtilTest, ReleasingTheIsolateDataDisablesEveryFunction)
{
    eval(k_DESCRIBE);
    kyrma::TestAllocator allocator;
    int                  destroyed = 0;
    {
        auto lifetime = std::make_shared<Lifetime>(&destroyed);
        zukt::NativeFunction function = [lifetime](zukp::ScriptObject *,
                                                   zukt::CallContext *,
                                                   const zukt::CallArgs &) {
            return kemd::Datum::createInteger(3);
        };
        lifetime.reset();
        setGlobal("f", named(function, &allocator));
        setGlobal("g", anonymous(function, &allocator));
    }
    EXPECT_EQ("6", eval("f() + g()"));

    // Both functions are still reachable from the global object, yet their data goes now: the
    // shared captures are destroyed once and no block remains. Each function then refuses under
    // the name of its own callback.
    FunctionUtil::releaseIsolateData(d_isolate);
    EXPECT_EQ(1, destroyed);
    EXPECT_EQ(0, allocator.numBlocksInUse());
    EXPECT_EQ("Error: cannot call disposed function (templateCallback)",
              eval("describe(function() { f(); })"));
    EXPECT_EQ("Error: cannot call disposed function (scriptsCallback)",
              eval("describe(function() { g(); })"));
    FunctionUtil::releaseIsolateData(d_isolate);   // nothing left: no effect

    // A later function builds the cache again.
    Seen seen;
    setGlobal("h", anonymous(recorder(&seen, kemd::Datum::createInteger(4))));
    EXPECT_EQ("4", eval("h()"));
}

// Frames the hook saw, as text, and how often it ran.
std::vector<std::string> g_hookFrames;
int                      g_hookCalls = 0;

void recordFrames(const zukt::StackFrame *frames, int count)
{
    ++g_hookCalls;
    std::ostringstream out;
    // The frames are turned into text while the hook runs, so nothing here depends on how long the
    // array lives.
    FunctionUtil::printStackFrames(out, frames, count);
    g_hookFrames.push_back(out.str());
}

TEST_F(FunctionUtilTest, TheStackFrameHookSeesEveryNativeCall)
{
    Seen seen;
    setGlobal("f", named(recorder(&seen, kemd::Datum::createNull())));
    EXPECT_EQ(nullptr, FunctionUtil::stackFrameHook());
    FunctionUtil::setStackFrameHook(recordFrames);
    EXPECT_EQ(&recordFrames, FunctionUtil::stackFrameHook());
    g_hookFrames.clear();
    g_hookCalls = 0;

    // Gives the script a name for its frames to show. The code run through `eval` further down has
    // no such name and prints as an unknown script.
    v8::ScriptOrigin origin(d_isolate,
                            v8::String::NewFromUtf8Literal(d_isolate, "test.js"));
    // The positions follow from this text, counted from 1. In the first line `f` is the 20th
    // character, hence `test.js:1:20`. In the third, `f` is the 15th character and the parenthesis
    // that calls the function the 22nd, which gives the two frames of the second record.
    v8::Local<v8::String> source = v8::String::NewFromUtf8Literal(
        d_isolate,
        "function outer() { f(); }\n"
        "outer();\n"
        "(function() { f(); })();");
    v8::Script::Compile(d_context, source, &origin)
        .ToLocalChecked()
        ->Run(d_context)
        .ToLocalChecked();

    // The hook runs even when the engine refuses the call.
    d_adapter.setDisposed(true);
    eval("try { f(); } catch (e) {}");
    d_adapter.setDisposed(false);
    // The hook serves the whole process and would go on recording in other tests. The call of `f`
    // after it proves the removal, since the count stays at three.
    FunctionUtil::setStackFrameHook(nullptr);
    eval("f()");

    ASSERT_EQ(3, g_hookCalls);
    EXPECT_EQ("    at outer (test.js:1:20)\n"
              "    at test.js:2:1\n",
              g_hookFrames[0]);
    EXPECT_EQ("    at test.js:3:15\n"
              "    at test.js:3:22\n",
              g_hookFrames[1]);
    EXPECT_EQ("    at <unknown script>\n", g_hookFrames[2]);
}

TEST_F(FunctionUtilTest, CaptureStackFramesStopsAtTheLimit)
{
    kyrma::TestAllocator               allocator;
    std::pmr::vector<zukt::StackFrame> frames(&allocator);
    // Puts one frame in beforehand to show that a capture replaces the content and does not append
    // to it.
    frames.emplace_back();
    FunctionUtil::captureStackFrames(&frames);
    EXPECT_TRUE(frames.empty());   // no script is running

    std::vector<int> depths;
    setGlobal("capture",
              named([&depths](zukp::ScriptObject *, zukt::CallContext *,
                              const zukt::CallArgs &) {
                  kyrma::TestAllocator               scratch;
                  std::pmr::vector<zukt::StackFrame> stack(&scratch);
                  FunctionUtil::captureStackFrames(&stack);
                  depths.push_back(int(stack.size()));
                  return kemd::Datum::createNull();
              }));
    // `down(9)` nests ten calls, for n from 9 to 0, and the top-level code adds one frame: 11.
    // `down(200)` would give 201 + 1 = 202 frames and is cut to the limit of 124. The native
    // function has no frame of its own in these counts.
    eval("function down(n) { if (n === 0) { capture(); } else { down(n - 1); } }"
         "down(9); down(200);");
    EXPECT_EQ((std::vector<int>{11, FunctionUtil::k_MAX_STACK_FRAMES}), depths);
}

TEST_F(FunctionUtilTest, CaptureSeesScriptsOfAnotherSecurityOrigin)
{
    // The function lives in this fixture's context; the script runs in a
    // context of its own, so with its own security token, as every context
    // the engine makes for scripts does.
    std::vector<std::string> frames;
    v8::Local<v8::Function>  capture = named(
        [&frames](zukp::ScriptObject *, zukt::CallContext *,
                  const zukt::CallArgs &) {
            kyrma::TestAllocator               scratch;
            std::pmr::vector<zukt::StackFrame> stack(&scratch);
            FunctionUtil::captureStackFrames(&stack);
            std::ostringstream out;
            FunctionUtil::printStackFrames(out, stack.data(),
                                           int(stack.size()));
            frames.push_back(out.str());
            return kemd::Datum::createNull();
        });
    v8::Local<v8::Context> other = v8::Context::New(d_isolate);
    // Stops the test if the two contexts share a token, because then the capture below would show
    // nothing about crossing from one to the other.
    ASSERT_FALSE(other->GetSecurityToken()->StrictEquals(
        d_context->GetSecurityToken()));
    // Makes the new context the current one for the rest of the test; the function placed in it
    // still belongs to the fixture's context.
    v8::Context::Scope scope(other);
    other->Global()
        ->Set(other, v8::String::NewFromUtf8Literal(d_isolate, "capture"),
              capture)
        .Check();
    v8::ScriptOrigin origin(d_isolate,
                            v8::String::NewFromUtf8Literal(d_isolate, "other.js"));
    v8::Script::Compile(other,
                        v8::String::NewFromUtf8Literal(
                            d_isolate,
                            "function caller() {\n  capture();\n}\ncaller();"),
                        &origin)
        .ToLocalChecked()
        ->Run(other)
        .ToLocalChecked();
    // Guards the access to `frames[0]` and shows that the script called the function exactly once.
    ASSERT_EQ(1u, frames.size());
    EXPECT_EQ("    at caller (other.js:2:3)\n"
              "    at other.js:4:1\n",
              frames[0]);
}

TEST_F(FunctionUtilTest, PrintStackFramesWritesOneLinePerFrame)
{
    // The third frame keeps its default state. The three cover the three forms of a line: a
    // function name with the position in parentheses, the bare position without a name, and the
    // placeholder when there is no script name.
    std::vector<zukt::StackFrame> frames(3);
    frames[0].setFunctionName("onClick");
    frames[0].setScriptName("main.js");
    frames[0].setLine(12);
    frames[0].setColumn(5);
    frames[1].setScriptName("lib.js");
    frames[1].setLine(1);
    frames[1].setColumn(2);
    std::ostringstream out;
    FunctionUtil::printStackFrames(out, frames.data(), 3);
    EXPECT_EQ("    at onClick (main.js:12:5)\n"
              "    at lib.js:1:2\n"
              "    at <unknown script>\n",
              out.str());
    std::ostringstream none;
    // A null pointer is accepted together with a count of 0 and writes nothing, not even a line
    // feed.
    FunctionUtil::printStackFrames(none, nullptr, 0);
    EXPECT_EQ("", none.str());
}

}  // namespace
