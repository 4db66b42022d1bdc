#include <tujg_recordcellcursor.h>

#include <tujg_basicrecordtemplatefactory.h>
#include <tujg_cellfilter.h>
#include <tujg_eventlistener.h>
#include <tujg_recordevent.h>
#include <tujg_recordtemplatetranslator.h>
#include <tujg_recordtemplatetranslatorsection.h>
#include <tujg_testrecordtemplate.h>

#include <tujt_propertybag.h>
#include <tuzz_lumoenvironment.h>

#include <tukb_basictable.h>
#include <tukp_columninfo.h>

#include <ryhqiv_neighborhood.h>

#include <kemd_datum.h>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace tujg_recordcellcursor_test {

using kemd::Datum;
using tujg::CellFilter;
using tujg::RecordCellCursor;
using tujg::RecordTemplateTranslator;
using tujg::TestRecordTemplateConfig;

std::shared_ptr<tukb::BasicTable> makeTable(int rows)
{
    auto table = std::make_shared<tukb::BasicTable>();
    const tukp::ColumnInfo columns[] = {
        tukp::ColumnInfo("Price", tukp::ColumnType::e_UNKNOWN),
        tukp::ColumnInfo("Qty", tukp::ColumnType::e_UNKNOWN)};
    table->insertCols(0, columns, 2);
    table->appendRows(rows);
    for (int r = 0; r < rows; ++r) {
        table->setValue(r, 0, Datum::createInteger(10 * r));
        table->setValue(r, 1, Datum::createInteger(r));
    }
    return table;
}

kyrma::ManagedPtr<tukp::Table> share(const std::shared_ptr<tukb::BasicTable> &table)
{
    return kyrma::ManagedPtrUtil::share(std::shared_ptr<tukp::Table>(table));
}

kyrma::ManagedPtr<tujg::RecordTemplateFactory> testFactory(int records, int type,
                                                           bool matches = true)
{
    TestRecordTemplateConfig config;
    config.numRecords     = records;
    config.typeIndex      = type;
    config.contentColumns = {0};
    config.matchesFilter  = matches;
    return kyrma::ManagedPtrUtil::make<tujg::TestRecordTemplateFactory>(nullptr, config);
}

// "record:type" for every cell of the range.
std::string cells(const RecordTemplateTranslator &translator, int start, int length,
                  bool changedOnly, const CellFilter &filter = CellFilter())
{
    std::ostringstream out;
    RecordCellCursor   cursor(&translator, start, length, filter, changedOnly);
    int                type, record, column;
    tujt::PropertyBag *bag;
    while (cursor.next(&type, &record, &column, &bag)) {
        out << record << ':' << type << ' ';
    }
    return out.str();
}

struct Reader : tujg::EventListener {
    const RecordTemplateTranslator *translator = nullptr;
    std::vector<std::string>        reads;

    // Reads the changed cells of the updated records, as a listener does.
    void processEvent(const tujg::RecordEvent &event) override
    {
        std::string text;
        for (const auto &range : event.updates) {
            text += cells(*translator, range.position, range.count, true);
        }
        reads.push_back(text);
    }
};

TEST(RecordCellCursor, RecordNumbersContinueAcrossSections)
{
    RecordTemplateTranslator translator;
    translator.insertSection(0, testFactory(2, 1), {}, share(makeTable(2)));
    translator.insertSection(1, testFactory(1, 2), {}, share(makeTable(2)));
    EXPECT_EQ("0:1 1:1 2:1 3:1 4:2 5:2 ", cells(translator, 0, 6, false));
    EXPECT_EQ("1:1 2:1 ", cells(translator, 1, 2, false)) << "only the range's records";
    EXPECT_EQ("3:1 4:2 ", cells(translator, 3, 2, false));
    EXPECT_EQ("5:2 ", cells(translator, 5, 9, false));
}

TEST(RecordCellCursor, FilteredRowsWithoutMatchingCellsAreSkipped)
{
    RecordTemplateTranslator translator;
    translator.insertSection(0, testFactory(1, 1, false), {}, share(makeTable(2)));
    translator.insertSection(1, testFactory(1, 2, true), {}, share(makeTable(2)));
    CellFilter filter;
    filter.add(2, {});
    EXPECT_EQ("2:2 3:2 ", cells(translator, 0, 4, false, filter));
    EXPECT_EQ("0:1 1:1 2:2 3:2 ", cells(translator, 0, 4, false));
}

TEST(RecordCellCursor, ChangedCellsFollowTheDeliveries)
{
    RecordTemplateTranslator translator;
    Reader                   reader;
    reader.translator = &translator;
    translator.setEventListener(&reader);
    auto table = makeTable(3);
    translator.insertSection(0, testFactory(1, 1), {}, share(table));
    // New rows are all dirty, until a delivery that read them.
    EXPECT_EQ("0:1 1:1 2:1 ", cells(translator, 0, 3, true));
    EXPECT_EQ("0:1 1:1 2:1 ", cells(translator, 0, 3, true));
    const std::size_t before = reader.reads.size();
    table->setValue(1, 0, Datum::createInteger(5));
    ASSERT_EQ(before + 1, reader.reads.size());
    EXPECT_EQ("1:1 ", reader.reads.back());
    // The reader saw the change during the delivery: its mask is clear.
    const auto &row = *translator.sections()[0]->section->rows()[1];
    EXPECT_FALSE(row.isColumnDirty(0));
    EXPECT_EQ("0:1 2:1 ", cells(translator, 0, 3, true)) << "the others were not read then";
    table->setValue(2, 0, Datum::createInteger(5));
    EXPECT_EQ("2:1 ", reader.reads.back());
}

