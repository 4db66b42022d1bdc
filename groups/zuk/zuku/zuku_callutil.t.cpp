/*
 * Checks how CallUtil turns failures into error datums and how it runs native callables and script
 * functions. The first tests fix the codes and exact texts of errors stored in a call context,
 * stored in a result or returned as a value. The later ones follow whole calls: arguments are
 * converted by position, a callable runs only when conversion and the 'this' lookup succeed, and a
 * failure ends as the context's error with nil returned. Some tests also count blocks or bytes in
 * use, to show who owns a datum after the call. The one changing variable shared at namespace
 * scope is g_calls, which its test resets before use.
 */
#include <zuku_callutil.h>

#include <zuku_datumutil.h>
#include <zuku_typenameutil.h>

#include <zukp_garbagecollectable.h>
#include <zukp_testscriptobject.h>

#include <zukt_errorcode.h>

#include <meft_objectpath.h>

#include <kemd_datumarraybuilder.h>
#include <kemma_countingallocator.h>
#include <kemma_localsequentialallocator.h>
#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_testobserver.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using kemd::Datum;
using kemd::ManagedDatum;
using zukp::ScriptObject;
using zukp::TestScriptObject;
using zukt::CallArgs;
using zukt::CallContext;
using zukt::ConversionException;
using zuku::CallUtil;

// scriptTypeName writes into a pmr string supplied by the caller. The copy into a plain
// std::string lets the expectations compare and print it without a memory resource.
std::string nameOf(const Datum &value)
{
    std::pmr::string name;
    CallUtil::scriptTypeName(&name, value);
    return std::string(name);
}

TEST(CallUtilTest, ScriptTypeNames)
{
    TestScriptObject object(ScriptObject::e_OBJECT);
    TestScriptObject array(ScriptObject::e_ARRAY);
    TestScriptObject function(ScriptObject::e_FUNCTION);
    EXPECT_EQ("undefined", nameOf(zuku::DatumUtil::undefined()));
    // An ordinary object is reported as "aggregate", while arrays and functions get names of their
    // own, although all three datums come from the same createScriptObject call.
    EXPECT_EQ("aggregate", nameOf(zuku::DatumUtil::createScriptObject(&object)));
    EXPECT_EQ("array", nameOf(zuku::DatumUtil::createScriptObject(&array)));
    EXPECT_EQ("function",
              nameOf(zuku::DatumUtil::createScriptObject(&function)));
    // The same address wrapped by a plain createUdt call gives "unknown": the name depends on how
    // the datum is tagged, not on what it points to.
    EXPECT_EQ("unknown", nameOf(Datum::createUdt(&object, 4)));
}

TEST(CallUtilTest, ConversionErrorsInAContext)
{
    kemma::LocalSequentialAllocator<2048> arena;
    // Paths form a chain from leaf to root: name is given the address of argument, so argument has
    // to outlive it. Printed from the root down, the two give "arguments[1].name".
    const meft::ObjectPath argument(1, meft::ObjectPath::argumentsRoot());
    const meft::ObjectPath name("name", &argument);

    // Without a path: the bare message.
    CallContext context(&arena);
    // A null path is allowed and adds nothing to the message. The later call on the same context
    // replaces this error, so the pending error is the last one set.
    CallUtil::setConversionError(
        &context, ConversionException(5, "expected a string", nullptr));
    EXPECT_EQ(5, context.pendingError().code());
    EXPECT_EQ("expected a string", context.pendingError().message());

    // With one: " from " and the path.
    CallUtil::setConversionError(
        &context, ConversionException(-1, "Type Error: x", &name));
    EXPECT_EQ(-1, context.pendingError().code());
    EXPECT_EQ("Type Error: x from arguments[1].name",
              context.pendingError().message());

    // The same texts in a result, and as a value.
    ManagedDatum result(&arena);
    CallUtil::setConversionErrorDatum(
        &result, ConversionException(1, "invalid index: 2", &argument));
    EXPECT_EQ(1, result.datum().theError().code());
    EXPECT_EQ("invalid index: 2 from arguments[1]",
              result.datum().theError().message());

    const kemd::DatumError value = CallUtil::formatConversionMessage(
        &arena, ConversionException(3, "bad", &name));
    EXPECT_EQ(3, value.code());
    EXPECT_EQ("bad from arguments[1].name", value.message());
    // An empty message without a path stays empty; no stray " from " is added.
    EXPECT_TRUE(CallUtil::formatConversionMessage(
                    &arena, ConversionException(3, "", nullptr))
                    .message()
                    .empty());
}

TEST(CallUtilTest, BadThisError)
{
    kemma::LocalSequentialAllocator<1024> arena;
    CallContext                           context(&arena);
    // The error has the layout of an ordinary type error: the class name is the expected type, the
    // phrase "bad 'this' argument" takes the place of the received type, and "thisArgument" takes
    // the place of the path.
    CallUtil::setBadThisError(&context, "vusa::Gdi");
    // Compared by name here. The bad-'this' error of InvokeMethodResolvesThisFirst is compared
    // with the number 5, so the enumerator's value is relied on as well.
    EXPECT_EQ(zukt::ErrorCode::e_UNEXPECTED_TYPE,
              context.pendingError().code());
    EXPECT_EQ("Type Error: expected 'vusa::Gdi', but received 'bad 'this' "
              "argument' from thisArgument",
              context.pendingError().message());
}

