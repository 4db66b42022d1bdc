/*
 * Drives native classes through a script engine: blueprints and native containers are registered
 * or wrapped, put into the engine's context as globals, and exercised by small scripts whose
 * results come back as text. The native side records what reaches it, in the fixture's log or in
 * the containers' own vectors, so a test can check both what a script saw and what the native
 * object was asked. The cases of a table share one object and run in order, so later expectations
 * build on earlier writes. Objects are made after their engine and are released before it goes.
 */
#include <zu3i_blueprintprototype.h>

#include <zu3i_engine.h>
#include <zu3i_jsobjectwrapper.h>
#include <zu3i_testcallcontext.h>

#include <zu3u_v8testenvironment.h>

#include <zukp_garbagecollectable.h>
#include <zukp_nativeaggregate.h>
#include <zukp_nativearray.h>
#include <zukp_scriptobject.h>
#include <zukt_blueprint.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zuku_datumutil.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>

#include <mefma_taggedallocatorutil.h>
#include <mefp_countingtaggedallocatorstore.h>

#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemma_countingallocator.h>
#include <kyrma_managedptr.h>

#include <gtest/gtest.h>
#include <v8.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using zu3u::V8TestUtil;

typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;

// A native class with one int value; `log` hears when it goes.
class Counter : public zukp::GarbageCollectable {
  public:
    explicit Counter(int value, std::vector<std::string> *log = nullptr)
    : d_value(value)
    , d_log(log)
    {
    }
    // The log belongs to the fixture and the engines are locals of the test bodies, so a counter
    // that goes as late as engine shutdown still finds its log alive.
    ~Counter() override
    {
        if (d_log) {
            d_log->push_back("delete " + std::to_string(d_value));
        }
    }
    void getReferences(std::pmr::vector<zukp::ScriptObject *> *) override {}
    void setScriptObject(zukp::ScriptObject *) override {}
    void scriptObjectCollected() override
    {
        if (d_log) {
            d_log->push_back("collected " + std::to_string(d_value));
        }
    }

    // Both a null `object` and a host of another type come out as null. The methods can be called
    // on a foreign 'this', so `add` checks the result; the accessors use it unchecked, since the
    // tests expect a wrong 'this' to be answered before the native getter or setter is entered.
    static Counter *of(zukp::ScriptObject *object)
    {
        return object ? dynamic_cast<Counter *>(object->hostedObject())
                      : nullptr;
    }

    int                       d_value;
    // May be null, in which case nothing is recorded; otherwise not owned.
    std::vector<std::string> *d_log;
};

