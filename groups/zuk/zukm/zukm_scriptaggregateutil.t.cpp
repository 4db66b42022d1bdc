/*
 * Tests the fill of aggregates from script values, first with hand-made test objects and then with
 * objects of a real engine. One schema serves both fixtures and has a field for each case of the
 * walk: scalars, nullables, arrays, a choice, unnamed fields and a record that refers to itself. A
 * test builds a value, fills an aggregate under the root path "msg", then checks the aggregate's
 * fields or the error's code and text. The call result is shared within a fixture or a test, so it
 * has to be empty before a fill whose success is judged by it.
 */
#include <zukm_scriptaggregateutil.h>

#include <meft_objectpath.h>
#include <meft_scriptvalueutil.h>

#include <zu3i_context.h>
#include <zu3i_engine.h>
#include <zu3u_v8testenvironment.h>

#include <zuku_reader.h>

#include <zukp_context.h>
#include <zukp_garbagecollectable.h>
#include <zukp_testscriptobject.h>

#include <kezm_aggregate.h>
#include <konm_elemtype.h>
#include <konm_enumerationdef.h>
#include <konm_fielddesc.h>
#include <konm_recorddef.h>
#include <konm_schema.h>

#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_manageddatum.h>
#include <kemma_sequentialallocator.h>
#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_datetz.h>
#include <kemt_time.h>
#include <kemt_timetz.h>

#include <gtest/gtest.h>
#include <v8.h>

#include <memory>
#include <memory_resource>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kemd::Datum;
using zukm::ScriptAggregateUtil;
using zukp::ScriptObject;
using zukp::TestScriptObject;
typedef konm_ElemType  T;
typedef konm_RecordDef R;

// The schema of these tests:
//   enumeration Color { RED 1, BLUE 2 }
//   Inner SEQUENCE { INT c }
//   Extra SEQUENCE { INT e }
//   Pick  CHOICE   { INT s, STRING t, LIST (unnamed): Extra }
//   Node  SEQUENCE { INT v, LIST next: Node (nullable) }
//   Rec   SEQUENCE { INT i, INT nul (nullable), INT64 big, BOOL b,
//                    DOUBLE d, STRING str, STRING color: Color, DATE da,
//                    TIME ti, DATETIME dt, DATETZ dz, TIMETZ tz,
//                    INT_ARRAY ints, LIST inner: Inner, CHOICE p: Pick,
//                    TABLE rows: Inner, LIST (unnamed): Extra }
struct SaSchema {
    std::shared_ptr<konm_Schema> d_schema = std::make_shared<konm_Schema>();

    // Records are created before the fields that refer to them, so Inner, Extra and Pick precede
    // Rec. A new field in Rec also belongs in the schema sketch above.
    SaSchema()
    {
        // Typed as a record pointer because appendField is also called with an enumeration in this
        // position, where a bare nullptr would not say which is meant.
        const R *none = nullptr;
        konm_EnumerationDef *color = d_schema->createEnumeration("Color");
        color->addEnumerator("RED", 1);
        color->addEnumerator("BLUE", 2);
        konm_FieldDesc integer(T::INT), string(T::STRING), list(T::LIST),
            choice(T::CHOICE), table(T::TABLE), nullableInt(T::INT),
            nullableList(T::LIST);
        nullableInt.setIsNullable(true);
        // Used for Node's reference to itself: with `next` nullable, a chain of nodes can end at
        // any length.
        nullableList.setIsNullable(true);

        R *inner = d_schema->createRecord("Inner", R::SEQUENCE);
        inner->appendField(T::INT, "c");
        R *extra = d_schema->createRecord("Extra", R::SEQUENCE);
        extra->appendField(T::INT, "e");
        R *pick = d_schema->createRecord("Pick", R::CHOICE);
        pick->appendField(integer, none, "s");
        pick->appendField(string, none, "t");
        // The field has no name of its own, so a script reaches its content directly as "e". Rec
        // ends with the same kind of field.
        pick->appendField(list, extra, nullptr);
        R *node = d_schema->createRecord("Node", R::SEQUENCE);
        node->appendField(T::INT, "v");
        node->appendField(nullableList, node, "next");

        R *rec = d_schema->createRecord("Rec", R::SEQUENCE);
        rec->appendField(T::INT, "i");
        rec->appendField(nullableInt, none, "nul");
        rec->appendField(T::INT64, "big");
        rec->appendField(T::BOOL, "b");
        rec->appendField(T::DOUBLE, "d");
        rec->appendField(T::STRING, "str");
        rec->appendField(string, color, "color");
        rec->appendField(T::DATE, "da");
        rec->appendField(T::TIME, "ti");
        rec->appendField(T::DATETIME, "dt");
        rec->appendField(T::DATETZ, "dz");
        rec->appendField(T::TIMETZ, "tz");
        rec->appendField(T::INT_ARRAY, "ints");
        rec->appendField(list, inner, "inner");
        rec->appendField(choice, pick, "p");
        rec->appendField(table, inner, "rows");
        rec->appendField(list, extra, nullptr);
    }

