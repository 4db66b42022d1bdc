/*
 * Tests conformance checks and initialisation against a small schema of one enumeration and two
 * records that the fixture sets up anew for each test. A common pattern is to start from a
 * conformant value, spoil one thing, expect the deep test to fail, then null or repair it and
 * expect success; this ties each failure to one cause. Other tests compare two ways of
 * initialising rows over random records, follow recursive records, and force allocation failures.
 * Tests add further records to the fixture's schema, so their names must differ from those already
 * there.
 */
#include <konm_schemaaggregateutil.h>

#include <konm_allocationstrategy.h>
#include <konm_choice.h>
#include <konm_choicearray.h>
#include <konm_descriptor.h>
#include <konm_list.h>
#include <konm_rowdata.h>
#include <konm_rowlayout.h>
#include <konm_schema.h>
#include <konm_table.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>

// The whole file, tests too, in a namespace of its own: the test files
// of this package are compiled in batches (UNITY_TESTS), and its
// file-local names must not meet another file's.
namespace konm_schemaaggregateutil_test {
namespace {

typedef konm_ElemType            T;
typedef konm_RecordDef           R;
typedef konm_SchemaAggregateUtil Util;

// Picks the record overload of `appendField`, which also accepts an enumeration pointer in that
// place.
const konm_RecordDef *const k_NO_RECORD = nullptr;

const konm_Descriptor *d(int type)
{
    return konm_Descriptor::forType(type);
}

template <class TYPE>
TYPE &at(konm_List &list, int index)
{
    // The cast is unchecked, so TYPE has to be the element's real type. The null bit is neither
    // tested nor changed: the stored value of a null element can be reached, and writing through
    // the result does not make it non-null.
    return *static_cast<TYPE *>(list.elemRef(index).data());
}

// Colour {RED 1, BLUE 2}; Pick (choice) {INT colour, LIST Item};
// Item {INT colour, STRING name, INT_ARRAY ids, STRING_ARRAY names}.
struct Fixture : ::testing::Test {
    konm_Schema          d_schema;
    konm_EnumerationDef *d_colour;
    konm_RecordDef      *d_item;
    konm_RecordDef      *d_pick;

    Fixture()
    {
        d_colour = d_schema.createEnumeration("Colour");
        d_colour->addEnumerator("RED", 1);
        d_colour->addEnumerator("BLUE", 2);
        d_item = d_schema.createRecord("Item", R::SEQUENCE);
        // One field for each type that the deep test checks against an enumeration: a single id, a
        // single name, and an array of each.
        int types[] = {T::INT, T::STRING, T::INT_ARRAY, T::STRING_ARRAY};
        const char *names[] = {"colour", "name", "ids", "names"};
        for (int i = 0; i < 4; ++i) {
            konm_FieldDesc desc(types[i]);
            d_item->appendField(desc, d_colour, names[i]);
        }
        d_pick = d_schema.createRecord("Pick", R::CHOICE);
        konm_FieldDesc integer(T::INT), list(T::LIST);
        d_pick->appendField(integer, d_colour, "colour");
        // Makes the choice lead on to a list, so a deep test has to go from a selection into a
        // nested row.
        d_pick->appendField(list, d_item, "item");
    }