// The blueprint of `Counter`: constants, an accessor pair, a getter-only
// accessor and methods of several shapes.
void counterBlueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("Counter");
    blueprint->addConstant("LIMIT", kemd::Datum::createInteger(10));
    // This datum owns its text and is destroyed right after it was handed over, so reading TITLE
    // from a script later also shows that the blueprint does not lean on the caller's memory.
    kemd::Datum title = kemd::Datum::copyString("a counter of things", nullptr);
    blueprint->addConstant("TITLE", title);
    kemd::Datum::destroy(title, nullptr);
    kemd::DatumArrayBuilder names;
    // The two strings are references to literals, which live as long as the program, so the
    // array's own storage is all that has to be freed below.
    const kemd::Datum       elements[] = {
        kemd::Datum::createStringRef("a", 1, nullptr),
        kemd::Datum::createStringRef("b", 1, nullptr)};
    names.append(elements, 2);
    kemd::Datum array = names.commit();
    blueprint->addConstant("NAMES", array);
    kemd::Datum::destroy(array, nullptr);
    blueprint->addAccessorProperty(
        "value",
        [](zukp::ScriptObject *self, zukt::CallContext *) {
            return kemd::Datum::createInteger(Counter::of(self)->d_value);
        },
        [](zukp::ScriptObject *self, zukt::CallContext *context,
           const kemd::Datum &value) {
            // A refused value leaves the counter as it was; the pending message becomes the
            // script's Error, so `c.value = 'x'` gives "Error: value must be an int".
            if (value.type() != kemd::Datum::e_INTEGER) {
                context->setError(1, "value must be an int");
                return;
            }
            Counter::of(self)->d_value = value.theInteger();
        });
    // Without a setter, an assignment from sloppy mode code is ignored silently: with the value at
    // 6, `c.doubled = 1` leaves `c.doubled` at 12.
    blueprint->addAccessorProperty(
        "doubled", [](zukp::ScriptObject *self, zukt::CallContext *) {
            return kemd::Datum::createInteger(2 * Counter::of(self)->d_value);
        });
    blueprint->addMethod("add", [](zukp::ScriptObject   *self,
                                   zukt::CallContext    *context,
                                   const zukt::CallArgs &arguments) {
        Counter *counter = Counter::of(self);
        // The counter is tested first, so a call on a foreign 'this' is refused before its
        // arguments are looked at. Nothing is added unless both checks pass.
        if (!counter || arguments[0].type() != kemd::Datum::e_INTEGER) {
            context->setError(1, "add wants a counter and an int");
            return kemd::Datum::createNull();
        }
        counter->d_value += arguments[0].theInteger();
        return kemd::Datum::createInteger(counter->d_value);
    });
    blueprint->addMethod("fail", [](zukp::ScriptObject *, zukt::CallContext *c,
                                    const zukt::CallArgs &) {
        // A value must be returned even on failure; the null is a filler, as the error set in the
        // context is what the script gets to see.
        c->setError(7, "it failed");
        return kemd::Datum::createNull();
    });
    blueprint->addMethod("self", [](zukp::ScriptObject *self,
                                    zukt::CallContext *,
                                    const zukt::CallArgs &) {
        // Handing back the object it was called on lets a script compare identities: `c.self() ===
        // c` holds if the conversion leads back to the same script object instead of a new one.
        return zuku::DatumUtil::createScriptObject(self);
    });
}

// A native array over a vector of ints; `d_fail` makes every call fail.
class IntList : public zukp::GarbageCollectable, public zukp::NativeArray {
  public:
    void getReferences(std::pmr::vector<zukp::ScriptObject *> *) override {}
    void setScriptObject(zukp::ScriptObject *) override {}
    void scriptObjectCollected() override {}

    void setLength(zukt::CallContext *context, unsigned length) override
    {
        // Recorded before the failure check, so refused calls show up too. A length that is
        // missing here was therefore turned down before it reached the native array.
        d_calls.push_back("setLength " + std::to_string(length));
        if (d_fail) {
            context->setError(1, "no resizing");
            return;
        }
        // Growing fills with zeros and shrinking drops the tail: from three elements, a length of
        // 4 adds a 0 at index 3.
        d_values.resize(length);
    }
    void setElement(zukt::CallContext *context, unsigned index,
                    const kemd::Datum &value) override
    {
        // Writing past the end does not grow the array. With three elements, index 5 is an error,
        // and a script has to raise `length` first.
        if (d_fail || index >= d_values.size()) {
            context->setError(1, "no such element");
            return;
        }
        // Values that are not ints become -1, which makes a deletion visible: after `delete a[0]`
        // the element reads -1, so the deletion arrived here as a write of something other than an
        // int.
        d_values[index] = value.type() == kemd::Datum::e_INTEGER
                              ? value.theInteger()
                              : -1;
    }
    int length() const override { return int(d_values.size()); }
    kemd::Datum getElement(zukt::CallContext *context, unsigned index) override
    {
        // Reading past the end is reported as an error instead of giving undefined, so the tests
        // can tell that the native array itself was asked.
        if (index >= d_values.size()) {
            context->setError(1, "index out of range");
            return kemd::Datum::createNull();
        }
        // The stored value 99 is a switch for the conversion failure: writing it works, and
        // reading it back yields a user-defined datum that the script side has to refuse.
        if (d_values[index] == 99) {  // a datum scripts cannot hold
            return kemd::Datum::createUdt(this, 9);
        }
        return kemd::Datum::createInteger(d_values[index]);
    }

