/*
 * Pins the behaviour of schema-driven aggregates: how they are made, navigated, modified, set to
 * null and turned into errors. The tests build their values from a schema of small records that
 * nest, hold unnamed fields or carry defaults, and then compare values, error codes and whole
 * description texts. Some tests drive the raw cursor directly, either borrowed from an aggregate
 * or set on a local vector, to reach operations that take an error object. The program also
 * replaces its global allocation functions with counting ones, and the last test reads that
 * counter before and after a run of navigation calls.
 */
#include <kezm_aggregate.h>

#include <konm_elemtype.h>
#include <konm_enumerationdef.h>
#include <konm_fielddesc.h>
#include <konm_recorddef.h>
#include <konm_schema.h>

#include <kemdfp_decimal64.h>

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

// Every allocation of this test program is counted, so that a test can pin
// that navigation allocates nothing.  The array forms keep their own pairs
// (they call these); the nothrow forms are replaced too, so that no block
// from another operator new reaches this operator delete.
namespace {
// Counts calls and not bytes, and frees do not lower it. A test therefore compares two readings
// and never expects a particular total, since the test framework and static initialisation
// allocate as well.
std::atomic<long> g_newCalls{0};
}  // close unnamed namespace

// These are the program's allocation functions, so their frees match their
// mallocs whatever the compiler infers from inlined callers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void *operator new(std::size_t size)
{
    // Relaxed order is enough because the counter guards no other data; only the number itself has
    // to be exact.
    g_newCalls.fetch_add(1, std::memory_order_relaxed);
    // A request for 0 bytes becomes one for 1 byte: malloc(0) may return null, which would be
    // taken here for exhausted memory, while operator new must return a non-null pointer even for
    // size 0.
    if (void *p = std::malloc(size ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}

// The nothrow form reports exhausted memory by returning null, so malloc's result is passed on
// unchecked. The call is counted before its outcome is known, as in the throwing form.
void *operator new(std::size_t size, const std::nothrow_t &) noexcept
{
    g_newCalls.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size ? size : 1);
}

// A null pointer needs no test, since free ignores it.
void operator delete(void *p) noexcept { std::free(p); }
// The compiler may pick this sized form when it knows the type being deleted. free finds the
// block's size itself, so the argument is unused.
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept
{
    std::free(p);
}

#pragma GCC diagnostic pop

namespace {

typedef konm_ElemType           T;
typedef kezm_AggregateErrorCode E;
typedef konm_RecordDef          R;

// The schema of these tests:
//   enumeration Colour { RED 3, GREEN 5 }
//   Inner  SEQUENCE { INT x (default 7), STRING s }
//   Pick   CHOICE   { INT i, STRING t, LIST in: Inner }
//   Anon   SEQUENCE { CHOICE (unnamed): Pick, INT a }
//   Scalar SEQUENCE { INT (unnamed) }
//   Two    SEQUENCE { LIST (unnamed): Inner, LIST (unnamed): Inner }
//   Outer  SEQUENCE { INT n (default 7), STRING name, INT colour: Colour,
//                     INT_ARRAY ints (default 7), LIST inner: Inner,
//                     TABLE rows: Inner, CHOICE pick: Pick,
//                     CHOICE_ARRAY picks: Pick, LIST (unnamed): Anon,
//                     TABLE nums: Scalar, TABLE nillable: Inner (mode
//                     0x80000), CHOICE_ARRAY nillablePicks: Pick (mode
//                     0x80000) }
struct TestSchema {
    // Shared, because each aggregate made from the schema takes part in owning it. An aggregate
    // can therefore outlive the TestSchema that made it.
    std::shared_ptr<konm_Schema> d_schema;
    // The record pointers are borrowed from the schema and are not deleted here. They are kept so
    // that records created later can name earlier ones as the shape of their fields.
    konm_RecordDef              *d_inner;
    konm_RecordDef              *d_pick;
    konm_RecordDef              *d_anon;
    konm_RecordDef              *d_scalar;
    konm_RecordDef              *d_two;
    konm_RecordDef              *d_outer;

    // The order of creation matters: a record must exist before a field can refer to it, so Inner
    // comes before Pick, Pick before Anon, and Outer last. Within a record, the order of the
    // appendField calls sets the field indices that the tests use.
    TestSchema()
    : d_schema(std::make_shared<konm_Schema>())
    {
        // The ids 3 and 5 leave a gap, so that 4 serves as an id that lies between two valid ones
        // and must still be refused. They also differ from the positions 0 and 1, so a mix-up of
        // id and position would show.
        konm_EnumerationDef *colour = d_schema->createEnumeration("Colour");
        colour->addEnumerator("RED", 3);
        colour->addEnumerator("GREEN", 5);

        // 7 is neither the plain value 0 nor the unset value INT_MIN, so a test that reads 7 knows
        // that the field's default was applied.
        konm_FieldDesc seven(T::INT);
        *static_cast<int *>(seven.defaultValue().makeNonNull()) = 7;
        // The default of an array field is held as a single int, not as a vector. It is the value
        // given to each inserted element, so inserting three elements gives [ 7 7 7 ].
        konm_FieldDesc sevens(T::INT_ARRAY);
        *static_cast<int *>(sevens.defaultValue().makeNonNull()) = 7;
        // These descriptions carry no default, so a scalar field built from them starts out null,
        // as the field "name" of Outer shows.
        konm_FieldDesc integer(T::INT), string(T::STRING), list(T::LIST),
            table(T::TABLE), choice(T::CHOICE), choices(T::CHOICE_ARRAY);
        konm_FieldDesc nillableTable(T::TABLE), nillableChoices(
                                                             T::CHOICE_ARRAY);
        // Apart from this mode, "nillable" and "nillablePicks" are shaped like "rows" and "picks",
        // so a difference in how their new elements behave comes from the mode alone.
        nillableTable.setFormattingMode(0x80000);
        nillableChoices.setFormattingMode(0x80000);
        // A typed null pointer is used because the second argument may be a record or an
        // enumeration, and a bare nullptr would not say which of the two is meant.
        const R *none = nullptr;

        d_inner = d_schema->createRecord("Inner", R::SEQUENCE);
        d_inner->appendField(seven, none, "x");
        d_inner->appendField(string, none, "s");

        d_pick = d_schema->createRecord("Pick", R::CHOICE);
        d_pick->appendField(integer, none, "i");
        d_pick->appendField(string, none, "t");
        d_pick->appendField(list, d_inner, "in");

        d_anon = d_schema->createRecord("Anon", R::SEQUENCE);
        // A null name makes the field unnamed. Lookups by name then continue into the field's own
        // record, which is how "i" and "t" are reached from Anon.
        d_anon->appendField(choice, d_pick, nullptr);
        d_anon->appendField(integer, none, "a");

        d_scalar = d_schema->createRecord("Scalar", R::SEQUENCE);
        d_scalar->appendField(integer, none, nullptr);

        d_two = d_schema->createRecord("Two", R::SEQUENCE);
        // Two unnamed fields in one record leave no single one to descend into. The tests for
        // ambiguous unnamed fields rest on this pair.
        d_two->appendField(list, d_inner, nullptr);
        d_two->appendField(list, d_inner, nullptr);

        d_outer = d_schema->createRecord("Outer", R::SEQUENCE);
        // The twelve fields appended from here on get the indices 0 to 11. A field added to Outer
        // changes the expected length of 12 and makes index 12 valid, and one inserted before
        // "colour" also moves the index 2 that the allocation test reads.
        d_outer->appendField(seven, none, "n");
        d_outer->appendField(string, none, "name");
        d_outer->appendField(integer, colour, "colour");
        d_outer->appendField(sevens, none, "ints");
        d_outer->appendField(list, d_inner, "inner");
        d_outer->appendField(table, d_inner, "rows");
        d_outer->appendField(choice, d_pick, "pick");
        d_outer->appendField(choices, d_pick, "picks");
        // This is the only unnamed field of Outer. A second one would make the unqualified lookups
        // of "a", "i" and "t" ambiguous.
        d_outer->appendField(list, d_anon, nullptr);
        d_outer->appendField(table, d_scalar, "nums");
        d_outer->appendField(nillableTable, d_inner, "nillable");
        d_outer->appendField(nillableChoices, d_pick, "nillablePicks");
    }

    // The code returned by initByName is dropped on purpose of brevity, since nothing is lost: on
    // failure the aggregate itself becomes the error, and the caller can ask it with hasError.
    kezm_Aggregate make(const char *record, int type = -1) const
    {
        kezm_Aggregate aggregate;
        aggregate.initByName(d_schema, record, type);
        return aggregate;
    }
};

// ---------------------------------------------------------------------------
// Construction and the error model

TEST(AggregateTest, InitShapesTheValueOrBecomesTheError)
{
    TestSchema s;
    struct Case {
        const char *record;
        int         type;
        int         code;
        const char *description;
        int         dataType;
    };
    // With type -1 the record decides the result: Outer is a sequence and gives LIST, Pick is a
    // choice and gives CHOICE. The failing rows pair a type with the wrong kind of record, give a
    // record for a scalar type, or name an unknown record, and each must leave an aggregate of
    // type VOID.
    const Case cases[] = {
        {"Outer", -1, 0, "", T::LIST},
        {"Pick", -1, 0, "", T::CHOICE},
        {"Inner", T::TABLE, 0, "", T::TABLE},
        {"Pick", T::CHOICE_ARRAY, 0, "", T::CHOICE_ARRAY},
        {"Pick", T::LIST, E::ERR_NOT_SEQUENCE_DEF,
         "Attempt to create a LIST aggregate from non-SEQUENCE record def "
         "\"Pick\"",
         T::VOID},
        {"Pick", T::TABLE, E::ERR_NOT_SEQUENCE_DEF,
         "Attempt to create a TABLE aggregate from non-SEQUENCE record def "
         "\"Pick\"",
         T::VOID},
        {"Inner", T::CHOICE, E::ERR_NOT_CHOICE,
         "Attempt to create a CHOICE aggregate from non-CHOICE record def "
         "\"Inner\"",
         T::VOID},
        {"Inner", T::CHOICE_ARRAY, E::ERR_NOT_CHOICE,
         "Attempt to create a CHOICE_ARRAY aggregate from non-CHOICE record "
         "def \"Inner\"",
         T::VOID},
        {"Inner", T::INT, E::ERR_NOT_RECORD,
         "Attempt to specify a record definition when constructing an "
         "object of non-aggregate type INT",
         T::VOID},
        {"Nope", -1, E::ERR_NOT_RECORD,
         "Unable to find record \"Nope\" in schema", T::VOID},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.record) + " as " + T::toAscii(c.type));
        kezm_Aggregate aggregate;
        // The returned code and the state of the aggregate are checked separately, because callers
        // may rely on either one.
        EXPECT_EQ(c.code, aggregate.initByName(s.d_schema, c.record, c.type));
        EXPECT_EQ(c.code != 0, aggregate.hasError());
        EXPECT_EQ(c.code, aggregate.errorCode());
        EXPECT_EQ(c.description, aggregate.errorDescription());
        EXPECT_EQ(c.dataType, aggregate.dataType());
        if (!c.code) {
            EXPECT_FALSE(aggregate.isNull());
            EXPECT_TRUE(aggregate.dataPtr());
        }
    }
}