    // Uses EXPECT rather than ASSERT because gtest's fatal assertions need a function that returns
    // void. A failed initialization is reported with the record's name and the aggregate is still
    // returned.
    kezm_Aggregate make(const char *record) const
    {
        kezm_Aggregate value;
        EXPECT_EQ(0, value.initByName(d_schema, record)) << record;
        return value;
    }
};

// A native object with no behaviour. The handler test needs just its address, to see that the
// handler receives the object that was hosted.
class Hosted : public zukp::GarbageCollectable {
  public:
    void getReferences(std::pmr::vector<ScriptObject *> *) override {}
    void setScriptObject(ScriptObject *) override {}
    void scriptObjectCollected() override {}
};

class ScriptAggregateUtilTest : public ::testing::Test {
  protected:
    // The fixture owns the object. Each one is held by its own unique_ptr, so earlier pointers
    // stay valid when the vector grows and objects can refer to one another until the test ends.
    TestScriptObject *object(int kind = ScriptObject::e_OBJECT)
    {
        d_objects.push_back(
            std::make_unique<TestScriptObject>(kind, &d_arena));
        return d_objects.back().get();
    }

    // Type 1 is what the filler looks for before it treats a UDT as a script object; it takes part
    // in the handler and self-containment checks that way.
    static Datum of(TestScriptObject *o) { return Datum::createUdt(o, 1); }

    // Fills `aggregate` from `value` (reached as "msg"); the call result.
    const kemd::ManagedDatum &fill(
                   const kezm_Aggregate             &aggregate,
                   const Datum                      &value,
                   const zukm::NativeValueHandler   &handler = nullptr)
    {
        // A successful fill writes nothing to the result, so an error left by an earlier fill
        // would otherwise be taken for this one's. The returned reference is to this same member
        // and changes with the next fill.
        d_result.clear();
        const zuku::Reader reader(&d_arena, value, &d_root);
        ScriptAggregateUtil::setValue(&d_result, aggregate, reader, handler);
        return d_result;
    }

    // Call this only when the result holds an error datum, since theError is read without a test
    // of the type.
    std::string errorText() const
    {
        return std::string(d_result.datum().theError().message());
    }

    // Declared before the result and the test objects, which are given this arena, so that it is
    // destroyed after them.
    kemma::SequentialAllocator                     d_arena;
    const meft::ObjectPath                         d_root{"msg"};
    SaSchema                                       d_schema;
    kemd::ManagedDatum                             d_result{&d_arena};
    std::vector<std::unique_ptr<TestScriptObject>> d_objects;
};