    std::vector<int>         d_values{1, 2, 3};
    std::vector<std::string> d_calls;
    // Read by `setLength` and `setElement`; `length` and `getElement` go on answering while it is
    // set, so the contents can still be checked after a refused write.
    bool                     d_fail = false;
};

// A native record over a small map; the field "locked" refuses writes.
class Record : public zukp::GarbageCollectable, public zukp::NativeAggregate {
  public:
    void getReferences(std::pmr::vector<zukp::ScriptObject *> *) override {}
    void setScriptObject(zukp::ScriptObject *) override {}
    void scriptObjectCollected() override {}

    void setField(zukt::CallContext *context, std::string_view name,
                  const kemd::Datum &value) override
    {
        // Refused before anything is stored or recorded. A plain assignment shows this as an
        // Error, while `delete r.locked` answers false.
        if (name == "locked") {
            context->setError(1, "locked is locked");
            return;
        }
        // Values that are not ints are stored as 0, so after `delete r.a` the field is still there
        // and reads 0.
        d_fields[std::string(name)] =
            value.type() == kemd::Datum::e_INTEGER ? value.theInteger() : 0;
        d_written.emplace_back(name);
    }
    kemd::Datum getField(zukt::CallContext *, std::string_view name) override
    {
        // Recorded before the lookup, so names the record does not have are noted as well; the
        // test relies on this to prove that `valueOf` and `toString` were not asked for.
        d_read.emplace_back(name);
        auto found = d_fields.find(std::string(name));
        if (found == d_fields.end()) {
            return zuku::DatumUtil::undefined();
        }
        return kemd::Datum::createInteger(found->second);
    }
    void fieldNames(std::pmr::vector<std::pmr::string> *names) override
    {
        // The vector may come with earlier contents, which must not mix with the names. The map
        // hands them out sorted, hence the fixed order "a,b,c,locked" in the test.
        names->clear();
        for (const auto &field : d_fields) {
            names->emplace_back(field.first);
        }
    }
    bool hasField(std::string_view name) override
    {
        return d_fields.count(std::string(name)) != 0;
    }

    std::map<std::string, int> d_fields{{"a", 1}, {"b", 2}, {"locked", 3}};
    std::vector<std::string>   d_written;
    std::vector<std::string>   d_read;
};

// Holds what the tests share: the isolate, a handle scope open for the whole test, and the log of
// the counters. Each test makes its own engine, so registered classes and globals do not carry
// over.
class BlueprintPrototypeTest : public ::testing::Test {
  protected:
    BlueprintPrototypeTest()
    : d_isolate(V8TestUtil::isolate())
    , d_scope(d_isolate)
    {
    }

    // The blueprint is a local and gone when this returns; what is registered works from the
    // prototype's own copy.
    void registerCounter(zu3i::Engine *engine)
    {
        zukt::Blueprint blueprint;
        counterBlueprint(&blueprint);
        engine->registerBlueprint("Counter", blueprint);
    }

    // The second argument is the name the class was registered under, not the name inside the
    // blueprint. Without such a class the result is empty, and the counter handed in is destroyed.
    ObjectPtr newCounter(zu3i::Engine *engine, int value)
    {
        return engine->createObject(
            kyrma::ManagedPtrUtil::make<Counter>(nullptr, value, &d_log),
            "Counter");
    }

    // Makes `object` the global `name` of the engine context.
    void setGlobal(zu3i::Engine *engine, const char *name,
                   zukp::ScriptObject *object)
    {
        // The cast below is unchecked, so `object` must be a non-null script object of this
        // engine. A failed assertion leaves just this helper; the test itself runs on.
        v8::HandleScope        scope(d_isolate);
        v8::Local<v8::Context> context = engine->context();
        v8::Local<v8::Value>   value   =
            static_cast<zu3p::ScriptObjectValue *>(object)->handle()->Get(
                d_isolate);
        ASSERT_TRUE(context->Global()
                        ->Set(context,
                              v8::String::NewFromUtf8(d_isolate, name)
                                  .ToLocalChecked(),
                              value)
                        .FromMaybe(false));
    }