// An empty aggregate and an error both have the type VOID, so the type alone cannot tell them
// apart; hasError does.
TEST(AggregateTest, EmptyAggregateIsNullButNoError)
{
    kezm_Aggregate empty;
    EXPECT_FALSE(empty.hasError());
    EXPECT_EQ(T::VOID, empty.dataType());
    EXPECT_TRUE(empty.isNull());
    EXPECT_EQ("", empty.errorDescription());
    EXPECT_FALSE(empty.dataPtr());
}

TEST(AggregateTest, ErrorsAreNeverOverwrittenAndPassThroughNavigation)
{
    TestSchema     s;
    kezm_Aggregate outer = s.make("Outer");

    // Code 0 hands back a copy of the value.
    kezm_Aggregate same = outer.withError(0, "ignored %d", 1);
    EXPECT_FALSE(same.hasError());
    // Equal data pointers show that the copy refers to the same value and is not a clone of it.
    EXPECT_EQ(outer.rawData().data(), same.rawData().data());

    kezm_Aggregate error = outer.field("missing");
    ASSERT_TRUE(error.hasError());
    const std::string description = error.errorDescription();
    EXPECT_EQ(E::ERR_FIELD_NAME, error.errorCode());
    // A query that returns an int has no error aggregate to hand back, so on an error it returns
    // the error's code in place of an index. Callers must not use the result as an index without
    // checking.
    EXPECT_EQ(E::ERR_FIELD_NAME, error.selectorIndex());

    // Several of these calls would fail for reasons of their own on a valid LIST, elementAt and
    // resize for example. Finding the first code and text in every result shows that the existing
    // error is checked before anything else.
    const kezm_Aggregate later[] = {
        error.withError(E::ERR_CONVERSION, "second"),
        error.field("n"),
        error.fieldAtIndex(0),
        error.elementAt(0),
        error.anonymousField(),
        error.selection(),
        error.makeSelection("i"),
        error.makeSelectionById(0),
        error.makeSelectionByIndex(0),
        error.resize(3),
        error.storeValue(5),
        error.storeValue("text"),
    };
    for (const kezm_Aggregate &next : later) {
        EXPECT_TRUE(next.hasError());
        EXPECT_EQ(E::ERR_FIELD_NAME, next.errorCode());
        EXPECT_EQ(description, next.errorDescription());
    }
}