TEST(RecordCellCursor, BasicTemplatesShowTheirCellsThroughTheTranslator)
{
    auto environment = std::make_shared<tuzz::LumoEnvironment>(tuzz::LumoEnvironment::Config());
    typedef tujg::RecordTemplatePropertyDefinition Prop;
    auto basic = kyrma::ManagedPtrUtil::make<tujg::BasicRecordTemplateFactory>(
        nullptr, 2, environment->neighborhood().rootNamespaceId(), nullptr, environment);
    basic->addCell(0, tujg::RecordTemplateCellDefinition::plain(
                          3, {Prop::expression(5, "Price * 2")}));
    basic->addCell(1, tujg::RecordTemplateCellDefinition::plain(4, {Prop::column(6, 1)}));
    RecordTemplateTranslator translator;
    auto                     table = makeTable(2);
    translator.insertSection(0, kyrma::ManagedPtr<tujg::RecordTemplateFactory>(std::move(basic)),
                             {}, share(table));
    ASSERT_EQ(4, translator.numRows());
    std::ostringstream out;
    const CellFilter   all;   // the cursor borrows it
    RecordCellCursor   cursor(&translator, 0, 4, all, false);
    int                type, record, column;
    tujt::PropertyBag *bag;
    while (cursor.next(&type, &record, &column, &bag)) {
        ASSERT_NE(nullptr, bag);
        ASSERT_LT(0u, bag->size());
        out << record << ':' << type << '=' << bag->at(0)->value() << ' ';
    }
    EXPECT_EQ("0:3=0 1:4=0 2:3=20 3:4=1 ", out.str());
}

// A cursor keeps one iterator while the rows' template stays the same and
// makes another when it changes: sections of two basic templates with a
// test template between them read whole, again, in part and filtered.
TEST(RecordCellCursor, RowsOfOneTemplateAndOfSeveralReadTheSame)
{
    auto environment = std::make_shared<tuzz::LumoEnvironment>(tuzz::LumoEnvironment::Config());
    typedef tujg::RecordTemplatePropertyDefinition Prop;
    const int namespaceId = environment->neighborhood().rootNamespaceId();
    auto      first       = kyrma::ManagedPtrUtil::make<tujg::BasicRecordTemplateFactory>(
        nullptr, 2, namespaceId, nullptr, environment);
    first->addCell(0, tujg::RecordTemplateCellDefinition::plain(
                          3, {Prop::expression(5, "Price * 2")}));
    first->addCell(1, tujg::RecordTemplateCellDefinition::plain(4, {Prop::column(6, 1)}));
    auto last = kyrma::ManagedPtrUtil::make<tujg::BasicRecordTemplateFactory>(
        nullptr, 1, namespaceId, nullptr, environment);
    last->addCell(0, tujg::RecordTemplateCellDefinition::plain(5, {Prop::column(6, 0)}));
    RecordTemplateTranslator translator;
    translator.insertSection(0, kyrma::ManagedPtr<tujg::RecordTemplateFactory>(std::move(first)),
                             {}, share(makeTable(2)));
    translator.insertSection(1, testFactory(1, 1), {}, share(makeTable(2)));
    translator.insertSection(2, kyrma::ManagedPtr<tujg::RecordTemplateFactory>(std::move(last)),
                             {}, share(makeTable(3)));
    ASSERT_EQ(9, translator.numRows());
    const auto read = [&](int start, int length, const CellFilter &filter) {
        std::ostringstream out;
        RecordCellCursor   cursor(&translator, start, length, filter, false);
        int                type, record, column;
        tujt::PropertyBag *bag;
        while (cursor.next(&type, &record, &column, &bag)) {
            out << record << ':' << type;
            if (type != 1) {
                out << '=' << bag->at(0)->value();
            }
            out << ' ';
        }
        return out.str();
    };
    const CellFilter all;
    CellFilter       lastOnly;
    lastOnly.add(5, {});
    const std::string whole = "0:3=0 1:4=0 2:3=20 3:4=1 4:1 5:1 6:5=0 7:5=10 8:5=20 ";
    EXPECT_EQ(whole, read(0, 9, all));
    EXPECT_EQ(whole, read(0, 9, all)) << "read again";
    EXPECT_EQ("1:4=0 2:3=20 3:4=1 4:1 5:1 6:5=0 7:5=10 ", read(1, 7, all));
    EXPECT_EQ("6:5=0 7:5=10 8:5=20 ", read(0, 9, lastOnly));
    EXPECT_EQ(whole, read(0, 9, all)) << "after a filtered read";
}

}  // namespace tujg_recordcellcursor_test