    // A list shaped as Item with every element set to a known value.
    konm_List item()
    {
        konm_List list;
        Util::initListFromRecord(&list, *d_item);
        *static_cast<int *>(list.elemRef(0).makeNonNull()) = 1;
        *static_cast<std::pmr::string *>(list.elemRef(1).makeNonNull()) =
                                                                    "BLUE";
        // INT_MIN is the unset id and stands beside the real id 2; the strings below likewise mix
        // an empty name with a known one. Both arrays have to pass.
        static_cast<std::pmr::vector<int> *>(list.elemRef(2).makeNonNull())
            ->assign({INT_MIN, 2});
        static_cast<std::pmr::vector<std::pmr::string> *>(
            list.elemRef(3).makeNonNull())
            ->assign({"", "RED"});
        return list;
    }
};

TEST_F(Fixture, ShapeTestsNeedTheRightRecordType)
{
    konm_List list = item();
    EXPECT_TRUE(Util::isListConformant(list, *d_item));
    EXPECT_TRUE(Util::isListDeepConformant(list, *d_item));

    // The same element types as a CHOICE record's fields do not make a
    // conformant list.
    konm_RecordDef *choice = d_schema.createRecord("AsChoice", R::CHOICE);
    for (int i = 0; i < d_item->numFields(); ++i) {
        // The fields get no names: shape tests look at types only.
        choice->appendField(d_item->field(i).elemType(), nullptr);
    }
    // Types and count agree here, so the record type alone decides.
    EXPECT_FALSE(Util::isListConformant(list, *choice));
    EXPECT_FALSE(Util::isListDeepConformant(list, *choice));

    // Five elements against four fields: the count is enough to fail, whatever the first four
    // hold.
    list.appendNullElement(d(T::INT));
    EXPECT_FALSE(Util::isListConformant(list, *d_item));
}

TEST_F(Fixture, EnumeratorTests)
{
    EXPECT_TRUE(Util::isEnumeratorId(*d_colour, INT_MIN));
    EXPECT_TRUE(Util::isEnumeratorId(*d_colour, 2));
    EXPECT_FALSE(Util::isEnumeratorId(*d_colour, 3));
    EXPECT_TRUE(Util::isEnumeratorName(*d_colour, std::pmr::string()));
    EXPECT_TRUE(Util::isEnumeratorName(*d_colour, std::pmr::string("RED")));
    // Names are compared with regard to case.
    EXPECT_FALSE(Util::isEnumeratorName(*d_colour, std::pmr::string("red")));
    EXPECT_TRUE(Util::areEnumeratorIds(*d_colour, {INT_MIN, 1}));
    EXPECT_FALSE(Util::areEnumeratorIds(*d_colour, {1, 5}));
    EXPECT_TRUE(Util::areEnumeratorNames(*d_colour, {"", "BLUE"}));
    EXPECT_FALSE(Util::areEnumeratorNames(*d_colour, {"BLUE", "GREEN"}));
}

TEST_F(Fixture, EnumeratedFieldsMustHoldKnownEnumerators)
{
    // Each round spoils one of the four elements in a new list, so the failure can only come from
    // that one.
    for (int field = 0; field < 4; ++field) {
        SCOPED_TRACE(field);
        konm_List list = item();
        switch (field) {
          case 0: at<int>(list, 0) = 9; break;
          case 1: at<std::pmr::string>(list, 1) = "GREEN"; break;
          // Zero is an unknown id like any other. Only INT_MIN counts as unset.
          case 2: at<std::pmr::vector<int> >(list, 2).push_back(0); break;
          case 3:
            at<std::pmr::vector<std::pmr::string> >(list, 3).emplace_back(
                                                                     "X");
            break;
        }
        // The shape is still right, since types have not changed; only the deep test reads values.
        EXPECT_TRUE(Util::isListConformant(list, *d_item));
        EXPECT_FALSE(Util::isListDeepConformant(list, *d_item));
        // A null element is not looked at.
        list.elemRef(field).setNullBit(true);
        // The unknown enumerator is still stored. Passing now shows that the null bit is honoured
        // before the value is read.
        EXPECT_TRUE(Util::isListDeepConformant(list, *d_item));
    }
}

TEST_F(Fixture, NestedValuesAreTestedUnlessNull)
{
    konm_RecordDef *outer = d_schema.createRecord("Outer", R::SEQUENCE);
    konm_FieldDesc  list(T::LIST), table(T::TABLE), choice(T::CHOICE),
                    choices(T::CHOICE_ARRAY);
    outer->appendField(list, d_item, "list");
    outer->appendField(table, d_item, "table");
    outer->appendField(choice, d_pick, "choice");
    outer->appendField(choices, d_pick, "choices");

    konm_List value;
    // Makes the four containers non-null and shaped, so the deep test enters each of them from the
    // start.
    Util::initListFromRecord(&value, *outer);
    EXPECT_TRUE(Util::isListDeepConformant(value, *outer));

    // LIST: a nested list that does not conform, then made null.
    at<konm_List>(value, 0).appendNullElement(d(T::INT));
    EXPECT_FALSE(Util::isListDeepConformant(value, *outer));
    // The surplus element stays in the nested list; only the null bit hides it from the test.
    value.elemRef(0).setNullBit(true);
    EXPECT_TRUE(Util::isListDeepConformant(value, *outer));

    // TABLE: null rows are tested too.
    konm_Table &rows = at<konm_Table>(value, 1);
    rows.insertNullRows(0, 2);
    // The rows just inserted hold null elements, which conform.
    EXPECT_TRUE(Util::isListDeepConformant(value, *outer));
    // A non-null element of a null row holding an unknown id.
    *static_cast<int *>(rows.theRow(1)->elemRef(0).makeNonNull()) = 7;
    // Setting an element did not clear the row's own null flag, so the failure below proves that
    // null rows are tested.
    EXPECT_TRUE(rows.isRowNull(1));
    EXPECT_FALSE(Util::isListDeepConformant(value, *outer));
    *static_cast<int *>(rows.theRow(1)->elementData(0)) = INT_MIN;

    // CHOICE: the selection is tested unless null.
    konm_Choice &pick = at<konm_Choice>(value, 2);
    const int    bad  = 8;
    // Selection 0 is the enumerated INT field of Pick, and 8 is not one of its ids.
    pick.makeSelection(0, &bad);
    EXPECT_FALSE(Util::isListDeepConformant(value, *outer));
    // With this flag the bad selection passes, which the deep test allows only for a null
    // selection.
    pick.header().setFlags(1);
    EXPECT_TRUE(Util::isListDeepConformant(value, *outer));
    konm_List wrongItem = item();
    // The selection now holds the fault two levels down: the shape of Item is right, but its
    // colour 5 is unknown.
    at<int>(wrongItem, 0) = 5;
    pick.makeSelection(1, &wrongItem);
    EXPECT_FALSE(Util::isListDeepConformant(value, *outer));
    // Drops the selection, so the checks on the array below are not spoiled by this choice.
    pick.makeSelection(-1);

    // CHOICE_ARRAY: every item.
    konm_ChoiceArray &array = at<konm_ChoiceArray>(value, 3);
    array.insertNullItems(0, 2);
    EXPECT_TRUE(Util::isListDeepConformant(value, *outer));
    // Uses the second item, so a loop that stopped after the first would miss it.
    array.makeNonNull(1)->makeSelection(0, &bad);
    EXPECT_FALSE(Util::isChoiceArrayDeepConformant(array, *d_pick));
    EXPECT_FALSE(Util::isListDeepConformant(value, *outer));
    const int red = 1;
    // Replaces the bad id by a known one, which shows that the item was the only fault left.
    array.item(1).makeSelection(0, &red);
    EXPECT_TRUE(Util::isListDeepConformant(value, *outer));

    // A choice whose catalog does not match its record.
    pick.reset(nullptr, 0, konm_Descriptor::descriptorTable());
    // There is no selection, so the header's deep test would accept it. The failure comes from the
    // catalog, with 0 entries against the 2 fields of Pick.
    EXPECT_FALSE(Util::isListDeepConformant(value, *outer));
}

TEST_F(Fixture, ChoiceHeaderDeepConformance)
{
    konm_Choice choice;
    Util::setChoiceShape(&choice, *d_pick);
    EXPECT_TRUE(Util::isChoiceConformant(choice.header(), *d_pick));
    // No selection has been made yet, which conforms.
    EXPECT_TRUE(Util::isChoiceHeaderDeepConformant(choice.header(), *d_pick));
    const int unknown = 3;
    choice.makeSelection(0, &unknown);
    EXPECT_FALSE(Util::isChoiceHeaderDeepConformant(choice.header(),
                                                    *d_pick));
    konm_RecordDef *empty = d_schema.createRecord("Empty", R::CHOICE);
    // The selection still holds the unknown id 3, but a record without fields has nothing to hold
    // it against. Only the shape test below notices the catalog of two entries.
    EXPECT_TRUE(Util::isChoiceHeaderDeepConformant(choice.header(), *empty));
    EXPECT_FALSE(Util::isChoiceConformant(choice.header(), *empty));
    // Item is a SEQUENCE record, so it is refused before types are compared.
    EXPECT_FALSE(Util::isChoiceConformant(choice.header(), *d_item));
}

TEST_F(Fixture, DefaultsAndNullness)
{
    konm_RecordDef *r = d_schema.createRecord("Defaults", R::SEQUENCE);
    // The default of the array field is a single int, as the cast to `int *` below shows, not an
    // array.
    konm_FieldDesc  withDefault(T::INT), text(T::STRING),
                    array(T::INT_ARRAY);
    *static_cast<int *>(withDefault.defaultValue().makeNonNull()) = 42;
    *static_cast<std::pmr::string *>(text.defaultValue().makeNonNull()) =
                                                                 "hello";
    *static_cast<int *>(array.defaultValue().makeNonNull()) = 5;
    r->appendField(withDefault, k_NO_RECORD, "a");
    r->appendField(T::DOUBLE, "b");
    r->appendField(text, k_NO_RECORD, "c");
    r->appendField(array, k_NO_RECORD, "d");

    konm_List list;
    Util::initListFromRecord(&list, *r);
    ASSERT_EQ(4, list.length());
    EXPECT_FALSE(list.elemRef(0).isNull());
    EXPECT_EQ(42, at<int>(list, 0));
    EXPECT_TRUE(list.elemRef(1).isNull());
    // Null alone is not enough: the stored value has to be unset as well.
    EXPECT_TRUE(d(T::DOUBLE)->isUnset(list.elemRef(1).data()));
    EXPECT_EQ("hello", at<std::pmr::string>(list, 2));
    EXPECT_TRUE(list.elemRef(3).isNull());   // arrays are not filled
    EXPECT_TRUE(at<std::pmr::vector<int> >(list, 3).empty());

    // Offsets in field order, not compacted.
    EXPECT_EQ(0, list.layout().offset(0));
    // The int takes bytes 0 to 3, and the double, aligned to 8, starts at byte 8 and leaves a gap
    // of four.
    EXPECT_EQ(8, list.layout().offset(1));

    // Initialising again restores the defaults.
    at<int>(list, 0) = 1;
    // Makes the double non-null without giving it a default to return to. Only the general way has
    // to turn it back to null; the way for new rows would pass over it.
    list.elemRef(1).makeNonNull();
    Util::initRowDefaults(&list.row(), *r);
    EXPECT_EQ(42, at<int>(list, 0));
    EXPECT_TRUE(list.elemRef(1).isNull());
}

// A table's new rows take the same defaults by the way for new rows as by
// the general way, over records of random fields: scalars with and without
// defaults, arrays, shaped and unshaped containers.
TEST_F(Fixture, NewRowDefaultsMatchTheGeneralWay)
{
    // The fixed seed gives the same records on each run, so a round number in a failure message
    // can be reproduced.
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        // Each round needs a new name, because the schema answers a repeated one with null, and
        // `r` is used without a check.
        const std::string name = "Random" + std::to_string(round);
        konm_RecordDef *r = d_schema.createRecord(name.c_str(), R::SEQUENCE);
        const int fields = 1 + int(random() % 6);
        for (int i = 0; i < fields; ++i) {
            const std::string field = "f" + std::to_string(i);
            // Drawn for every field, even where it has no use. For a LIST of Item it decides
            // instead whether the field is nullable.
            const bool        withDefault = random() % 2;
            // Values 0 to 7 have cases of their own; 8 falls to the default, a list without a
            // record constraint, which must stay null.
            switch (random() % 9) {
              case 0: {
                konm_FieldDesc desc(T::INT);
                if (withDefault) {
                    *static_cast<int *>(desc.defaultValue().makeNonNull()) =
                                                          int(random() % 100);
                }
                r->appendField(desc, k_NO_RECORD, field.c_str());
              } break;
              case 1: {
                konm_FieldDesc desc(T::DOUBLE);
                if (withDefault) {
                    *static_cast<double *>(desc.defaultValue().makeNonNull()) =
                                                        0.5 * (random() % 9);
                }
                r->appendField(desc, k_NO_RECORD, field.c_str());
              } break;
              case 2: {
                konm_FieldDesc desc(T::STRING);
                if (withDefault) {
                    *static_cast<std::pmr::string *>(
                        desc.defaultValue().makeNonNull()) = field;
                }
                r->appendField(desc, k_NO_RECORD, field.c_str());
              } break;
              case 3: {
                konm_FieldDesc desc(T::BOOL);
                if (withDefault) {
                    *static_cast<bool *>(desc.defaultValue().makeNonNull()) =
                                                                        true;
                }
                r->appendField(desc, k_NO_RECORD, field.c_str());
              } break;
              case 4:
                r->appendField(T::INT_ARRAY, field.c_str());
                break;
              case 5: {
                konm_FieldDesc desc(T::LIST);
                desc.setIsNullable(withDefault);
                r->appendField(desc, d_item, field.c_str());
              } break;
              case 6: {
                konm_FieldDesc desc(T::TABLE);
                r->appendField(desc, d_item, field.c_str());
              } break;
              case 7: {
                konm_FieldDesc desc(T::CHOICE);
                r->appendField(desc, d_pick, field.c_str());
              } break;
              default:
                r->appendField(T::LIST, field.c_str());
                break;
            }
        }
        konm_Table table;
        Util::setTableShape(&table, *r);
        // New rows hold unset, null elements, as `initNewRowDefaults` requires, so both ways start
        // from the same state.
        table.insertNullRows(0, 2);
        Util::initRowDefaults(table.theRow(0), *r);
        Util::initNewRowDefaults(table.theRow(1), *r);
        // Any element in which the two ways differ, in value or null bit, should show here; the
        // number printed is the round.
        EXPECT_TRUE(*table.theRow(0) == *table.theRow(1)) << round;
        EXPECT_TRUE(Util::isListConformant(*table.theRow(1), *r)) << round;
    }
}

TEST_F(Fixture, NestedShapesForNonNullableFields)
{
    konm_RecordDef *r = d_schema.createRecord("Shapes", R::SEQUENCE);
    konm_FieldDesc  list(T::LIST), table(T::TABLE), choice(T::CHOICE),
                    choices(T::CHOICE_ARRAY), nullableList(T::LIST);
    // Set on a separate description, so `list` stays non-nullable and can be used again below
    // without a record.
    nullableList.setIsNullable(true);
    r->appendField(list, d_item, "list");
    r->appendField(table, d_item, "table");
    r->appendField(choice, d_pick, "choice");
    r->appendField(choices, d_pick, "choices");
    r->appendField(nullableList, d_item, "maybe");
    r->appendField(list, k_NO_RECORD, "free");

    konm_List value;
    Util::initListFromRecord(&value, *r);
    // The first four fields are non-nullable with a record. Field 4 is nullable and field 5 has no
    // record, and either is reason enough to stay null.
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(value.elemRef(i).isNull()) << i;
    }
    EXPECT_TRUE(value.elemRef(4).isNull());
    EXPECT_TRUE(value.elemRef(5).isNull());
    EXPECT_EQ(4, at<konm_List>(value, 0).length());
    // The nested list has its shape, but Item has no defaults, so its scalars are null.
    EXPECT_TRUE(at<konm_List>(value, 0).elemRef(0).isNull());
    EXPECT_EQ(4, at<konm_Table>(value, 1).numColumns());
    // The catalog has an entry for each field of Pick, which says nothing of a selection being
    // made.
    EXPECT_EQ(2, at<konm_Choice>(value, 2).numSelections());
    EXPECT_EQ(2, at<konm_ChoiceArray>(value, 3).numSelections());
    EXPECT_TRUE(at<konm_List>(value, 4).isUnset());
    EXPECT_TRUE(Util::isListDeepConformant(value, *r));
}

