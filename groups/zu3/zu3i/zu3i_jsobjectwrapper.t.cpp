/*
 * Checks the wrapper's behaviour against a real V8 isolate, mostly through objects that a fixture
 * evaluates from script source and has its engine wrap. Table-driven tests send operations through
 * `invoke` and compare the error left in the call context, written as "code message". The one-pass
 * walks are turned into a line of text by `Recorder`, so that announced count, order, names and
 * values are compared together. Tests that need a special state build wrappers directly, with a
 * settable adapter, a hosted native array or an empty object.
 */
#include <zu3i_jsobjectwrapper.h>

#include <zu3i_context.h>
#include <zu3i_engine.h>
#include <zu3i_testcallcontext.h>

#include <zu3u_testadapter.h>
#include <zu3u_v8testenvironment.h>

#include <zukp_context.h>
#include <zukp_garbagecollectable.h>
#include <zukp_nativearray.h>
#include <zukp_script.h>
#include <zuku_datumutil.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zukt_errorcode.h>

#include <meft_fieldvisitor.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <gtest/gtest.h>
#include <v8.h>

#include <string>
#include <vector>

namespace {

using zu3u::V8TestUtil;

enum Operation {
    e_CALL,
    e_SET_ELEMENT,
    e_SET_FIELD,
    e_GET_FIELD,
    e_GET_ELEMENT,
    e_HAS_FIELD,
    e_FIELD_NAMES,
    e_NUMBER_OF_ELEMENTS
};

// Runs `operation` on `object` with harmless arguments.
void invoke(Operation operation, zukp::ScriptObject *object,
            zukt::CallContext *context)
{
    // The results are dropped, because the callers judge an operation by the error it leaves. The
    // field "f", index 0 and the empty argument list work on a fresh object, array or function, so
    // an error comes from the state under test.
    switch (operation) {
      case e_CALL:
        object->call(nullptr, context, zukt::CallArgs());
        break;
      case e_SET_ELEMENT:
        object->setElement(context, 0, kemd::Datum::createInteger(1));
        break;
      case e_SET_FIELD:
        object->setField(context, "f", kemd::Datum::createInteger(1));
        break;
      case e_GET_FIELD:
        object->getField(context, "f");
        break;
      case e_GET_ELEMENT:
        object->getElement(context, 0);
        break;
      case e_HAS_FIELD:
        object->hasField(context, "f");
        break;
      case e_FIELD_NAMES: {
        std::pmr::vector<std::pmr::string> names;
        EXPECT_EQ(!context->hasError(), object->fieldNames(context, &names));
        bool refused = !object->fieldNames(context, &names);
        // The return value and the stored error must agree: false comes with an error, true
        // without one.
        EXPECT_EQ(context->hasError(), refused);
      } break;
      case e_NUMBER_OF_ELEMENTS:
        object->numberOfElements(context);
        break;
    }
}

// A native array of a fixed length that is also garbage-collectable.
class FixedList : public zukp::GarbageCollectable, public zukp::NativeArray {
  public:
    // The empty bodies only satisfy the two interfaces; the wrapper asks a hosted array for
    // nothing but its length.
    void getReferences(std::pmr::vector<zukp::ScriptObject *> *) override {}
    void setScriptObject(zukp::ScriptObject *) override {}
    void scriptObjectCollected() override {}
    void setLength(zukt::CallContext *, unsigned) override {}
    void setElement(zukt::CallContext *, unsigned, const kemd::Datum &)
                                                                     override
    {
    }
    // The V8 objects used with this list have no elements of their own, so a 17 in a result can
    // come only from here.
    int         length() const override { return 17; }
    kemd::Datum getElement(zukt::CallContext *, unsigned) override
    {
        return kemd::Datum::createNull();
    }
};

// Records a one-pass read as text: "count:" then "name=value" or
// "index=value" items; stops after `d_stopAfter` items.
struct Recorder : meft::FieldVisitor, meft::ElementVisitor {
    std::string d_seen;
    // More than the number of items in these tests, so by default a walk runs to its end.
    int         d_stopAfter = 1000;