// Fills every named field of Rec in one walk, plus one that is reached through its unnamed field,
// and reads each back by its own type.
TEST_F(ScriptAggregateUtilTest, ObjectsFillRecordsFieldByField)
{
    TestScriptObject *inner = object();
    inner->putField("c", Datum::createInteger(4));
    TestScriptObject *pick = object();
    pick->putField("t", Datum::copyString("x", &d_arena));
    TestScriptObject *ints = object(ScriptObject::e_ARRAY);
    ints->pushElement(Datum::createInteger(1));
    ints->pushElement(Datum::createInteger(2));
    TestScriptObject *rec = object();
    rec->putField("i", Datum::createInteger(3));
    rec->putField("nul", Datum::createNull());
    // 2 to the power 40 does not fit in 32 bits, so this takes the int64 path rather than the int
    // one.
    rec->putField("big", Datum::createInteger64(1LL << 40, &d_arena));
    rec->putField("b", Datum::createBoolean(true));
    rec->putField("d", Datum::createDouble(2.5));
    rec->putField("str", Datum::copyString("text", &d_arena));
    rec->putField("color", Datum::copyString("BLUE", &d_arena));
    rec->putField("da", Datum::createDate(kemt::Date(2024, 2, 29)));
    rec->putField("ti", Datum::createTime(kemt::Time(7, 8, 9)));
    // One value goes to three fields: DATETIME keeps it whole, DATETZ is to get 2020-05-06 and
    // TIMETZ 07:08:09.
    const kemt::Datetime when(2020, 5, 6, 7, 8, 9);
    rec->putField("dt", Datum::createDatetime(when, &d_arena));
    rec->putField("dz", Datum::createDatetime(when, &d_arena));
    rec->putField("tz", Datum::createDatetime(when, &d_arena));
    rec->putField("ints", of(ints));
    rec->putField("inner", of(inner));
    rec->putField("p", of(pick));
    rec->putField("e", Datum::createInteger(9));  // an unnamed field's

    const kezm_Aggregate agg = d_schema.make("Rec");
    // Gives the field a value first, so that the null seen after the fill must come from the
    // script's null and not from the field's initial state.
    ASSERT_FALSE(agg.field("nul").storeValue(5).hasError());
    EXPECT_EQ(Datum::e_NIL, fill(agg, of(rec)).datum().type()) << d_result;
    EXPECT_EQ(3, agg.field("i").asInt());
    EXPECT_TRUE(agg.field("nul").isNull());
    EXPECT_EQ(1LL << 40, agg.field("big").asInt64());
    EXPECT_TRUE(agg.field("b").asBool());
    EXPECT_EQ(2.5, agg.field("d").asDouble());
    EXPECT_EQ("text", agg.field("str").asString());
    EXPECT_EQ("BLUE", agg.field("color").asString());
    EXPECT_EQ(kemt::Date(2024, 2, 29), agg.field("da").asDate());
    EXPECT_EQ(kemt::Time(7, 8, 9), agg.field("ti").asTime());
    EXPECT_EQ(when, agg.field("dt").asDatetime());
    EXPECT_EQ(when.date(), agg.field("dz").asDateTz().localDate());
    EXPECT_EQ(when.time(), agg.field("tz").asTimeTz().localTime());
    ASSERT_EQ(2, agg.field("ints").length());
    EXPECT_EQ(2, agg.field("ints").elementAt(1).asInt());
    EXPECT_EQ(4, agg.field("inner", "c").asInt());
    EXPECT_EQ("x", agg.field("p").selection().asString());
    EXPECT_EQ(9, agg.field("e").asInt());

    // A choice's name may belong to an unnamed field of its record.
    TestScriptObject *unnamed = object();
    unnamed->putField("e", Datum::createInteger(11));
    const kezm_Aggregate choice = d_schema.make("Pick");
    EXPECT_EQ(Datum::e_NIL, fill(choice, of(unnamed)).datum().type())
        << d_result;
    EXPECT_EQ(11, choice.field("e").asInt());
}