TEST_F(Fixture, RecursiveSchemasTerminate)
{
    // Self has a non-nullable list of itself; A and B reach each other
    // through non-nullable lists.
    konm_RecordDef *self = d_schema.createRecord("Self", R::SEQUENCE);
    konm_FieldDesc  list(T::LIST);
    self->appendField(T::INT, "x");
    // The definition may refer to itself; only initialising it needs a stop.
    self->appendField(list, self, "next");
    konm_RecordDef *a = d_schema.createRecord("A", R::SEQUENCE);
    konm_RecordDef *b = d_schema.createRecord("B", R::SEQUENCE);
    a->appendField(list, b, "b");
    b->appendField(list, a, "a");

    konm_List value;
    Util::initListFromRecord(&value, *self);
    // When this field is reached the path is [Self], which contains the list's record, so it is
    // not entered.
    EXPECT_TRUE(value.elemRef(1).isNull());
    EXPECT_TRUE(at<konm_List>(value, 1).isUnset());

    konm_List cycle;
    Util::initListFromRecord(&cycle, *a);
    // B is not on the path [A], so its list is initialised. Inside it the path is [A, B], and the
    // list leading back to A is left null.
    ASSERT_FALSE(cycle.elemRef(0).isNull());
    konm_List &bList = at<konm_List>(cycle, 0);
    ASSERT_EQ(1, bList.length());
    EXPECT_TRUE(bList.elemRef(0).isNull());   // back to A: stays null

    // Deep conformance follows the (finite) value, three lists deep.
    konm_List level2;
    Util::initListFromRecord(&level2, *self);
    konm_List level1;
    Util::initListFromRecord(&level1, *self);
    // Put together from the inside out: `level1` has to be complete before it is assigned to
    // `value`.
    at<konm_List>(level1, 1) = level2;
    // Assigning through `at` leaves the null bit set, and the deep test would then skip the nested
    // list and prove nothing.
    level1.elemRef(1).setNullBit(false);
    at<konm_List>(value, 1) = level1;
    value.elemRef(1).setNullBit(false);
    EXPECT_TRUE(Util::isListDeepConformant(value, *self));
    konm_List &deepest = at<konm_List>(at<konm_List>(value, 1), 1);
    EXPECT_EQ(2, deepest.length());
    // Three elements against the two fields of Self, at the third level: the test has to follow
    // both links to find it.
    deepest.appendNullElement(d(T::INT));   // no longer a Self
    EXPECT_FALSE(Util::isListDeepConformant(value, *self));
}