    // Writes the announced count even when no item follows, so an empty `d_seen` means that the
    // walk was refused before it began.
    void expect(int count) override { d_seen += std::to_string(count) + ":"; }
    bool visit(std::string_view name, const kemd::Datum &value) override
    {
        return item(std::string(name), value);
    }
    bool visit(int index, const kemd::Datum &value) override
    {
        return item(std::to_string(index), value);
    }
    bool item(const std::string &key, const kemd::Datum &value)
    {
        // Undefined is tested first because it has a text of its own; what is neither undefined,
        // an integer nor a string is written as "other", so nested objects need no exact form.
        std::string text = zuku::DatumUtil::isUndefined(value) ? "undefined"
                           : value.type() == kemd::Datum::e_INTEGER
                               ? std::to_string(value.theInteger())
                           : value.type() == kemd::Datum::e_STRING
                               ? std::string(value.theString())
                               : "other";
        d_seen += " " + key + "=" + text;
        // The item is recorded before the countdown, so with `d_stopAfter` 1 the first item is
        // still in the text and the walk ends after it.
        return --d_stopAfter > 0;
    }
};

// Keeps an isolate's handle scope, an engine and one entered context for the length of a test. The
// local handles that the tests make land in `d_scope`, so the objects behind them stay alive until
// the fixture is destroyed.
class JSObjectWrapperTest : public ::testing::Test {
  protected:
    JSObjectWrapperTest()
    : d_isolate(V8TestUtil::isolate())
    , d_scope(d_isolate)
    , d_context(d_engine.createContext())
    , d_v8Context(static_cast<zu3i::Context *>(d_context.get())->v8Context())
    , d_contextScope(d_v8Context)
    {
    }

    // Releases the context while the V8 context scope, the engine and the handle scope are all
    // still there; the members are destroyed only after this body.
    ~JSObjectWrapperTest() { d_context.reset(); }

    // The script object of the value of `source`, run in the context.
    zukp::ScriptObject *object(const std::string &source)
    {
        std::string          error;
        v8::Local<v8::Value> value =
                              V8TestUtil::run(d_v8Context, source, &error);
        // A mistake in a test's script shows up here with its source, and not later as a puzzling
        // wrapper error.
        EXPECT_EQ("", error) << source;
        // The pointer is not owned by the test: the engine makes and destroys the wrapper.
        return d_engine.wrap(value.As<v8::Object>());
    }

    // The code and message of the error pending in `context`.
    static std::string errorOf(const zukt::CallContext &context)
    {
        // Real errors begin with their code, as in "1 nope", so this text cannot be mistaken for
        // one.
        if (!context.hasError()) {
            return "no error";
        }
        kemd::DatumError error = context.pendingError();
        return std::to_string(error.code()) + " "
               + std::string(error.message());
    }