// Covers the three ways an array is filled: shrinking a longer one, growing an empty one, and
// addressing elements through an object's int properties.
TEST_F(ScriptAggregateUtilTest, ArraysEndWithTheScriptArraysLength)
{
    const kezm_Aggregate ints = d_schema.make("Rec").field("ints");
    // Starts longer than the script array, so that the fill has to cut the array from 5 to 2 after
    // writing 7 and 8.
    ASSERT_FALSE(ints.resize(5).hasError());
    TestScriptObject *two = object(ScriptObject::e_ARRAY);
    two->pushElement(Datum::createInteger(7));
    two->pushElement(Datum::createInteger(8));
    fill(ints, of(two));
    ASSERT_EQ(2, ints.length());
    EXPECT_EQ(7, ints.elementAt(0).asInt());
    EXPECT_EQ(8, ints.elementAt(1).asInt());

    // A datum array grows an empty table of records.
    const kezm_Aggregate rows = d_schema.make("Rec").field("rows");
    TestScriptObject *row = object();
    row->putField("c", Datum::createInteger(6));
    // The same row object appears three times. That is no cycle, because each use is finished
    // before the next begins, and the fill must accept it.
    Datum                   elements[] = {of(row), of(row), of(row)};
    kemd::DatumArrayBuilder builder(0, &d_arena);
    builder.append(elements, 3);
    fill(rows, builder.commit());
    EXPECT_EQ(Datum::e_NIL, d_result.datum().type()) << d_result;
    ASSERT_EQ(3, rows.length());
    EXPECT_EQ(6, rows.elementAt(2).field("c").asInt());

    // An object into an array: an int value addresses the element.
    TestScriptObject *indexed = object();
    // The number serves as index and value at once: "second" addresses element 1 and stores 1
    // there. The property names play no part. The array already has length 2 from the first fill,
    // so 7 and 8 are overwritten by 0 and 1.
    indexed->putField("first", Datum::createInteger(0));
    indexed->putField("second", Datum::createInteger(1));
    fill(ints, of(indexed));
    EXPECT_EQ(Datum::e_NIL, d_result.datum().type()) << d_result;
    ASSERT_EQ(2, ints.length());
    EXPECT_EQ(0, ints.elementAt(0).asInt());
    EXPECT_EQ(1, ints.elementAt(1).asInt());
}

// Checks the code and full text of each kind of failure, and that what was filled before the
// failure stays while later properties are not reached.
TEST_F(ScriptAggregateUtilTest, FailuresLeaveOneErrorWithThePath)
{
    TestScriptObject *map = object();
    map->putField("a", Datum::createInteger(1));
    TestScriptObject *function = object(ScriptObject::e_FUNCTION);
    TestScriptObject *badPick  = object();
    badPick->putField("zz", Datum::createInteger(1));
    TestScriptObject *named = object();
    named->putField("name", Datum::copyString("a", &d_arena));
    TestScriptObject *one = object(ScriptObject::e_ARRAY);
    one->pushElement(Datum::createInteger(1));
    const char bytes[] = "abc";

    // Each row puts one bad value under `field` and states the error expected. The row carries its
    // own __LINE__ because the checks sit in a shared loop, where a failure would otherwise not
    // tell which row it was.
    const struct {
        int         line;
        const char *field;  // of the object handed over
        Datum       value;
        int         code;
        std::string text;
    } k_CASES[] = {
        {__LINE__, "i", Datum::createUdt(nullptr, 2), 5,
         "Value is not nullable. from msg.i"},
        {__LINE__, "i", Datum::createNull(), 5,
         "Value is not nullable. from msg.i"},
        {__LINE__, "x", Datum::createInteger(1), 1,
         "Field 'x' lookup failed. from msg"},
        {__LINE__, "i", of(map), 5,
         "Error copying map into scalar aggregate field. from msg.i"},
        {__LINE__, "color", Datum::createDate(kemt::Date(2020, 1, 1)), 1,
         "Invalid conversion from \"DATE\" to enumeration \"Color\" from "
         "msg.color"},
        {__LINE__, "da", Datum::copyString("soon", &d_arena), 1,
         "Invalid conversion when setting DATE value from STRING value from "
         "msg.da"},
        {__LINE__, "i", of(function), 5,
         "Reader type 'Function' is unsupported. from msg.i"},
        {__LINE__, "i", Datum::copyBinary(bytes, 3, &d_arena), 5,
         "Reader type 'binary' is unsupported. from msg.i"},
        {__LINE__, "p", of(badPick), 1,
         "Field 'zz' selection failed. from msg.p"},
        {__LINE__, "ints", of(named), 1,
         "Attempted to set array element using field name 'name'. from "
         "msg.ints"},
    };
    for (const auto &c : k_CASES) {
        TestScriptObject *holder = object();
        holder->putField("i", Datum::createInteger(42));
        // Placed between "i" and "b", so that the order of the walk shows in the result: "i" is
        // filled before the failure and "b" is not. In the rows for "i" itself this second put
        // uses the same name as the first.
        holder->putField(c.field, c.value);
        holder->putField("b", Datum::createBoolean(true));
        const kezm_Aggregate agg = d_schema.make("Rec");
        fill(agg, of(holder));
        ASSERT_EQ(Datum::e_ERROR, d_result.datum().type())
            << "line " << c.line;
        EXPECT_EQ(c.code, d_result.datum().theError().code())
            << "line " << c.line;
        EXPECT_EQ(c.text, errorText()) << "line " << c.line;
        // Filled as far as it got: "i" came first, "b" was never reached.
        if (std::string(c.field) != "i") {
            EXPECT_EQ(42, agg.field("i").asInt()) << "line " << c.line;
        }
        // A fresh Rec is made for each row, so false here is the field's starting value and shows
        // that the true put last was never stored.
        EXPECT_FALSE(agg.field("b").asBool()) << "line " << c.line;
    }

    // An array into a record: the aggregate's own refusal, code 1.
    TestScriptObject *holder = object();
    // An array offered to a LIST field goes to resize, which refuses it. That message is the
    // aggregate's own, so the test checks just the code and the path at its end.
    holder->putField("inner", of(one));
    fill(d_schema.make("Rec"), of(holder));
    ASSERT_EQ(Datum::e_ERROR, d_result.datum().type());
    EXPECT_EQ(1, d_result.datum().theError().code());
    EXPECT_NE(std::string::npos, errorText().find(" from msg.inner"));

    // A failed conversion of a null element leaves it null.
    holder = object();
    holder->putField("nul", Datum::copyString("text", &d_arena));
    const kezm_Aggregate agg = d_schema.make("Rec");
    // The record step gives a null target a value before storing into it. The string cannot become
    // an INT, so the null has to be put back as the exception passes.
    agg.field("nul").makeNull();
    fill(agg, of(holder));
    EXPECT_EQ(Datum::e_ERROR, d_result.datum().type());
    EXPECT_TRUE(agg.field("nul").isNull());
}