    // The completion value of `source` in the engine context as text; an
    // exception as "Error: <message>", "RangeError: <message>" or
    // "string: <text>".
    std::string run(zu3i::Engine *engine, const std::string &source)
    {
        v8::HandleScope        scope(d_isolate);
        v8::Local<v8::Context> context = engine->context();
        // The inner function lets a source use `return`; a source without one completes as
        // "undefined". The outer function catches what the inner one throws, and the `instanceof`
        // test separates Error objects from thrown plain strings, a difference many expectations
        // depend on.
        std::string            wrapped =
            "(function() { try { return String((function() {" + source
            + "})()); } catch (e) { return e instanceof Error ? e.name + ': ' "
              "+ e.message : 'string: ' + e; } })()";
        std::string          error;
        v8::Local<v8::Value> value = V8TestUtil::run(context, wrapped, &error);
        // An empty value means that the wrapper itself failed, for example through a syntax error
        // in `source`: then nothing was compiled, and the script's own catch could not run.
        return value.IsEmpty() ? "uncaught " + error
                               : V8TestUtil::toString(context, value);
    }

    v8::Isolate              *d_isolate;
    // Declared after the isolate it is built from. Handles that a test makes without a scope of
    // its own live here until the test ends.
    v8::HandleScope           d_scope;
    std::vector<std::string>  d_log;
};

TEST_F(BlueprintPrototypeTest, ClassShowsConstantsAccessorsAndMethods)
{
    zu3i::Engine engine;
    registerCounter(&engine);
    ASSERT_TRUE(engine.hasBlueprint("Counter"));
    // A name that is a mere prefix of a registered one must not match.
    EXPECT_FALSE(engine.hasBlueprint("Counte"));
    ObjectPtr c = newCounter(&engine, 4);
    ASSERT_TRUE(c);
    setGlobal(&engine, "c", c.get());

    // The order matters: the write of 6 gives 12 for `doubled`, and `add(3)` then gives 9. The
    // deletions come after the reads of LIMIT and the key list, because deleting LIMIT succeeds
    // and takes it off the prototype.
    struct { const char *source; const char *expected; } cases[] = {
        {"return c.constructor.name", "Native$Counter"},
        {"return c.LIMIT", "10"},
        {"return c.TITLE", "a counter of things"},
        {"return c.NAMES.join('+')", "a+b"},
        {"return c.value", "4"},
        {"c.value = 6; return c.value", "6"},
        {"return c.doubled", "12"},
        {"c.doubled = 1; return c.doubled", "12"},
        {"return c.add(3)", "9"},
        {"return c.self() === c", "true"},
        // V8 lists a template's accessors before its data properties, so
        // only the set of names is compared
        {"return Object.keys(Object.getPrototypeOf(c)).sort().join()",
         "LIMIT,NAMES,TITLE,add,doubled,fail,self,value"},
        // attributes: constants None, accessors DontDelete, methods
        // ReadOnly | DontDelete
        {"var p = Object.getPrototypeOf(c);"
         "return [delete p.LIMIT, delete p.value, delete p.add].join()",
         "true,false,false"},
        {"var d = Object.getOwnPropertyDescriptor("
         "  Object.getPrototypeOf(c), 'add');"
         "return [d.writable, d.enumerable, d.configurable].join()",
         "false,true,false"},
        {"var d = Object.getOwnPropertyDescriptor("
         "  Object.getPrototypeOf(c), 'NAMES');"
         "return [d.writable, d.enumerable, d.configurable].join()",
         "true,true,true"},
    };
    for (const auto &test : cases) {
        EXPECT_EQ(test.expected, run(&engine, test.source)) << test.source;
    }
}

