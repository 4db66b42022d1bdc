/*
 * Exercises a record as a whole: user values go into its list, the view is refreshed over them,
 * and single fields are printed through it. The tests share one helper that fills seven values, so
 * the expected types and texts depend on its order. The last test compares the record's own byte
 * count with that of the allocator beneath it.
 */
#include <kivl_record.h>

#include <konm_descriptor.h>
#include <konm_elemtype.h>

#include <kemt_datetimetz.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory_resource>
#include <sstream>
#include <string>
#include <vector>

namespace {

typedef konm_ElemType T;

const konm_Descriptor *d(int type)
{
    return konm_Descriptor::forType(type);
}

// Appends one value of each user field type, an INT and a null STRING.
void fillUserFields(kivl_Record *record)
{
    konm_List &list = record->userFieldValues();
    const std::int64_t             id = 123456789012LL;
    const double                   ratio = 0.5;
    // Longer than the usual in-place buffer of a string, so that copying it into the list needs
    // heap storage.
    const std::pmr::string         name("a user name long enough for the heap");
    // The offset is in minutes: 60 prints as +0100, and the local time 13:45 prints unchanged.
    const kemt::DatetimeTz         when(kemt::Datetime(2020, 1, 1, 13, 45), 60);
    const std::pmr::vector<char>   chars({'a', 'b'});
    const int                      small = 7;
    list.appendElement(&id, d(T::INT64));
    list.appendElement(&ratio, d(T::DOUBLE));
    list.appendElement(&name, d(T::STRING));
    list.appendElement(&when, d(T::DATETIMETZ));
    list.appendElement(&chars, d(T::CHAR_ARRAY));
    // INT is not one of the user field types; the view reports it as e_NONE, yet it still prints.
    list.appendElement(&small, d(T::INT));
    // A null element keeps its type, so the view reports e_STRING although the printed value is
    // NULL.
    list.appendNullElement(d(T::STRING));
}

std::string printed(const kivl_UserFields &fields, int index)
{
    std::ostringstream out;
    kivl_Record::printUserField(out, fields.fieldRef(index));
    return out.str();
}

TEST(RecordTest, UserFieldViewCoversTheListAfterRefresh)
{
    kyrma::TestAllocator ta;
    kivl_Record          record(&ta);
    fillUserFields(&record);
    kivl_UserFields &fields = record.userFields();
    // Appending to the list does not change the view; the new elements show only after a refresh.
    EXPECT_EQ(0, fields.length());
    fields.refresh();
    ASSERT_EQ(7, fields.length());
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(&record.userFieldValues(), fields.fieldRef(i).list);
        EXPECT_EQ(i, fields.fieldRef(i).index);
    }
    fields.refresh();
    EXPECT_EQ(7, fields.length()) << "a second refresh adds nothing";

    // Indexed like the values in fillUserFields; entry 5 is the plain INT and entry 6 the null
    // STRING.
    const int k_TYPES[] = {kivl_UserFields::e_INT64,
                           kivl_UserFields::e_DOUBLE,
                           kivl_UserFields::e_STRING,
                           kivl_UserFields::e_DATETIMETZ,
                           kivl_UserFields::e_CHAR_ARRAY,
                           kivl_UserFields::e_NONE,
                           kivl_UserFields::e_STRING};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(k_TYPES[i], fields.type(i)) << "element " << i;
    }
}

TEST(RecordTest, PrintUserFieldUsesTheElementPrinter)
{
    kivl_Record record;
    fillUserFields(&record);
    kivl_UserFields &fields = record.userFields();
    fields.refresh();
    EXPECT_EQ("123456789012", printed(fields, 0));
    EXPECT_EQ("a user name long enough for the heap", printed(fields, 2));
    EXPECT_EQ("01JAN2020_13:45:00.000000+0100", printed(fields, 3));
    EXPECT_EQ("\"ab\"", printed(fields, 4));
    EXPECT_EQ("7", printed(fields, 5));
    EXPECT_EQ("NULL", printed(fields, 6));

    std::ostringstream bad;
    // With badbit set the call returns before printing, so the text stays empty.
    bad.setstate(std::ios_base::badbit);
    kivl_Record::printUserField(bad, fields.fieldRef(0));
    EXPECT_EQ("", bad.str());
}

TEST(RecordTest, EverythingIsCountedAndResetReturnsIt)
{
    kyrma::TestAllocator ta;
    {
        kivl_Record record(&ta);
        // The baseline is measured rather than taken as zero, so the test doesn't depend on what
        // an empty record allocates.
        const int empty = record.numAllocatedBytes();
        record.fixedFields().setMessage(std::string(1000, 'm').c_str());
        const int withMessage = record.numAllocatedBytes();
        EXPECT_LT(empty + 1000, withMessage);
        fillUserFields(&record);
        record.userFields().refresh();
        EXPECT_LT(withMessage, record.numAllocatedBytes());
        // Every block of the record comes through its counting allocator.
        EXPECT_EQ(ta.numBytesInUse(), record.numAllocatedBytes());

        record.reset();
        EXPECT_EQ(0, record.userFieldValues().length());
        EXPECT_EQ(0, record.userFields().length());
        EXPECT_EQ(0, record.fixedFields().messageLength());
        // Compared with the count before the user fields were added: the 1000-character message is
        // over the 256-byte limit, so its storage is released, while other storage may stay with
        // the record.
        EXPECT_GT(withMessage, record.numAllocatedBytes())
            << "the large message storage went back";
    }
    // Checked after the inner scope, once the record's destructor has run.
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(0, ta.numMismatches());
}

}  // close unnamed namespace