    v8::Isolate                     *d_isolate;
    // Declared before the members that make or hold local handles, since these need an open scope,
    // and destroyed after them.
    v8::HandleScope                  d_scope;
    zu3i::Engine                     d_engine;
    kyrma::ManagedPtr<zukp::Context> d_context;
    v8::Local<v8::Context>           d_v8Context;
    // Last, so that the context is entered once everything else exists and is left first.
    v8::Context::Scope               d_contextScope;
};

// Each operation has its own pair of texts, so a table row that slips out of step with the
// enumeration is caught here.
TEST_F(JSObjectWrapperTest, RefusesDuringCollectionAndAfterDisposal)
{
    // `kind` picks an object the operation accepts; otherwise, once the flags are off, the last
    // check would meet the unsupported-type error.
    const struct {
        Operation   operation;
        int         kind;
        const char *duringCollection;
        const char *afterDisposal;
    } cases[] = {
        {e_CALL, 2, "Cannot call object during GC",
         "Cannot call object after engine is disposed"},
        {e_SET_ELEMENT, 1, "Cannot set object element during GC",
         "Cannot set object element after engine is disposed"},
        {e_SET_FIELD, 0, "Cannot set object field during GC",
         "Cannot set object field after engine is disposed"},
        {e_GET_FIELD, 0, "Cannot get object field during GC",
         "Cannot get object field after engine is disposed"},
        {e_GET_ELEMENT, 1, "Cannot get object element during GC",
         "Cannot get object element after engine is disposed"},
        {e_HAS_FIELD, 0, "Cannot access object field during GC",
         "Cannot access object field after engine is disposed"},
        {e_FIELD_NAMES, 0, "Cannot get object field names during GC",
         "Cannot get object field names after engine is disposed"},
        {e_NUMBER_OF_ELEMENTS, 1,
         "Cannot get number of object elements during GC",
         "Cannot get number of object elements after engine is disposed"},
    };
    zu3u::TestAdapter adapter(d_isolate);
    for (const auto &c : cases) {
        // The parentheses make the braces and the function parse as expressions, so that the
        // script has a value to wrap.
        v8::Local<v8::Value> value = V8TestUtil::run(
            d_v8Context,
            c.kind == 0 ? "({})" : c.kind == 1 ? "[]" : "(function () {})");
        zu3i::JSObjectWrapper wrapper(value.As<v8::Object>(), &adapter);
        ASSERT_EQ(c.kind, wrapper.kind());

        // With both states set, the collection text must win, which fixes the order of the two
        // checks.
        adapter.setInGarbageCollection(true);
        adapter.setDisposed(true);
        zu3i::TestCallContext duringCollection;
        invoke(c.operation, &wrapper, &duringCollection);
        EXPECT_EQ(std::string("1 ") + c.duringCollection,
                  errorOf(duringCollection));

        adapter.setInGarbageCollection(false);
        zu3i::TestCallContext afterDisposal;
        invoke(c.operation, &wrapper, &afterDisposal);
        EXPECT_EQ(std::string("1 ") + c.afterDisposal, errorOf(afterDisposal));

        // The same wrapper works again once both flags are off, so the earlier refusals came from
        // the adapter's state and left nothing behind in the wrapper.
        adapter.setDisposed(false);
        zu3i::TestCallContext working;
        invoke(c.operation, &wrapper, &working);
        EXPECT_EQ("no error", errorOf(working)) << c.afterDisposal;
    }
}

TEST_F(JSObjectWrapperTest, WorksOnlyOnItsKindsOfValue)
{
    // The name each kind (object, array, function) is refused with; empty
    // when the operation accepts it.
    const struct {
        Operation   operation;
        const char *names[3];
    } cases[] = {
        {e_CALL, {"object", "array", ""}},
        {e_SET_ELEMENT, {"object", "", "object"}},
        {e_SET_FIELD, {"", "array", "function"}},
        {e_GET_FIELD, {"", "array", "function"}},
        {e_GET_ELEMENT, {"object", "", "object"}},
        {e_HAS_FIELD, {"", "array", "function"}},
        {e_FIELD_NAMES, {"", "array", "function"}},
        {e_NUMBER_OF_ELEMENTS, {"object", "", "object"}},
    };
    // The positions match the kind numbers 0, 1 and 2, which index both this array and `names`.
    zukp::ScriptObject *values[] = {object("({})"), object("[]"),
                                    object("(function () {})")};
    for (const auto &c : cases) {
        for (int kind = 0; kind < 3; ++kind) {
            zu3i::TestCallContext context;
            invoke(c.operation, values[kind], &context);
            const std::string name = c.names[kind];
            // For example `e_CALL` on the array expects `3 Type "array" does not support this
            // operation.`, while `e_SET_ELEMENT` on the function expects the name "object".
            EXPECT_EQ(name.empty() ? "no error"
                                   : "3 Type \"" + name
                                         + "\" does not support this "
                                           "operation.",
                      errorOf(context))
                << "operation " << c.operation << ", kind " << kind;
        }
    }
}

TEST_F(JSObjectWrapperTest, CallWithoutThisUsesTheGlobalOfTheFunction)
{
    // Strict mode returns the receiver exactly as it was passed. A sloppy function would replace
    // an undefined receiver with the global object and hide a wrapper that passed none.
    zukp::ScriptObject *self =
        object("(function () { 'use strict'; return this; })");
    zu3i::TestCallContext context;
    kemd::Datum       result = self->call(nullptr, &context, zukt::CallArgs());
    ASSERT_TRUE(zuku::DatumUtil::isScriptObject(result)) << errorOf(context);
    // Wrapping the same V8 object again gives the same wrapper, so comparing pointers compares the
    // script objects themselves.
    EXPECT_EQ(d_engine.wrap(d_v8Context->Global()),
              zuku::DatumUtil::scriptObject(result));

    zukp::ScriptObject *receiver = object("({})");
    // The same function now gets an explicit receiver and must return it, not a copy or a new
    // wrapper.
    result = self->call(receiver, &context, zukt::CallArgs());
    ASSERT_TRUE(zuku::DatumUtil::isScriptObject(result));
    EXPECT_EQ(receiver, zuku::DatumUtil::scriptObject(result));
    EXPECT_FALSE(context.hasError());
}

TEST_F(JSObjectWrapperTest, CallConvertsArgumentsAndResult)
{
    // The function reads `o.x`, so the third argument has to arrive as the script object itself; a
    // converted text would give "undefined".
    zukp::ScriptObject *join =
        object("(function (a, b, o) { return a + '-' + b + '-' + o.x; })");
    zukp::ScriptObject *argument = object("({x: 'y'})");
    // The string's length is given in bytes, and "é" has 2 in UTF-8. The datum is a copy, which is
    // why it is destroyed by hand after the call.
    const kemd::Datum   arguments[] = {
        kemd::Datum::copyString("é", 2, nullptr),
        kemd::Datum::createInteger(2),
        zuku::DatumUtil::createScriptObject(argument)};
    zu3i::TestCallContext context;
    kemd::Datum       result =
        join->call(nullptr, &context, zukt::CallArgs(arguments, 3));
    ASSERT_EQ(kemd::Datum::e_STRING, result.type()) << errorOf(context);
    EXPECT_EQ("é-2-y", std::string(result.theString()));
    kemd::Datum::destroy(arguments[0], nullptr);

    // A user-defined datum that the conversion has no script value for. The error is the
    // conversion's own, and the function is not called.
    const kemd::Datum bad[] = {kemd::Datum::createUdt(nullptr, 7)};
    zu3i::TestCallContext failed;
    EXPECT_EQ(kemd::Datum::createNull(),
              join->call(nullptr, &failed, zukt::CallArgs(bad, 1)));
    EXPECT_EQ("1 Cannot marshal 'unknown UDT' type", errorOf(failed));
}

TEST_F(JSObjectWrapperTest, ScriptExceptionOfACallIsTheFormattedError)
{
    zu3i::TestCallContext compile;
    kyrma::ManagedPtr<zukp::Script> script = d_engine.compileScript(
        &compile, "function boom() {\n  throw new Error('bad');\n}", "w.js");
    ASSERT_TRUE(script);
    script->run(&compile, d_context.get());
    // Running the script has defined `boom` as a global of the context, so evaluating its name
    // gives the function to wrap.
    zukp::ScriptObject *boom = object("boom");

    zu3i::TestCallContext context;
    EXPECT_EQ(kemd::Datum::createNull(),
              boom->call(nullptr, &context, zukt::CallArgs()));
    ASSERT_TRUE(context.hasError());
    EXPECT_EQ(zukt::ErrorCode::e_UNSPECIFIED_ERROR,
              context.pendingError().code());
    const std::string text(context.pendingError().message());
    // A call stores the whole report: the message, the place of the throw and the stack with the
    // function's name. The searches leave out the columns, so these may change.
    EXPECT_NE(std::string::npos, text.find("Error: bad\n")) << text;
    EXPECT_NE(std::string::npos, text.find("    at w.js:2:")) << text;
    EXPECT_NE(std::string::npos, text.find("    at boom (w.js:2:")) << text;
}

TEST_F(JSObjectWrapperTest, TerminatedCallLeavesNoError)
{
    // Captured by reference and set only after the two native functions are installed; it is read
    // when the script calls `callInner`, by which time it points to the function.
    zukp::ScriptObject *inner = nullptr;
    std::string         innerResult;
    std::string         refusal;
    bool                terminating = false;
    zu3i::TestCallContext   setUp;
    d_context->setGlobal(
        &setUp, "stop",
        zuku::DatumUtil::createScriptObject(d_engine.namedFunction(
            "stop",
            [this](zukp::ScriptObject *, zukt::CallContext *,
                   const zukt::CallArgs &) {
                // This only requests the termination. The script is stopped when V8 next checks
                // for it, and the endless loop after `stop()` makes sure it gets there and cannot
                // return normally.
                d_isolate->TerminateExecution();
                return kemd::Datum::createNull();
            })));
    d_context->setGlobal(
        &setUp, "callInner",
        zuku::DatumUtil::createScriptObject(d_engine.namedFunction(
            "callInner",
            [&](zukp::ScriptObject *, zukt::CallContext *,
                const zukt::CallArgs &) {
                zu3i::TestCallContext first;
                // Interrupted in the middle of the loop: the call comes back with no error stored,
                // although nothing was returned by the function.
                inner->call(nullptr, &first, zukt::CallArgs());
                innerResult = errorOf(first);
                terminating = d_isolate->IsExecutionTerminating();
                zu3i::TestCallContext second;
                // The isolate is still terminating, since the outer script has not unwound yet, so
                // this call is refused before any script runs. It needs its own context to show
                // that the error is its own.
                inner->call(nullptr, &second, zukt::CallArgs());
                refusal = errorOf(second);
                return kemd::Datum::createNull();
            })));
    inner = object("(function () { stop(); while (true) {} })");
    zukp::ScriptObject *outer =
        object("(function () { callInner(); return 'finished'; })");

    zu3i::TestCallContext context;
    // The termination goes on through the outer function as well, which gives nil instead of
    // 'finished'.
    EXPECT_EQ(kemd::Datum::createNull(),
              outer->call(nullptr, &context, zukt::CallArgs()));
    EXPECT_EQ("no error", errorOf(context));
    EXPECT_EQ("no error", innerResult);
    EXPECT_TRUE(terminating);
    EXPECT_EQ("1 execution terminating", refusal);
    // Ends the terminating state, so that it does not linger in the isolate after this test.
    d_isolate->CancelTerminateExecution();
}

TEST_F(JSObjectWrapperTest, FieldsAreReadAndWritten)
{
    zukp::ScriptObject *record = object(
        "({ get broken() { throw new Error('boom'); },"
        "   set fragile(v) { throw 'nope'; } })");
    zu3i::TestCallContext context;
    EXPECT_EQ(kemd::Datum::createNull(),
              record->setField(&context, "n", kemd::Datum::createInteger(3)));
    EXPECT_EQ(kemd::Datum::createInteger(3), record->getField(&context, "n"));
    // A missing field reads as undefined with no error, whereas a failed read gives nil together
    // with one.
    EXPECT_TRUE(zuku::DatumUtil::isUndefined(
                                      record->getField(&context, "missing")));
    EXPECT_EQ(kemd::Datum::createBoolean(true),
              record->hasField(&context, "n"));
    // Inherited from `Object.prototype`, which shows that the check follows the prototype chain.
    EXPECT_EQ(kemd::Datum::createBoolean(true),
              record->hasField(&context, "toString"));
    EXPECT_EQ(kemd::Datum::createBoolean(false),
              record->hasField(&context, "missing"));
    EXPECT_FALSE(context.hasError());
    EXPECT_EQ("3", V8TestUtil::toString(d_v8Context,
                                        V8TestUtil::run(d_v8Context, "3")));

    zu3i::TestCallContext getter;
    EXPECT_EQ(kemd::Datum::createNull(), record->getField(&getter, "broken"));
    // Only the thrown value's text is stored, without the stack that a failed call reports.
    EXPECT_EQ("1 Error: boom", errorOf(getter));

    zu3i::TestCallContext setter;
    record->setField(&setter, "fragile", kemd::Datum::createInteger(1));
    // The setter throws a plain string, so its text stands alone with no "Error: " in front.
    EXPECT_EQ("1 nope", errorOf(setter));
}

TEST_F(JSObjectWrapperTest, ElementsAreReadAndWritten)
{
    zukp::ScriptObject *list = object("[]");
    zu3i::TestCallContext   context;
    EXPECT_EQ(kemd::Datum::createInteger(0),
              list->numberOfElements(&context));
    // Writing index 2 of an empty array makes the length 3 and leaves holes at 0 and 1, which the
    // read of index 0 below finds undefined.
    list->setElement(&context, 2, kemd::Datum::createBoolean(true));
    EXPECT_EQ(kemd::Datum::createInteger(3),
              list->numberOfElements(&context));
    EXPECT_EQ(kemd::Datum::createBoolean(true),
              list->getElement(&context, 2));
    EXPECT_TRUE(zuku::DatumUtil::isUndefined(list->getElement(&context, 0)));
    EXPECT_FALSE(context.hasError());

    // The accessor sits on an index of a real array, so the value is still of the array kind and
    // both accesses get past the kind check to the throwing code.
    zukp::ScriptObject *guarded = object(
        "Object.defineProperty([], 0, {"
        "  get: function () { throw new RangeError('r'); },"
        "  set: function () { throw new TypeError('t'); } })");
    zu3i::TestCallContext getter;
    guarded->getElement(&getter, 0);
    EXPECT_EQ("1 RangeError: r", errorOf(getter));
    zu3i::TestCallContext setter;
    guarded->setElement(&setter, 0, kemd::Datum::createNull());
    EXPECT_EQ("1 TypeError: t", errorOf(setter));
}

// The expected order is the one scripts see: index names first, then the object's own names as
// they were added, then the prototype's. "hidden" is not enumerable and is left out.
TEST_F(JSObjectWrapperTest, FieldNamesIncludeInheritedAndIndexNames)
{
    zukp::ScriptObject *record = object(
        "var o = Object.create({ inherited: 1 });"
        "o.b = 1; o['é'] = 2; o[7] = 3;"
        "Object.defineProperty(o, 'hidden', { value: 4 });"
        "o");
    zu3i::TestCallContext                  context;
    std::pmr::vector<std::pmr::string> names;
    EXPECT_TRUE(record->fieldNames(&context, &names));
    EXPECT_EQ((std::pmr::vector<std::pmr::string>{"7", "b", "é",
                                                  "inherited"}),
              names);
}

TEST_F(JSObjectWrapperTest, HostedNativeArrayGivesTheNumberOfElements)
{
    FixedList             list;
    v8::Local<v8::Object> holder = v8::Object::New(d_isolate);
    // The holder is a plain object with no length, so kind 1 has to be stated, and the count can
    // come only from the hosted list.
    zu3i::JSObjectWrapper wrapper(holder, &d_engine, &list, 1);
    EXPECT_EQ(&list, wrapper.hostedObject());
    EXPECT_EQ(1, wrapper.kind());
    EXPECT_EQ(d_isolate, wrapper.isolate());
    EXPECT_EQ(&d_engine, wrapper.adapter());
    zu3i::TestCallContext context;
    EXPECT_EQ(kemd::Datum::createInteger(17),
              wrapper.numberOfElements(&context));
}

TEST_F(JSObjectWrapperTest, GoneObjectIsAnError)
{
    // An empty object gives the object kind, so `getField` passes the kind check and the empty
    // handle is what it reports.
    zu3i::JSObjectWrapper wrapper(v8::Local<v8::Object>(), &d_engine);
    EXPECT_TRUE(wrapper.handle()->IsEmpty());
    zu3i::TestCallContext context;
    EXPECT_EQ(kemd::Datum::createNull(), wrapper.getField(&context, "x"));
    EXPECT_EQ("2 The object has already been garbage collected.",
              errorOf(context));
}

TEST_F(JSObjectWrapperTest, PlainFormsReachTheSameOperations)
{
    zukp::ScriptObject *record = object("({ n: 5 })");
    kemd::ManagedDatum  result;
    // These forms take no call context: they return a reference to a datum in `result`, and a
    // refusal arrives there as an error datum.
    EXPECT_EQ(kemd::Datum::createInteger(5), record->getField("n", &result));
    record->getElement(0, &result);
    EXPECT_EQ(kemd::Datum::e_ERROR, result.datum().type());
}

TEST_F(JSObjectWrapperTest, OnePassReadsMatchTheSingleReads)
{
    // Names as `fieldNames` gives them (index names, inherited ones), each
    // value as `getField` reads it.
    zukp::ScriptObject *record = object(
        "var o = Object.create({ inherited: 1 });"
        "o.b = 'x'; o[7] = 3; o.u = undefined; o.n = {}; o");
    Recorder           fields;
    kemd::ManagedDatum result;
    EXPECT_EQ(kemd::Datum::createNull(),
              record->visitFields(&fields, &result));
    // Five fields are announced, the inherited one included. The field `u` is listed although its
    // value is undefined, because it exists.
    EXPECT_EQ("5: 7=3 b=x u=undefined n=other inherited=1", fields.d_seen);

    zukp::ScriptObject *list = object("[4, 'y', undefined, [1]]");
    Recorder            elements;
    EXPECT_EQ(kemd::Datum::createNull(),
              list->visitElements(&elements, &result));
    EXPECT_EQ("4: 0=4 1=y 2=undefined 3=other", elements.d_seen);

    // The visitor may stop the walk.
    Recorder first;
    first.d_stopAfter = 1;
    list->visitElements(&first, &result);
    // The count still says 4, since it is announced before the visitor can stop the walk.
    EXPECT_EQ("4: 0=4", first.d_seen);

    FixedList             native;
    zu3i::JSObjectWrapper hosted(v8::Object::New(d_isolate), &d_engine,
                                 &native, 1);
    Recorder              hostedElements;
    hosted.visitElements(&hostedElements, &result);
    // Checks just the announced length and that the walk starts at index 0; the holder has no
    // elements, so the values say nothing about the list.
    EXPECT_EQ(0u, hostedElements.d_seen.find("17: 0="));
}

TEST_F(JSObjectWrapperTest, OnePassReadsStopAtAThrowingGetterAndRefuseOtherKinds)
{
    // In the first two cases a getter throws half-way: the count and the earlier items have been
    // seen, and later ones such as `c` are never reached. The last two swap the kinds, and the
    // walk is refused before it announces a count.
    const struct {
        const char *d_source;
        bool        d_array;
        const char *d_seen;
        const char *d_error;
    } k_CASES[] = {
        {"({ a: 1, get b() { throw new Error('boom'); }, c: 3 })", false,
         "3: a=1", "Error: boom"},
        {"Object.defineProperty([5, 6], 1, {"
         "  get: function () { throw new RangeError('r'); } })",
         true, "2: 0=5", "RangeError: r"},
        {"[1, 2]", false, "", "Type \"array\" does not support this operation."},
        {"({})", true, "", "Type \"object\" does not support this operation."},
    };
    for (const auto &c : k_CASES) {
        zukp::ScriptObject *value = object(c.d_source);
        Recorder            seen;
        kemd::ManagedDatum  result;
        // `outcome` refers to a datum inside `result`, so both have to stay in the same turn of
        // the loop.
        const kemd::Datum  &outcome =
            c.d_array ? value->visitElements(&seen, &result)
                      : value->visitFields(&seen, &result);
        // Stops the test here if there is no error, because `theError` below may be read only from
        // an error datum.
        ASSERT_EQ(kemd::Datum::e_ERROR, outcome.type()) << c.d_source;
        EXPECT_EQ(c.d_seen, seen.d_seen) << c.d_source;
        EXPECT_NE(std::string::npos,
                  std::string(outcome.theError().message()).find(c.d_error))
            << c.d_source << ": " << outcome.theError().message();
    }
}

}  // namespace