TEST_F(Fixture, ShapeSettersReplaceTheOldShape)
{
    const int  types[] = {T::DOUBLE};
    // A strategy is named so that the later check can tell it was taken over from the old table.
    konm_Table table(types, 1, konm_Descriptor::descriptorTable(),
                     konm_AllocationStrategy::POOLED);
    // Old rows of another shape, which must be gone afterwards.
    table.insertNullRows(0, 3);
    Util::setTableShape(&table, *d_item);
    EXPECT_EQ(0, table.length());
    EXPECT_EQ(4, table.numColumns());
    EXPECT_EQ(T::STRING_ARRAY, table.columnType(3));
    EXPECT_EQ(konm_AllocationStrategy::POOLED, table.allocationStrategy());
    EXPECT_TRUE(Util::isTableConformant(table, *d_item));

    konm_ChoiceArray array;
    array.reset(types, 1, konm_Descriptor::descriptorTable());
    array.insertNullItems(0, 2);
    Util::setChoiceArrayShape(&array, *d_pick);
    EXPECT_EQ(0, array.length());
    EXPECT_TRUE(Util::isChoiceArrayConformant(array, *d_pick));

    konm_Choice choice;
    choice.reset(types, 1, konm_Descriptor::descriptorTable());
    // Makes a selection so that its removal can be seen: the selector has to be -1 afterwards.
    choice.makeSelection(0);
    Util::setChoiceShape(&choice, *d_pick);
    EXPECT_EQ(-1, choice.selector());
    EXPECT_TRUE(Util::isChoiceConformant(choice.header(), *d_pick));

    konm_List list = item();
    // Pick is a CHOICE record: setting a shape uses the field types only and does not ask for a
    // SEQUENCE, as the conformance tests do.
    Util::setListShape(&list, *d_pick);
    EXPECT_EQ(2, list.length());
    EXPECT_TRUE(list.elemRef(0).isNull());
    EXPECT_EQ(T::LIST, list.elemRef(1).type());
}

