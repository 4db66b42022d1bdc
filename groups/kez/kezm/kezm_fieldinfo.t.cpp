/*
 * Builds small record definitions through a schema and checks what a field description reports for
 * them. The first test follows one named and one unnamed field from construction through fillName
 * to a copy; the second gives the fields explicit ids and checks that these replace the index.
 */
#include <kezm_fieldinfo.h>

#include <konm_elemtype.h>
#include <konm_fielddesc.h>
#include <konm_recorddef.h>
#include <konm_schema.h>

#include <gtest/gtest.h>

#include <string>

namespace {

typedef konm_ElemType T;

TEST(FieldInfoTest, DescribesNamedAndUnnamedFields)
{
    konm_Schema     schema;
    konm_RecordDef *record =
        schema.createRecord("R", konm_RecordDef::SEQUENCE);
    konm_FieldDesc  nullable(T::INT);   // no default, default null
    // Both low flag bits are set: bit 0 makes the default null and bit 1 says there is no default
    // value.
    nullable.setFlags(3);
    nullable.setFormattingMode(0x80000 | 4);
    konm_FieldDesc withDefault(T::INT);
    *static_cast<int *>(withDefault.defaultValue().makeNonNull()) = 1;
    record->appendField(nullable, (const konm_RecordDef *)nullptr, "a");
    record->appendField(withDefault, (const konm_RecordDef *)nullptr,
                        nullptr);

    kezm_FieldInfo named(record, 0);
    EXPECT_FALSE(named.nameReady());
    EXPECT_EQ(nullptr, named.name());
    named.fillName();
    EXPECT_TRUE(named.nameReady());
    EXPECT_STREQ("a", named.name());
    EXPECT_EQ(1, named.nameLength());
    // Compares addresses, not text: name and annotation must be the same pointer.
    EXPECT_EQ(named.name(), named.annotation());
    EXPECT_EQ(0, named.id());
    EXPECT_EQ(0x80004, named.formattingMode());
    EXPECT_TRUE(named.defaultIsNull());
    EXPECT_FALSE(named.hasDefault());

    kezm_FieldInfo unnamed(record, 1);
    unnamed.fillName();
    EXPECT_EQ("FIELD_1", std::string(unnamed.name(), unnamed.nameLength()));
    EXPECT_EQ(unnamed.name(), unnamed.annotation());
    EXPECT_EQ(1, unnamed.id());
    EXPECT_FALSE(unnamed.defaultIsNull());
    EXPECT_TRUE(unnamed.hasDefault());

    // A copy keeps the generated name in its own storage.
    kezm_FieldInfo copy(unnamed);
    // The addresses must differ, because a pointer into the buffer of the source would die with
    // it.
    EXPECT_NE(unnamed.name(), copy.name());
    EXPECT_EQ("FIELD_1", std::string(copy.name(), copy.nameLength()));
}

TEST(FieldInfoTest, IdsComeFromTheRecordWhenItAssignsThem)
{
    konm_Schema     schema;
    konm_RecordDef *record = schema.createRecord("R", konm_RecordDef::CHOICE);
    konm_FieldDesc  integer(T::INT);
    // The ids 40 and 7 differ from the indexes 0 and 1 and are not ascending, so neither an index
    // nor a sorted order could pass for them.
    record->appendField(integer, (const konm_RecordDef *)nullptr, "x", 40);
    record->appendField(integer, (const konm_RecordDef *)nullptr, "y", 7);
    EXPECT_EQ(40, kezm_FieldInfo(record, 0).id());
    EXPECT_EQ(7, kezm_FieldInfo(record, 1).id());
}

}  // close unnamed namespace