// Runs one handler over a wrapped object, a plain object and a wrapped object whose handling
// fails.
TEST_F(ScriptAggregateUtilTest, TheHandlerTakesWrappedNativeObjectsFirst)
{
    Hosted            native;
    TestScriptObject *wrapper = object();
    wrapper->setHostedObject(&native);
    // The handler stores 30 in this same field. Reading 30 rather than 1 afterwards proves that
    // the ordinary walk did not run as well.
    wrapper->putField("c", Datum::createInteger(1));
    TestScriptObject *plain = object();
    plain->putField("c", Datum::createInteger(2));

    int  calls = 0;
    bool fail  = false;
    // Captures `calls` and `fail` by reference, so the test can count the calls and later switch
    // the handler to failing without building another.
    const zukm::NativeValueHandler handler =
        [&](kemd::ManagedDatum *result, const kezm_Aggregate &aggregate,
            zukp::GarbageCollectable *object) {
            ++calls;
            EXPECT_EQ(&native, object);
            EXPECT_FALSE(aggregate.field("c").storeValue(30).hasError());
            if (fail) {
                // The handler still returns true here. That marks the value as consumed, and the
                // filler then finds the error in the call result and raises it again.
                result->adopt(Datum::createError(9, "no blob here",
                                                 result->allocator()));
            }
            return true;
        };

    const kezm_Aggregate inner = d_schema.make("Inner");
    fill(inner, of(wrapper), handler);
    EXPECT_EQ(Datum::e_NIL, d_result.datum().type());
    EXPECT_EQ(1, calls);
    EXPECT_EQ(30, inner.field("c").asInt());

    // A plain object hosts nothing, so the handler is not called: the count stays at 1 and the
    // walk writes 2 over the 30.
    fill(inner, of(plain), handler);
    EXPECT_EQ(1, calls);
    EXPECT_EQ(2, inner.field("c").asInt());

    fail = true;
    TestScriptObject *holder = object();
    // Nested one level down so that the path has something to add: the handler's "no blob here"
    // must come back with " from msg.inner" and its own code 9.
    holder->putField("inner", of(wrapper));
    fill(d_schema.make("Rec"), of(holder), handler);
    ASSERT_EQ(Datum::e_ERROR, d_result.datum().type());
    EXPECT_EQ(9, d_result.datum().theError().code());
    EXPECT_EQ("no blob here from msg.inner", errorText());
}

