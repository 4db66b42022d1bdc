#include <tujg_recordcursor.h>

#include <tujg_recordtemplatetranslator.h>
#include <tujg_recordtemplatetranslatorsection.h>
#include <tujg_testrecordtemplate.h>

#include <tukb_basictable.h>
#include <tukp_columninfo.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tujg_recordcursor_test {

using tujg::RecordCursor;
using tujg::RecordTemplateTranslator;
using tujg::TestRecordTemplateConfig;

kyrma::ManagedPtr<tujg::RecordTemplateFactory> factory(int records, int type, int types)
{
    TestRecordTemplateConfig config;
    config.numRecords = records;
    config.typeIndex  = type;
    config.numTypes   = types;
    return kyrma::ManagedPtrUtil::make<tujg::TestRecordTemplateFactory>(nullptr, config);
}

kyrma::ManagedPtr<tukp::Table> table(int rows)
{
    auto t = kyrma::ManagedPtrUtil::make<tukb::BasicTable>(nullptr);
    const tukp::ColumnInfo column("A", tukp::ColumnType::e_UNKNOWN);
    t->insertCols(0, &column, 1);
    t->appendRows(rows);
    return kyrma::ManagedPtr<tukp::Table>(std::move(t));
}

std::vector<int> types(const RecordTemplateTranslator &translator, int start, int length)
{
    std::vector<int> result;
    RecordCursor     cursor(&translator, start, length);
    while (cursor.next()) {
        result.push_back(cursor.typeIndex());
    }
    return result;
}

TEST(RecordCursor, RowsAreEnteredOnceAndSectionsFollowEachOther)
{
    RecordTemplateTranslator translator;
    translator.insertSection(0, factory(2, 10, 2), {}, table(2));   // records 0-3
    translator.insertSection(1, factory(0, 50, 1), {}, table(3));   // no records
    translator.insertSection(2, factory(1, 30, 1), {}, table(2));   // records 4-5
    const struct {
        int              start;
        int              length;
        std::vector<int> expected;
    } cases[] = {
        {0, 6, {10, 11, 10, 11, 30, 30}},
        {1, 2, {10, 11, 10, 11}},   // a row's whole list, from inside it too
        {3, 2, {10, 11, 30}},
        {5, 10, {30}},              // past the end: it simply ends
        {6, 3, {}},
        {0, 0, {}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.expected, types(translator, c.start, c.length))
            << c.start << ", " << c.length;
    }
}

TEST(RecordCursor, ReadingMarksTheRowsRead)
{
    RecordTemplateTranslator translator;
    translator.insertSection(0, factory(1, 1, 1), {}, table(4));
    auto &section = *translator.sections()[0]->section;
    section.clearReadSlotStates();   // what the next delivery does first
    types(translator, 1, 2);
    std::vector<bool> read;
    for (int r = 0; r < 4; ++r) {
        read.push_back(section.isRowRead(r));
    }
    EXPECT_EQ((std::vector<bool>{false, true, true, false}), read);
}

}  // namespace tujg_recordcursor_test