TEST_F(BlueprintPrototypeTest, FailuresHaveTheirForms)
{
    zu3i::Engine engine;
    registerCounter(&engine);
    ObjectPtr c = newCounter(&engine, 1);
    setGlobal(&engine, "c", c.get());
    // The prototype object carries the accessors but hosts no native object, so using it as 'this'
    // must fail; `Reflect.get` does the same with an unrelated receiver. Methods differ: the
    // foreign 'this' reaches the native function, and the text is the one `add` sets itself.
    struct { const char *source; const char *expected; } cases[] = {
        {"return c.fail()", "Error: it failed"},
        {"c.value = 'x'", "Error: value must be an int"},
        {"return Object.getPrototypeOf(c).value",
         "Error: cannot access property 'value': 'this' object is not the "
         "correct type"},
        {"Object.getPrototypeOf(c).value = 3",
         "Error: cannot set property 'value': 'this' object is not the "
         "correct type"},
        {"return Reflect.get(Object.getPrototypeOf(c), 'value', {})",
         "Error: cannot access property 'value': 'this' object is not the "
         "correct type"},
        {"return c.add.call({}, 1)", "Error: add wants a counter and an int"},
    };
    for (const auto &test : cases) {
        EXPECT_EQ(test.expected, run(&engine, test.source)) << test.source;
    }
}

TEST_F(BlueprintPrototypeTest, EmptyClassNameShowsUnknown)
{
    zu3i::Engine    engine;
    zukt::Blueprint blueprint;
    // The key "Anonymous" serves for the lookup alone. The blueprint's own name is empty, and that
    // decides the constructor's name.
    engine.registerBlueprint("Anonymous", blueprint);
    ObjectPtr object = engine.createObject(
        kyrma::ManagedPtrUtil::make<Counter>(nullptr, 0), "Anonymous");
    setGlobal(&engine, "o", object.get());
    EXPECT_EQ("Native$Unknown", run(&engine, "return o.constructor.name"));
}

TEST_F(BlueprintPrototypeTest, MethodIsOneFunctionMadeAgainAfterCollection)
{
    zu3i::Engine engine;
    registerCounter(&engine);
    ObjectPtr first  = newCounter(&engine, 1);
    ObjectPtr second = newCounter(&engine, 2);
    setGlobal(&engine, "a", first.get());
    setGlobal(&engine, "b", second.get());
    zu3i::BlueprintPrototype *prototype = engine.prototype("Counter");
    ASSERT_TRUE(prototype);
    // Creating instances makes no method functions; the first read of a method does.
    EXPECT_EQ(0, prototype->numCachedMethods());
    // Four reads through two instances must end in a single function, so the count afterwards is
    // 1.
    EXPECT_EQ("true,true", run(&engine, "return [a.add === a.add, "
                                        "a.add === b.add].join()"));
    EXPECT_EQ(1, prototype->numCachedMethods());
    // No script variable keeps `add`, and the handles of `run` went with its scope, so the
    // collector may take the function and the count falls back to 0. The next call has to make it
    // anew: 2 + 2 gives 4.
    V8TestUtil::collectGarbage();
    EXPECT_EQ(0, prototype->numCachedMethods());
    EXPECT_EQ("4", run(&engine, "return b.add(2)"));
    EXPECT_EQ(1, prototype->numCachedMethods());
}

TEST_F(BlueprintPrototypeTest, ClassStillInstantiatesAfterFullCollections)
{
    zu3i::Engine engine;
    registerCounter(&engine);
    // Dropped at once and never made a global, so nothing keeps the instance alive. With no
    // instance left, the class depends on the prototype's own strong handles through the
    // collections that follow.
    newCounter(&engine, 1).reset();
    for (int i = 0; i < 3; ++i) {
        V8TestUtil::collectGarbage();
    }
    // The order is part of the check: the counter hears that its script object was collected
    // before it is destroyed.
    EXPECT_EQ((std::vector<std::string>{"collected 1", "delete 1"}), d_log);
    ObjectPtr later = newCounter(&engine, 5);
    ASSERT_TRUE(later) << "the constructor survived the collections";
    setGlobal(&engine, "c", later.get());
    EXPECT_EQ("Native$Counter 6",
              run(&engine, "return c.constructor.name + ' ' + c.add(1)"));
}