// Covers the two checks that stop the recursion: a script object met again inside itself, and too
// many levels of distinct objects.
TEST_F(ScriptAggregateUtilTest, SelfContainingAndDeepValuesFail)
{
    TestScriptObject *self = object();
    self->putField("v", Datum::createInteger(1));
    // The object is entered once at "msg" and found again among the open ones at "msg.next", so
    // that second meeting gives the path of the error.
    self->putField("next", of(self));
    fill(d_schema.make("Node"), of(self));
    ASSERT_EQ(Datum::e_ERROR, d_result.datum().type());
    EXPECT_EQ(5, d_result.datum().theError().code());
    EXPECT_EQ("Value contains itself from msg.next", errorText());

    // The limit itself must pass and one more must fail. The much longer chain has to fail at the
    // same place, which shows that the walk stops at the limit instead of going to the bottom.
    for (int depth : {ScriptAggregateUtil::k_MAX_DEPTH,
                      ScriptAggregateUtil::k_MAX_DEPTH + 1, 5000}) {
        TestScriptObject *top = object();
        TestScriptObject *at  = top;
        // Starts at 1 because `top` is already the first level: a depth of 100 means `top` and 99
        // objects below it.
        for (int i = 1; i < depth; ++i) {
            TestScriptObject *next = object();
            at->putField("next", of(next));
            at = next;
        }
        at->putField("v", Datum::createInteger(depth));
        const kezm_Aggregate node = d_schema.make("Node");
        fill(node, of(top));
        if (depth <= ScriptAggregateUtil::k_MAX_DEPTH) {
            EXPECT_EQ(Datum::e_NIL, d_result.datum().type()) << d_result;
            continue;
        }
        ASSERT_EQ(Datum::e_ERROR, d_result.datum().type()) << depth;
        EXPECT_EQ(5, d_result.datum().theError().code());
        std::string path = "msg";
        // The root is level 1 and has no ".next", so the first refused object, level 101, lies
        // behind 100 of them. The path is the same for a depth of 101 and of 5000.
        for (int i = 0; i < ScriptAggregateUtil::k_MAX_DEPTH; ++i) {
            path += ".next";
        }
        EXPECT_EQ("Value nested too deeply from " + path, errorText());
    }
}

// Script objects of a real engine: cloned and filled from, getters that
// throw included.
class ScriptAggregateEngineTest : public ::testing::Test {
  protected:
    // The members are set up in the order they are declared: the handle scope opens before the
    // engine and context are made, and the context is entered last.
    ScriptAggregateEngineTest()
    : d_scope(zu3u::V8TestUtil::isolate())
    , d_context(d_engine.createContext())
    , d_v8Context(static_cast<zu3i::Context *>(d_context.get())->v8Context())
    , d_contextScope(d_v8Context)
    {
    }

    // Releases the context before the members are destroyed, while the engine, the entered V8
    // context and the handle scope still exist.
    ~ScriptAggregateEngineTest() override { d_context.reset(); }

    // The script object made by `source`.
    Datum value(const std::string &source)
    {
        // Filled by the run when the script fails, and compared with the empty string so that the
        // failure shows up together with the source.
        std::string          error;
        v8::Local<v8::Value> v =
            zu3u::V8TestUtil::run(d_v8Context, source, &error);
        EXPECT_EQ("", error) << source;
        // The source must produce an object, as the cast does not convert. Callers therefore write
        // ({...}) with parentheses, because JavaScript reads a bare brace at the start of a
        // statement as a block.
        return Datum::createUdt(d_engine.wrap(v.As<v8::Object>()), 1);
    }

    // Declared first and so destroyed last, because the Local handle below is valid only while a
    // handle scope is open.
    v8::HandleScope                  d_scope;
    zu3i::Engine                     d_engine;
    kyrma::ManagedPtr<zukp::Context> d_context;
    v8::Local<v8::Context>           d_v8Context;
    v8::Context::Scope               d_contextScope;
    kemma::SequentialAllocator       d_arena;
    SaSchema                         d_schema;
};