TEST(CallUtilTest, ErrorsStoredInAResult)
{
    kyrma::TestAllocator ta;
    ManagedDatum         result(&ta);
    // The result starts out owning a block, so each setter below has to free the former value as
    // it stores its error. A leaked string would show as a second block in the first count.
    result.adopt(Datum::copyString("a previous value to be destroyed", &ta));

    // The number of arguments received comes first and the number expected second: 1, 2 reads
    // "expecting 2 arguments called with 1".
    CallUtil::setArgumentCountError(&result, 1, 2);
    EXPECT_EQ(6, result.datum().theError().code());
    EXPECT_EQ("Function expecting 2 arguments called with 1.",
              result.datum().theError().message());
    EXPECT_EQ(1, ta.numBlocksInUse());

    CallUtil::setDisposedErrorDatum(&result);
    EXPECT_EQ(2, result.datum().theError().code());
    EXPECT_EQ("The object has already been garbage collected.",
              result.datum().theError().message());
    // The text has 46 characters including the full stop, so a length that also counted a
    // terminator, 47, would fail here.
    EXPECT_EQ(46u, result.datum().theError().message().size());

    CallUtil::setUnsupportedOperationError(&result, "function");
    EXPECT_EQ(3, result.datum().theError().code());
    EXPECT_EQ("Type \"function\" does not support this operation.",
              result.datum().theError().message());

    CallUtil::setUnspecifiedError(&result, "Failed to open the file");
    EXPECT_EQ(1, result.datum().theError().code());
    EXPECT_EQ("Failed to open the file", result.datum().theError().message());

    CallUtil::setUnspecifiedError(&result, "");
    // An empty message selects the error form that holds a code and no text. Nothing has to be
    // allocated for it, and as the text of the error before it is freed, the block count falls to
    // 0.
    EXPECT_EQ(kemd::Datum::e_EXT_ERROR_CODE, result.datum().extendedKind());
    EXPECT_EQ(1, result.datum().theError().code());
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(CallUtilTest, TypeErrorsInAResultAndAsAValue)
{
    kyrma::TestAllocator ta;
    const meft::ObjectPath argument(0, meft::ObjectPath::argumentsRoot());
    ManagedDatum result(&ta);

    CallUtil::setTypeError(&result, "int", Datum::createDouble(3.5), &argument);
    EXPECT_EQ(5, result.datum().theError().code());
    EXPECT_EQ("Type Error: expected 'int', but received 'double' from "
              "arguments[0]",
              result.datum().theError().message());
    // The joined text takes a single block; composing the type names and the path leaves no
    // further allocation behind.
    EXPECT_EQ(1, ta.numBlocksInUse());

    // The value may be the result's own.
    result.adopt(Datum::copyString("the result's own string value", &ta));
    // The value passed in is the datum about to be replaced, so its type has to be read before the
    // result lets go of it. 'string' in the message shows that the old value was named and not the
    // new error.
    CallUtil::setTypeError(&result, "int", result.datum());
    EXPECT_EQ("Type Error: expected 'int', but received 'string'",
              result.datum().theError().message());

    kemma::LocalSequentialAllocator<512> arena;
    // The last argument supplies the function that names the received value. With a null path the
    // message ends after the type; with &argument, as in the next call, " from arguments[0]"
    // follows.
    const kemd::DatumError value = CallUtil::typeErrorValue(
        &arena, "object", Datum::createInteger(1), nullptr,
        &CallUtil::scriptTypeName);
    EXPECT_EQ(5, value.code());
    EXPECT_EQ("Type Error: expected 'object', but received 'integer'",
              value.message());
    const kemd::DatumError named = CallUtil::typeErrorValue(
        &arena, "object", zuku::DatumUtil::undefined(), &argument,
        &CallUtil::scriptTypeName);
    EXPECT_EQ("Type Error: expected 'object', but received 'undefined' from "
              "arguments[0]",
              named.message());
}

TEST(CallUtilTest, ReleaseAndTakeKeepCodeOnlyErrorsCodeOnly)
{
    kemma::LocalSequentialAllocator<1024> arena;
    CallContext                           context(&arena);
    ManagedDatum                          holder(&arena);
    holder.adopt(Datum::createError(4, "", &arena));
    // releaseResult is given the holder and the datum it holds. As that datum is an error, the
    // call yields nil and the error goes to the context. The kind is checked because turning code
    // 4 into an error with an empty text would lose the code-only form.
    EXPECT_EQ(Datum::e_NIL,
              CallUtil::releaseResult(&context, &holder, holder.datum())
                  .type());
    EXPECT_EQ(Datum::e_EXT_ERROR_CODE, context.error().extendedKind());

    kyrma::TestAllocator ta;
    ManagedDatum         result(&ta);
    // The context already has an error, so it wins over the integer passed as the value. It
    // arrives in a result that uses a different allocator and still has its code-only form.
    CallUtil::takeResult(&context, Datum::createInteger(1), &result);
    EXPECT_EQ(Datum::e_EXT_ERROR_CODE, result.datum().extendedKind());
    EXPECT_EQ(4, result.datum().theError().code());

    CallContext clean(&arena);
    // Without a pending error the value itself is stored, here replacing the error left in result
    // by the call before.
    CallUtil::takeResult(&clean, Datum::createInteger(1), &result);
    EXPECT_EQ(1, result.datum().theInteger());
}

TEST(CallUtilTest, InvokeRawFunctionTurnsConversionFailuresIntoTheError)
{
    kemma::LocalSequentialAllocator<1024> arena;
    const Datum                           arg = Datum::createInteger(8);
    TestScriptObject                      self;
    const meft::ObjectPath argument(0, meft::ObjectPath::argumentsRoot());

    CallContext context(&arena);
    // The callable receives the 'this' object and the arguments as they were given; 8 comes back
    // as 9 and the context stays without an error.
    const Datum value = CallUtil::invokeRawFunction(
        [&](ScriptObject *thisObject, CallContext *, const CallArgs &args) {
            EXPECT_EQ(&self, thisObject);
            return Datum::createInteger(args[0].theInteger() + 1);
        },
        &self, &context, CallArgs(&arg, 1));
    EXPECT_EQ(9, value.theInteger());
    EXPECT_FALSE(context.hasError());

    // The lambda's return type is spelled out because its body has no return statement to deduce
    // Datum from. The exception raised in it does not leave invokeRawFunction: it becomes the
    // context's error, with the path added to the text, and the call returns nil.
    EXPECT_EQ(Datum::e_NIL,
              CallUtil::invokeRawFunction(
                  [&](ScriptObject *, CallContext *, const CallArgs &) -> Datum {
                      ConversionException::raise(&argument, -1, "Type Error",
                                                 &arena);
                  },
                  nullptr, &context, CallArgs())
                  .type());
    EXPECT_EQ(-1, context.pendingError().code());
    EXPECT_EQ("Type Error from arguments[0]", context.pendingError().message());

    // Other exceptions pass.
    EXPECT_THROW(CallUtil::invokeRawFunction(
                     [](ScriptObject *, CallContext *, const CallArgs &) -> Datum {
                         // Only conversion failures become script errors. An exception of another
                         // type has to reach the native caller unchanged, which is why this one is
                         // expected outside the call.
                         throw std::runtime_error("not ours");
                     },
                     nullptr, &context, CallArgs()),
                 std::runtime_error);
}

TEST(CallUtilTest, InvokeRawWithResultMovesTheResultsErrorIntoTheContext)
{
    kyrma::TestAllocator ta;
    {
        CallContext context(&ta);
        // A value made in the result is the caller's afterwards.
        const Datum value = CallUtil::invokeRawWithResult(
            [&](const CallArgs &, ManagedDatum *result) -> const Datum & {
                // The string is made with the result's own allocator, since adopt hands it over to
                // be freed through that one. The body then returns a reference into the result, so
                // the value has to be detached from it before the result is destroyed.
                result->adopt(Datum::copyString("made in the result's memory",
                                                result->allocator()));
                return result->datum();
            },
            &context, CallArgs());
        EXPECT_EQ("made in the result's memory", value.theString());
        EXPECT_FALSE(context.hasError());
        // A single destroy through the context's allocator brings the count to 0. That proves both
        // that the caller owns the string and that the result kept no block of its own.
        Datum::destroy(value, &ta);
        EXPECT_EQ(0, ta.numBlocksInUse());

        // An error left in the result.
        CallUtil::invokeRawWithResult(
            [&](const CallArgs &, ManagedDatum *result) -> const Datum & {
                // The body does not touch the context at all; an error that it merely leaves in
                // the result counts as a failed call.
                CallUtil::setArgumentCountError(result, 0, 1);
                return result->datum();
            },
            &context, CallArgs());
        EXPECT_EQ(6, context.pendingError().code());
        EXPECT_EQ("Function expecting 1 arguments called with 0.",
                  context.pendingError().message());

        // A conversion failure.
        const meft::ObjectPath argument(2, meft::ObjectPath::argumentsRoot());
        CallUtil::invokeRawWithResult(
            [&](const CallArgs &, ManagedDatum *) -> Datum {
                // No allocator is passed to raise here, unlike in the raw function test, so that
                // argument is optional. The lambda also returns a Datum by value and not a
                // reference; the invoker accepts both.
                ConversionException::raise(&argument, 5, "not a string");
            },
            &context, CallArgs());
        EXPECT_EQ(5, context.pendingError().code());
        EXPECT_EQ("not a string from arguments[2]",
                  context.pendingError().message());
    }
}

// A native class and its 'this' resolver for the method invoker.
struct Counter : zukp::GarbageCollectable {
    int  d_count    = 0;
    // Set by the test to make resolveCounter treat the object as disposed while its script object
    // still hosts it.
    bool d_disposed = false;

    // A Counter holds no script objects, so it has no references to report and nothing to do when
    // told of a script object or its collection.
    void getReferences(std::pmr::vector<ScriptObject *> *) override {}
    void setScriptObject(ScriptObject *) override {}
    void scriptObjectCollected() override {}
};

// Null has two meanings for invokeMethod. Null without an error says that 'this' is not a Counter,
// and the invoker then sets the bad-'this' error. Null with an error already set says why the
// object cannot be used, and the invoker must leave that error in place.
Counter *resolveCounter(CallContext *context, ScriptObject *thisObject)
{
    // The null test has to come before hostedObject is called. The pointer form of dynamic_cast
    // gives null both for a null pointer and for an object of another class, so a script object
    // that hosts something else ends up like a missing 'this'.
    Counter *counter =
        thisObject ? dynamic_cast<Counter *>(thisObject->hostedObject())
                   : nullptr;
    if (!counter) {
        return nullptr;
    }
    if (counter->d_disposed) {
        // The error has to be set before returning null; otherwise the caller would report a wrong
        // type in place of a disposed object.
        context->setDisposedError();
        return nullptr;
    }
    return counter;
}

TEST(CallUtilTest, InvokeMethodResolvesThisFirst)
{
    kemma::LocalSequentialAllocator<2048> arena;
    Counter                               counter;
    TestScriptObject                      self;
    // Only self hosts the counter. The object named plain is left without one, which makes its
    // lookup fail.
    self.setHostedObject(&counter);
    TestScriptObject plain;
    int              bodyCalls = 0;
    const auto body = [&](Counter *native, CallContext *, const CallArgs &) {
        // bodyCalls is kept apart from d_count so that the test can tell afterwards whether the
        // rejected calls reached the body.
        ++bodyCalls;
        return Datum::createInteger(++native->d_count);
    };

    CallContext context(&arena);
    EXPECT_EQ(1, CallUtil::invokeMethod(&resolveCounter, "test::Counter",
                                        &self, &context, CallArgs(), body)
                     .theInteger());
    EXPECT_FALSE(context.hasError());

    // Not an object of the class: the bad-'this' error, no call.
    CallContext wrong(&arena);
    EXPECT_EQ(Datum::e_NIL,
              CallUtil::invokeMethod(&resolveCounter, "test::Counter", &plain,
                                     &wrong, CallArgs(), body)
                  .type());
    EXPECT_EQ(5, wrong.pendingError().code());
    EXPECT_EQ("Type Error: expected 'test::Counter', but received 'bad "
              "'this' argument' from thisArgument",
              wrong.pendingError().message());

    // Disposed: the resolver's error stays, alone.
    counter.d_disposed = true;
    CallContext disposed(&arena);
    CallUtil::invokeMethod(&resolveCounter, "test::Counter", &self, &disposed,
                           CallArgs(), body);
    EXPECT_EQ(2, disposed.pendingError().code());
    EXPECT_EQ("The object has already been garbage collected.",
              disposed.pendingError().message());
    // Still 1 from the first, successful call: neither the wrong object nor the disposed one let
    // the body run.
    EXPECT_EQ(1, bodyCalls);

    // A conversion failure in the body.
    counter.d_disposed = false;
    CallContext failed(&arena);
    const meft::ObjectPath argument(1, meft::ObjectPath::argumentsRoot());
    // This time 'this' resolves, because d_disposed was cleared again, and the failure comes from
    // inside the body. It is translated in the same way as a failure in converting arguments.
    CallUtil::invokeMethod(
        &resolveCounter, "test::Counter", &self, &failed, CallArgs(),
        [&](Counter *, CallContext *, const CallArgs &) -> Datum {
            ConversionException::raise(&argument, -1,
                                       "Type Error: expected 'int', but "
                                       "received 'string'");
        });
    EXPECT_EQ(-1, failed.pendingError().code());
    EXPECT_EQ("Type Error: expected 'int', but received 'string' from "
              "arguments[1]",
              failed.pendingError().message());
}

TEST(CallUtilTest, CallFunctionWithAContextPassesTheOutcomeOn)
{
    kemma::LocalSequentialAllocator<2048> arena;
    TestScriptObject                      function(ScriptObject::e_FUNCTION);
    // The function answers with the number of arguments it was given, so the test can read back
    // what callFunction passed.
    function.setFunction([](ScriptObject *thisObject, CallContext *context,
                            const CallArgs &args) {
        if (thisObject) {
            // callFunction has to pass a null 'this'. If it did not, this error would make the
            // check for an error-free context fail.
            context->setError(1, "unexpected this");
        }
        if (args.count() == 0) {
            context->setError(1, "Uncaught Error: no arguments\n");
            return Datum::createNull();
        }
        return Datum::createInteger(args.count());
    });
    // The array holds two values throughout; the count given to callFunction decides how many the
    // function sees. Passing 0 with the same array takes the branch without arguments.
    const Datum args[] = {Datum::createInteger(1), Datum::createInteger(2)};

    CallContext context(&arena);
    EXPECT_EQ(2, CallUtil::callFunction(&function, 2, &context, args, &arena)
                     .theInteger());
    EXPECT_FALSE(context.hasError());
    EXPECT_EQ(Datum::e_NIL,
              CallUtil::callFunction(&function, 0, &context, args, &arena)
                  .type());
    EXPECT_EQ(1, context.pendingError().code());
    // The text is passed on as it stands, including the line feed at its end.
    EXPECT_EQ("Uncaught Error: no arguments\n",
              context.pendingError().message());
}

TEST(CallUtilTest, CallFunctionWithoutAContextReturnsNilAndLogsReturnedErrors)
{
    // The manager is given the observer's address, so the observer is declared first and destroyed
    // last.
    kivl_TestObserver observer;
    kivl_LoggerManagerConfiguration configuration;
    kivl_LoggerManager manager(&observer, configuration);

    kemma::LocalSequentialAllocator<2048> arena;
    TestScriptObject                      function(ScriptObject::e_FUNCTION);
    int                                   calls = 0;
    // The number of arguments picks the outcome: 1 returns an error as a value, 2 sets an error in
    // the context, and other counts return a plain 5.
    function.setFunction([&](ScriptObject *, CallContext *context,
                             const CallArgs &args) {
        ++calls;
        if (args.count() == 1) {
            return Datum::createError(7, "returned as a value",
                                      context->allocator());
        }
        if (args.count() == 2) {
            context->setError(1, "thrown, not reported");
            return Datum::createNull();
        }
        return Datum::createInteger(5);
    });
    const Datum args[] = {Datum::createInteger(1), Datum::createInteger(2)};

    // With a null context the caller has nowhere to receive an outcome, so even the ordinary
    // result 5 is dropped and nil comes back.
    EXPECT_EQ(Datum::e_NIL,
              CallUtil::callFunction(&function, 0, nullptr, args, &arena)
                  .type());
    EXPECT_EQ(0, observer.numPublications());
    // An error set in the context is dropped without a log entry; only an error that the function
    // returns as its value is published.
    CallUtil::callFunction(&function, 2, nullptr, args, &arena);
    EXPECT_EQ(0, observer.numPublications());
    CallUtil::callFunction(&function, 1, nullptr, args, &arena);
    // A fatal assertion, because the lines below read publication 0, which has to exist.
    ASSERT_EQ(1, observer.numPublications());
    EXPECT_EQ("ZUKU.CALLUTIL", observer.publication(0).category);
    EXPECT_EQ(64, observer.publication(0).severity);
    // The published text is the error's message alone; the code 7 does not appear in it.
    EXPECT_EQ("returned as a value", observer.publication(0).message);
    EXPECT_EQ(3, calls);
}

// Only an ERROR result is logged, whichever form it takes; values whose
// words sit next to nil's or an error's are not.
TEST(CallUtilTest, CallFunctionWithoutAContextLogsEveryErrorFormAndNothingElse)
{
    kivl_TestObserver               observer;
    kivl_LoggerManagerConfiguration configuration;
    kivl_LoggerManager              manager(&observer, configuration);

    kemma::LocalSequentialAllocator<2048> arena;
    // One row for each result to try. The message is compared only when logged is true, so the
    // other rows leave it empty.
    struct Case {
        const char *name;
        Datum       result;
        bool        logged;
        const char *message;
    };
    // The "code only" row still expects a publication, with an empty message: a missing text does
    // not make the error unreported. The error datums live in the arena, which is declared earlier
    // and outlives the table.
    const Case cases[] = {
        {"nil", Datum::createNull(), false, ""},
        {"undefined", zukt::ScriptValue::undefined(), false, ""},
        {"zero", Datum::createInteger(0), false, ""},
        {"false", Datum::createBoolean(false), false, ""},
        {"double", Datum::createDouble(0.5), false, ""},
        {"nan", Datum::createDouble(std::nan("")), false, ""},
        {"text", Datum::createStringRef("nil", 3, nullptr), false, ""},
        {"code only", Datum::createError(9, "", &arena), true, ""},
        {"with text", Datum::createError(7, "returned", &arena), true,
         "returned"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestScriptObject function(ScriptObject::e_FUNCTION);
        int              calls = 0;
        function.setFunction(
            [&](ScriptObject *, CallContext *, const CallArgs &) {
                ++calls;
                return c.result;
            });
        // The observer collects publications over all rows. Each row therefore compares with the
        // count before its call, and that count is also the index of the entry just added.
        const int before = observer.numPublications();
        EXPECT_EQ(Datum::e_NIL,
                  CallUtil::callFunction(&function, 0, nullptr, nullptr,
                                         &arena)
                      .type());
        EXPECT_EQ(1, calls);
        ASSERT_EQ(before + (c.logged ? 1 : 0), observer.numPublications());
        if (c.logged) {
            EXPECT_EQ("ZUKU.CALLUTIL", observer.publication(before).category);
            EXPECT_EQ(64, observer.publication(before).severity);
            EXPECT_EQ(c.message, observer.publication(before).message);
        }
    }
}

// ---- typed invokers

Datum textDatum(const char *value)
{
    // The datum refers to the caller's characters without copying them, so it is valid only as
    // long as they are. Every use here passes a string literal, which lives as long as the
    // program.
    return Datum::createStringRef(value, int(std::strlen(value)), nullptr);
}

// A call context over its own arena, as the engine gives every call.
struct Call {
    // The arena has to be declared before the context, which is built with its address; members
    // are destroyed in reverse order, so the context goes first.
    kemma::LocalSequentialAllocator<2048> arena;
    CallContext                           context{&arena};

    // Joins code and message into one string, for example "42 no such key", so that a single
    // comparison covers both, or gives "none". pendingError is read only after hasError has
    // confirmed that there is an error.
    std::string error() const
    {
        return context.hasError()
                   ? std::to_string(context.pendingError().code()) + " "
                         + std::string(context.pendingError().message())
                   : "none";
    }
};

// Counts the runs of concatenatedLength, which is passed as a plain function pointer and so cannot
// capture a counter. It does not reset itself; a test has to set it to 0 first.
int g_calls = 0;

int concatenatedLength(std::string_view a, std::string_view b)
{
    ++g_calls;
    return int(a.size() + b.size());
}

TEST(InvokeFunctionTest, FailedConversionNeverCallsTheFunction)
{
    Call        call;
    const Datum one[] = {textDatum("abc")};
    g_calls           = 0;
    // One argument for two parameters: "abc" converts, but position 1 is empty and reads as
    // undefined, which is no string. All conversions have to succeed before the function runs, so
    // g_calls stays 0.
    Datum result = CallUtil::invokeFunction(&concatenatedLength, &call.context,
                                            CallArgs(one, 1));
    EXPECT_EQ(Datum::e_NIL, result.type());
    EXPECT_EQ(0, g_calls);
    EXPECT_EQ("5 Type Error: expected 'string', but received 'undefined'"
              " from arguments[1]",
              call.error());

    Call        again;
    const Datum three[] = {textDatum("abc"), textDatum("de"), Datum::createInteger(7)};
    // Only the first two values are used, 3 + 2 = 5. The integer 7 would not convert to a string,
    // but no parameter stands at its position.
    result = CallUtil::invokeFunction(&concatenatedLength, &again.context,
                                      CallArgs(three, 3));
    EXPECT_EQ(1, g_calls) << "extra arguments are ignored";
    EXPECT_EQ(5, result.theInteger());
    EXPECT_EQ("none", again.error());
}

// Callables of the shapes the desktop shell registers.
const Datum &lookUp(ManagedDatum *result, std::string_view key)
{
    if (key == "bad") {
        // The error is left in the result and not set in a context, which this callable does not
        // receive. The invoker has to find it there.
        result->adopt(Datum::createError(
            42, "no such key", result->allocator()));
        return result->datum();
    }
    result->adopt(Datum::copyString(std::string(key) + " found",
                                    result->allocator()));
    return result->datum();
}

const Datum &optionalCount(ManagedDatum *result, std::optional<int> count)
{
    // -100 marks a missing argument, so that an empty optional can be told from a 0 that was
    // passed.
    result->adopt(Datum::createInteger(count ? *count : -100));
    return result->datum();
}

// Returns true whatever it is given. The test sets an error before calling it, to see which of the
// two the invoker believes.
bool refuseButSayTrue(std::optional<int>)
{
    return true;
}

// Guards against reading -1 as a sign of failure: it has to arrive in script as the integer -1.
int minusOne(int)
{
    return -1;
}

TEST(InvokeFunctionTest, ResultTableRowByRow)
{
    {
        Call        call;
        const Datum key[] = {textDatum("k")};
        // lookUp returns a reference into a result that exists only during the call, so the datum
        // handed back has to remain valid without it.
        Datum       value = CallUtil::invokeFunction(&lookUp, &call.context,
                                               CallArgs(key, 1));
        EXPECT_EQ("k found", value.theString()) << "a clone of the slot";
        EXPECT_EQ("none", call.error());
    }
    {
        Call        call;
        const Datum key[] = {textDatum("bad")};
        Datum       value = CallUtil::invokeFunction(&lookUp, &call.context,
                                               CallArgs(key, 1));
        EXPECT_EQ(Datum::e_NIL, value.type());
        EXPECT_EQ("42 no such key", call.error());
    }
    {
        Call  call;
        // No argument is given. For an optional parameter this is an empty value, whereas a
        // string_view parameter reports an error in the same situation.
        Datum value = CallUtil::invokeFunction(&optionalCount, &call.context,
                                               CallArgs());
        EXPECT_EQ(-100, value.theInteger()) << "called with an empty value";
    }
    {
        Call  call;
        Datum value = CallUtil::invokeFunction(
            [&call](std::optional<int> v) {
                // The error is set while the function runs, and the function still returns
                // normally. The pending error takes precedence, so true is discarded and nil
                // returned.
                call.context.setError(3, "refused");
                return refuseButSayTrue(v);
            },
            &call.context, CallArgs());
        EXPECT_EQ(Datum::e_NIL, value.type()) << "not true";
        EXPECT_EQ("3 refused", call.error());
    }
    {
        Call        call;
        const Datum two[] = {Datum::createInteger(2)};
        Datum value = CallUtil::invokeFunction(&minusOne, &call.context,
                                               CallArgs(two, 1));
        EXPECT_EQ(Datum::e_INTEGER, value.type());
        EXPECT_EQ(-1, value.theInteger());
    }
    {
        Call  call;
        int   called = 0;
        // A callable that returns void yields nil, which is not a failure; the counter confirms
        // that it ran once.
        Datum value  = CallUtil::invokeFunction([&called]() { ++called; },
                                               &call.context, CallArgs());
        EXPECT_EQ(Datum::e_NIL, value.type());
        EXPECT_EQ(1, called);
    }
}

TEST(InvokeFunctionTest, FunctionObjectsOfVectorsAndStrings)
{
    Call                     call;
    std::vector<std::string> seen;
    // The parameters are const references to pmr types, so the invoker has to build the string and
    // the vector and keep them alive during the call. The lambda copies each item because seen is
    // read after that.
    std::function<int(const std::pmr::string &,
                      const std::pmr::vector<std::pmr::string> &)>
        count = [&seen](const std::pmr::string &first,
                        const std::pmr::vector<std::pmr::string> &rest) {
            seen.emplace_back(first);
            for (const auto &item : rest) {
                seen.emplace_back(item);
            }
            return int(rest.size());
        };
    const Datum             items[] = {textDatum("x"), textDatum("y")};
    // The builder gets room for two items and takes its memory from the call's arena, so the array
    // needs no destroy of its own.
    kemd::DatumArrayBuilder builder(2, &call.arena);
    builder.append(items, 2);
    Datum array = builder.commit();
    const Datum arguments[] = {textDatum("head"), array};
    // The second argument is one array datum that becomes the whole vector: "head" goes to first,
    // "x" and "y" to rest, and the size of rest, 2, is returned.
    Datum value = CallUtil::invokeFunction(count, &call.context,
                                           CallArgs(arguments, 2));
    EXPECT_EQ(2, value.theInteger());
    EXPECT_EQ((std::vector<std::string>{"head", "x", "y"}), seen);

    std::function<void()> empty;
    // An empty std::function is called like any other, and the standard exception leaves the
    // invoker because it is no conversion failure.
    EXPECT_THROW(CallUtil::invokeFunction(empty, &call.context, CallArgs()),
                 std::bad_function_call);
}

// A datum returned by value that is the slot's own value stays valid
// after the slot went, also over an allocator that frees at once.
Datum describe(ManagedDatum *result, std::string_view name,
               const Datum &value, bool loud)
{
    // A parameter of type const Datum & accepts every value unconverted, so the function has to
    // check the type itself before reading the integer.
    if (value.type() != Datum::e_INTEGER) {
        // This error is returned directly and does not pass through the result; the invoker has to
        // recognize it in the returned value too.
        return Datum::createError(9, "wanted an int", result->allocator());
    }
    // For "width", 30 and true the text is "width=30!"; with false the exclamation mark is left
    // out.
    std::string text = std::string(name) + "=" +
                       std::to_string(value.theInteger()) + (loud ? "!" : "");
    result->adopt(Datum::copyString(text, result->allocator()));
    return result->datum();
}

TEST(InvokeFunctionTest, DatumByValueFromTheSlotSurvivesTheSlot)
{
    // A counting allocator is used in place of an arena, because an arena keeps its memory until
    // the end and would hide a string that was freed too early or not at all.
    kemma::CountingAllocator heap;
    {
        CallContext context(&heap);
        const Datum arguments[] = {textDatum("width"), Datum::createInteger(30),
                                   Datum::createBoolean(true)};
        Datum value = CallUtil::invokeFunction(&describe, &context,
                                               CallArgs(arguments, 3));
        ASSERT_EQ(Datum::e_STRING, value.type());
        EXPECT_EQ("width=30!", value.theString());
        // Bytes are still in use after the call, so the returned string owns its memory. After the
        // one destroy the count must be 0, which shows that no second copy was left.
        EXPECT_GT(heap.numBytesInUse(), 0);
        Datum::destroy(value, &heap);
        EXPECT_EQ(0, heap.numBytesInUse()) << "handed over exactly once";
    }
    Call        call;
    const Datum wrong[] = {textDatum("width"), textDatum("thirty"),
                           Datum::createBoolean(false)};
    Datum value = CallUtil::invokeFunction(&describe, &call.context,
                                           CallArgs(wrong, 3));
    EXPECT_EQ(Datum::e_NIL, value.type());
    EXPECT_EQ("9 wanted an int", call.error());
}

TEST(InvokeFunctionTest, ScriptObjectResults)
{
    TestScriptObject object(ScriptObject::e_OBJECT);
    {
        Call  call;
        // The datum refers to the object and does not own it; the object belongs to the test and
        // outlives the value.
        Datum value = CallUtil::invokeFunction(
            [&object]() -> ScriptObject * { return &object; }, &call.context,
            CallArgs());
        ASSERT_TRUE(zuku::DatumUtil::isScriptObject(value));
        EXPECT_EQ(&object, zuku::DatumUtil::scriptObject(value));
        // The return type has to be written out: deduced from nullptr it would be std::nullptr_t
        // and not a script object pointer.
        value = CallUtil::invokeFunction(
            []() -> ScriptObject * { return nullptr; }, &call.context,
            CallArgs());
        EXPECT_EQ(Datum::e_NIL, value.type()) << "null, not a reference";
    }
    {
        Call  call;
        int   released = 0;
        // The deleter only adds 1 to the counter passed along with it, since the object is on the
        // stack and must not be deleted. In this first call the missing string stops the call
        // before the body, so no owning pointer is made and released stays 0.
        Datum value    = CallUtil::invokeFunction(
            [&object, &released](std::string_view)
                -> kyrma::ManagedPtr<ScriptObject> {
                return kyrma::ManagedPtr<ScriptObject>(
                    &object, &released, [](void *, void *count) {
                        ++*static_cast<int *>(count);
                    });
            },
            &call.context, CallArgs(&zuku::DatumUtil::undefined(), 0));
        EXPECT_EQ("5 Type Error: expected 'string', but received "
                  "'undefined' from arguments[0]",
                  call.error());
        const Datum name[] = {textDatum("n")};
        Call        next;
        // With the name supplied the body runs. The returned datum keeps only a reference, and the
        // owning pointer is destroyed within the call, so released goes from 0 to 1. The object
        // can still be compared because the test itself holds it.
        value = CallUtil::invokeFunction(
            [&object, &released](std::string_view)
                -> kyrma::ManagedPtr<ScriptObject> {
                return kyrma::ManagedPtr<ScriptObject>(
                    &object, &released, [](void *, void *count) {
                        ++*static_cast<int *>(count);
                    });
            },
            &next.context, CallArgs(name, 1));
        EXPECT_EQ(&object, zuku::DatumUtil::scriptObject(value));
        EXPECT_EQ(1, released) << "the owning pointer went";
    }
}

// A native object of the shapes of the shell's bound members.
struct Loop {
    int  width  = 0;
    int  height = 0;
    bool shown  = false;

    void setSize(int w, int h, bool show)
    {
        width  = w;
        height = h;
        shown  = show;
    }
    ScriptObject *none() const { return nullptr; }
    int measure(int times, std::string_view textDatum) const
    {
        return times * int(textDatum.size());
    }
    const Datum &echo(ManagedDatum *result, const Datum &value)
    {
        // assign is used here and not adopt, because the value belongs to the caller and the
        // result must not take it over.
        result->assign(value);
        return result->datum();
    }
};

TEST(InvokeFunctionTest, MembersBoundToAnObject)
{
    Loop        loop;
    Call        call;
    const Datum arguments[] = {Datum::createInteger(640),
                               Datum::createInteger(480),
                               Datum::createBoolean(true)};
    // The object is passed next to the member pointer, and the arguments fill the member's
    // parameters in order. setSize returns void, hence nil.
    Datum value = CallUtil::invokeFunction(&Loop::setSize, &loop,
                                           &call.context,
                                           CallArgs(arguments, 3));
    EXPECT_EQ(Datum::e_NIL, value.type());
    EXPECT_EQ(640, loop.width);
    EXPECT_EQ(480, loop.height);
    EXPECT_TRUE(loop.shown);
    // A null script object pointer from a const member gives nil as well, and the context shows
    // that this is no error.
    value = CallUtil::invokeFunction(&Loop::none, &loop, &call.context,
                                     CallArgs());
    EXPECT_EQ(Datum::e_NIL, value.type());
    EXPECT_EQ("none", call.error());
}

TEST(InvokeFunctionTest, CallContextAndReaderElements)
{
    Call        call;
    const Datum arguments[] = {textDatum("key"), Datum::createInteger(5)};
    // The context parameter takes no argument position: key is arguments[0] and reader is
    // arguments[1]. The result is 3 + 5 = 8.
    Datum       value       = CallUtil::invokeFunction(
        [&call](CallContext *context, std::string_view key,
                zuku::Reader reader) {
            EXPECT_EQ(&call.context, context);
            return int(key.size()) + reader.asInt();
        },
        &call.context, CallArgs(arguments, 2));
    EXPECT_EQ(8, value.theInteger());

    const Datum wrong[] = {textDatum("key"), textDatum("five")};
    // A Reader postpones the conversion until the body asks for it. "five" therefore fails inside
    // the lambda, at asInt, yet the error still names arguments[1], so the reader carries its
    // path.
    value               = CallUtil::invokeFunction(
        [](CallContext *, std::string_view, zuku::Reader reader) {
            return reader.asInt();
        },
        &call.context, CallArgs(wrong, 2));
    EXPECT_EQ(Datum::e_NIL, value.type());
    EXPECT_NE(std::string::npos, call.error().find("from arguments[1]"))
        << call.error();
}

TEST(InvokeMethodMemberTest, ResolvesThisThenCallsTheMember)
{
    Loop        loop;
    const Datum arguments[] = {Datum::createInteger(3), textDatum("abcd")};
    // Returns null without setting an error when 'this' is missing, which leaves the bad-'this'
    // error to the invoker.
    auto resolve = [&loop](CallContext *, ScriptObject *self) -> Loop * {
        return self ? &loop : nullptr;
    };
    TestScriptObject self(ScriptObject::e_OBJECT);
    {
        Call  call;
        Datum value = CallUtil::invokeMethodMember(
            resolve, "Loop", &Loop::measure, &self, &call.context,
            CallArgs(arguments, 2));
        // 3 times the 4 characters of "abcd".
        EXPECT_EQ(12, value.theInteger());
    }
    {
        Call  call;
        Datum value = CallUtil::invokeMethodMember(
            resolve, "Loop", &Loop::measure, nullptr, &call.context,
            CallArgs(arguments, 2));
        EXPECT_EQ(Datum::e_NIL, value.type());
        EXPECT_EQ("5 Type Error: expected 'Loop', but received 'bad 'this' "
                  "argument' from thisArgument",
                  call.error());
    }
    {
        Call        call;
        const Datum error = Datum::createError(6, "kept", &call.arena);
        // echo hands its argument back, so passing an error makes the member return one without
        // having failed itself. The invoker does not tell the two apart: code 6 becomes the
        // context's error and nil is returned.
        Datum       value = CallUtil::invokeMethodMember(
            resolve, "Loop", &Loop::echo, &self, &call.context,
            CallArgs(&error, 1));
        EXPECT_EQ(Datum::e_NIL, value.type());
        EXPECT_EQ("6 kept", call.error())
            << "an ERROR in the slot reaches the context";
        const Datum seven = Datum::createInteger(7);
        Call        next;
        // The same member with an ordinary value, as a contrast: 7 comes back as the result.
        value = CallUtil::invokeMethodMember(resolve, "Loop", &Loop::echo,
                                             &self, &next.context,
                                             CallArgs(&seven, 1));
        EXPECT_EQ(7, value.theInteger());
    }
}

// ---- calling with one argument

// A script function that records its arguments and answers with
// `d_answer` (a copy in the call's allocator), or fails with `d_error`.
struct Recorder {
    TestScriptObject         function{ScriptObject::e_FUNCTION};
    // The first eight slots of the latest call. These are datums as received and not clones, so
    // one that refers to outside memory can be read only while that memory exists.
    std::vector<Datum>       arguments;
    // -1 until the function has been called, which tells "not called" from "called without
    // arguments".
    int                      count = -1;
    std::string              answer = "an answer long enough for a block";
    bool                     fail   = false;

    Recorder()
    {
        // The lambda captures this, so a Recorder must stay where it was built; the function of a
        // copied or moved one would still write to the first.
        function.setFunction([this](ScriptObject *, CallContext *context,
                                    const CallArgs &args) {
            count = args.count();
            // Reads eight slots whatever the count is, so the recorder may be used only with calls
            // that provide at least eight readable values.
            arguments.assign(args.data(), args.data() + 8);
            if (fail) {
                context->setError(1, "Error: thrown by the script");
                return Datum::createNull();
            }
            return Datum::copyString(answer, context->allocator());
        });
    }
};

TEST(CallWithArgumentTest, PassesExactlyOneArgument)
{
    Recorder recorder;
    // No result is passed, so the recorder's answer is dropped and nil returned. The cast gives
    // the null pointer its type, since callWithArgument is also called with a Datum. The null
    // object reaches the function as nil, not as a reference.
    Datum    result =
        CallUtil::callWithArgument(&recorder.function,
                                   static_cast<ScriptObject *>(nullptr));
    EXPECT_EQ(Datum::e_NIL, result.type()) << "fire and forget";
    EXPECT_EQ(1, recorder.count);
    EXPECT_EQ(Datum::e_NIL, recorder.arguments[0].type());
    // The slots after the single argument have to read as undefined, so that a function that looks
    // past its count finds no leftover values.
    for (int i = 1; i < 8; ++i) {
        EXPECT_TRUE(zuku::DatumUtil::isUndefined(recorder.arguments[i])) << i;
    }

    TestScriptObject object(ScriptObject::e_OBJECT);
    CallUtil::callWithArgument(&recorder.function, &object);
    EXPECT_EQ(&object, zuku::DatumUtil::scriptObject(recorder.arguments[0]));

    const Datum text = Datum::createStringRef("as it is", 8, nullptr);
    CallUtil::callWithArgument(&recorder.function, text);
    // Equal addresses show that the text was not copied on its way; the content alone would
    // compare equal for a clone too.
    EXPECT_EQ(text.pointer(), recorder.arguments[0].pointer())
        << "passed on, not cloned";
}

TEST(CallWithArgumentTest, ResultFormKeepsNothingOfTheCall)
{
    Recorder     recorder;
    ManagedDatum result;
    // The result is declared without naming an allocator and has to own the answer after the
    // call's own memory is gone.
    const Datum  value = CallUtil::callWithArgument(
        &recorder.function, Datum::createInteger(1), &result);
    EXPECT_EQ(recorder.answer, result.datum().theString());
    EXPECT_EQ(recorder.answer, value.theString());
    // The returned value shares its memory with the result. It must not be destroyed separately,
    // and it must not be read once the result has been changed, as the next call does.
    EXPECT_EQ(result.datum().pointer(), value.pointer());

    recorder.fail = true;
    CallUtil::callWithArgument(&recorder.function, Datum::createInteger(1),
                               &result);
    // No context is passed in this form, so the script's error replaces the earlier answer in the
    // result. The type is asserted first because theError may be read only from an error.
    ASSERT_EQ(Datum::e_ERROR, result.datum().type());
    EXPECT_EQ("Error: thrown by the script",
              result.datum().theError().message());
}

}  // namespace