TEST(AggregateTest, DescriptionsAreCutTo511Characters)
{
    TestSchema        s;
    const std::string longName(600, 'q');
    kezm_Aggregate    error =
        s.make("Outer").withError(E::ERR_CONVERSION, "%s", longName.c_str());
    // The text is formatted into 512 bytes, one of which holds the terminator, so 511 of the 600
    // characters remain.
    EXPECT_EQ(std::string(511, 'q'), error.errorDescription());

    kezm_Aggregate lookup = s.make("Outer").field(longName.c_str());
    // The limit covers the whole message and not just the name: the 20 characters up to and
    // including the opening quote leave room for 491 of the 600 letters, and the text after the
    // name is lost.
    EXPECT_EQ(511u, lookup.errorDescription().size());
    EXPECT_EQ(0u, lookup.errorDescription().find("Invalid field name \"qqq"));
}

TEST(AggregateTest, CopiesShareTheDataAndKeepItAlive)
{
    TestSchema     s;
    // Declared outside the block so that it outlives the aggregate it was navigated from.
    kezm_Aggregate field;
    {
        kezm_Aggregate outer = s.make("Outer");
        field                = outer.field("name");
        EXPECT_EQ(2, outer.valueOwner().use_count());   // outer and field
    }
    // By now "outer" is destroyed and "field" is the last owner of the whole Outer value. The
    // store would write to freed memory if navigation handed out cursors without the owners.
    EXPECT_FALSE(field.storeValue("kept").hasError());
    EXPECT_EQ("kept", field.asString());
    kezm_Aggregate copy(field);
    auto &self = copy;  // through an alias: clang takes `x = x` for a slip
    copy = self;   // self-assignment changes nothing
    EXPECT_EQ("kept", copy.asString());
    copy.reset();
    EXPECT_EQ(T::VOID, copy.dataType());
    EXPECT_FALSE(copy.valueOwner());
}

// ---------------------------------------------------------------------------
// Navigation

