/*
 * Exercises how a schema keeps its record and enumeration definitions: naming, lookup, copying,
 * removal and what is left after a failed allocation. `build` fills a schema with one enumeration
 * and three records, and the copy, removal and assignment tests start from it. Where memory
 * matters, the schema is given a `kyrma::TestAllocator`, whose count of blocks in use shows what
 * is still held and whose limit makes an allocation throw. Such a limit is set back to -1 after
 * each attempt, so that later steps can allocate freely.
 */
#include <konm_schema.h>

#include <konm_elemtype.h>
#include <konm_fielddesc.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <climits>

namespace {

typedef konm_ElemType  T;
typedef konm_RecordDef R;

// `appendField` takes a record or an enumeration pointer in this position, as `build` shows, so
// the null needs a type to say which is meant.
const konm_RecordDef *const k_NO_RECORD = nullptr;

TEST(SchemaTest, RecordsAndEnumerationsShareOneNamespace)
{
    konm_Schema schema;
    ASSERT_NE(nullptr, schema.createEnumeration("A"));
    EXPECT_EQ(nullptr, schema.createRecord("A", R::SEQUENCE));
    ASSERT_NE(nullptr, schema.createRecord("B", R::CHOICE));
    EXPECT_EQ(nullptr, schema.createEnumeration("B"));
    EXPECT_EQ(nullptr, schema.createRecord("B", R::SEQUENCE));
    EXPECT_EQ(1, schema.numRecords());
    EXPECT_EQ(1, schema.numEnumerations());
    // Comparing addresses shows that lookup gives the definition held by the schema, not a
    // duplicate of it.
    EXPECT_EQ(&schema.record(0), schema.lookupRecord("B"));
    EXPECT_EQ(&schema.enumeration(0), schema.lookupEnumeration("A"));
    EXPECT_EQ(nullptr, schema.lookupRecord("A"));
    EXPECT_EQ(nullptr, schema.lookupEnumeration("B"));
    EXPECT_EQ(nullptr, schema.lookupRecord(nullptr));
}

TEST(SchemaTest, UnnamedDefinitionsAreNotFoundByName)
{
    konm_Schema     schema;
    konm_RecordDef *first  = schema.createRecord(nullptr, R::SEQUENCE);
    konm_RecordDef *second = schema.createRecord(nullptr, R::SEQUENCE);
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(0, first->recordIndex());
    EXPECT_EQ(1, second->recordIndex());
    EXPECT_EQ(&schema, second->schema());
    // An unnamed record is not filed under the empty string either.
    EXPECT_EQ(nullptr, schema.lookupRecord(""));
    // Two null names in a row do not collide, whereas a second "A" or "B" is refused with a null
    // result.
    EXPECT_NE(nullptr, schema.createEnumeration(nullptr));
    EXPECT_NE(nullptr, schema.createEnumeration(nullptr));
}

TEST(SchemaTest, NamesAreCopied)
{
    konm_Schema schema;
    char        name[] = "Name";
    schema.createRecord(name, R::SEQUENCE);
    // Overwrites the caller's buffer after creation: a schema that kept the pointer would now know
    // the record as "Xame".
    name[0] = 'X';
    EXPECT_NE(nullptr, schema.lookupRecord("Name"));
    EXPECT_STREQ("Name", schema.record(0).recordName());
}

// A schema using most features: enumerations, ids in one record, defaults,
// constraints, and a LIST of its own record.
void build(konm_Schema *schema)
{
    konm_EnumerationDef *colour = schema->createEnumeration("Colour");
    // The larger id is added first, so a `maxId` of 4 cannot come from taking the id added last.
    colour->addEnumerator("RED", 4);
    colour->addEnumerator("BLUE", 2);
    konm_RecordDef *pick = schema->createRecord("Pick", R::CHOICE);
    pick->appendField(T::INT, "number");
    pick->appendField(T::STRING, "text");

    konm_RecordDef *node = schema->createRecord("Node", R::SEQUENCE);
    konm_FieldDesc  desc(T::INT);
    *static_cast<int *>(desc.defaultValue().makeNonNull()) = 42;
    // The ids 7, 9, 11 and 12 differ from the indexes 0 to 3, so a mix-up of the two shows: id 12
    // has to give index 3.
    node->appendField(desc, k_NO_RECORD, "value", 7);
    konm_FieldDesc colourDesc(T::STRING);
    node->appendField(colourDesc, colour, "colour", 9);
    konm_FieldDesc list(T::LIST);
    // The constraint is the record still being built. A copy has to turn this pointer into one to
    // its own "Node".
    node->appendField(list, node, "next", 11);
    konm_FieldDesc choice(T::CHOICE_ARRAY);
    choice.setFormattingMode(0x80);
    node->appendField(choice, pick, "picks", 12);
    // The unnamed record comes last and gets index 2, which is the only way the copy test can
    // reach it.
    schema->createRecord(nullptr, R::SEQUENCE)->appendField(T::DATE, "d");
}

TEST(SchemaTest, CopyRebuildsEverythingInTheNewSchema)
{
    kyrma::TestAllocator ta;
    konm_Schema          source;
    build(&source);
    {
        // Only the copy draws on `ta`, so the count after this block speaks for the copy alone.
        konm_Schema copy(source, &ta);
        ASSERT_EQ(3, copy.numRecords());
        ASSERT_EQ(1, copy.numEnumerations());
        const konm_RecordDef &node = *copy.lookupRecord("Node");
        EXPECT_EQ(1, node.recordIndex());
        EXPECT_TRUE(node.hasFieldIds());
        EXPECT_EQ(0, node.lookupFieldIndex(7));
        EXPECT_EQ(3, node.lookupFieldIndex(12));
        EXPECT_EQ(42, *static_cast<const int *>(
                                    node.field(0).defaultValue().data()));
        EXPECT_TRUE(node.field(0).hasDefaultValue());
        EXPECT_FALSE(node.field(1).hasDefaultValue());
        // Constraints have to lead to the copy's own definitions. Pointers into `source` would
        // compare unequal here and would dangle once `source` was gone.
        EXPECT_EQ(&copy.enumeration(0), node.field(1).enumerationConstraint());
        EXPECT_EQ(&node, node.field(2).recordConstraint());
        EXPECT_TRUE(node.field(2).isNullable());   // a list of itself
        // Nullability differs on purpose of this check: the field is not nullable in the source,
        // yet its counterpart in the copy is.
        EXPECT_FALSE(source.record(1).field(2).isNullable());
        EXPECT_EQ(copy.lookupRecord("Pick"), node.field(3).recordConstraint());
        EXPECT_EQ(0x80, node.field(3).formattingMode());
        EXPECT_FALSE(copy.record(0).hasFieldIds());
        EXPECT_EQ(nullptr, copy.record(2).recordName());
        EXPECT_EQ(4, copy.enumeration(0).lookupId("RED"));
        EXPECT_STREQ("BLUE", copy.enumeration(0).lookupName(2));
        EXPECT_EQ(4, copy.enumeration(0).maxId());

        auto &self = copy;  // through an alias: clang takes `x = x` for a slip
        copy = self;
        // Assignment empties its target on failure, so self-assignment is the case where the
        // contents could be lost before they are read.
        EXPECT_EQ(3, copy.numRecords());
        EXPECT_EQ(42, *static_cast<const int *>(copy.lookupRecord("Node")
                                                    ->field(0)
                                                    .defaultValue()
                                                    .data()));
        copy.removeAll();
        EXPECT_EQ(0, copy.numRecords());
        EXPECT_EQ(0, copy.numEnumerations());
        EXPECT_EQ(nullptr, copy.lookupRecord("Node"));
    }
    // The copy was destroyed at the end of the inner block, so a block still in use would be a
    // leak.
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(SchemaTest, RemoveAllReleasesTheWriteOnceMemory)
{
    kyrma::TestAllocator ta;
    konm_Schema          schema(&ta);
    build(&schema);
    schema.removeAll();
    // What stays is the capacity of the two definition vectors.
    const std::int64_t empty = ta.numBlocksInUse();
    EXPECT_EQ(2, empty);
    // Each round must return to the same count. Even one block left behind per round would break
    // the comparison at once.
    for (int i = 0; i < 50; ++i) {
        build(&schema);
        EXPECT_LT(empty, ta.numBlocksInUse());
        schema.removeAll();
        EXPECT_EQ(empty, ta.numBlocksInUse());
    }
}

TEST(SchemaTest, AFailedCreationChangesNothing)
{
    kyrma::TestAllocator ta;
    konm_Schema          schema(&ta);
    schema.createRecord("First", R::SEQUENCE);
    const std::string long_(3000, 'n');
    konm_RecordDef   *created = nullptr;
    // The limit grows by one per round, so the failure moves to a later allocation each time until
    // creation succeeds.
    for (int limit = 0; limit < 20 && !created; ++limit) {
        ta.setAllocationLimit(limit);
        try {
            created = schema.createRecord(long_.c_str(), R::SEQUENCE);
        }
        catch (const std::bad_alloc &) {
            EXPECT_EQ(1, schema.numRecords());
            // A name registered before the failure must not stay behind without its record.
            EXPECT_EQ(nullptr, schema.lookupRecord(long_.c_str()));
        }
        ta.setAllocationLimit(-1);
    }
    ASSERT_NE(nullptr, created);
    EXPECT_EQ(created, schema.lookupRecord(long_.c_str()));
}

TEST(SchemaTest, AFailedAssignmentLeavesTheSchemaEmpty)
{
    konm_Schema source;
    build(&source);
    kyrma::TestAllocator ta;
    konm_Schema          target(&ta);
    // Gives the target something to lose: after a failed assignment the old record is gone too,
    // and the schema is empty rather than restored.
    target.createRecord("Old", R::SEQUENCE);
    bool failed = false;
    for (int limit = 0; limit < 100; ++limit) {
        ta.setAllocationLimit(limit);
        try {
            target = source;
            // Lifted on both ways out, so that the checks and the next round's preparations are
            // not hit by the limit.
            ta.setAllocationLimit(-1);
            break;
        }
        catch (const std::bad_alloc &) {
            ta.setAllocationLimit(-1);
            failed = true;
            EXPECT_EQ(0, target.numRecords());
            EXPECT_EQ(0, target.numEnumerations());
        }
    }
    // Without at least one failure the checks in the handler would never have run.
    EXPECT_TRUE(failed);
    // A successful round leaves the loop at once. Had all 100 failed, the target would be empty
    // here, not hold three records.
    EXPECT_EQ(3, target.numRecords());
}

}  // namespace