// Clones a script object, then fills an aggregate from others. Each half is repeated with a getter
// that throws, which must come back as an error datum rather than a C++ exception.
TEST_F(ScriptAggregateEngineTest, ClonesAndFillsFromRealScriptObjects)
{
    kemd::ManagedDatum clone(&d_arena);
    meft::ScriptValueUtil::clone(
        &clone, nullptr,
        value("({a: 1, s: 'txt', f: function () {}, u: undefined, "
              "list: [1, {b: 2.5}, [true]]})"));
    std::ostringstream out;
    clone.datum().print(out, 0, -1);
    // The function `f` and the undefined `u` are absent from the expected text: the clone drops
    // such properties and keeps the rest in their order.
    EXPECT_EQ("[ [ a = 1 ] [ s = \"txt\" ] [ list = [ 1 [ [ b = 2.5 ] ] "
              "[ true ] ] ] ]",
              out.str());

    meft::ScriptValueUtil::clone(
        &clone, nullptr,
        value("({a: 1, get bad() { throw new Error('boom'); }})"));
    ASSERT_EQ(Datum::e_ERROR, clone.datum().type()) << clone;
    const std::string text(clone.datum().theError().message());
    EXPECT_EQ(0u, text.find("While cloning value reached from <root>: "))
        << text;
    EXPECT_NE(std::string::npos, text.find("boom")) << text;

    // The readers below are given the address of this path, so it is declared outside their blocks
    // and outlives both.
    const meft::ObjectPath root("msg");
    const kezm_Aggregate   rec = d_schema.make("Rec");
    kemd::ManagedDatum     result(&d_arena);
    {
        const zuku::Reader reader(
            &d_arena, value("({i: 3, inner: {c: 4}, ints: [5, 6], e: 7})"),
            &root);
        ScriptAggregateUtil::setValue(&result, rec, reader);
    }
    EXPECT_EQ(Datum::e_NIL, result.datum().type()) << result;
    EXPECT_EQ(3, rec.field("i").asInt());
    EXPECT_EQ(4, rec.field("inner", "c").asInt());
    ASSERT_EQ(2, rec.field("ints").length());
    EXPECT_EQ(6, rec.field("ints").elementAt(1).asInt());
    EXPECT_EQ(7, rec.field("e").asInt());

    {
        const zuku::Reader reader(
            &d_arena,
            value("({inner: {get c() { throw new Error('nope'); }}})"),
            &root);
        // Reuses `result` and `rec` from the fill above. That fill succeeded and left the result
        // empty, so an error found now comes from this call.
        ScriptAggregateUtil::setValue(&result, rec, reader);
    }
    ASSERT_EQ(Datum::e_ERROR, result.datum().type()) << result;
    const std::string fillText(result.datum().theError().message());
    EXPECT_NE(std::string::npos, fillText.find("nope")) << fillText;
    // Searches for the start of the path, so the check holds whether the path ends at "inner" or
    // goes on to the property.
    EXPECT_NE(std::string::npos, fillText.find(" from msg.inner"))
        << fillText;
    // The 4 comes from the first fill. The getter threw before it gave a value, so nothing was
    // stored over it.
    EXPECT_EQ(4, rec.field("inner", "c").asInt());
}

TEST(ScriptAggregateUtilNamesTest, ReaderTypesHaveTheirOwnNames)
{
    // Repeats the table on purpose: moving or renaming an entry in the code makes the matching
    // index fail here.
    const char *const k_NAMES[] = {
        "null", "int", "double", "string", "bool", "error", "Date", "Time",
        "Datetime", "DatetimeInterval", "int64", "userdefined", "Array",
        "Map", "binary", "undefined", "Function"};
    for (int type = 0; type < 17; ++type) {
        EXPECT_STREQ(k_NAMES[type], ScriptAggregateUtil::readerTypeName(type));
    }
    // 17 is the first number past the table and -1 lies below it, so both ends of the range test
    // are covered.
    EXPECT_STREQ("(unknown)", ScriptAggregateUtil::readerTypeName(17));
    EXPECT_STREQ("(unknown)", ScriptAggregateUtil::readerTypeName(-1));
}

}  // close unnamed namespace