TEST(AggregateTest, FieldsByNameIndexAndPath)
{
    TestSchema     s;
    kezm_Aggregate outer = s.make("Outer");

    EXPECT_EQ(7, outer.field("n").asInt());                // the default
    EXPECT_EQ(7, outer.field("inner", "x").asInt());       // nested default
    EXPECT_EQ(7, outer.fieldAtIndex(0).asInt());
    EXPECT_EQ(T::STRING, outer.field("inner", "s").dataType());

    // An empty path is a copy of the aggregate.
    kezm_Aggregate self = outer.field(kezm_FieldSelector());
    EXPECT_FALSE(self.hasError());
    EXPECT_EQ(outer.rawData().data(), self.rawData().data());

    // The results are computed while the table is being built, so all the failing calls have run
    // before the first check. None of them may disturb the value that the later ones use.
    struct Case {
        kezm_Aggregate result;
        int            code;
        const char    *description;
    };
    // Index 12 is the first one past Outer's fields 0 to 11. Index -1 is an error on a LIST,
    // although on a CHOICE it stands for the current selection. The array "ints" is still without
    // elements here, so even its index 0 is out of range.
    const Case cases[] = {
        {outer.fieldAtIndex(-1), E::ERR_FIELD_INDEX,
         "Invalid field index -1 specified for LIST \"Outer\""},
        {outer.fieldAtIndex(12), E::ERR_FIELD_INDEX,
         "Invalid field index 12 specified for LIST \"Outer\""},
        {outer.field("zz"), E::ERR_FIELD_NAME,
         "Invalid field name \"zz\" in LIST \"Outer\" passed to field or "
         "setField"},
        {outer.field("n", "x"), E::ERR_NOT_RECORD,
         "Attempt to call field or setField with field name \"x\" on array "
         "type: INT"},
        {outer.field("n").fieldAtIndex(0), E::ERR_NOT_RECORD,
         "Attempt to access field index 0 on non-record type INT"},
        {outer.field("n", 0), E::ERR_NOT_ARRAY,
         "Attempt to index a non-array object of type INT"},
        {outer.field("ints", 0), E::ERR_ARRAY_INDEX,
         "Invalid array index 0 used for INT_ARRAY"},
        {outer.field("ints").elementAt(-1), E::ERR_ARRAY_INDEX,
         "Invalid array index -1 used for INT_ARRAY"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.description);
        EXPECT_TRUE(c.result.hasError());
        EXPECT_EQ(c.code, c.result.errorCode());
        EXPECT_EQ(c.description, c.result.errorDescription());
    }
}

TEST(AggregateTest, NamesInsideUnnamedFieldsAreFoundThroughEveryLevel)
{
    TestSchema     s;
    kezm_Aggregate outer = s.make("Outer");
    EXPECT_TRUE(outer.containsField("a"));   // Outer -> Anon
    EXPECT_TRUE(outer.containsField("i"));   // Outer -> Anon -> Pick
    EXPECT_FALSE(outer.containsField("zz"));

    // The lookup does not find "a" among Outer's own fields and goes on into the unnamed Anon.
    // Reading it back by the explicit path through anonymousField shows that both ways lead to the
    // same storage.
    kezm_Aggregate a = outer.field("a");
    ASSERT_FALSE(a.hasError()) << a.errorDescription();
    EXPECT_FALSE(a.storeValue(4).hasError());
    EXPECT_EQ(4, outer.anonymousField().field("a").asInt());

    // Outer is a LIST, so the call has to pass through two unnamed levels, Anon and then its Pick,
    // before it finds a choice on which to make the selection.
    kezm_Aggregate i = outer.makeSelection("i");
    ASSERT_FALSE(i.hasError()) << i.errorDescription();
    EXPECT_EQ(T::INT, i.dataType());
    EXPECT_FALSE(i.storeValue(11).hasError());
    EXPECT_EQ(11, outer.field("i").asInt());
    // The selector queries descend through the unnamed fields in the same way, so they answer for
    // the inner Pick: "i" is its first alternative, with index 0 and id 0.
    EXPECT_EQ(0, outer.selectorIndex());
    EXPECT_EQ(0, outer.selectorId());
    EXPECT_STREQ("i", outer.selector());
    EXPECT_EQ(11, outer.selection().asInt());

    // A name of another alternative is found, but not selected.
    kezm_Aggregate t = outer.field("t");
    // The code differs from the one for an unknown name, so a caller can tell a field that is not
    // selected now from one that does not exist.
    EXPECT_EQ(E::ERR_NOT_SELECTED, t.errorCode());
    EXPECT_EQ("Attempt to access field 1 in CHOICE \"Pick\" but field 0 is "
              "currently selected",
              t.errorDescription());
}