TEST_F(BlueprintPrototypeTest, ReplacedPrototypeServesItsOldInstances)
{
    zu3i::Engine engine;
    registerCounter(&engine);
    ObjectPtr old = newCounter(&engine, 3);
    setGlobal(&engine, "old", old.get());
    // Reads an accessor on purpose: `add` stays unread, so its function is first made after the
    // replacement, from data that the replaced prototype must still hold.
    EXPECT_EQ("3", run(&engine, "return old.value"));  // no method yet

    zukt::Blueprint replacement;
    replacement.setName("Counter2");
    // Negating the value and leaving out `add` make the two classes easy to tell apart: for 3, the
    // old one gives 3 and the new one -3.
    replacement.addAccessorProperty(
        "value", [](zukp::ScriptObject *self, zukt::CallContext *) {
            return kemd::Datum::createInteger(-Counter::of(self)->d_value);
        });
    engine.registerBlueprint("Counter", replacement);
    // The same key was registered again, so the count stays at one even though the old prototype
    // is still in use.
    EXPECT_EQ(1, engine.numPrototypes());
    ObjectPtr fresh = newCounter(&engine, 3);
    setGlobal(&engine, "fresh", fresh.get());
    EXPECT_EQ("Native$Counter2 -3 undefined",
              run(&engine, "return fresh.constructor.name + ' ' + fresh.value"
                           " + ' ' + fresh.add"));
    // The old instance's accessor and method data live in the replaced
    // prototype, which must still be there.
    EXPECT_EQ("3 5 Native$Counter",
              run(&engine, "return old.value + ' ' + old.add(2) + ' '"
                           " + old.constructor.name"));
}

TEST_F(BlueprintPrototypeTest, DisposedEngineRefusesWithPlainStrings)
{
    zu3i::Engine engine;
    registerCounter(&engine);
    ObjectPtr c = newCounter(&engine, 1);
    setGlobal(&engine, "c", c.get());
    // The function is fetched and kept as a global before disposal, because reading `c.add`
    // afterwards already fails and the refused call could not be reached. Adding 0 leaves the
    // counter at 1.
    EXPECT_EQ("1", run(&engine, "globalThis.add = c.add; return add.call(c, 0)"));
    engine.markDisposed();
    struct { const char *source; const char *expected; } cases[] = {
        {"return c.value",
         "string: Cannot get native object property after engine is "
         "disposed"},
        {"c.value = 2",
         "string: Cannot set native object property after engine is "
         "disposed"},
        {"return c.add",
         "string: Cannot get native object method after engine is disposed"},
        {"return add.call(c, 1)",
         "string: Cannot call native function after engine is disposed"},
        {"return c.LIMIT", "10"},
    };
    for (const auto &test : cases) {
        EXPECT_EQ(test.expected, run(&engine, test.source)) << test.source;
    }
}

TEST_F(BlueprintPrototypeTest, UnregisteredClassGivesNoObject)
{
    kivl_LoggerManagerConfiguration configuration;
    configuration.setDefaultThresholdLevels(kivl_Severity::e_ERROR,
                                            kivl_Severity::e_ERROR, 0, 0);
    // Declared in this order, the engine goes first, then the manager, and last the observer it
    // publishes to.
    kivl_TestObserver  observer;
    kivl_LoggerManager manager(&observer, configuration);
    zu3i::Engine       engine;
    EXPECT_FALSE(newCounter(&engine, 8));
    // The counter was already handed over when the lookup failed, so it must not leak: it gets the
    // same two notices as a collected one.
    EXPECT_EQ((std::vector<std::string>{"collected 8", "delete 8"}), d_log);
    // Fatal on purpose, as the check below indexes the first publication.
    ASSERT_EQ(1u, observer.publications().size());
    EXPECT_EQ("createObject: class 'Counter' is not registered",
              observer.publications()[0].message);
}