TEST_F(Fixture, AFailedInitialisationLeavesTheListAsItWas)
{
    konm_RecordDef *r = d_schema.createRecord("Big", R::SEQUENCE);
    konm_FieldDesc  list(T::LIST), table(T::TABLE), text(T::STRING);
    *static_cast<std::pmr::string *>(text.defaultValue().makeNonNull()) =
                         "a default long enough to need its own buffer";
    r->appendField(list, d_item, "list");
    r->appendField(table, d_item, "table");
    r->appendField(text, k_NO_RECORD, "text");

    kyrma::TestAllocator ta;
    konm_List            value(&ta);
    const int            five = 5;
    // Gives the list contents unlike the new shape, so a half-done replacement would be noticed.
    value.appendElement(&five, d(T::INT));
    // Made without `ta`, so the model adds nothing to the count taken next and is not subject to
    // the limit.
    const konm_List    model(value);
    const std::int64_t inUse = ta.numBlocksInUse();
    bool               done  = false;
    // Each round allows one allocation more, so the failure wanders through the nested list, the
    // table and the long string. The bound of 200 only keeps the loop from running on.
    for (int limit = 0; !done && limit < 200; ++limit) {
        ta.setAllocationLimit(limit);
        try {
            Util::initListFromRecord(&value, *r);
            done = true;
        }
        catch (const std::bad_alloc &) {
            EXPECT_TRUE(value == model) << limit;
            // The list under construction is destroyed when the exception leaves `initList`, so
            // its blocks have to be back.
            EXPECT_EQ(inUse, ta.numBlocksInUse()) << limit;
        }
        ta.setAllocationLimit(-1);
    }
    // Reaching the bound without success would otherwise end the loop unnoticed.
    EXPECT_TRUE(done);
    EXPECT_TRUE(Util::isListDeepConformant(value, *r));
}

}  // namespace
}  // close namespace konm_schemaaggregateutil_test