TEST(AggregateTest, ChoicesWithAndWithoutSelection)
{
    TestSchema     s;
    kezm_Aggregate pick = s.make("Pick");
    // With nothing selected, the index is -1 and the id is INT_MIN. The same two values clear a
    // selection when they are passed to makeSelectionByIndex and makeSelectionById.
    EXPECT_EQ(-1, pick.selectorIndex());
    EXPECT_EQ(INT_MIN, pick.selectorId());
    EXPECT_STREQ("", pick.selector());

    // Nothing selected: the selection is the empty (not error) aggregate.
    for (const kezm_Aggregate &none :
         {pick.field(""), pick.fieldAtIndex(-1), pick.selection()}) {
        EXPECT_FALSE(none.hasError());
        EXPECT_EQ(T::VOID, none.dataType());
    }

    // Making a selection creates the value of that alternative, with its record's defaults, and
    // returns an aggregate on it. Plain navigation does not do this; it can only reach the
    // alternative already selected.
    kezm_Aggregate in = pick.makeSelection("in");
    ASSERT_FALSE(in.hasError());
    EXPECT_EQ(T::LIST, in.dataType());
    EXPECT_EQ(7, in.field("x").asInt());   // made with its defaults
    EXPECT_EQ(2, pick.selectorIndex());
    EXPECT_EQ(T::LIST, pick.field("").dataType());
    EXPECT_EQ(T::LIST, pick.fieldAtIndex(-1).dataType());
    EXPECT_EQ(7, pick.field("in", "x").asInt());

    // Asking for an alternative that is not selected fails and leaves the selection alone; it does
    // not switch to it.
    kezm_Aggregate other = pick.fieldAtIndex(0);
    EXPECT_EQ(E::ERR_NOT_SELECTED, other.errorCode());
    EXPECT_EQ("Attempt to access field 0 in CHOICE \"Pick\" but field 2 is "
              "currently selected",
              other.errorDescription());

    // Clearing the selection succeeds, and as there is then no value to point at, the result is
    // the empty aggregate and not an error.
    kezm_Aggregate cleared = pick.makeSelectionByIndex(-1);
    EXPECT_FALSE(cleared.hasError());
    EXPECT_EQ(T::VOID, cleared.dataType());
    EXPECT_EQ(-1, pick.selectorIndex());

    // Pick has the alternatives 0 to 2, so 3 is the first index past them. Of the negative
    // indices, -1 has a meaning, while -2 is refused like any other bad index.
    kezm_Aggregate bad = pick.makeSelectionByIndex(3);
    EXPECT_EQ(E::ERR_FIELD_INDEX, bad.errorCode());
    EXPECT_EQ("Invalid selection index 3 in CHOICE \"Pick\" passed to "
              "makeSelectionByIndex",
              bad.errorDescription());
    EXPECT_EQ(E::ERR_FIELD_INDEX, pick.makeSelectionByIndex(-2).errorCode());

    kezm_Aggregate byId = pick.makeSelectionById(1);
    EXPECT_EQ(T::STRING, byId.dataType());
    EXPECT_STREQ("t", pick.selector());
    kezm_Aggregate badId = pick.makeSelectionById(9);
    EXPECT_EQ(E::ERR_FIELD_ID, badId.errorCode());
    EXPECT_EQ("Invalid field ID 9 in CHOICE \"Pick\" passed to "
              "makeSelectionById",
              badId.errorDescription());
    EXPECT_EQ(T::VOID, pick.makeSelectionById(INT_MIN).dataType());
    EXPECT_EQ(-1, pick.selectorIndex());
}

TEST(AggregateTest, SelectionFailuresNameTheirCaller)
{
    TestSchema     s;
    kezm_Aggregate inner = s.make("Inner");
    // On a value that is no choice, the int result is an error code. It must not be confused with
    // -1, which means a choice without a selection.
    EXPECT_EQ(E::ERR_NOT_CHOICE, inner.selectorIndex());
    kezm_Aggregate selection = inner.selection();
    EXPECT_EQ(E::ERR_NOT_CHOICE, selection.errorCode());
    EXPECT_EQ("selection called on aggregate of typeLIST",
              selection.errorDescription());

    // The lookup for a choice stops at the two unnamed fields and reports the ambiguity; it does
    // not try them in turn.
    kezm_Aggregate two = s.make("Two");
    kezm_Aggregate ambiguous = two.selection();
    EXPECT_EQ(E::ERR_AMBIGUOUS_ANONYMOUS, ambiguous.errorCode());
    EXPECT_EQ("selection called for object with multiple anonymous fields.  "
              "Cannot pick one.",
              ambiguous.errorDescription());
    EXPECT_EQ(E::ERR_AMBIGUOUS_ANONYMOUS, two.selectorIndex());
    kezm_Aggregate anonymous = two.anonymousField();
    EXPECT_EQ("Called anonymousField for  \"Two\" that contains ambiguous "
              "anonymous fields",
              anonymous.errorDescription());
    EXPECT_EQ("Called anonymousField for LIST \"Inner\" that contains no "
              "anonymous fields",
              inner.anonymousField().errorDescription());

    kezm_Aggregate notChoice = inner.makeSelection("x");
    EXPECT_EQ(E::ERR_NOT_CHOICE, notChoice.errorCode());
    EXPECT_EQ("Called makeSelection on non-choice object of type LIST",
              notChoice.errorDescription());
    EXPECT_EQ("makeSelection called on aggregate of type LIST",
              inner.makeSelectionByIndex(0).errorDescription());
    EXPECT_EQ("Attempt to call makeSelectionById with field id 0 on array "
              "type: INT",
              inner.field("x").makeSelectionById(0).errorDescription());
}

TEST(AggregateTest, DescentClearsTheTopLevelNullFlag)
{
    TestSchema     s;
    kezm_Aggregate outer = s.make("Outer");
    outer.makeNull();
    EXPECT_TRUE(outer.isNull());
    // The length follows the null flag, so the same list reports 0 while it is null and its twelve
    // fields again after makeValue.
    EXPECT_EQ(0, outer.length());   // a null list holds no fields
    outer.makeValue();
    EXPECT_FALSE(outer.isNull());
    EXPECT_EQ(12, outer.length());
    EXPECT_EQ(7, outer.field("n").asInt());

    // This pair first puts the list back into its non-null state, so that the flag written next
    // through the shared owner is the only thing that makes it null.
    outer.makeNull();
    outer.makeValue();
    *outer.nullnessOwner() = 1;
    EXPECT_TRUE(outer.isNull());
    // Navigation is const and leaves the cursor of "outer" where it is, yet stepping into a field
    // clears the null flag that both aggregates share. Code that must know whether a value is null
    // has to ask before it descends.
    kezm_Aggregate n = outer.field("n");
    EXPECT_FALSE(outer.isNull());
    EXPECT_FALSE(n.isNull());
}