TEST_F(BlueprintPrototypeTest, TwoEnginesOnOneIsolateKeepTheirOwnWrappers)
{
    // On the heap so that it can be destroyed in the middle of the test while the second engine is
    // still working.
    zu3i::Engine *first = new zu3i::Engine;
    zu3i::Engine  second;
    v8::Context::Scope    contextScope(second.context());
    v8::Local<v8::Object> object = v8::Object::New(d_isolate);
    object->Set(second.context(),
                v8::String::NewFromUtf8Literal(d_isolate, "x"),
                v8::Integer::New(d_isolate, 42)).Check();
    // One script object, wrapped by both engines: each must give its own wrapper, tied to itself,
    // and give the same one again when asked twice.
    zukp::ScriptObject *inFirst  = first->wrap(object);
    zukp::ScriptObject *inSecond = second.wrap(object);
    EXPECT_NE(inFirst, inSecond);
    EXPECT_EQ(first, static_cast<zu3i::JSObjectWrapper *>(inFirst)->adapter());
    EXPECT_EQ(&second,
              static_cast<zu3i::JSObjectWrapper *>(inSecond)->adapter());
    EXPECT_EQ(inFirst, first->wrap(object));
    delete first;
    // Deleting the first engine must not disturb what the second one keeps for the same object;
    // reading `x` as 42 shows that its wrapper still works.
    EXPECT_EQ(inSecond, second.wrap(object));
    zu3i::TestCallContext context;
    kemd::Datum           x = inSecond->getField(&context, "x");
    EXPECT_FALSE(context.hasError());
    EXPECT_EQ(42, x.theInteger());
}

TEST_F(BlueprintPrototypeTest, NativeArrayIsServedByItsObject)
{
    zu3i::Engine engine;
    // Ownership moves to the engine below; the raw pointer stays for looking into the list and is
    // valid while the wrapped object lives.
    IntList     *list = nullptr;
    ObjectPtr    array;
    {
        kyrma::ManagedPtr<IntList> made =
                                 kyrma::ManagedPtrUtil::make<IntList>(nullptr);
        list  = made.get();
        array = engine.wrapNativeArray(std::move(made));
    }
    ASSERT_TRUE(array);
    EXPECT_EQ(zukp::ScriptObject::e_ARRAY, array->kind());
    setGlobal(&engine, "a", array.get());
    // The cases change one list in turn: index 1 becomes 7, the deletion turns index 0 into -1,
    // and the length grows to 4 before index 3 is written, which would otherwise be out of range.
    struct { const char *source; const char *expected; } cases[] = {
        {"return a.length", "3"},
        {"return a[1]", "2"},
        {"a[1] = 7; return a[1]", "7"},
        {"return [1 in a, 3 in a].join()", "true,false"},
        {"return Object.keys(a).join()", "0,1,2,length"},
        {"return delete a[0]", "true"},
        {"return a[0]", "-1"},
        {"return a[5]", "Error: index out of range"},
        {"a[5] = 1", "Error: no such element"},
        {"return delete a[5]", "false"},
        {"a.length = -1",
         "RangeError: cannot set array length to invalid value '-1'"},
        {"a.length = 1.5",
         "RangeError: cannot set array length to invalid value '1.5'"},
        {"a.length = 4; return a.length", "4"},
        {"a[3] = 99; return a[3]", "string: Cannot marshal 'unknown UDT' type"},
    };
    for (const auto &test : cases) {
        EXPECT_EQ(test.expected, run(&engine, test.source)) << test.source;
    }
    // One entry proves that the lengths -1 and 1.5 were refused with a RangeError before the
    // native array was called.
    EXPECT_EQ((std::vector<std::string>{"setLength 4"}), list->d_calls);
    list->d_fail = true;
    EXPECT_EQ("string: no resizing", run(&engine, "a.length = 2"));
    zu3i::TestCallContext context;
    // The refused resize to 2 must have left all four elements in place.
    EXPECT_EQ(4, array->numberOfElements(&context).theInteger());
}

