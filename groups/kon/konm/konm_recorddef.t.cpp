/*
 * Exercises how the records of a schema take fields and find them again: constraint checks, unique
 * names and ids, lookup by name, id or index, and the search through unnamed aggregates. Every
 * test builds its own schema, because records live only as long as the schema that created them. A
 * refused append shows as a null field, while running out of memory shows as an exception, and in
 * both cases the record is expected to stay unchanged.
 */
#include <konm_recorddef.h>

#include <konm_elemtype.h>
#include <konm_enumerationdef.h>
#include <konm_fielddesc.h>
#include <konm_schema.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <climits>

namespace {

typedef konm_ElemType  T;
typedef konm_RecordDef R;

// A typed null is needed because a bare nullptr as second argument would fit both the record and
// the enumeration overload of appendField, and the call would be ambiguous.
const konm_RecordDef *const k_NO_RECORD = nullptr;

// Pairs a refused append with an accepted one under the same name, so it also shows that a refusal
// does not use up the name.
TEST(RecordDefTest, ConstraintsMustFitTheTypeAndTheSchema)
{
    konm_Schema     schema, other;
    konm_RecordDef *seq    = schema.createRecord("Seq", R::SEQUENCE);
    konm_RecordDef *choice = schema.createRecord("Choice", R::CHOICE);
    konm_RecordDef *user   = schema.createRecord("User", R::SEQUENCE);
    // Same name and record type as seq, so only the owning schema can tell the two apart when
    // alien is refused below.
    konm_RecordDef *alien  = other.createRecord("Seq", R::SEQUENCE);

    konm_FieldDesc list(T::LIST), table(T::TABLE), ch(T::CHOICE),
                   chArray(T::CHOICE_ARRAY), integer(T::INT);
    EXPECT_EQ(nullptr, user->appendField(list, choice, "a"));
    EXPECT_NE(nullptr, user->appendField(list, seq, "a"));
    EXPECT_EQ(nullptr, user->appendField(table, choice, "b"));
    EXPECT_NE(nullptr, user->appendField(table, seq, "b"));
    EXPECT_EQ(nullptr, user->appendField(ch, seq, "c"));
    EXPECT_NE(nullptr, user->appendField(ch, choice, "c"));
    EXPECT_NE(nullptr, user->appendField(chArray, choice, "d"));
    EXPECT_EQ(nullptr, user->appendField(integer, seq, "e"));
    EXPECT_EQ(nullptr, user->appendField(list, alien, "f"));
    EXPECT_NE(nullptr, user->appendField(list, k_NO_RECORD, "f"));
    // The accepted fields are a, b, c, d and f; the refused appends took no index, so the
    // unconstrained f is at 4.
    EXPECT_EQ(5, user->numFields());
    EXPECT_EQ(seq, user->field(0).recordConstraint());
    EXPECT_EQ(nullptr, user->field(4).recordConstraint());
    EXPECT_TRUE(R::isValidConstraint(*seq, T::TABLE));
    EXPECT_FALSE(R::isValidConstraint(*seq, T::CHOICE_ARRAY));
    EXPECT_FALSE(R::isValidConstraint(*choice, T::INT));
}

TEST(RecordDefTest, EnumerationsConstrainIntsAndStrings)
{
    konm_Schema          schema, other;
    konm_EnumerationDef *e     = schema.createEnumeration("E");
    konm_EnumerationDef *alien = other.createEnumeration("E");
    konm_RecordDef      *r     = schema.createRecord("R", R::SEQUENCE);
    int i = 0;
    for (int type : {T::INT, T::STRING, T::INT_ARRAY, T::STRING_ARRAY}) {
        konm_FieldDesc desc(type);
        // The string dies at the end of each pass while the field stays, so the record must not
        // keep the pointer it is given.
        const std::string name = "f" + std::to_string(i++);
        konm_FieldDef *field = r->appendField(desc, e, name.c_str());
        ASSERT_NE(nullptr, field) << type;
        EXPECT_EQ(e, field->enumerationConstraint());
        // An enumeration constraint must not show up as a record constraint, although append takes
        // both kinds as one untyped pointer.
        EXPECT_EQ(nullptr, field->recordConstraint());
    }
    konm_FieldDesc real(T::DOUBLE), integer(T::INT);
    EXPECT_EQ(nullptr, r->appendField(real, e, "x"));
    // The refusal just above left "x" unused, so this null comes from the foreign enumeration and
    // not from a duplicate name.
    EXPECT_EQ(nullptr, r->appendField(integer, alien, "x"));
}

// The accepted fields are index 0 with name a and id 10, index 1 with id 11 only, and index 2 with
// neither.
TEST(RecordDefTest, NamesAndIdsAreUnique)
{
    konm_Schema     schema;
    konm_RecordDef *r = schema.createRecord("R", R::SEQUENCE);
    konm_FieldDesc  desc(T::INT);
    EXPECT_NE(nullptr, r->appendField(desc, k_NO_RECORD, "a", 10));
    // Refused for its name, this call must not register id 11, which the unnamed field below then
    // takes.
    EXPECT_EQ(nullptr, r->appendField(desc, k_NO_RECORD, "a", 11));
    EXPECT_EQ(nullptr, r->appendField(desc, k_NO_RECORD, "b", 10));
    EXPECT_NE(nullptr, r->appendField(desc, k_NO_RECORD, nullptr, 11));
    // Several unnamed fields may coexist, as a null name and a missing id are not checked for
    // duplicates.
    EXPECT_NE(nullptr, r->appendField(desc, k_NO_RECORD, nullptr));
    EXPECT_EQ(3, r->numFields());
    EXPECT_EQ(1, r->numNamedFields());
    EXPECT_TRUE(r->hasFieldIds());
    EXPECT_EQ(1, r->lookupFieldIndex(11));
    // Index 0 exists, but once one field has an id the fallback from id to index is off for the
    // whole record.
    EXPECT_EQ(-1, r->lookupFieldIndex(0));   // ids are in use
    EXPECT_EQ(&r->field(0), r->lookupFieldById(10));
    EXPECT_EQ(INT_MIN, r->field(2).fieldId());
    EXPECT_EQ(&r->field(0), r->lookupField("a"));
    EXPECT_EQ(nullptr, r->lookupField("b"));
    EXPECT_EQ(nullptr, r->lookupField(nullptr));
}

TEST(RecordDefTest, WithoutIdsTheIdIsTheIndex)
{
    konm_Schema     schema;
    konm_RecordDef *r = schema.createRecord("R", R::SEQUENCE);
    r->appendField(T::INT, "a");
    r->appendField(T::STRING, "b");
    EXPECT_FALSE(r->hasFieldIds());
    EXPECT_EQ(&r->field(0), r->lookupFieldById(0));
    EXPECT_EQ(&r->field(1), r->lookupFieldById(1));
    EXPECT_EQ(nullptr, r->lookupFieldById(2));
    EXPECT_EQ(nullptr, r->lookupFieldById(-1));
    // INT_MIN is k_NO_ID, the mark of a field without id, and must not match such a field.
    EXPECT_EQ(-1, r->lookupFieldIndex(INT_MIN));
}

TEST(RecordDefTest, PlainFieldsHaveNoDefault)
{
    konm_Schema     schema;
    konm_RecordDef *r     = schema.createRecord(nullptr, R::CHOICE);
    konm_FieldDef  *field = r->appendField(T::DOUBLE, "x");
    EXPECT_EQ(T::DOUBLE, field->elemType());
    EXPECT_FALSE(field->isNullable());
    EXPECT_FALSE(field->hasDefaultValue());
    EXPECT_TRUE(field->defaultValue().isNull());
    EXPECT_EQ(0, field->formattingMode());
    EXPECT_STREQ("x", field->fieldName());
    field->setIsNullable(true);
    EXPECT_TRUE(field->isNullable());
    EXPECT_EQ(R::CHOICE, r->recordType());
    EXPECT_EQ(nullptr, r->recordName());
}

TEST(RecordDefTest, DefaultValuesAreCopiedIntoTheSchema)
{
    // A separate allocator for the descriptor lets its memory be counted apart from the schema's.
    kyrma::TestAllocator descs;
    konm_Schema          schema;
    konm_RecordDef      *r = schema.createRecord("R", R::SEQUENCE);
    konm_FieldDef       *field;
    {
        // The text has 38 characters, more than common standard libraries keep inside the string
        // object, so a shallow copy of the default would point into memory freed at the end of
        // this block.
        konm_FieldDesc desc(T::STRING, &descs);
        *static_cast<std::pmr::string *>(desc.defaultValue().makeNonNull()) =
                               "a default long enough to need a buffer";
        desc.setFormattingMode(3);
        field = r->appendField(desc, k_NO_RECORD, "s");
    }
    // The descriptor is gone and returned all its blocks, so whatever the field reads from here on
    // must be its own copy.
    EXPECT_EQ(0, descs.numBlocksInUse());
    EXPECT_TRUE(field->hasDefaultValue());
    EXPECT_FALSE(field->defaultValue().isNull());
    EXPECT_EQ("a default long enough to need a buffer",
              *static_cast<const std::pmr::string *>(
                                           field->defaultValue().data()));
    EXPECT_EQ(3, field->formattingMode());
}

TEST(RecordDefTest, ExtendedLookupThroughUnnamedAggregates)
{
    konm_Schema     schema;
    konm_RecordDef *inner = schema.createRecord("Inner", R::SEQUENCE);
    inner->appendField(T::INT, "deep");
    konm_RecordDef *outer = schema.createRecord("Outer", R::SEQUENCE);
    outer->appendField(T::INT, "top");
    konm_FieldDesc list(T::LIST);
    outer->appendField(list, inner, nullptr);
    EXPECT_EQ(-1, outer->fieldIndex("deep"));
    // The result is the index of the unnamed list in outer, not the index 0 that "deep" has in
    // inner.
    EXPECT_EQ(1, outer->fieldIndexExtended("deep"));
    EXPECT_EQ(0, outer->fieldIndexExtended("top"));
    EXPECT_EQ(-1, outer->fieldIndexExtended("absent"));
}

TEST(RecordDefTest, ExtendedLookupEndsOnCycles)
{
    // A record whose unnamed LIST is constrained by the record itself, and
    // two records that reach each other through unnamed lists.
    konm_Schema     schema;
    konm_RecordDef *self = schema.createRecord("Self", R::SEQUENCE);
    konm_FieldDesc  list(T::LIST);
    self->appendField(T::INT, "x");
    self->appendField(list, self, nullptr);
    EXPECT_EQ(-1, self->fieldIndexExtended("absent"));
    EXPECT_EQ(0, self->fieldIndexExtended("x"));

    konm_RecordDef *a = schema.createRecord("A", R::SEQUENCE);
    konm_RecordDef *b = schema.createRecord("B", R::SEQUENCE);
    konm_RecordDef *c = schema.createRecord("C", R::SEQUENCE);
    a->appendField(list, b, nullptr);
    b->appendField(list, a, nullptr);
    b->appendField(list, c, nullptr);
    c->appendField(T::INT, "inC");
    EXPECT_EQ(-1, a->fieldIndexExtended("absent"));
    // The search goes from a to b, skips b's first list because a is already visited, and finds
    // the name through c; the result is a's own field 0.
    EXPECT_EQ(0, a->fieldIndexExtended("inC"));
    // From b, field 0 leads to a and back to b, which ends that branch without a match, so field 1
    // is returned.
    EXPECT_EQ(1, b->fieldIndexExtended("inC"));
}

// Lets the append fail at its first allocation, then one later on each pass, until it succeeds, so
// every point of failure is passed through.
TEST(RecordDefTest, AFailedAppendLeavesTheRecordAsItWas)
{
    kyrma::TestAllocator ta;
    konm_Schema          schema(&ta);
    konm_RecordDef      *r = schema.createRecord("R", R::SEQUENCE);
    // The descriptor does not use ta, so its own memory does not count against the limit.
    konm_FieldDesc       desc(T::STRING);
    *static_cast<std::pmr::string *>(desc.defaultValue().makeNonNull()) =
        std::string(2000, 'd');   // more than the schema's first block
    konm_FieldDef *field = nullptr;
    for (int limit = 0; limit < 20 && !field; ++limit) {
        ta.setAllocationLimit(limit);
        try {
            // Each retry uses the same name and id, so a leftover entry from a failed pass would
            // make this return null and the final assertion fail.
            field = r->appendField(desc, k_NO_RECORD, "name", 5);
        }
        catch (const std::bad_alloc &) {
            EXPECT_EQ(0, r->numFields());
            EXPECT_EQ(0, r->numNamedFields());
            EXPECT_FALSE(r->hasFieldIds());
            EXPECT_EQ(-1, r->fieldIndex("name"));
        }
        // Reset after success as well, so that the limit does not affect the checks and cleanup
        // that follow.
        ta.setAllocationLimit(-1);
    }
    ASSERT_NE(nullptr, field);
    EXPECT_EQ(0, r->fieldIndex("name"));
    EXPECT_EQ(0, r->lookupFieldIndex(5));
}

}  // namespace