TEST(AggregateTest, NullnessAndDefaultsOfFields)
{
    TestSchema     s;
    kezm_Aggregate outer = s.make("Outer");
    kezm_Aggregate n     = outer.field("n");
    n.storeValue(3);
    n.makeNull();
    EXPECT_TRUE(n.isNull());
    // INT_MIN is how an unset int reads, so a stored INT_MIN cannot be told from null by asInt
    // alone.
    EXPECT_EQ(INT_MIN, n.asInt());
    n.makeValue();   // back to the field's default
    EXPECT_FALSE(n.isNull());
    EXPECT_EQ(7, n.asInt());

    kezm_Aggregate name = outer.field("name");   // no default: null
    EXPECT_TRUE(name.isNull());
    name.makeValue();
    EXPECT_FALSE(name.isNull());
    EXPECT_EQ("", name.asString());
}

// ---------------------------------------------------------------------------
// Arrays, tables and choice arrays

TEST(AggregateTest, ScalarArrayInsertionRemovalAndResize)
{
    TestSchema        s;
    kezm_Aggregate    outer = s.make("Outer");
    // The raw cursor has no owners of its own. It stays usable because "outer" lives to the end of
    // the test, and it sees the changes made through "array", as both refer to the same vector.
    kezm_AggregateRaw ints  = outer.field("ints").rawData();
    kezm_ErrorAttributes error;

    ints.makeNull();
    EXPECT_TRUE(ints.isNull());
    // Inserting into a null array first makes it a value. Position 0 equals the length here, so
    // the end of the array is a valid place to insert.
    EXPECT_EQ(0, ints.insertElements(&error, 0, 3));   // the field's 7s
    EXPECT_FALSE(ints.isNull());
    EXPECT_EQ(3, ints.length());
    EXPECT_EQ("[ 7 7 7 ]", ints.asString());

    kezm_Aggregate array = outer.field("ints");
    // The second element is made different from the 7s, so that the printed arrays show where
    // later insertions and removals took place.
    array.elementAt(1).storeValue(1);
    EXPECT_EQ(0, ints.insertElements(&error, -1, 2));   // -1: at the end
    EXPECT_EQ("[ 7 1 7 7 7 ]", ints.asString());
    // A count of 0 succeeds and changes nothing.
    EXPECT_EQ(0, ints.insertElements(&error, 1, 0));
    EXPECT_EQ(5, ints.length());

    EXPECT_EQ(E::ERR_ARRAY_INDEX, ints.insertElements(&error, 6, 1));
    EXPECT_EQ("Attempt to insert items at index 6 into INT_ARRAY of length 5",
              error.description());

    // Removes the elements 1 and 2 of [ 7 1 7 7 7 ], that is the 1 and the 7 after it.
    EXPECT_EQ(0, ints.removeElements(&error, 1, 2));
    EXPECT_EQ("[ 7 7 7 ]", ints.asString());
    // Index 2 is valid by itself, but two elements from there would end at 4, past the length of
    // 3. The whole range is checked before anything is removed, and the length is still 3
    // afterwards.
    EXPECT_EQ(E::ERR_ARRAY_INDEX, ints.removeElements(&error, 2, 2));
    EXPECT_EQ("Attempt to remove at index 2 in INT_ARRAY of length 3",
              error.description());
    // For a removal, -1 does not mean the end as it does for insertElements; it is out of range.
    EXPECT_EQ(E::ERR_ARRAY_INDEX, ints.removeElements(&error, -1, 1));
    EXPECT_EQ(3, ints.length());

    EXPECT_FALSE(array.resize(3).hasError());
    EXPECT_EQ(3, ints.length());
    EXPECT_FALSE(array.resize(1).hasError());
    EXPECT_EQ("[ 7 ]", ints.asString());
    EXPECT_EQ(E::ERR_ARRAY_INDEX, array.resize(-1).errorCode());

    // A null array that refuses an insertion stays null.
    ints.makeNull();
    // The position has to be checked before the null flag is cleared. In the other order a refused
    // insertion would turn the null array into an empty one.
    EXPECT_EQ(E::ERR_ARRAY_INDEX, ints.insertElements(&error, 4, 1));
    EXPECT_TRUE(ints.isNull());

    kezm_Aggregate n = outer.field("n");
    EXPECT_EQ("Attempt to resize non-array aggregate of type INT",
              n.resize(2).errorDescription());
    EXPECT_EQ(E::ERR_NOT_ARRAY, n.insertItems(0, 1).errorCode());
    EXPECT_EQ("Attempt to insert items into non-array aggregate of type INT",
              n.insertItems(0, 1).errorDescription());
    EXPECT_EQ("Attempt to remove items from non-array aggregate of type INT",
              n.removeItems(0, 1).errorDescription());
    // On a scalar, the length is an error code and not 0 or 1, so a loop bound taken from it needs
    // a check first.
    EXPECT_EQ(E::ERR_NOT_ARRAY, n.length());
}