TEST_F(BlueprintPrototypeTest, NativeAggregateIsServedByItsObject)
{
    zu3i::Engine engine;
    Record      *record = nullptr;
    ObjectPtr    object;
    {
        kyrma::ManagedPtr<Record> made =
                                  kyrma::ManagedPtrUtil::make<Record>(nullptr);
        record = made.get();
        object = engine.wrapNativeAggregate(std::move(made));
    }
    ASSERT_TRUE(object);
    EXPECT_EQ(zukp::ScriptObject::e_OBJECT, object->kind());
    setGlobal(&engine, "r", object.get());
    // The cases build on each other: `c` has to be written before the keys are listed, and the
    // deletion of `a` leads to the 0 read after it.
    struct { const char *source; const char *expected; } cases[] = {
        {"return r.a + r.b", "3"},
        {"return r.missing", "undefined"},
        {"r.c = 9; return r.c", "9"},
        {"return ['a' in r, 'zz' in r].join()", "true,false"},
        {"return Object.keys(r).join()", "a,b,c,locked"},
        {"return '' + r", "[object Object]"},
        {"return typeof r.valueOf", "function"},
        {"return delete r.a", "true"},
        {"return r.a", "0"},
        {"return delete r.locked", "false"},
        {"r.locked = 1", "Error: locked is locked"},
        {"return r[Symbol.iterator]", "undefined"},
    };
    for (const auto &test : cases) {
        EXPECT_EQ(test.expected, run(&engine, test.source)) << test.source;
    }
    // Turning the object into text and reading `valueOf` must be served by the script side, so
    // neither name may have reached the record.
    for (const std::string &name : record->d_read) {
        EXPECT_NE("valueOf", name);
        EXPECT_NE("toString", name);
    }
    // "c" comes from the assignment and "a" from the deletion, which arrives as a write; the
    // refused writes to "locked" leave no trace.
    EXPECT_EQ((std::vector<std::string>{"c", "a"}), record->d_written);
}

}  // namespace

namespace {

// Tagging stays on for the rest of this program once enabled; engines of
// the other tests take plain allocators, which tagging leaves alone.
TEST_F(BlueprintPrototypeTest, MembersAndPrototypesTakeTheirTaggedAllocators)
{
    // Must come before the engine is made, so that the engine and its prototypes pick up tagged
    // allocators when they are constructed.
    mefma::TaggedAllocatorUtil::enableTagging();
    ASSERT_GE(mefma::TaggedAllocatorUtil::verbosity(), 1);
    // Outlives the inner block, so the memory in use can be checked once the objects and the
    // engine are gone.
    mefp::CountingTaggedAllocatorStore store;
    {
        zu3i::Engine engine(&store);
        EXPECT_EQ(store.countingAllocator("d_hostedObjects"),
                  engine.taggedAllocator("d_hostedObjects"));
        registerCounter(&engine);
        ObjectPtr counter = newCounter(&engine, 1);
        ObjectPtr array   = engine.wrapNativeArray(
                               kyrma::ManagedPtrUtil::make<IntList>(nullptr));
        ObjectPtr record  = engine.wrapNativeAggregate(
                                kyrma::ManagedPtrUtil::make<Record>(nullptr));
        setGlobal(&engine, "c", counter.get());
        EXPECT_EQ("2", run(&engine, "return c.add(1)"));
        for (const char *tag : {"zu3i::BlueprintPrototype",
                                "zu3i::Engine.nativeArrayPrototype",
                                "zu3i::Engine.nativeAggregatePrototype",
                                "d_hostedObjects", "d_wrapperPool"}) {
            // Counts what was ever taken, so memory that has already been given back still proves
            // that the tag was used.
            EXPECT_GT(store.numBytesTotal(tag), 0) << tag;
        }
    }
    // After the block, each tag that was handed out must be back at zero; a remainder names the
    // member or prototype that leaked.
    for (const std::string &tag : store.tags()) {
        EXPECT_EQ(0, store.countingAllocator(tag.c_str())->numBytesInUse())
            << tag;
    }
}

}  // namespace