TEST(AggregateTest, TopLevelArraysInsertPlainValues)
{
    // Without a field definition the inserted value is the type's plain
    // value, not its unset value.
    struct Case {
        int         type;
        const char *printed;
    };
    const Case cases[] = {
        {T::INT_ARRAY, "[ 0 0 ]"},
        {T::DOUBLE_ARRAY, "[ 0 0 ]"},
        {T::BOOL_ARRAY, "[ 0 0 ]"},
        {T::STRING_ARRAY, "[   ]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(T::toAscii(c.type));
        // One vector for each element type, made anew for each case. The cursor gets its data as
        // an untyped pointer, so the vector chosen below must match the case's type exactly. Bools
        // are held as unsigned char, since std::vector<bool> has no elements that a pointer could
        // refer to.
        std::pmr::vector<int>               ints;
        std::pmr::vector<double>            doubles;
        std::pmr::vector<unsigned char>     bools;
        std::pmr::vector<std::pmr::string>  strings;
        void *data = c.type == T::INT_ARRAY      ? (void *)&ints
                   : c.type == T::DOUBLE_ARRAY ? (void *)&doubles
                   : c.type == T::BOOL_ARRAY   ? (void *)&bools
                                               : (void *)&strings;
        // The null flag lives outside the data and starts at 0, which means not null. The cursor
        // points at it, so it has to live as long as the cursor does.
        int               nullness = 0;
        kezm_AggregateRaw raw(c.type, nullptr, nullptr, data, &nullness);
        kezm_ErrorAttributes error;
        EXPECT_EQ(0, raw.insertElements(&error, 0, 2));
        EXPECT_EQ(2, raw.length());
        // Each element is printed with a space before it and " ]" closes the list. Two strings
        // without characters therefore leave three spaces between the brackets.
        EXPECT_EQ(c.printed, raw.asString());
        // enterArrayItem moves the cursor it is called on, so a copy goes down to the element and
        // "raw" stays on the array.
        kezm_AggregateRaw second(raw);
        EXPECT_EQ(0, second.enterArrayItem(&error, 1, false));
        EXPECT_FALSE(second.isNull());   // array elements are never null
        // The same int goes into an int, a double, a bool and a string element, and must read back
        // as 1 after the conversion each type needs.
        EXPECT_EQ(0, second.storeValue(&error, 1));
        EXPECT_EQ(1, second.asInt());
    }
}

TEST(AggregateTest, Decimal64ArraysWorkLikeTheOtherScalarArrays)
{
    std::pmr::vector<kemdfp::Decimal64> decimals;
    int                                 nullness = 0;
    kezm_AggregateRaw    raw(T::DECIMAL64_ARRAY, nullptr, nullptr, &decimals,
                             &nullness);
    kezm_ErrorAttributes error;
    EXPECT_EQ(0, raw.resize(&error, 3));
    // The vector itself is checked as well as the cursor's length, to show that the resize reached
    // the caller's storage.
    EXPECT_EQ(3u, decimals.size());
    EXPECT_EQ(3, raw.length());
    kezm_AggregateRaw element(raw);
    EXPECT_EQ(0, element.enterArrayItem(&error, 2, false));
    EXPECT_EQ(T::DECIMAL64, element.dataType());
    EXPECT_EQ(0, raw.removeElements(&error, 0, 2));
    EXPECT_EQ(1, raw.length());
}

TEST(AggregateTest, TableRowsTakeTheRecordDefaultsUnlessNillable)
{
    TestSchema     s;
    kezm_Aggregate outer = s.make("Outer");
    kezm_Aggregate rows  = outer.field("rows");
    rows.makeNull();
    ASSERT_TRUE(rows.isNull());
    EXPECT_FALSE(rows.insertItems(0, 2).hasError());
    EXPECT_FALSE(rows.isNull());
    EXPECT_EQ(2, rows.length());
    EXPECT_FALSE(rows.elementAt(1).isNull());
    EXPECT_EQ(7, rows.field(1, "x").asInt());
    EXPECT_EQ(T::ROW, rows.elementAt(0).dataType());
    // The table has two rows, so 2 would be the end and 3 leaves a gap. insertItems also refuses
    // -1 here, which the raw insertElements on the int array took to mean the end.
    EXPECT_EQ(E::ERR_ARRAY_INDEX, rows.insertItems(3, 1).errorCode());
    EXPECT_EQ(E::ERR_ARRAY_INDEX, rows.insertItems(-1, 1).errorCode());
    EXPECT_EQ(E::ERR_ARRAY_INDEX, rows.insertItems(0, -1).errorCode());

    // With the formatting mode exactly 0x80000 new rows stay null, and
    // reading does not take them as modifiable; writing does.
    kezm_Aggregate nillable = outer.field("nillable");
    EXPECT_FALSE(nillable.insertItems(0, 1).hasError());
    // Read twice, because a first read that opened the row would go unnoticed until the second
    // one.
    EXPECT_TRUE(nillable.elementAt(0).isNull());
    EXPECT_TRUE(nillable.elementAt(0).isNull());
    // Asking for the row with makeNonNull set opens it, which is what code about to fill in the
    // row needs.
    EXPECT_FALSE(nillable.fieldForWriting(true, 0).isNull());

    EXPECT_FALSE(rows.removeItems(0, 1).hasError());
    EXPECT_EQ(1, rows.length());
    // Making the row null also resets its fields to their unset values. The next elementAt opens
    // the row again without applying the defaults, so "x" reads INT_MIN and not the 7 that a newly
    // inserted row has.
    rows.elementAt(0).makeNull();
    EXPECT_TRUE(rows.elementAt(0).isNull() == false);   // read re-opens it
    EXPECT_EQ(INT_MIN, rows.field(0, "x").asInt());     // but it was reset
}

TEST(AggregateTest, TableOfOneUnnamedScalarIsAnArrayOfNullableScalars)
{
    TestSchema     s;
    // The Outer aggregate is a temporary that ends with this statement; "nums" keeps the data
    // alive through the owners it shares.
    kezm_Aggregate nums = s.make("Outer").field("nums");
    EXPECT_FALSE(nums.resize(2).hasError());
    // Entering a row of such a table goes straight on to its one unnamed field, so the result has
    // the type INT, and only the parent type still shows the row. Unlike an element of a scalar
    // array, this scalar can be null, and it starts out so.
    kezm_Aggregate first = nums.elementAt(0);
    EXPECT_EQ(T::INT, first.dataType());
    EXPECT_EQ(T::ROW, first.rawData().parentType());
    EXPECT_TRUE(first.isNull());
    EXPECT_FALSE(first.storeValue(42).hasError());
    EXPECT_FALSE(first.isNull());
    EXPECT_EQ(42, nums.elementAt(0).asInt());
    EXPECT_EQ(INT_MIN, nums.elementAt(1).asInt());

    // A scalar into the table itself does not conform.
    kezm_Aggregate refused = nums.storeValue(1);
    EXPECT_EQ(E::ERR_NONCONFORMANT, refused.errorCode());
    EXPECT_EQ("Value does not conform to record \"Scalar\" in schema",
              refused.errorDescription());
}

TEST(AggregateTest, ChoiceArrayItems)
{
    TestSchema     s;
    kezm_Aggregate picks = s.make("Outer").field("picks");
    EXPECT_FALSE(picks.resize(2).hasError());
    // The item aggregate refers to an element inside the array. Selecting and storing through it
    // changes "picks" itself, as the lookups by path below confirm.
    kezm_Aggregate item = picks.elementAt(1);
    EXPECT_EQ(T::CHOICE_ARRAY_ITEM, item.dataType());
    kezm_Aggregate t = item.makeSelection("t");
    ASSERT_FALSE(t.hasError()) << t.errorDescription();
    EXPECT_FALSE(t.storeValue("hello").hasError());
    EXPECT_EQ("hello", picks.field(1, "t").asString());
    EXPECT_EQ(1, picks.elementAt(1).selectorIndex());
    EXPECT_FALSE(picks.elementAt(1).isNull());
    EXPECT_EQ(E::ERR_ARRAY_INDEX, picks.elementAt(2).errorCode());

    // Taken from a new Outer, so nothing done to "picks" above can affect it.
    kezm_Aggregate nillable = s.make("Outer").field("nillablePicks");
    EXPECT_FALSE(nillable.resize(1).hasError());
    EXPECT_TRUE(nillable.elementAt(0).isNull());
}

// ---------------------------------------------------------------------------
// Enumerators

TEST(AggregateTest, EnumeratorsByIdAndName)
{
    TestSchema        s;
    kezm_Aggregate    outer  = s.make("Outer");
    kezm_AggregateRaw colour = outer.field("colour").rawData();
    kezm_ErrorAttributes error;

    // The enumerator's id is what gets stored, so asInt gives 5, while asString looks up its name.
    EXPECT_EQ(0, colour.convertEnumerator(&error, 5));
    EXPECT_EQ(5, colour.asInt());
    EXPECT_EQ("GREEN", colour.asString());
    // INT_MIN is no enumerator of Colour, but it is accepted as the way to unset the field. An id
    // such as 4, which is neither an enumerator nor this value, is refused.
    EXPECT_EQ(0, colour.convertEnumerator(&error, INT_MIN));
    EXPECT_EQ(INT_MIN, colour.asInt());
    EXPECT_EQ(E::ERR_ENUM_VALUE, colour.convertEnumerator(&error, 4));
    EXPECT_EQ("Attempt to set enumerator ID 4 in enumeration \"Colour",
              error.description());

    // The name is turned into its id before it is stored, so the field holds 3 just as if the id
    // had been given.
    EXPECT_EQ(0, colour.convertEnumeratorName(&error, "RED"));
    EXPECT_EQ(3, colour.asInt());
    EXPECT_EQ(0, colour.convertEnumeratorName(&error, ""));
    EXPECT_EQ(INT_MIN, colour.asInt());
    EXPECT_EQ(E::ERR_ENUM_VALUE, colour.convertEnumeratorName(&error, "X"));
    EXPECT_EQ("Attempt to set enumerator name \"X\" in enumeration "
              "\"Colour\"",
              error.description());
}

// ---------------------------------------------------------------------------
// Performance contract

TEST(AggregateTest, NavigationAllocatesNothing)
{
    TestSchema     s;
    kezm_Aggregate outer = s.make("Outer");
    // Everything that has to allocate, such as the rows, the elements and the selection, is made
    // before the first reading of the counter.
    outer.field("rows").resize(2);
    outer.field("ints").resize(2);
    outer.makeSelection("i");

    // No assertion stands between the two readings, so the difference comes from the navigation
    // calls alone.
    const long before = g_newCalls.load();
    // Wider than int, because "colour" has no default and is never set here: it reads as INT_MIN,
    // and adding that up over ten rounds would overflow an int. Checking the sum at the end also
    // keeps the results in use.
    long long  sum    = 0;
    for (int i = 0; i < 10; ++i) {
        sum += outer.field("n").asInt();
        sum += outer.field("inner", "x").asInt();
        sum += outer.field("rows", 1, "x").asInt();
        sum += outer.field("ints", 1).asInt();
        sum += outer.field("i").asInt();            // through unnamed fields
        sum += outer.fieldAtIndex(2).asInt();
        sum += outer.selectorIndex() + outer.length();
        sum += outer.containsField("a");
    }
    EXPECT_EQ(before, g_newCalls.load());
    EXPECT_NE(0, sum);
}

}  // close unnamed namespace
