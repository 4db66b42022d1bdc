#include <tujg_recordcellcursor.h>

#include <tujg_basicrecordtemplate.h>
#include <tujg_basicrecordtemplatecell.h>
#include <tujg_basicrecordtemplatefactory.h>
#include <tujg_cellfilter.h>
#include <tujg_eventlistener.h>
#include <tujg_expressiontemplateselector.h>
#include <tujg_recordevent.h>
#include <tujg_recordtemplatetranslator.h>
#include <tujg_recordtemplatetranslatorsection.h>
#include <tujg_testrecordtemplate.h>
#include <tujg_valuecacheslots.h>

#include <tujt_propertybag.h>
#include <tuzz_lumoenvironment.h>

#include <tukb_basictable.h>
#include <tukp_columninfo.h>
#include <tukp_instrumentor.h>
#include <tukp_tablestatistics.h>
#include <tukt_indexrange.h>
#include <tukx_storagetabletransformer.h>

#include <ryhqiv_neighborhood.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_countingallocator.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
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

// `makeTable`'s columns holding numbers of the double kind (what a row of
// numbers is read as in the one pass), but a text in every cell of column
// `textColumn` (none: -1).
std::shared_ptr<tukb::BasicTable> makeNumberTable(int rows, int textColumn = -1)
{
    auto table = makeTable(rows);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < 2; ++c) {
            if (c == textColumn) {
                const Datum text = Datum::copyString(std::string(40, char('a' + r % 26)), nullptr);
                table->setValue(r, c, text);  // a copy
                Datum::destroy(text, nullptr);
            }
            else {
                table->setValue(r, c, Datum::createDouble(0.5 + 10 * r + c));
            }
        }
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

// Rows read together, changed cells only: a new row (every column changed)
// is shown in the one pass with its start, and a row with only some columns
// changed, or none, is not (its start reads only those), though the cells
// it shows would be the same.  Each read is a listener's of the whole
// section inside a delivery (a cursor's first row starts its iterator and
// is never in the pass).
struct WholeReader : tujg::EventListener {
    const RecordTemplateTranslator *translator = nullptr;
    std::string                     shown;     // record:column of the last read
    std::uint64_t                   onePass = 0;  // of its rows

    void read()
    {
        std::ostringstream                  out;
        const CellFilter                    all;
        const std::uint64_t                 before = tujg::BasicRecordTemplate::rowsShownInOnePass();
        RecordCellCursor                    cursor(translator, 0, translator->numRows(), all, true);
        const tujg::RecordTemplateCellView *cells;
        while (const int count = cursor.nextCells(&cells)) {
            for (int i = 0; i < count; ++i) {
                out << cells[i].record << ':' << cells[i].column << ' ';
            }
        }
        shown   = out.str();
        onePass = tujg::BasicRecordTemplate::rowsShownInOnePass() - before;
    }

    void processEvent(const tujg::RecordEvent &) override { read(); }
};

TEST(RecordCellCursor, OnlyRowsOfEveryColumnChangedTakeTheOnePass)
{
    auto environment = std::make_shared<tuzz::LumoEnvironment>(tuzz::LumoEnvironment::Config());
    typedef tujg::RecordTemplatePropertyDefinition Prop;
    struct Case {
        const char      *what;
        std::vector<int> editedColumns;  // of row 1, in one delivery; none: no edit
        std::uint64_t    onePass;        // rows of the read after shown in the pass
        const char      *shown;          // record:column of that read
        int              inserted = 0;   // new rows before them, in the same delivery
    };
    const Case cases[] = {
        {"new rows", {}, 2, "0:0 0:1 1:0 1:1 2:0 2:1 "},
        {"one column of a row", {0}, 0, "1:0 "},
        {"the other column", {1}, 0, "1:1 "},
        // The mask's columns past the table's are not marked: still some.
        {"both columns of a row", {0, 1}, 0, "1:0 1:1 "},
        // New rows shown in the pass one after another (the second as the
        // next row of a run), then rows of the same template not new: an
        // untouched one and one of a column changed leave the pass.
        {"new rows, then others", {0}, 2, "0:0 0:1 1:0 1:1 2:0 2:1 4:0 ", 3},
    };
    for (const Case &c : cases) {
        auto basic = kyrma::ManagedPtrUtil::make<tujg::BasicRecordTemplateFactory>(
            nullptr, 1, environment->neighborhood().rootNamespaceId(), nullptr, environment);
        basic->addCell(0, tujg::RecordTemplateCellDefinition::plain(3, {Prop::column(5, 0)}));
        basic->addCell(0, tujg::RecordTemplateCellDefinition::plain(4, {Prop::column(6, 1)}));
        RecordTemplateTranslator translator;
        WholeReader              reader;
        reader.translator = &translator;
        auto table        = makeTable(3);
        if (!c.editedColumns.empty()) {
            // The insert's delivery reads the new rows: only the edit is
            // changed after.
            translator.setEventListener(&reader);
        }
        translator.insertSection(
            0, kyrma::ManagedPtr<tujg::RecordTemplateFactory>(std::move(basic)), {},
            share(table));
        if (c.editedColumns.empty()) {
            reader.read();  // no delivery: every row new
        }
        else {
            translator.beginTransaction();
            if (c.inserted != 0) {
                table->insertRows(tukt::IndexRange{0, c.inserted});
                for (int r = 0; r < c.inserted; ++r) {
                    table->setValue(r, 0, Datum::createInteger(2000 + r));
                    table->setValue(r, 1, Datum::createInteger(3000 + r));
                }
            }
            for (const int column : c.editedColumns) {
                table->setValue(c.inserted + 1, column, Datum::createInteger(1000 + column));
            }
            translator.endTransaction();
        }
        EXPECT_EQ(c.shown, reader.shown) << c.what;
        EXPECT_EQ(c.onePass, reader.onePass) << c.what;
    }
}

// The same within one read: a bag whose filled property is renamed after
// the second row's cells (nothing called into the template) takes the rows
// after it out of the pass, the next row of the run included, and its
// property keeps what it last held, as the fills leave it.
TEST(RecordCellCursor, ABagRenamedBetweenTwoRowsEndsTheRun)
{
    auto environment = std::make_shared<tuzz::LumoEnvironment>(tuzz::LumoEnvironment::Config());
    typedef tujg::RecordTemplatePropertyDefinition Prop;
    for (const bool rename : {false, true}) {
        auto basic = kyrma::ManagedPtrUtil::make<tujg::BasicRecordTemplateFactory>(
            nullptr, 1, environment->neighborhood().rootNamespaceId(), nullptr, environment);
        basic->addCell(0, tujg::RecordTemplateCellDefinition::plain(3, {Prop::column(5, 0)}));
        basic->addCell(0, tujg::RecordTemplateCellDefinition::plain(4, {Prop::column(6, 1)}));
        RecordTemplateTranslator translator;
        translator.insertSection(
            0, kyrma::ManagedPtr<tujg::RecordTemplateFactory>(std::move(basic)), {},
            share(makeTable(4)));
        auto *t = dynamic_cast<tujg::BasicRecordTemplate *>(
            translator.sections().front()->section->rows().front()->template_p);
        ASSERT_TRUE(t);
        tujt::PropertyBag  *first   = t->rows()[0][0]->bag.get();
        const std::uint64_t onePass = tujg::BasicRecordTemplate::rowsShownInOnePass();
        const std::uint64_t inRuns  = tujg::BasicRecordTemplate::rowsContinuingARun();
        const CellFilter    all;
        RecordCellCursor    cursor(&translator, 0, 4, all, true);
        const tujg::RecordTemplateCellView *cells;
        std::string                         shown;
        for (int row = 0; const int count = cursor.nextCells(&cells); ++row) {
            for (int i = 0; i < count; ++i) {
                shown += std::to_string(cells[i].record) + ":" +
                         std::to_string(cells[i].properties->at(0)->value().theInteger()) + " ";
            }
            if (row == 1 && rename) {
                first->at(0)->setPath("elsewhere");
            }
        }
        // Row 0 starts the iterator, row 1 is shown in the pass, rows 2 and
        // 3 continue the run unless the bag was renamed.
        EXPECT_EQ(rename ? 1u : 3u, tujg::BasicRecordTemplate::rowsShownInOnePass() - onePass)
            << rename;
        EXPECT_EQ(rename ? 0u : 2u, tujg::BasicRecordTemplate::rowsContinuingARun() - inRuns)
            << rename;
        EXPECT_EQ(rename ? "0:0 0:0 1:10 1:1 2:10 2:2 3:10 3:3 "
                         : "0:0 0:0 1:10 1:1 2:20 2:2 3:30 3:3 ",
                  shown)
            << rename;
    }
}

// A reader handing the rows of one template to one iterator, in one start
// object rewritten row after row, may say which read each row belongs to.
// A run's next row takes the read's arguments as its row before found them
// only when both are of one read it named: a row of no named read, or of
// another, is tested as any row, and a filter of its own takes it out of
// the run and shows what that read shows.
TEST(RecordCellCursor, ARunTakesTheReadsArgumentsAsTestedOnlyWithinOneNamedRead)
{
    auto environment = std::make_shared<tuzz::LumoEnvironment>(tuzz::LumoEnvironment::Config());
    typedef tujg::RecordTemplatePropertyDefinition Prop;
    CellFilter firstType;  // the cells of type 3 alone
    firstType.add(3, {});
    const CellFilter all;
    const int        reads[2] = {};  // two reads' names
    struct Case {
        const char *what;
        const void *read;          // of every row
        int         filteredRow;   // the row given `firstType`, or -1
        const void *filteredRead;  // that row's read
        // Rows that continued the run: row 0 starts the iterator, row 1
        // starts the run.
        std::uint64_t inRuns;
        const char   *shown;  // record:value
    };
    const char *const whole    = "0:0 0:0 1:10 1:1 2:20 2:2 3:30 3:3 ";
    const char *const filtered = "0:0 0:0 1:10 1:1 2:20 3:30 3:3 ";
    const Case        cases[]  = {
        {"one read", &reads[0], -1, nullptr, 2, whole},
        {"no read named", nullptr, -1, nullptr, 2, whole},
        {"a filter of no read named", nullptr, 2, nullptr, 0, filtered},
        {"a filter of another read", &reads[0], 2, &reads[1], 0, filtered},
    };
    for (const Case &c : cases) {
        auto basic = kyrma::ManagedPtrUtil::make<tujg::BasicRecordTemplateFactory>(
            nullptr, 1, environment->neighborhood().rootNamespaceId(), nullptr, environment);
        basic->addCell(0, tujg::RecordTemplateCellDefinition::plain(3, {Prop::column(5, 0)}));
        basic->addCell(0, tujg::RecordTemplateCellDefinition::plain(4, {Prop::column(6, 1)}));
        RecordTemplateTranslator translator;
        translator.insertSection(
            0, kyrma::ManagedPtr<tujg::RecordTemplateFactory>(std::move(basic)), {},
            share(makeTable(4)));
        auto &rows = translator.sections().front()->section->rows();
        tujg::RecordTemplate *t = rows.front()->template_p;
        const std::string     allKey   = all.key();
        const std::string     firstKey = firstType.key();
        bool                  produced = false;
        tujg::RecordTemplate::RowStart                  start{};
        kyrma::ManagedPtr<tujg::RecordTemplateIterator> iterator;
        tujg::RecordTemplateCellView                    cells[RecordCellCursor::k_MAX_CELLS];
        const std::uint64_t inRuns = tujg::BasicRecordTemplate::rowsContinuingARun();
        std::string         shown;
        for (int r = 0; r < int(rows.size()); ++r) {
            auto             &state    = *rows[std::size_t(r)];
            const bool        isFiltered = r == c.filteredRow;
            const CellFilter &filter     = isFiltered ? firstType : all;
            start = tujg::RecordTemplate::RowStart{
                .mask           = state.dirtyColumns(),
                .valueCache     = &state.valueCache,
                .selectionCache = &state.selectionCache,
                .slotStates     = &state.slotStates,
                .knownColumns   = &state.knownColumns,
                .filter         = &filter,
                .filterKey      = isFiltered ? &firstKey : &allKey,
                .shownColumns   = &state.knownColumns,
                .shown          = &produced,
                .read           = isFiltered ? c.filteredRead : c.read,
                .recordOffset   = state.firstRecord,
                .firstRecord    = 0,
                .endRecord      = int(state.numRecords),
                .row            = r,
                .maskWords      = tujg::RecordTemplateTranslatorSection::k_MASK_WORDS,
                .logicalRow     = 1 + state.firstLogicalRow,
                .onlyChanged    = true,
                .allChanged     = state.allDirty()};
            produced  = false;
            int count = -2;
            if (iterator) {
                count = t->restartCells(iterator.get(), start, cells,
                                        RecordCellCursor::k_MAX_CELLS);
            }
            if (count == -2) {
                iterator = t->createIterator(0, int(state.numRecords), r, start.mask,
                                             start.maskWords, &state.valueCache,
                                             state.selectionCache, &state.slotStates,
                                             state.knownColumns, start.logicalRow, filter,
                                             *start.filterKey, true, nullptr);
                ASSERT_TRUE(iterator) << c.what;
                count = iterator->nextCells(cells, RecordCellCursor::k_MAX_CELLS);
            }
            ASSERT_GT(count, 0) << c.what << " row " << r;
            for (int i = 0; i < count; ++i) {
                if (!produced) {
                    cells[i].record += start.recordOffset;
                    state.knownColumns.insert(cells[i].column);
                }
                shown += std::to_string(cells[i].record) + ":" +
                         std::to_string(cells[i].properties->at(0)->value().theInteger()) + " ";
            }
        }
        EXPECT_EQ(c.shown, shown) << c.what;
        EXPECT_EQ(c.inRuns, tujg::BasicRecordTemplate::rowsContinuingARun() - inRuns) << c.what;
    }
}

// A text stored in the one pass can fail to find memory: the failure
// reaches the reader, and what the pass had lent of the row so far goes
// back with it, so later reads show what the plain walk shows and take
// the one pass again.  Every allocation of the first read is made to fail
// in turn, the reads after it with memory enough.
TEST(RecordCellCursor, AFailedStoreInTheOnePassLendsNothingAfter)
{
    auto environment = std::make_shared<tuzz::LumoEnvironment>(tuzz::LumoEnvironment::Config());
    typedef tujg::RecordTemplatePropertyDefinition Prop;
    const int k_ROWS = 4;
    struct Section {
        kyrma::TestAllocator      ta;
        RecordTemplateTranslator  translator;
        tujg::BasicRecordTemplate *t = nullptr;
    };
    const auto make = [&](Section *s, bool fast) {
        auto basic = kyrma::ManagedPtrUtil::make<tujg::BasicRecordTemplateFactory>(
            nullptr, 1, environment->neighborhood().rootNamespaceId(), &s->ta, environment);
        basic->addCell(0, tujg::RecordTemplateCellDefinition::plain(3, {Prop::column(5, 0)}));
        basic->addCell(0, tujg::RecordTemplateCellDefinition::plain(4, {Prop::column(6, 1)}));
        auto table = makeTable(k_ROWS);
        for (int r = 0; r < k_ROWS; ++r) {
            for (int c = 0; c < 2; ++c) {
                // Long enough to be stored out of the word.
                const Datum text = Datum::copyString(std::string(40, char('a' + 2 * r + c)), nullptr);
                table->setValue(r, c, text);  // a copy
                Datum::destroy(text, nullptr);
            }
        }
        s->translator.insertSection(
            0, kyrma::ManagedPtr<tujg::RecordTemplateFactory>(std::move(basic)), {},
            share(table));
        s->t = dynamic_cast<tujg::BasicRecordTemplate *>(
            s->translator.sections().front()->section->rows().front()->template_p);
        ASSERT_TRUE(s->t);
        s->t->setFastPaths(fast);
    };
    // "record:column=value" of each cell shown, and the rows of the one pass.
    const auto read = [](Section &s, bool changedOnly, std::uint64_t *onePass) {
        std::ostringstream                  out;
        const CellFilter                    all;
        const std::uint64_t                 before = tujg::BasicRecordTemplate::rowsShownInOnePass();
        RecordCellCursor                    cursor(&s.translator, 0, k_ROWS, all, changedOnly);
        const tujg::RecordTemplateCellView *cells;
        while (const int count = cursor.nextCells(&cells)) {
            for (int i = 0; i < count; ++i) {
                out << cells[i].record << ':' << cells[i].column << '='
                    << cells[i].properties->at(0)->value() << ' ';
            }
        }
        *onePass = tujg::BasicRecordTemplate::rowsShownInOnePass() - before;
        return out.str();
    };
    Section plain;
    make(&plain, false);
    std::uint64_t     onePass;
    const std::string whole = read(plain, false, &onePass);
    EXPECT_EQ(0u, onePass);
    {
        Section fast;
        make(&fast, true);
        EXPECT_EQ(whole, read(fast, true, &onePass));
        ASSERT_EQ(std::uint64_t(k_ROWS - 1), onePass) << "the first row starts the iterator";
    }
    // Failures met in a row continuing a run: the pass of the row before
    // done, that row begun and not done.
    int inARun = 0;
    for (std::int64_t limit = 0;; ++limit) {
        Section fast;
        make(&fast, true);
        const std::uint64_t passes = tujg::BasicRecordTemplate::rowsShownInOnePass();
        const std::uint64_t runs   = tujg::BasicRecordTemplate::rowsContinuingARun();
        fast.ta.setAllocationLimit(limit);
        bool failed = false;
        try {
            read(fast, true, &onePass);
        }
        catch (const std::bad_alloc &) {
            failed = true;
            const std::uint64_t done  = tujg::BasicRecordTemplate::rowsShownInOnePass() - passes;
            const std::uint64_t begun = tujg::BasicRecordTemplate::rowsContinuingARun() - runs;
            inARun += done != 0 && begun == done ? 1 : 0;
        }
        fast.ta.setAllocationLimit(-1);
        if (!failed) {
            break;
        }
        // Every row is shown in the pass but the first, which starts the
        // iterator, and each read shows every cell as the plain walk does.
        EXPECT_EQ(whole, read(fast, false, &onePass)) << limit;
        EXPECT_EQ(std::uint64_t(k_ROWS - 1), onePass) << limit;
        EXPECT_EQ(whole, read(fast, false, &onePass)) << limit;
        EXPECT_EQ(std::uint64_t(k_ROWS - 1), onePass) << limit;
    }
    EXPECT_LT(0, inARun);
}

// A row of numbers that continues a run and is a first read lends the
// same cells as the row before, in the same order.  A failure met in such
// a row before its pass (its scope opened, or its slots taken from a pool
// grown past the room it took at first) lends nothing: a read after shows
// every cell in its own bag as before, every row but the first in the one
// pass, and the section ends with nothing left.
TEST(RecordCellCursor, AFailureBeforeTheOnePassOfARunsRowLendsNothing)
{
    auto environment = std::make_shared<tuzz::LumoEnvironment>(tuzz::LumoEnvironment::Config());
    typedef tujg::RecordTemplatePropertyDefinition Prop;
    // Opens scopes, and fails the `failAt`-th scope of a row's refresh.
    struct Scopes : tukp::Instrumentor {
        int  failAt = 0;  // 0: none
        int  seen   = 0;
        void beginEvent(const char *, const tukt::TableEvent &) override {}
        void begin(const char *name) override
        {
            if (std::string(name) == "+refreshDynamicProperties" && ++seen == failAt) {
                throw std::runtime_error("scope refused");
            }
        }
        void end() override {}
    };
    struct Section {
        kyrma::TestAllocator       ta;
        RecordTemplateTranslator   translator{&ta};
        Scopes                     scopes;
        tujg::BasicRecordTemplate *t = nullptr;
    };
    const auto make = [&](Section *s, int rows) {
        auto basic = kyrma::ManagedPtrUtil::make<tujg::BasicRecordTemplateFactory>(
            nullptr, 1, environment->neighborhood().rootNamespaceId(), nullptr, environment);
        basic->addCell(0, tujg::RecordTemplateCellDefinition::plain(3, {Prop::column(5, 0)}));
        basic->addCell(0, tujg::RecordTemplateCellDefinition::plain(4, {Prop::column(6, 1)}));
        s->translator.insertSection(
            0, kyrma::ManagedPtr<tujg::RecordTemplateFactory>(std::move(basic)), {},
            share(makeNumberTable(rows)));
        s->t = dynamic_cast<tujg::BasicRecordTemplate *>(
            s->translator.sections().front()->section->rows().front()->template_p);
        ASSERT_TRUE(s->t);
        s->t->setFastPaths(true);
        s->t->setInstrumentor(&s->scopes);
    };
    // "record:column=value" of each cell shown, the bags shown, and the
    // rows of the one pass.
    struct Read {
        std::string                           text;
        std::vector<const tujt::PropertyBag *> bags;
        std::uint64_t                         onePass = 0;
    };
    const auto read = [](Section &s, int rows, Read *into) {
        *into                      = Read();
        const CellFilter    all;
        const std::uint64_t before = tujg::BasicRecordTemplate::rowsShownInOnePass();
        RecordCellCursor    cursor(&s.translator, 0, rows, all, false);
        const tujg::RecordTemplateCellView *cells;
        std::ostringstream                  out;
        while (const int count = cursor.nextCells(&cells)) {
            for (int i = 0; i < count; ++i) {
                out << cells[i].record << ':' << cells[i].column << '='
                    << cells[i].properties->at(0)->value() << ' ';
                into->bags.push_back(cells[i].properties);
            }
        }
        into->text    = out.str();
        into->onePass = tujg::BasicRecordTemplate::rowsShownInOnePass() - before;
    };
    struct Case {
        const char *what;
        int         rows;
        bool        scopeFails;  // else an allocation
    };
    // Past the room a pool of slots takes at its first row, its rows'
    // slots come from chunks the section's allocator gives in turn.
    const int  k_PAST = 2 * int(tujg::ValueCacheSlots::k_MAX_EXPECTED_RUNS);
    const Case cases[] = {{"a scope refused", 6, true}, {"slots refused", k_PAST, false}};
    for (const Case &c : cases) {
        Read whole;
        {
            Section s;
            make(&s, c.rows);
            read(s, c.rows, &whole);
        }
        ASSERT_EQ(std::uint64_t(c.rows - 1), whole.onePass) << c.what;
        int failedInRun = 0;  // failures after the run's second row began
        for (int at = 1;; ++at) {
            Section s;
            make(&s, c.rows);
            if (c.scopeFails) {
                s.scopes.failAt = at;
            }
            else {
                s.ta.setAllocationLimit(at - 1);
            }
            const std::uint64_t runs   = tujg::BasicRecordTemplate::rowsContinuingARun();
            bool                failed = false;
            Read                first;
            try {
                read(s, c.rows, &first);
            }
            catch (const std::exception &) {
                failed = true;
                failedInRun += tujg::BasicRecordTemplate::rowsContinuingARun() - runs > 0 ? 1 : 0;
            }
            s.scopes.failAt = 0;
            s.ta.setAllocationLimit(-1);
            if (!failed) {
                break;
            }
            Read again;
            read(s, c.rows, &again);
            EXPECT_EQ(whole.text, again.text) << c.what << ' ' << at;
            EXPECT_EQ(whole.onePass, again.onePass) << c.what << ' ' << at;
            // A row's cells shown in the template's own bags, row after row.
            for (std::size_t i = 2; i < again.bags.size(); ++i) {
                EXPECT_EQ(again.bags[i % 2], again.bags[i]) << c.what << ' ' << at << ' ' << i;
            }
            if (HasFailure()) {
                return;
            }
        }
        EXPECT_LT(0, failedInRun) << c.what;
    }
}

// A row shown in the one pass counts the writes of its values, so that a
// reader that sees the same count twice knows no value changed between:
// each row of a read of rows whose values differ from one to the next
// moves the count on, whatever kind of value its cells hold (numbers
// alone, or a text in either cell).
TEST(RecordCellCursor, EveryRowShownInTheOnePassCountsItsWrites)
{
    auto environment = std::make_shared<tuzz::LumoEnvironment>(tuzz::LumoEnvironment::Config());
    typedef tujg::RecordTemplatePropertyDefinition Prop;
    const int k_ROWS = 6;
    for (int textColumn : {-1, 0, 1}) {
        RecordTemplateTranslator translator;
        auto basic = kyrma::ManagedPtrUtil::make<tujg::BasicRecordTemplateFactory>(
            nullptr, 1, environment->neighborhood().rootNamespaceId(), nullptr, environment);
        basic->addCell(0, tujg::RecordTemplateCellDefinition::plain(3, {Prop::column(5, 0)}));
        basic->addCell(0, tujg::RecordTemplateCellDefinition::plain(4, {Prop::column(6, 1)}));
        translator.insertSection(
            0, kyrma::ManagedPtr<tujg::RecordTemplateFactory>(std::move(basic)), {},
            share(makeNumberTable(k_ROWS, textColumn)));
        auto *t = dynamic_cast<tujg::BasicRecordTemplate *>(
            translator.sections().front()->section->rows().front()->template_p);
        ASSERT_TRUE(t);
        t->setFastPaths(true);
        const std::uint64_t onePass = tujg::BasicRecordTemplate::rowsShownInOnePass();
        const CellFilter    all;
        RecordCellCursor    cursor(&translator, 0, k_ROWS, all, false);
        const tujg::RecordTemplateCellView *cells;
        std::uint64_t                       before = tujt::Property::writeCount();
        int                                 rows   = 0;
        while (cursor.nextCells(&cells)) {
            const std::uint64_t now = tujt::Property::writeCount();
            EXPECT_LT(before, now) << textColumn << " row " << rows;
            before = now;
            ++rows;
        }
        EXPECT_EQ(k_ROWS, rows) << textColumn;
        EXPECT_EQ(std::uint64_t(k_ROWS - 1),
                  tujg::BasicRecordTemplate::rowsShownInOnePass() - onePass)
            << textColumn;
    }
}

// A row plan is made for the shape its cells' bags had: a bag whose filled
// property is renamed between two reads (its node then fills nothing
// there) has the next read's rows shown by the fills, not in the one pass;
// a change that leaves each fill as it was (a bag made anywhere, an
// unpaired property added to a cell's bag) leaves the rows in the pass.
TEST(RecordCellCursor, RowPlansFollowTheShapeOfTheirBags)
{
    auto environment = std::make_shared<tuzz::LumoEnvironment>(tuzz::LumoEnvironment::Config());
    typedef tujg::RecordTemplatePropertyDefinition Prop;
    struct Case {
        const char   *what;
        int           change;   // 0 none, 1 renamed, 2 elsewhere
        std::uint64_t onePass;  // rows of the second read shown in the pass
    };
    const Case cases[] = {
        {"nothing changed", 0, 2},
        {"the filled property renamed", 1, 0},
        {"a bag made, an unpaired property added", 2, 2},
    };
    for (const Case &c : cases) {
        auto basic = kyrma::ManagedPtrUtil::make<tujg::BasicRecordTemplateFactory>(
            nullptr, 1, environment->neighborhood().rootNamespaceId(), nullptr, environment);
        basic->addCell(0, tujg::RecordTemplateCellDefinition::plain(3, {Prop::column(5, 0)}));
        basic->addCell(0, tujg::RecordTemplateCellDefinition::plain(4, {Prop::column(6, 1)}));
        RecordTemplateTranslator translator;
        WholeReader              reader;
        reader.translator = &translator;
        translator.insertSection(
            0, kyrma::ManagedPtr<tujg::RecordTemplateFactory>(std::move(basic)), {},
            share(makeTable(3)));
        reader.read();
        EXPECT_EQ(2u, reader.onePass) << c.what;
        EXPECT_EQ("0:0 0:1 1:0 1:1 2:0 2:1 ", reader.shown) << c.what;
        auto *t = dynamic_cast<tujg::BasicRecordTemplate *>(
            translator.sections().front()->section->rows().front()->template_p);
        ASSERT_TRUE(t);
        tujt::PropertyBag *first  = t->rows()[0][0]->bag.get();
        tujt::PropertyBag *second = t->rows()[0][1]->bag.get();
        if (c.change == 1) {
            first->at(0)->setPath("elsewhere");
        }
        else if (c.change == 2) {
            tujt::PropertyBag made;
            made.add(tujt::Property(9, Datum::createInteger(-9)));
            second->add(tujt::Property(7, Datum::createInteger(-7)));
        }
        // Every row still new (no delivery since), every cell known and
        // unchanged: none shown, whichever way the rows are taken.
        reader.read();
        EXPECT_EQ(c.onePass, reader.onePass) << c.what;
        EXPECT_EQ("", reader.shown) << c.what;
    }
}

// The columns of the cells a read shows are known to the row's next read,
// those past a set's inline word as the others: a record of 70 cells read
// twice shows them all, then (nothing changed) none.
TEST(RecordCellCursor, EveryShownColumnIsKnownToTheNextRead)
{
    auto environment = std::make_shared<tuzz::LumoEnvironment>(tuzz::LumoEnvironment::Config());
    typedef tujg::RecordTemplatePropertyDefinition Prop;
    auto basic = kyrma::ManagedPtrUtil::make<tujg::BasicRecordTemplateFactory>(
        nullptr, 1, environment->neighborhood().rootNamespaceId(), nullptr, environment);
    std::string all;
    for (int c = 0; c < 70; ++c) {
        basic->addCell(0, tujg::RecordTemplateCellDefinition::plain(3, {Prop::column(5, c % 2)}));
        all += "0:" + std::to_string(c) + " ";
    }
    RecordTemplateTranslator translator;
    WholeReader              reader;
    reader.translator = &translator;
    translator.insertSection(0, kyrma::ManagedPtr<tujg::RecordTemplateFactory>(std::move(basic)),
                             {}, share(makeTable(1)));
    reader.read();
    EXPECT_EQ(all, reader.shown);
    reader.read();
    EXPECT_EQ("", reader.shown);
}

// ---------------------------------------------------------------------------
// Reads against the plain walk

// Two translators made alike from one seed: sections of basic templates
// (plain cells of column bindings, expressions and literals, switch cells
// choosing by a column, one to three records a row) and of a test
// template, over tables of numbers, integers and text.
struct Twins {
    std::mt19937                                   random;
    std::shared_ptr<tuzz::LumoEnvironment>         environment;
    // Mostly templates whose rows can be shown in one pass (every cell one
    // column read, bound or named alone), and some sections over a storage
    // view of their table.
    bool                                           columnReads = false;
    // Now and then a number whose comparisons are odd: a NaN, either
    // zero, an infinity (the draws of the other values left as they are
    // without).
    bool                                           oddNumbers = false;
    RecordTemplateTranslator                       translators[2];
    std::vector<std::shared_ptr<tukb::BasicTable>> tables[2];

    unsigned pick(unsigned n) { return unsigned(random() % n); }

    Datum value()
    {
        if (oddNumbers && pick(3) == 0) {
            static const double odd[] = {std::numeric_limits<double>::quiet_NaN(), -0.0, 0.0,
                                         std::numeric_limits<double>::infinity()};
            return Datum::createDouble(odd[pick(4)]);
        }
        switch (pick(4)) {
          case 0: return Datum::createInteger(int(pick(3)));
          case 1: return Datum::createDouble(double(pick(5)) / 2);
          case 2: return Datum::createStringRef(pick(2) ? "x" : "y", nullptr);
          default: return Datum::createDouble(double(pick(3)));
        }
    }

    typedef tujg::RecordTemplatePropertyDefinition Prop;
    typedef tujg::RecordTemplateCellDefinition     CellDefinition;

    Prop property(int name)
    {
        static const char *const texts[] = {"Price * 2", "Qty", "Price + Qty", "Sel"};
        switch (pick(4)) {
          case 0: return Prop::column(name, int(pick(3)));
          case 1: return Prop::expression(name, texts[pick(4)]);
          case 2: return Prop::literal(name, Datum::createInteger(name));
          default: return Prop::column(name, "Qty");
        }
    }

    CellDefinition plainCell()
    {
        Prop::List properties;
        for (int k = 0, n = 1 + int(pick(2)); k < n; ++k) {
            properties.push_back(property(k + 1));
        }
        return CellDefinition::plain(1 + int(pick(3)), properties);
    }

    // A cell of one column read (or, now and then, of something else),
    // with a literal beside it at times.
    CellDefinition columnReadCell()
    {
        static const char *const alone[] = {"Qty", "Price", "sel", "(Price)"};
        Prop::List properties;
        switch (pick(8)) {
          case 0: properties.push_back(Prop::expression(1, "Price * 2")); break;
          case 1: properties.push_back(Prop::column(1, "Nothing")); break;
          case 2:
          case 3: properties.push_back(Prop::column(1, int(pick(3)))); break;
          case 4: properties.push_back(Prop::column(1, "Qty")); break;
          default: properties.push_back(Prop::expression(1, alone[pick(4)])); break;
        }
        if (pick(4) == 0) {
            properties.push_back(Prop::literal(2, Datum::createInteger(2)));
        }
        return CellDefinition::plain(1 + int(pick(3)), properties);
    }

    kyrma::ManagedPtr<tujg::RecordTemplateFactory> factory()
    {
        if (pick(5) == 0) {
            return testFactory(1 + int(pick(2)), 9);
        }
        if (columnReads && pick(5) != 0) {
            const int records = 1 + int(pick(2));
            auto      made    = kyrma::ManagedPtrUtil::make<tujg::BasicRecordTemplateFactory>(
                nullptr, records, environment->neighborhood().rootNamespaceId(), nullptr,
                environment);
            // Now and then rows wider than a cursor takes at once.
            const int wide = pick(6) == 0 ? 8 : 0;
            for (int r = 0; r < records; ++r) {
                for (int c = 0, n = 1 + wide + int(pick(4)); c < n; ++c) {
                    made->addCell(r, columnReadCell());
                }
            }
            return kyrma::ManagedPtr<tujg::RecordTemplateFactory>(std::move(made));
        }
        const int records = 1 + int(pick(3));
        auto      made    = kyrma::ManagedPtrUtil::make<tujg::BasicRecordTemplateFactory>(
            nullptr, records, environment->neighborhood().rootNamespaceId(), nullptr,
            environment);
        for (int r = 0; r < records; ++r) {
            for (int c = 0, n = 1 + int(pick(3)); c < n; ++c) {
                if (pick(4) == 0) {
                    std::vector<CellDefinition::Alternative> alternatives(2);
                    alternatives[0].push_back(plainCell());
                    alternatives[1].push_back(plainCell());
                    made->addCell(r, CellDefinition::switchCell(4, "Sel", alternatives));
                }
                else {
                    made->addCell(r, plainCell());
                }
            }
        }
        return kyrma::ManagedPtr<tujg::RecordTemplateFactory>(std::move(made));
    }

    Twins(unsigned seed, const std::shared_ptr<tuzz::LumoEnvironment> &shared,
          bool columnReadsMostly = false, bool oddNumbersToo = false)
    : environment(shared)
    , columnReads(columnReadsMostly)
    , oddNumbers(oddNumbersToo)
    {
        for (int side = 0; side < 2; ++side) {
            random.seed(seed);  // the same draws for both
            for (int s = 0, n = 1 + int(pick(3)); s < n; ++s) {
                auto table = std::make_shared<tukb::BasicTable>();
                const tukp::ColumnInfo columns[] = {
                    tukp::ColumnInfo("Price", tukp::ColumnType::e_UNKNOWN),
                    tukp::ColumnInfo("Qty", tukp::ColumnType::e_UNKNOWN),
                    tukp::ColumnInfo("Sel", tukp::ColumnType::e_UNKNOWN)};
                table->insertCols(0, columns, 3);
                const int rows = 1 + int(pick(5));
                table->appendRows(rows);
                for (int r = 0; r < rows; ++r) {
                    for (int c = 0; c < 3; ++c) {
                        table->setValue(r, c, value());
                    }
                }
                kyrma::ManagedPtr<tujg::RecordTemplateFactory> made = factory();
                kyrma::ManagedPtr<tukp::Table>                 shown = share(table);
                if (columnReads && pick(3) == 0) {
                    shown = kyrma::ManagedPtrUtil::make<tukx::StorageTableTransformer>(
                        nullptr, nullptr, std::move(shown));
                }
                translators[side].insertSection(s, std::move(made), {}, std::move(shown));
                tables[side].push_back(table);
            }
        }
        // Side 1 reads through the plain algorithm of its templates (each
        // section's rows share its one template).
        for (const auto *entry : translators[1].sections()) {
            for (const auto &state : entry->section->rows()) {
                if (auto *basic = dynamic_cast<tujg::BasicRecordTemplate *>(state->template_p)) {
                    basic->setFastPaths(false);
                }
            }
        }
        random.seed(seed * 7919u);
    }
};

// A bag as a reader sees it: each property's name, value and mark.
std::string bagText(const tujt::PropertyBag *bag)
{
    if (!bag) {
        return "-";
    }
    std::ostringstream out;
    out << (bag->changed() ? "*" : "") << '{';
    for (std::size_t i = 0; i < bag->size(); ++i) {
        const tujt::Property *property = bag->at(i);
        out << property->nameIndex() << (property->changed() ? "*" : "") << '=';
        if (property->isBag()) {
            out << bagText(const_cast<tujt::Property *>(property)->bag());
        }
        else {
            out << property->value();
        }
        out << ' ';
    }
    out << '}';
    return out.str();
}

// What a read leaves behind: each row's read mark, the columns it was
// shown, its slot states and cached values, and the reads of each copy.
std::string stateText(const RecordTemplateTranslator &translator)
{
    std::ostringstream out;
    for (const auto *entry : translator.sections()) {
        out << "| reads " << entry->section->storage()->statistics()->valuePtrCount << ' '
            << entry->section->storage()->statistics()->getValueCount;
        for (const auto &state : entry->section->rows()) {
            out << " [" << state->read << ' ';
            for (int c = 0; c < 8; ++c) {
                out << state->knownColumns.contains(c);
            }
            for (unsigned char slot : state->slotStates) {
                out << ' ' << int(slot);
            }
            if (state->valueCache) {
                for (const kemd::ManagedDatum &cached : *state->valueCache) {
                    out << ' ' << cached.datum();
                }
            }
            out << ']';
        }
    }
    return out.str();
}

// Called after each cell a read shows, with its place in the read.
typedef std::function<void(int cell, std::string *log)> AfterCell;

std::string cursorRead(const RecordTemplateTranslator &translator, int start, int length,
                       const CellFilter &filter, bool changedOnly, const AfterCell &after)
{
    std::string        log;
    RecordCellCursor   cursor(&translator, start, length, filter, changedOnly);
    int                type, record, column;
    tujt::PropertyBag *bag;
    for (int shown = 0; cursor.next(&type, &record, &column, &bag); ++shown) {
        log += std::to_string(type) + "@" + std::to_string(record) + "," +
               std::to_string(column) + bagText(bag) + " ";
        after(shown, &log);
    }
    return log;
}

// The walk the cursor makes, as plainly as it is described: every row of
// the range entered once and marked read, a template's filter answer asked
// once a read, and each row shown by a new iterator of its own.
std::string plainWalk(const RecordTemplateTranslator &translator, int start, int length,
                      const CellFilter &filter, bool changedOnly, const AfterCell &after,
                      bool rowsTogether);

std::string plainRead(const RecordTemplateTranslator &translator, int start, int length,
                      const CellFilter &filter, bool changedOnly, const AfterCell &after)
{
    return plainWalk(translator, start, length, filter, changedOnly, after, false);
}

// `plainRead` with the calls after the cells of a basic template's row
// made after its last one (or after each `k_MAX_CELLS` of a wider row), the
// bags of those cells held until then, as a reader of rows shown together
// makes them and holds them.
std::string plainRowRead(const RecordTemplateTranslator &translator, int start, int length,
                         const CellFilter &filter, bool changedOnly, const AfterCell &after)
{
    return plainWalk(translator, start, length, filter, changedOnly, after, true);
}

// The cursor's reads of rows shown together (`nextCells`), each call's
// cells logged before the calls after them.
std::string rowRead(const RecordTemplateTranslator &translator, int start, int length,
                    const CellFilter &filter, bool changedOnly, const AfterCell &after)
{
    std::string                         log;
    RecordCellCursor                    cursor(&translator, start, length, filter, changedOnly);
    const tujg::RecordTemplateCellView *cells = nullptr;
    int                                 shown = 0;
    while (const int count = cursor.nextCells(&cells)) {
        for (int i = 0; i < count; ++i) {
            log += std::to_string(cells[i].typeIndex) + "@" + std::to_string(cells[i].record) +
                   "," + std::to_string(cells[i].column) + bagText(cells[i].properties) + " ";
        }
        for (int i = 0; i < count; ++i) {
            after(shown++, &log);
        }
    }
    return log;
}

// A template's answers whether it has a matching active cell, kept as
// a plain reader keeps them: one a template and set of the row's switch
// choices (which say what is active), the choices copied as they are.
typedef std::map<std::pair<tujg::RecordTemplate *, std::vector<unsigned char>>, bool> Matches;

bool asked(Matches                                                *matches,
           const CellFilter                                       &filter,
           const tujg::RecordTemplateTranslatorSection::RowState &state)
{
    std::vector<unsigned char> choices;
    if (state.selectionCache) {
        choices.assign(state.selectionCache->begin(), state.selectionCache->end());
    }
    auto key   = std::make_pair(state.template_p, std::move(choices));
    auto found = matches->find(key);
    if (found == matches->end()) {
        found = matches
                    ->emplace(std::move(key),
                              state.template_p->hasMatchingCell(filter, state.selectionCache))
                    .first;
    }
    return found->second;
}

// Rows read together as a reader of templates (not the cursor) reads
// them: one iterator a run of rows of one template, started over for each
// row by the general `RecordTemplate::restartCells` (a restart, then
// `nextCells`), so that a basic template's row start is left to its first
// call and shown from there; each call's cells logged before the calls
// after them, their records and columns taken as the cursor takes them.
std::string restartRowRead(const RecordTemplateTranslator &translator, int start, int length,
                           const CellFilter &filter, bool changedOnly, const AfterCell &after)
{
    std::string                                     log;
    Matches                                         matches;
    const std::string                               key   = filter.key();
    const int                                       end   = start + std::max(length, 0);
    int                                             shown = 0;
    tujg::RecordTemplateCellView                    cells[RecordCellCursor::k_MAX_CELLS];
    kyrma::ManagedPtr<tujg::RecordTemplateIterator> iterator;
    tujg::RecordTemplate *made = nullptr;  // the iterator's template
    for (const auto *entry : translator.sections()) {
        const int first = std::max(start, entry->rowOffset) - entry->rowOffset;
        const int last =
            std::min(end, entry->rowOffset + entry->section->numRecords()) - entry->rowOffset;
        auto &rows = entry->section->rows();
        for (int r = 0; r < int(rows.size()) && first < last; ++r) {
            auto &state = *rows[std::size_t(r)];
            if (state.numRecords == 0 || state.firstRecord >= last
                || state.firstRecord + state.numRecords <= first) {
                continue;
            }
            entry->section->markRowRead(r);
            tujg::RecordTemplate *t = state.template_p;
            if (!filter.empty() && !asked(&matches, filter, state)) {
                continue;
            }
            bool                                produced = false;
            const tujg::RecordTemplate::RowStart rowStart{
                .mask           = state.dirtyColumns(),
                .valueCache     = &state.valueCache,
                .selectionCache = &state.selectionCache,
                .slotStates     = &state.slotStates,
                .knownColumns   = &state.knownColumns,
                .filter         = &filter,
                .filterKey      = &key,
                .shownColumns   = &state.knownColumns,
                .shown          = &produced,
                .read           = nullptr,
                .recordOffset   = state.firstRecord + entry->rowOffset,
                .firstRecord    = std::max(first, state.firstRecord) - state.firstRecord,
                .endRecord   = std::min(last - state.firstRecord, int(state.numRecords)),
                .row         = r,
                .maskWords   = tujg::RecordTemplateTranslatorSection::k_MASK_WORDS,
                .logicalRow  = 1 + entry->rowOffset + state.firstLogicalRow,
                .onlyChanged = changedOnly,
                .allChanged  = state.allDirty()};
            int count = -2;
            if (iterator && made == t) {
                count = t->tujg::RecordTemplate::restartCells(iterator.get(), rowStart, cells,
                                                               RecordCellCursor::k_MAX_CELLS);
            }
            if (count == -2) {
                iterator.reset();
                iterator = t->createIterator(
                    rowStart.firstRecord, rowStart.endRecord, r, rowStart.mask,
                    rowStart.maskWords, &state.valueCache, state.selectionCache,
                    &state.slotStates, state.knownColumns, rowStart.logicalRow, filter, key,
                    changedOnly, nullptr);
                made = t;
                if (!iterator) {
                    continue;
                }
                count = iterator->nextCells(cells, RecordCellCursor::k_MAX_CELLS);
            }
            // The row's calls, as the cursor makes them: cells together
            // while they fill the capacity, or for a kind that lends one
            // bag at a time (-1) one cell a call, the iterator asked for
            // cells together again before each.
            for (;;) {
                const bool one = count < 0;
                if (one) {
                    tujg::RecordTemplateCellView &cell = cells[0];
                    count    = iterator->nextCell(&cell.typeIndex, &cell.record, &cell.column,
                                                  &cell.properties)
                                   ? 1
                                   : 0;
                    produced = false;
                }
                if (count == 0) {
                    break;
                }
                for (int i = 0; i < count; ++i) {
                    if (!produced) {
                        cells[i].record += rowStart.recordOffset;
                        state.knownColumns.insert(cells[i].column);
                    }
                    log += std::to_string(cells[i].typeIndex) + "@" +
                           std::to_string(cells[i].record) + "," +
                           std::to_string(cells[i].column) + bagText(cells[i].properties) +
                           " ";
                }
                for (int i = 0; i < count; ++i) {
                    after(shown++, &log);
                }
                if (!one && count < RecordCellCursor::k_MAX_CELLS) {
                    break;
                }
                produced = false;
                count    = iterator->nextCells(cells, RecordCellCursor::k_MAX_CELLS);
            }
        }
    }
    return log;
}

std::string plainWalk(const RecordTemplateTranslator &translator, int start, int length,
                      const CellFilter &filter, bool changedOnly, const AfterCell &after,
                      bool rowsTogether)
{
    std::string                            log;
    Matches                                matches;
    const int                              end   = start + std::max(length, 0);
    int                                    shown = 0;
    for (const auto *entry : translator.sections()) {
        const int first = std::max(start, entry->rowOffset) - entry->rowOffset;
        const int last =
            std::min(end, entry->rowOffset + entry->section->numRecords()) - entry->rowOffset;
        auto &rows = entry->section->rows();
        for (int r = 0; r < int(rows.size()) && first < last; ++r) {
            auto &state = *rows[std::size_t(r)];
            if (state.numRecords == 0 || state.firstRecord >= last
                || state.firstRecord + state.numRecords <= first) {
                continue;
            }
            entry->section->markRowRead(r);
            if (!filter.empty() && !asked(&matches, filter, state)) {
                continue;
            }
            auto iterator = state.template_p->createIterator(
                std::max(first, state.firstRecord) - state.firstRecord,
                std::min(last - state.firstRecord, int(state.numRecords)), r,
                state.dirtyColumns(), tujg::RecordTemplateTranslatorSection::k_MASK_WORDS,
                &state.valueCache, state.selectionCache, &state.slotStates,
                state.knownColumns, 1 + entry->rowOffset + state.firstLogicalRow, filter,
                filter.key(), changedOnly, nullptr);
            const bool together =
                rowsTogether && dynamic_cast<tujg::BasicRecordTemplate *>(state.template_p);
            // The cells of a row read together, their bags kept lent until
            // the calls after them are made, as a reader of rows shown
            // together holds them: a read nested there shows copies and
            // leaves the template's own bags as the outer read filled them.
            std::vector<tujg::BasicRecordTemplateCell> held;
            const auto callsAfterHeld = [&] {
                for (std::size_t i = 0; i < held.size(); ++i) {
                    after(shown++, &log);
                }
                held.clear();  // the bags given back, copies let go
            };
            while (iterator && iterator->next()) {
                const tujg::RecordTemplateCell &cell = iterator->cell();
                log += std::to_string(cell.typeIndex()) + "@" +
                       std::to_string(state.firstRecord + cell.row() + entry->rowOffset) +
                       "," + std::to_string(cell.column()) + bagText(cell.properties()) + " ";
                state.knownColumns.insert(cell.column());
                if (!together) {
                    after(shown++, &log);
                    continue;
                }
                // The iterator's cell, lending its bag by a managed pointer,
                // taken over: its next step then finds nothing to give back.
                held.push_back(std::move(const_cast<tujg::BasicRecordTemplateCell &>(
                    dynamic_cast<const tujg::BasicRecordTemplateCell &>(cell))));
                if (int(held.size()) == RecordCellCursor::k_MAX_CELLS) {
                    callsAfterHeld();
                }
            }
            callsAfterHeld();
        }
    }
    return log;
}

typedef std::string (*Read)(const RecordTemplateTranslator &, int, int, const CellFilter &,
                            bool, const AfterCell &);

// Counts of what `agreeWithPlainWalks` exercised.
struct Exercised {
    int cellsShown = 0;
    int nested     = 0;
    int reshaped   = 0;
    int renamed    = 0;
    int between[5] = {};  // calls between rows, of each kind (`callBetween`)
    int forgotten[2] = {};  // rows that forgot their columns, and their values
};

// For every `every`th row of the section `choice` picks, from its `first`,
// and marked wholly changed: with `values` false, forgets the columns the
// row was shown, keeping its cache, its slot states and what its bags
// hold, as a row whose records are made anew is left (its next read is a
// first read of slots that hold values); with `values`, lets its own
// cache's values go (its slots given back, unsized, as a row's new
// template takes it) and keeps the columns, as a reader that keeps the
// columns itself may leave it (its next read is no first read, of slots
// made for it).  Returns how many rows it took.
int forgetRows(const RecordTemplateTranslator &translator, unsigned choice, int first,
               int every, bool values)
{
    const auto &sections = translator.sections();
    const auto &rows     = sections[choice % sections.size()]->section->rows();
    int         forgotten = 0;
    for (std::size_t r = std::size_t(first); r < rows.size(); r += std::size_t(every)) {
        auto &state = *rows[r];
        if (!values) {
            state.knownColumns.clear();
        }
        else if (state.valueCache.get() == &state.ownCache) {
            state.template_p->clearValueCache(state.valueCache);
            tujg::ValueCacheSlots::unsize(&state.ownCache);
            state.slotStates.clear();
        }
        else {
            continue;
        }
        state.setAllDirty();
        ++forgotten;
    }
    return forgotten;
}

// The bags holding properties of the cells of the basic template of the
// section `choice` picks (none for a section of another template).
std::vector<tujt::PropertyBag *> filledBags(const RecordTemplateTranslator &translator,
                                            unsigned                        choice)
{
    std::vector<tujt::PropertyBag *> bags;
    const auto &sections = translator.sections();
    const auto &section  = *sections[choice % sections.size()]->section;
    if (section.rows().empty()) {
        return bags;
    }
    auto *t = dynamic_cast<tujg::BasicRecordTemplate *>(section.rows().front()->template_p);
    if (!t) {
        return bags;
    }
    for (const auto &templateRow : t->rows()) {
        for (const auto &cell : templateRow) {
            if (cell->bag && cell->bag->size() != 0) {
                bags.push_back(cell->bag.get());
            }
        }
    }
    return bags;
}

// One change of the shape of a basic template's cell bag, the same on both
// twins (`choice` picks the section, the cell and the property): a property
// added.  Returns whether a bag changed.
bool reshapeCell(const RecordTemplateTranslator &translator, const unsigned choice[3])
{
    const std::vector<tujt::PropertyBag *> bags = filledBags(translator, choice[0]);
    if (bags.empty()) {
        return false;
    }
    tujt::PropertyBag *bag = bags[choice[1] % bags.size()];
    const std::string path = bag->at(0)->path();
    tujt::Property   *added = bag->add(tujt::Property(7, Datum::createInteger(-7)));
    if (choice[2] % 2 == 0) {
        added->setPath(path);  // beside the first, under its path
    }
    return true;
}

// One rename in a basic template's cell bag, the same on both twins
// (`choice` picks the section, the cell, the property and its new path):
// the property takes a path no node has (its node then fills nothing, or
// a later property of its old path), or the path of another property of
// the bag (the first of a path in the bag is the one its node fills).
// Returns whether a property was renamed.
bool renameInCell(const RecordTemplateTranslator &translator, const unsigned choice[4])
{
    const std::vector<tujt::PropertyBag *> bags = filledBags(translator, choice[0]);
    if (bags.empty()) {
        return false;
    }
    tujt::PropertyBag *bag     = bags[choice[1] % bags.size()];
    const std::size_t  size    = bag->size();
    tujt::Property    *renamed = bag->at(choice[2] % size);
    if (size == 1 || choice[3] % 2 == 0) {
        renamed->setPath("renamed");
        return true;
    }
    const std::size_t other = (choice[2] % size + 1 + choice[3] / 2 % (size - 1)) % size;
    renamed->setPath(bag->at(other)->path());
    return true;
}

// One call made between two rows of a read, the same on both twins
// (`kind` of `choice[0]`): 0, a text written into a property of a basic
// template's cell bag (`choice` picks the section, the cell and the
// property); 1, a read of every record one cell at a time, by the cursor
// on the first twin (its iterators' calls one by one) and by the plain walk
// on the second; 2, a cell of a table edited (`edit`), its event delivered
// as it comes; with `columns`, also 3, a column inserted into the table of
// the step, and 4, one of its columns removed (`*columns` of `choice[1]`
// and whether it inserts, true where it did), their events delivered as
// they come, so that the templates bind the table again in the middle of
// a read.  Returns the kind made, or -1.
int callBetween(const RecordTemplateTranslator &translator, int side, const unsigned choice[4],
                const std::function<void()> &edit, std::string *log,
                const std::function<bool(unsigned, bool)> *columns = nullptr)
{
    switch (choice[0] % (columns ? 5 : 3)) {
      case 0: {
        const std::vector<tujt::PropertyBag *> bags = filledBags(translator, choice[1]);
        if (bags.empty()) {
            return -1;
        }
        tujt::PropertyBag *bag = bags[choice[2] % bags.size()];
        bag->at(choice[3] % bag->size())->setValue(Datum::createStringRef("poked", nullptr));
        return 0;
      }
      case 1: {
        const CellFilter everything;
        const AfterCell  nothing = [](int, std::string *) {};
        *log += (side == 0 ? &cursorRead : &plainRead)(translator, 0, translator.numRows(),
                                                       everything, choice[1] % 2 == 0,
                                                       nothing);
        return 1;
      }
      case 2:
        edit();
        return 2;
      default: {
        const bool inserts = choice[0] % 5 == 3;
        return (*columns)(choice[1], inserts) ? (inserts ? 3 : 4) : -1;
      }
    }
}

// Random steps on twins of `seed` (templates of column reads mostly with
// `columnReads`, which also inserts columns now and then and adds
// properties to bags inside reads, and renames properties there too with
// `renames`): edits, row inserts and removals, and reads of random ranges,
// filters and flags, some with a read nested after a cell, by `fast` on the
// first twin and `plain` on the second; each step's log and the state it
// leaves must be the same on both.  With `callsBetween`, now and then a
// `callBetween` after a cell of a read as well.
void agreeWithPlainWalks(unsigned seed, bool columnReads, bool renames, Read fast, Read plain,
                         Exercised *exercised, bool oddNumbers = false,
                         bool callsBetween = false, bool forgets = false,
                         bool columnsBetween = false)
{
    static const auto environment =
        std::make_shared<tuzz::LumoEnvironment>(tuzz::LumoEnvironment::Config());
    CellFilter filters[3];
    filters[1].add(1, {});
    filters[2].add(4, {});
    Twins twins(seed, environment, columnReads, oddNumbers);
    for (int step = 0; step < 30; ++step) {
        const unsigned operation  = twins.pick(columnReads ? 7 : 6);
        const int      table      = int(twins.pick(unsigned(twins.tables[0].size())));
        const int      rows       = twins.tables[0][std::size_t(table)]->numRows();
        const int      row = int(twins.pick(unsigned(rows + 1))), column = int(twins.pick(3));
        const Datum    value      = twins.value();
        const int      total      = twins.translators[0].numRows();
        const int      start      = int(twins.pick(unsigned(total + 2))) - 1;
        const int      length     = int(twins.pick(unsigned(total + 3)));
        const unsigned which      = twins.pick(5) < 3 ? 0 : 1 + twins.pick(2);
        const bool     changed    = twins.pick(2) == 0;
        const int      nestAt     = twins.pick(3) == 0 ? int(twins.pick(6)) : -1;
        const bool     nestedOnly = twins.pick(2) == 0;
        // With odd numbers, an edit now and then turns a zero into the
        // zero of the other sign: the same number to a comparison.
        const bool     flipZero   = oddNumbers && twins.pick(2) == 0;
        // Now and then a bag changes its shape between two rows of a read:
        // drawn apart, so that the steps' own draws stay as they were.
        std::mt19937   shapes(seed * 7907u + unsigned(step));
        const int      reshapeAt = columnReads && shapes() % 4 == 0 ? int(shapes() % 8) : -1;
        const unsigned reshapeChoice[3] = {unsigned(shapes()), unsigned(shapes()),
                                           unsigned(shapes())};
        // Now and then a property of a bag is renamed, drawn after them.
        const int      renameAt = renames && shapes() % 4 == 0 ? int(shapes() % 8) : -1;
        const unsigned renameChoice[4] = {unsigned(shapes()), unsigned(shapes()),
                                          unsigned(shapes()), unsigned(shapes())};
        // Now and then calls between rows, drawn after them: at most two.
        const int      callAt[2] = {callsBetween && shapes() % 2 == 0 ? int(shapes() % 8) : -1,
                                    callsBetween && shapes() % 3 == 0 ? int(shapes() % 8) : -1};
        const unsigned callChoice[2][4] = {
            {unsigned(shapes()), unsigned(shapes()), unsigned(shapes()), unsigned(shapes())},
            {unsigned(shapes()), unsigned(shapes()), unsigned(shapes()), unsigned(shapes())}};
        // Now and then rows forget the columns they were shown before the
        // step, drawn apart from the others.
        std::mt19937   forgetting(seed * 104729u + unsigned(step));
        const bool     forget = forgets && forgetting() % 2 == 0;
        const unsigned forgetChoice = unsigned(forgetting());
        const int      forgetFirst  = int(forgetting() % 3);
        const int      forgetEvery  = 1 + int(forgetting() % 3);
        const bool     forgetValues = forgetting() % 2 == 0;
        std::string    logs[2];
        for (int side = 0; side < 2; ++side) {
            const RecordTemplateTranslator &translator = twins.translators[side];
            tukb::BasicTable &base = *twins.tables[side][std::size_t(table)];
            const Read        read = side == 0 ? fast : plain;
            if (forget) {
                const int forgotten = forgetRows(translator, forgetChoice, forgetFirst,
                                                 forgetEvery, forgetValues);
                exercised->forgotten[forgetValues] += side == 0 ? forgotten : 0;
            }
            switch (operation) {
              case 0:
                if (row < rows) {
                    const Datum *cells   = nullptr;
                    Datum        written = value;
                    if (flipZero && base.rowCells(&cells, row) > column
                        && cells[column].type() == Datum::e_DOUBLE
                        && cells[column].theDouble() == 0) {
                        written = Datum::createDouble(-cells[column].theDouble());
                    }
                    base.setValue(row, column, written);
                }
                break;
              case 1:
                base.insertRows(tukt::IndexRange{row, 1 + column % 2});
                for (int c = 0; c < 3; ++c) {
                    base.setValue(row, c, value);
                }
                break;
              case 2:
                if (row < rows) {
                    base.removeRows(tukt::IndexRange{row, 1});
                }
                break;
              case 6: {
                const tukp::ColumnInfo added("Extra", tukp::ColumnType::e_UNKNOWN);
                base.insertCols(column, &added, 1);
              } break;
              default: {
                const AfterCell inner = [](int, std::string *) {};
                const AfterCell outer = [&](int cell, std::string *log) {
                    if (cell == reshapeAt && reshapeCell(translator, reshapeChoice)) {
                        *log += "<reshaped>";
                        exercised->reshaped += side == 0;
                    }
                    if (cell == renameAt && renameInCell(translator, renameChoice)) {
                        *log += "<renamed>";
                        exercised->renamed += side == 0;
                    }
                    for (int k = 0; k < 2; ++k) {
                        if (cell != callAt[k]) {
                            continue;
                        }
                        const auto edit = [&] {
                            if (row < rows) {
                                base.setValue(row, column, value);
                            }
                        };
                        const std::function<bool(unsigned, bool)> columns =
                            [&](unsigned at, bool inserts) {
                                const int n = base.numColumns();
                                if (inserts) {
                                    const tukp::ColumnInfo added("Between",
                                                                 tukp::ColumnType::e_UNKNOWN);
                                    base.insertCols(int(at % unsigned(n + 1)), &added, 1);
                                    return true;
                                }
                                // The steps write columns 0 to 2.
                                if (n <= 3) {
                                    return false;
                                }
                                base.removeCols(tukt::IndexRange{int(at % unsigned(n)), 1});
                                return true;
                            };
                        const int kind = callBetween(translator, side, callChoice[k], edit,
                                                     log, columnsBetween ? &columns : nullptr);
                        if (kind >= 0) {
                            *log += "<call " + std::to_string(kind) + ">";
                            exercised->between[kind] += side == 0;
                        }
                    }
                    if (cell == nestAt) {
                        *log += "<" + read(translator, 0, translator.numRows(), filters[0],
                                           nestedOnly, inner) + ">";
                        exercised->nested += side == 0;
                    }
                };
                logs[side] = read(translator, start, length, filters[which], changed, outer);
              } break;
            }
            logs[side] += stateText(translator);
        }
        exercised->cellsShown += int(std::count(logs[0].begin(), logs[0].end(), '@'));
        ASSERT_EQ(logs[1], logs[0]) << "seed " << seed << " step " << step;
    }
}

// A cursor's reads (one iterator started over row after row, bags lent by
// the iterator itself, the template's fast paths) show what the plain walk
// shows with its templates' plain algorithm, and leave the same state:
// random templates and tables, ranges, filters, changed-only reads after
// edits, inserts and removals, and reads nested inside a read (whose bags
// are then copies).
TEST(RecordCellCursor, ReadsAgreeWithANewPlainIteratorPerRow)
{
    Exercised exercised;
    for (unsigned seed = 1; seed <= 80; ++seed) {
        agreeWithPlainWalks(seed, false, false, &cursorRead, &plainRead, &exercised);
        if (HasFatalFailure()) {
            return;
        }
    }
    // Reads showed cells, and some reads were nested.
    EXPECT_LT(2000, exercised.cellsShown);
    EXPECT_LT(50, exercised.nested);
}

// Rows read together (`nextCells`: a basic template's row at once, its
// bags lent together, mostly in one pass with its start and refresh) show
// what the plain walk shows one cell at a time, and leave the same state:
// templates of column bindings and columns named alone mostly (with other
// expressions, unresolved names, literals and test templates among them),
// sections over tables and over storage views of them, number and text
// cells edited, rows inserted and removed, columns inserted, reads nested
// after a row (while its bags are held), and cells' bags changing their
// shape between two rows of a read: properties added, and in a second run
// renamed too, so that a node fills another property or none (which then
// keeps what it last held) while rows of its template are shown; and in a
// third run NaNs, zeros of either sign and infinities among the numbers.
TEST(RecordCellCursor, RowsReadTogetherAgreeWithThePlainWalk)
{
    struct Run {
        const char   *what;
        unsigned      firstSeed;
        bool          renames;
        int           renamed;  // at least, renames inside reads
        std::uint64_t onePass;  // at least, rows shown in the one pass
        bool          oddNumbers;
    };
    // A renamed bag takes its template's rows out of the pass from then
    // on: fewer of them, but those after a rename exercise its checks.
    const Run runs[] = {
        {"properties added", 1, false, 0, 300, false},
        {"properties added and renamed", 121, true, 60, 200, false},
        // Cells of NaNs, zeros of either sign and infinities among the
        // numbers, which the pass compares and stores as the plain walk
        // does.
        {"odd numbers", 241, false, 0, 300, true},
    };
    for (const Run &run : runs) {
        Exercised           exercised;
        const std::uint64_t onePass = tujg::BasicRecordTemplate::rowsShownInOnePass();
        const std::uint64_t inRuns  = tujg::BasicRecordTemplate::rowsContinuingARun();
        for (unsigned seed = run.firstSeed; seed < run.firstSeed + 120; ++seed) {
            agreeWithPlainWalks(seed, true, run.renames, &rowRead, &plainRowRead, &exercised,
                                run.oddNumbers);
            if (HasFatalFailure()) {
                ADD_FAILURE() << run.what;
                return;
            }
        }
        EXPECT_LT(3000, exercised.cellsShown) << run.what;
        EXPECT_LT(50, exercised.nested) << run.what;
        // Bags changed their shape inside reads.
        EXPECT_LT(50, exercised.reshaped) << run.what;
        EXPECT_LE(run.renamed, exercised.renamed) << run.what;
        EXPECT_EQ(run.renames, exercised.renamed != 0) << run.what;
        // Most rows were shown in the one pass.
        EXPECT_LT(run.onePass, tujg::BasicRecordTemplate::rowsShownInOnePass() - onePass)
            << run.what;
        // Many of them as the next row of a run, tested for their own alone.
        EXPECT_LT(run.onePass / 2, tujg::BasicRecordTemplate::rowsContinuingARun() - inRuns)
            << run.what;
    }
}

// Rows read together, some of them the next row of a run (shown in one
// pass after a row of the same template and iterator, nothing having
// called into the template since), show what the plain walk shows and
// leave the same state whatever is called between two rows of a read: a
// nested read of rows together or of one cell at a time, a bag reshaped or
// (every other seed) a property of it renamed, a text written into a property a run's pass writes numbers into, a table's
// cell edited and its event delivered in the middle of the read.
TEST(RecordCellCursor, RowsOfARunAgreeWithThePlainWalkWhateverIsCalledBetween)
{
    Exercised           exercised;
    const std::uint64_t inRuns = tujg::BasicRecordTemplate::rowsContinuingARun();
    for (unsigned seed = 401; seed < 521; ++seed) {
        agreeWithPlainWalks(seed, true, seed % 2 == 0, &rowRead, &plainRowRead, &exercised,
                            false, true);
        if (HasFatalFailure()) {
            return;
        }
    }
    EXPECT_LT(3000, exercised.cellsShown);
    EXPECT_LT(50, exercised.nested);
    EXPECT_LT(50, exercised.reshaped);
    EXPECT_LT(30, exercised.renamed);
    for (int kind = 0; kind < 3; ++kind) {
        EXPECT_LT(30, exercised.between[kind]) << kind;
    }
    EXPECT_LT(200u, tujg::BasicRecordTemplate::rowsContinuingARun() - inRuns);
}

// The same with columns inserted into and removed from a table between two
// rows of a read: every template of the table's section binds it again,
// its plans and lists made anew, while a run's iterator waits for its next
// row, and the run's next row is taken as any row.
TEST(RecordCellCursor, RowsOfARunAgreeWithThePlainWalkWhenColumnsChangeBetween)
{
    Exercised exercised;
    for (unsigned seed = 601; seed < 681; ++seed) {
        agreeWithPlainWalks(seed, true, seed % 2 == 0, &rowRead, &plainRowRead, &exercised,
                            seed % 3 == 0, true, false, true);
        if (HasFatalFailure()) {
            return;
        }
    }
    EXPECT_LT(1000, exercised.cellsShown);
    for (int kind = 0; kind < 5; ++kind) {
        EXPECT_LT(10, exercised.between[kind]) << kind;
    }
}

// A template replaced or removed while a read is under way, between two of
// its rows: the rows after it are read from the template that takes their
// place (the new one, or the default), as a new read would, and the
// cursor's iterator of the template gone still ends in it.
TEST(RecordCellCursor, ATemplateReplacedOrRemovedBetweenTwoRowsOfARead)
{
    auto environment = std::make_shared<tuzz::LumoEnvironment>(tuzz::LumoEnvironment::Config());
    typedef tujg::RecordTemplatePropertyDefinition Prop;
    const int  namespaceId = environment->neighborhood().rootNamespaceId();
    const auto basic       = [&](int column) {
        auto f = kyrma::ManagedPtrUtil::make<tujg::BasicRecordTemplateFactory>(
            nullptr, 1, namespaceId, nullptr, environment);
        f->addCell(0, tujg::RecordTemplateCellDefinition::plain(3, {Prop::column(5, column)}));
        return kyrma::ManagedPtr<tujg::RecordTemplateFactory>(std::move(f));
    };
    for (const int mode : {0, 1, 2, 3}) {
        const bool               together = mode % 2 == 1;
        const bool               removes  = mode >= 2;
        // The rows after the second: from a template reading column 1.
        const auto change = [&](RecordTemplateTranslator *translator) {
            if (removes) {
                return translator->removeTemplate("big");
            }
            auto second = basic(1);
            return translator->replaceTemplate("big", &second);
        };
        RecordTemplateTranslator translator;
        auto                     first = basic(0);
        ASSERT_EQ(0, translator.addTemplate("big", &first));
        RecordTemplateTranslator::Selectors selectors;
        selectors.push_back(kyrma::ManagedPtrUtil::make<tujg::ExpressionTemplateSelector>(
            nullptr, "\"big\"", environment, namespaceId));
        translator.insertSection(0, basic(1), std::move(selectors), share(makeTable(6)));
        std::ostringstream out;
        {
            const CellFilter all;
            RecordCellCursor cursor(&translator, 0, 6, all, false);
            int              rows = 0;
            if (together) {
                const tujg::RecordTemplateCellView *cells;
                while (const int count = cursor.nextCells(&cells)) {
                    for (int i = 0; i < count; ++i) {
                        out << cells[i].record << '=' << cells[i].properties->at(0)->value()
                            << ' ';
                    }
                    if (++rows == 2) {
                        ASSERT_EQ(0, change(&translator));
                    }
                }
            }
            else {
                int                type, record, column;
                tujt::PropertyBag *bag;
                while (cursor.next(&type, &record, &column, &bag)) {
                    out << record << '=' << bag->at(0)->value() << ' ';
                    if (++rows == 2) {
                        ASSERT_EQ(0, change(&translator));
                    }
                }
            }
        }
        EXPECT_EQ("0=0 1=10 2=2 3=3 4=4 5=5 ", out.str()) << mode;
    }
}

// Sections under one named template hold templates of one factory, whose
// cells' bags they share: a section's read writes its values into the
// bags another section's read has shown.  Every cell a read shows holds
// its own record's values all the same, as a section of a template of its
// own shows them: read one cell at a time or rows together, the sections
// read one after the other and again, and a read of the other section
// nested after every cell or row (where a listener's callback may read),
// whose cells hold their own records' values too.  A cell is taken as it
// is shown, before anything else is read (see `RecordCellCursor`).
TEST(RecordCellCursor, SectionsOfOneNamedTemplateShowTheirOwnValues)
{
    auto environment = std::make_shared<tuzz::LumoEnvironment>(tuzz::LumoEnvironment::Config());
    typedef tujg::RecordTemplatePropertyDefinition Prop;
    typedef tujg::RecordTemplateCellDefinition     CellDefinition;
    const int namespaceId = environment->neighborhood().rootNamespaceId();
    // Prices base + 10 r, quantities base + r.
    const auto table = [](int rows, int base) {
        auto made = makeTable(rows);
        for (int r = 0; r < rows; ++r) {
            made->setValue(r, 0, Datum::createInteger(base + 10 * r));
            made->setValue(r, 1, Datum::createInteger(base + r));
        }
        return made;
    };
    // Cells of one column read each (rows read together take the one
    // pass), or with a literal and an expression of more than a column.
    const auto big = [&](bool columnReads) {
        auto f = kyrma::ManagedPtrUtil::make<tujg::BasicRecordTemplateFactory>(
            nullptr, 1, namespaceId, nullptr, environment);
        if (columnReads) {
            f->addCell(0, CellDefinition::plain(3, {Prop::column(5, 0)}));
            f->addCell(0, CellDefinition::plain(4, {Prop::expression(6, "Qty")}));
        }
        else {
            f->addCell(0, CellDefinition::plain(
                              3, {Prop::column(5, 0), Prop::literal(7, Datum::createInteger(7))}));
            f->addCell(0, CellDefinition::plain(4, {Prop::expression(6, "Qty * 2 + 1")}));
        }
        return kyrma::ManagedPtr<tujg::RecordTemplateFactory>(std::move(f));
    };
    const auto describe = [](const tujg::RecordTemplateCellView &cell, std::string *log) {
        *log += std::to_string(cell.record) + ":" + std::to_string(cell.column) + "=";
        for (std::size_t i = 0; i < cell.properties->size(); ++i) {
            std::ostringstream value;
            value << cell.properties->at(i)->value();
            *log += (i ? "," : "") + value.str();
        }
        *log += ' ';
    };
    // The cells of `length` records from `start`, one at a time or rows
    // together, `between` called after each cell or row.
    const auto read = [&](const RecordTemplateTranslator &translator, int start, int length,
                          bool together, const std::function<void()> &between) {
        std::string      log;
        const CellFilter all;
        RecordCellCursor cursor(&translator, start, length, all, false);
        if (together) {
            const tujg::RecordTemplateCellView *cells;
            while (const int count = cursor.nextCells(&cells)) {
                for (int i = 0; i < count; ++i) {
                    describe(cells[i], &log);
                }
                between();
            }
            return log;
        }
        tujg::RecordTemplateCellView cell;
        while (cursor.next(&cell.typeIndex, &cell.record, &cell.column, &cell.properties)) {
            describe(cell, &log);
            between();
        }
        return log;
    };
    const std::function<void()> nothing = [] {};
    for (const bool columnReads : {true, false}) {
        // [0]: both sections under "big"; [1]: each of a factory of its own.
        RecordTemplateTranslator       translators[2];
        std::shared_ptr<tukb::BasicTable> tables[2][2];
        for (int k = 0; k < 2; ++k) {
            if (k == 0) {
                auto named = big(columnReads);
                ASSERT_EQ(0, translators[k].addTemplate("big", &named));
            }
            for (int s = 0; s < 2; ++s) {
                tables[k][s] = table(3 + s, 500 * s);
                RecordTemplateTranslator::Selectors selectors;
                selectors.push_back(kyrma::ManagedPtrUtil::make<tujg::ExpressionTemplateSelector>(
                    nullptr, "\"big\"", environment, namespaceId));
                ASSERT_EQ(0, translators[k].insertSection(
                                 s, k == 0 ? testFactory(1, 9) : big(columnReads),
                                 k == 0 ? std::move(selectors)
                                        : RecordTemplateTranslator::Selectors(),
                                 share(tables[k][s])));
            }
        }
        const RecordTemplateTranslator &shared = translators[0];
        ASSERT_EQ(7, shared.numRows());
        {
            // The bags shown for a cell of either section are the same.
            std::map<int, std::set<const tujt::PropertyBag *>> bags;
            const CellFilter                                   all;
            RecordCellCursor cursor(&shared, 0, 7, all, false);
            tujg::RecordTemplateCellView cell;
            while (cursor.next(&cell.typeIndex, &cell.record, &cell.column, &cell.properties)) {
                bags[cell.column].insert(cell.properties);
            }
            ASSERT_EQ(2u, bags.size());
            ASSERT_EQ(1u, bags[0].size());
            ASSERT_EQ(1u, bags[1].size());
        }
        const std::uint64_t onePass = tujg::BasicRecordTemplate::rowsShownInOnePass();
        const std::uint64_t inRuns  = tujg::BasicRecordTemplate::rowsContinuingARun();
        for (int edit = 0; edit < 2; ++edit) {
            if (edit) {
                // Values of both sections changed, the events delivered.
                for (int k = 0; k < 2; ++k) {
                    tables[k][0]->setValue(1, 0, Datum::createInteger(-3));
                    tables[k][1]->setValue(2, 1, Datum::createInteger(-4));
                }
            }
            const std::string own[2] = {read(translators[1], 0, 3, false, nothing),
                                        read(translators[1], 3, 4, false, nothing)};
            if (columnReads && !edit) {
                ASSERT_EQ("0:0=0 0:1=0 1:0=10 1:1=1 2:0=20 2:1=2 ", own[0]);
                ASSERT_EQ("3:0=500 3:1=500 4:0=510 4:1=501 5:0=520 5:1=502 6:0=530 6:1=503 ",
                          own[1]);
            }
            for (const bool together : {false, true}) {
                const std::string what = std::string(columnReads ? "column reads" : "mixed")
                                         + (together ? ", rows together" : ", cell by cell")
                                         + (edit ? ", edited" : "");
                // One after the other, again and again, and two records
                // of each (or one of either) again after two of the other.
                for (const int s : {0, 1, 0, 1, 1, 0}) {
                    EXPECT_EQ(own[s], read(shared, 3 * s, 3 + s, together, nothing))
                        << what << ", section " << s;
                }
                for (const int first : {1, 3, 1, 2, 5, 2, 1, 5, 0, 4, 0}) {
                    EXPECT_EQ(read(translators[1], first, 2, false, nothing),
                              read(shared, first, 2, together, nothing))
                        << what << ", records from " << first;
                }
                EXPECT_EQ(own[0] + own[1], read(shared, 0, 7, together, nothing)) << what;
                // The other section read after every cell or row, either way.
                for (const bool nestedTogether : {false, true}) {
                    int         reading = 0;  // the section the outer read is in
                    std::string nested;
                    const auto  between = [&] {
                        const int other = 1 - reading;
                        nested += read(shared, 3 * other, 3 + other, nestedTogether, nothing);
                    };
                    std::string outer;
                    for (reading = 0; reading < 2; ++reading) {
                        outer += read(shared, 3 * reading, 3 + reading, together, between);
                    }
                    EXPECT_EQ(own[0] + own[1], outer) << what << ", nested " << nestedTogether;
                    const int   cellsOf[2] = {together ? 3 : 6, together ? 4 : 8};
                    std::string expected;
                    for (int s = 0; s < 2; ++s) {
                        for (int i = 0; i < cellsOf[s]; ++i) {
                            expected += own[1 - s];
                        }
                    }
                    EXPECT_EQ(expected, nested) << what << ", nested " << nestedTogether;
                }
            }
        }
        if (columnReads) {
            // Rows read together took the one pass, many as a run's next.
            EXPECT_LT(100u, tujg::BasicRecordTemplate::rowsShownInOnePass() - onePass);
            EXPECT_LT(50u, tujg::BasicRecordTemplate::rowsContinuingARun() - inRuns);
        }
    }
}

// A reader that removes a section between two calls (a script's callback
// does): the walk lets go of a removed section it is in, whichever template
// its row has, shows no more of its cells and goes on with the sections
// after it in their new numbering; a section removed elsewhere is not shown.
TEST(RecordCellCursor, ASectionRemovedDuringAReadIsShownNoFurther)
{
    auto environment = std::make_shared<tuzz::LumoEnvironment>(tuzz::LumoEnvironment::Config());
    typedef tujg::RecordTemplatePropertyDefinition Prop;
    const int  namespaceId = environment->neighborhood().rootNamespaceId();
    const auto basic       = [&](int column) {
        auto f = kyrma::ManagedPtrUtil::make<tujg::BasicRecordTemplateFactory>(
            nullptr, 1, namespaceId, nullptr, environment);
        f->addCell(0, tujg::RecordTemplateCellDefinition::plain(3, {Prop::column(5, column)}));
        return kyrma::ManagedPtr<tujg::RecordTemplateFactory>(std::move(f));
    };
    struct Case {
        bool        named;    // the first section's rows have a named template
        int         removed;  // the section removed after the first cell
        int         added;    // where a section over 2 rows is then inserted (none: -1)
        const char *expected;
    };
    const Case cases[] = {
        {false, 0, -1, "0=0 0=0 1=10 2=0 3=1 4=2 "},
        {true, 0, -1, "0=0 0=0 1=10 2=0 3=1 4=2 "},
        {false, 2, -1, "0=0 1=10 2=0 3=10 "},
        {true, 1, -1, "0=0 1=1 2=0 3=1 4=2 "},
        {false, 0, 0, "0=0 0=100 1=110 2=0 3=10 4=0 5=1 6=2 "},
        {true, 0, 2, "0=0 0=0 1=10 2=0 3=1 4=2 5=100 6=110 "},
    };
    for (const Case &c : cases) {
        for (const bool together : {false, true}) {
            RecordTemplateTranslator translator;
            auto                     named = basic(1);
            ASSERT_EQ(0, translator.addTemplate("big", &named));
            RecordTemplateTranslator::Selectors selectors;
            if (c.named) {
                selectors.push_back(kyrma::ManagedPtrUtil::make<tujg::ExpressionTemplateSelector>(
                    nullptr, "\"big\"", environment, namespaceId));
            }
            translator.insertSection(0, basic(0), std::move(selectors), share(makeTable(2)));
            translator.insertSection(1, basic(0), {}, share(makeTable(2)));
            translator.insertSection(2, basic(1), {}, share(makeTable(3)));
            const auto change = [&] {
                ASSERT_EQ(0, translator.removeSection(c.removed));
                if (c.added >= 0) {
                    auto table = makeTable(2);
                    table->setValue(0, 0, Datum::createInteger(100));
                    table->setValue(1, 0, Datum::createInteger(110));
                    translator.insertSection(c.added, basic(0), {}, share(table));
                }
            };
            std::ostringstream out;
            {
                const CellFilter all;
                RecordCellCursor cursor(&translator, 0, 7, all, false);
                bool             changed = false;
                if (together) {
                    const tujg::RecordTemplateCellView *cells;
                    while (const int count = cursor.nextCells(&cells)) {
                        for (int i = 0; i < count; ++i) {
                            out << cells[i].record << '='
                                << cells[i].properties->at(0)->value() << ' ';
                        }
                        if (!changed) {
                            changed = true;
                            change();
                        }
                    }
                }
                else {
                    int                type, record, column;
                    tujt::PropertyBag *bag;
                    while (cursor.next(&type, &record, &column, &bag)) {
                        out << record << '=' << bag->at(0)->value() << ' ';
                        if (!changed) {
                            changed = true;
                            change();
                        }
                    }
                }
            }
            EXPECT_EQ(c.expected, out.str())
                << c.named << ' ' << c.removed << ' ' << c.added << ' ' << together;
        }
    }
}

// A reader that changes the sections between two calls, while the walk is
// in a section or stands between two (the section it was in removed):
// every section is shown once at most, its cells in the numbering that
// holds as each is shown, and the walk goes on where it was.  A section
// removed or inserted before the walk's place, or records added to or
// removed from one there, renumber what is still to come and change
// nothing else; a section inserted at the place between two sections the
// walk stands at, or after, is walked when the walk comes to it.
TEST(RecordCellCursor, SectionsChangedBeforeOrAfterTheWalksPlaceAreShownOnceInTheirNewNumbers)
{
    auto environment = std::make_shared<tuzz::LumoEnvironment>(tuzz::LumoEnvironment::Config());
    typedef tujg::RecordTemplatePropertyDefinition Prop;
    const int  namespaceId = environment->neighborhood().rootNamespaceId();
    const auto factory     = [&](bool basic) {
        if (!basic) {
            return testFactory(1, 1);
        }
        auto f = kyrma::ManagedPtrUtil::make<tujg::BasicRecordTemplateFactory>(
            nullptr, 1, namespaceId, nullptr, environment);
        f->addCell(0, tujg::RecordTemplateCellDefinition::plain(1, {Prop::column(5, 0)}));
        return kyrma::ManagedPtr<tujg::RecordTemplateFactory>(std::move(f));
    };
    // Sections A, B, C, D of two rows each: records 0 .. 7, the values of
    // section k's rows 100 (k + 1) and one more.  In a section: the change
    // follows record 2 (B's first); between two: C is removed after record
    // 4 (its first), then the change is made.
    struct Case {
        bool        between;
        char        change;  // 'r'emove, 'i'nsert (X: 900, 901), 'd'elete a
                             // first row, 'e' a second, 'a'ppend two rows
                             // (900, 901), insert a row (950) 'b'efore the
                             // first or 'c' after it, 'm'ove the second
                             // before the first
        int         index;   // the section's index now, or its table's (A 0)
        const char *then;    // the cells after the change
    };
    const Case cases[] = {
        {false, 'r', 0, "1=201 2=300 3=301 4=400 5=401 "},
        {false, 'r', 1, "2=300 3=301 4=400 5=401 "},
        {false, 'r', 2, "3=201 4=400 5=401 "},
        {false, 'i', 0, "5=201 6=300 7=301 8=400 9=401 "},
        {false, 'i', 1, "5=201 6=300 7=301 8=400 9=401 "},
        {false, 'i', 2, "3=201 4=900 5=901 6=300 7=301 8=400 9=401 "},
        {false, 'd', 0, "2=201 3=300 4=301 5=400 6=401 "},
        {false, 'a', 0, "5=201 6=300 7=301 8=400 9=401 "},
        {false, 'd', 2, "3=201 4=301 5=400 6=401 "},
        {false, 'b', 0, "4=201 5=300 6=301 7=400 8=401 "},
        {false, 'b', 2, "3=201 4=950 5=300 6=301 7=400 8=401 "},
        // Rows of the section being walked, whose first row is being shown.
        {false, 'd', 1, "2=201 3=300 4=301 5=400 6=401 "},
        {false, 'e', 1, "3=300 4=301 5=400 6=401 "},
        {false, 'a', 1, "3=201 4=900 5=901 6=300 7=301 8=400 9=401 "},
        {false, 'b', 1, "4=201 5=300 6=301 7=400 8=401 "},
        {false, 'c', 1, "3=950 4=201 5=300 6=301 7=400 8=401 "},
        {false, 'm', 1, "2=201 4=300 5=301 6=400 7=401 "},
        {true, 'r', 0, "2=400 3=401 "},
        {true, 'r', 1, "2=400 3=401 "},
        {true, 'r', 2, ""},
        {true, 'i', 0, "6=400 7=401 "},
        {true, 'i', 1, "6=400 7=401 "},
        {true, 'i', 2, "4=900 5=901 6=400 7=401 "},
        {true, 'i', 3, "4=400 5=401 6=900 7=901 "},
        {true, 'd', 0, "3=400 4=401 "},
    };
    const auto makeRows = [](int first) {
        auto table = makeTable(2);
        table->setValue(0, 0, Datum::createInteger(first));
        table->setValue(1, 0, Datum::createInteger(first + 1));
        return table;
    };
    for (const Case &c : cases) {
        for (const int mode : {0, 1, 2, 3}) {
            const bool basic    = mode >= 2;
            const bool together = mode % 2 == 1;
            RecordTemplateTranslator                       translator;
            std::vector<std::shared_ptr<tukb::BasicTable>> tables;
            for (int k = 0; k < 4; ++k) {
                tables.push_back(makeRows(100 * (k + 1)));
                translator.insertSection(k, factory(basic), {}, share(tables.back()));
            }
            int        shown = 0;
            const auto change = [&] {
                if (c.between) {
                    ASSERT_EQ(0, translator.removeSection(2));
                }
                switch (c.change) {
                  case 'r':
                    ASSERT_EQ(0, translator.removeSection(c.index));
                    break;
                  case 'i':
                    ASSERT_EQ(0, translator.insertSection(c.index, factory(basic), {},
                                                          share(makeRows(900))));
                    break;
                  case 'd':
                  case 'e':
                    tables[std::size_t(c.index)]->removeRows(
                        tukt::IndexRange{c.change == 'd' ? 0 : 1, 1});
                    break;
                  case 'a':
                    tables[std::size_t(c.index)]->appendRows(2);
                    tables[std::size_t(c.index)]->setValue(2, 0, Datum::createInteger(900));
                    tables[std::size_t(c.index)]->setValue(3, 0, Datum::createInteger(901));
                    break;
                  case 'b':
                  case 'c': {
                    const int row = c.change == 'b' ? 0 : 1;
                    tables[std::size_t(c.index)]->insertRows(tukt::IndexRange{row, 1});
                    tables[std::size_t(c.index)]->setValue(row, 0, Datum::createInteger(950));
                    break;
                  }
                  case 'm':
                    tables[std::size_t(c.index)]->moveRows(tukt::IndexMove{0, 1, 1});
                    break;
                }
            };
            const auto after = [&] {
                if (++shown == (c.between ? 5 : 3)) {
                    change();
                }
            };
            std::ostringstream out;
            {
                const CellFilter all;
                RecordCellCursor cursor(&translator, 0, 100, all, false);
                if (together) {
                    const tujg::RecordTemplateCellView *cells;
                    while (const int count = cursor.nextCells(&cells)) {
                        for (int i = 0; i < count; ++i) {
                            out << cells[i].record << '='
                                << cells[i].properties->at(0)->value() << ' ';
                            after();
                        }
                    }
                }
                else {
                    int                type, record, column;
                    tujt::PropertyBag *bag;
                    while (cursor.next(&type, &record, &column, &bag)) {
                        out << record << '=' << bag->at(0)->value() << ' ';
                        after();
                    }
                }
            }
            const std::string before =
                c.between ? "0=100 1=101 2=200 3=201 4=300 " : "0=100 1=101 2=200 ";
            EXPECT_EQ(before + c.then, out.str())
                << c.between << ' ' << c.change << ' ' << c.index << " mode " << mode;
        }
    }
}

// The templates of removed sections go, and a section added in their place
// may get a template where one of theirs was: a filtered read asks the new
// one whether it has a matching cell, not what it took of the old.
TEST(RecordCellCursor, ASectionAddedDuringAFilteredReadIsAskedAnew)
{
    CellFilter filter;
    filter.add(2, {});
    RecordTemplateTranslator translator;
    translator.insertSection(0, testFactory(1, 2, false), {}, share(makeTable(1)));
    translator.insertSection(1, testFactory(1, 2, true), {}, share(makeTable(2)));
    std::ostringstream out;
    {
        RecordCellCursor   cursor(&translator, 0, 3, filter, false);
        int                type, record, column;
        tujt::PropertyBag *bag;
        bool               changed = false;
        while (cursor.next(&type, &record, &column, &bag)) {
            out << record << ':' << type << ' ';
            if (!changed) {
                changed = true;
                ASSERT_EQ(0, translator.removeSection(0));
                ASSERT_EQ(0, translator.removeSection(0));
                translator.insertSection(0, testFactory(1, 2, false), {}, share(makeTable(2)));
            }
        }
    }
    EXPECT_EQ("1:2 ", out.str()) << "the new section has no matching cell";
}

// A reader changing the rows of its section while a row's cells are
// being shown (rows of two cells, the change after the first of record
// 1): the row being shown lets go of its cells when it goes, and shows
// the rest of them in its new number when rows before it change.
TEST(RecordCellCursor, RowsChangedWhileARowsCellsAreShownLeaveItsRestInItsNewNumber)
{
    auto environment = std::make_shared<tuzz::LumoEnvironment>(tuzz::LumoEnvironment::Config());
    typedef tujg::RecordTemplatePropertyDefinition Prop;
    const int namespaceId = environment->neighborhood().rootNamespaceId();
    struct Case {
        char        change;  // 'r'emove row 1 or 'f' row 0, 'i'nsert a row at
                             // 0, 'a'ppend one (90, 9)
        const char *then;       // a range past the records there are
        const char *thenExact;  // a range of the records there are
    };
    const Case cases[] = {
        {'r', "1=20 1=2 ", "1=20 1=2 "},
        {'f', "0=1 1=20 1=2 ", "0=1 1=20 1=2 "},
        {'i', "2=1 3=20 3=2 ", "2=1 3=20 3=2 "},
        // A row appended is in the range only when it went on past them.
        {'a', "1=1 2=20 2=2 3=90 3=9 ", "1=1 2=20 2=2 "},
    };
    for (const Case &c : cases) {
        for (const bool byRecords : {false, true}) {
            auto f = kyrma::ManagedPtrUtil::make<tujg::BasicRecordTemplateFactory>(
                nullptr, 1, namespaceId, nullptr, environment);
            f->addCell(0, tujg::RecordTemplateCellDefinition::plain(1, {Prop::column(5, 0)}));
            f->addCell(0, tujg::RecordTemplateCellDefinition::plain(2, {Prop::column(5, 1)}));
            auto                     table = makeTable(3);
            RecordTemplateTranslator translator;
            translator.insertSection(
                0, kyrma::ManagedPtr<tujg::RecordTemplateFactory>(std::move(f)), {},
                share(table));
            std::ostringstream out;
            const CellFilter   all;
            // A range of the records there are, or one past them all.
            RecordCellCursor   cursor(&translator, 0, byRecords ? 3 : 100, all, false);
            int                type, record, column, shown = 0;
            tujt::PropertyBag *bag;
            while (cursor.next(&type, &record, &column, &bag)) {
                out << record << '=' << bag->at(0)->value() << ' ';
                if (++shown != 3) {
                    continue;
                }
                switch (c.change) {
                  case 'r': table->removeRows(tukt::IndexRange{1, 1}); break;
                  case 'f': table->removeRows(tukt::IndexRange{0, 1}); break;
                  case 'i': table->insertRows(tukt::IndexRange{0, 1}); break;
                  case 'a':
                    table->appendRows(1);
                    table->setValue(3, 0, Datum::createInteger(90));
                    table->setValue(3, 1, Datum::createInteger(9));
                    break;
                }
            }
            EXPECT_EQ(std::string("0=0 0=0 1=10 ") + (byRecords ? c.thenExact : c.then),
                      out.str())
                << c.change << (byRecords ? " three records" : " a hundred");
        }
    }
}

// A reader changing a row's switch choice while the rows of a section
// are walked: the row's records are made anew (their ids renewed), in
// place.  The row being shown lets go of its cells (they are of records
// gone), as when it takes another template; a row passed stays passed,
// and a row still to come shows the cells of its new choice.
TEST(RecordCellCursor, ARowWhoseRecordsAreRenewedDuringAReadIsShownAsARowRetemplated)
{
    auto environment = std::make_shared<tuzz::LumoEnvironment>(tuzz::LumoEnvironment::Config());
    typedef tujg::RecordTemplatePropertyDefinition Prop;
    typedef tujg::RecordTemplateCellDefinition     CellDefinition;
    const int namespaceId = environment->neighborhood().rootNamespaceId();
    struct Case {
        int         row;    // the row whose choice turns from 0 to 1
        int         after;  // after this many cells
        const char *then;   // the cells after the change
    };
    // Rows of a plain cell (type 1), a switch cell (alternative 0 a cell of
    // type 3, 1 one of type 4) and a plain cell (type 5): three cells each.
    const Case cases[] = {
        {1, 4, "2:1=20 2:3=20 2:5=20 "},
        {1, 5, "2:1=20 2:3=20 2:5=20 "},
        {1, 6, "2:1=20 2:3=20 2:5=20 "},
        {0, 4, "1:3=10 1:5=10 2:1=20 2:3=20 2:5=20 "},
        {2, 4, "1:3=10 1:5=10 2:1=20 2:4=20 2:5=20 "},
        {2, 7, ""},
    };
    const char *const all =
        "0:1=0 0:3=0 0:5=0 1:1=10 1:3=10 1:5=10 2:1=20 2:3=20 2:5=20 ";
    for (const Case &c : cases) {
        for (const bool together : {false, true}) {
            auto table = makeTable(3);
            for (int r = 0; r < 3; ++r) {
                table->setValue(r, 1, Datum::createInteger(0));
            }
            auto f = kyrma::ManagedPtrUtil::make<tujg::BasicRecordTemplateFactory>(
                nullptr, 1, namespaceId, nullptr, environment);
            std::vector<CellDefinition::Alternative> alternatives(2);
            alternatives[0].push_back(CellDefinition::plain(3, {Prop::column(5, 0)}));
            alternatives[1].push_back(CellDefinition::plain(4, {Prop::column(5, 0)}));
            f->addCell(0, CellDefinition::plain(1, {Prop::column(5, 0)}));
            f->addCell(0, CellDefinition::switchCell(2, "Qty", alternatives));
            f->addCell(0, CellDefinition::plain(5, {Prop::column(5, 0)}));
            RecordTemplateTranslator translator;
            ASSERT_EQ(0, translator.insertSection(
                             0, kyrma::ManagedPtr<tujg::RecordTemplateFactory>(std::move(f)),
                             {}, share(table)));
            const std::uint64_t id = translator.sections()[0]->section->rows()[std::size_t(
                                         c.row)]->firstRecordId;
            std::ostringstream out;
            int                shown = 0;
            const auto         after = [&] {
                if (++shown == c.after) {
                    table->setValue(c.row, 1, Datum::createInteger(1));
                    out << "| ";
                }
            };
            {
                const CellFilter everything;
                RecordCellCursor cursor(&translator, 0, 100, everything, false);
                if (together) {
                    const tujg::RecordTemplateCellView *cells;
                    while (const int count = cursor.nextCells(&cells)) {
                        for (int i = 0; i < count; ++i) {
                            out << cells[i].record << ':' << cells[i].typeIndex << '='
                                << cells[i].properties->at(0)->value() << ' ';
                        }
                        for (int i = 0; i < count; ++i) {
                            after();
                        }
                    }
                }
                else {
                    int                type, record, column;
                    tujt::PropertyBag *bag;
                    while (cursor.next(&type, &record, &column, &bag)) {
                        out << record << ':' << type << '=' << bag->at(0)->value() << ' ';
                        after();
                    }
                }
            }
            // The change made the row's records anew.
            ASSERT_NE(id, translator.sections()[0]->section->rows()[std::size_t(c.row)]
                              ->firstRecordId);
            // The cells before the change are those of a walk without one.
            std::string expected(all);
            std::size_t at = 0;
            for (int k = 0; k < c.after; ++k) {
                at = expected.find(' ', at) + 1;
            }
            expected = expected.substr(0, at) + "| " + c.then;
            if (together && c.after % 3 != 0) {
                continue;  // the change falls after the row's cells, given at once
            }
            EXPECT_EQ(expected, out.str()) << c.row << " after " << c.after
                                           << (together ? " together" : " one by one");
        }
    }
}

// Random walks whose reader, between two cells, inserts or removes
// sections, or inserts, removes or moves rows of any section (the one it
// is in too), against a model of the walk's place: every cell shown is
// the one its record number holds then (its value, a number of its own),
// no record is shown twice, a section is entered only when every
// non-empty section before it has been passed (walked, or inserted before
// the place), and when the walk ends every section not passed is empty.
// In the section being walked the model keeps the rows still to come (all
// of them as the walk enters it; a row inserted before one still to come,
// or at the end, is to come too): each cell shown there is of one of them,
// and none is left when the walk leaves the section.
TEST(RecordCellCursor, WalksWhoseReaderChangesTheSectionsKeepTheirPlace)
{
    struct Base {
        int                               id = 0;
        std::shared_ptr<tukb::BasicTable> table;
        std::vector<int>                  values;  // column 0, row by row
    };
    std::mt19937 random(221);
    const auto   pick = [&](int n) { return int(random() % unsigned(n)); };
    int          nextValue = 0;
    int          nextId    = 0;
    const auto   makeBase  = [&](int rows) {
        Base base;
        base.id    = nextId++;
        base.table = makeTable(rows);
        for (int r = 0; r < rows; ++r) {
            base.values.push_back(nextValue);
            base.table->setValue(r, 0, Datum::createInteger(nextValue++));
        }
        return base;
    };
    int walksWithChanges = 0;
    for (int round = 0; round < 1000; ++round) {
        const bool               together = round % 2 == 1;
        RecordTemplateTranslator translator;
        std::vector<Base>        bases;  // as the translator's sections
        for (int k = 0, n = 1 + pick(4); k < n; ++k) {
            bases.push_back(makeBase(pick(4)));
            translator.insertSection(k, testFactory(1, 1), {}, share(bases.back().table));
        }
        // The model: the sections passed, and the one being walked (-1:
        // none, the walk between two sections or before the first).
        std::set<int>       passed;
        int                 current = -1;
        std::set<long long> shownIds;
        std::set<long long> toCome;  // values of the walked section's rows
        int                 changes = 0;
        const auto indexOf = [&](int id) {
            for (std::size_t i = 0; i < bases.size(); ++i) {
                if (bases[i].id == id) {
                    return int(i);
                }
            }
            return -1;
        };
        // Checks a cell shown as `record` with `value` and moves the model.
        const auto shown = [&](int record, long long value) {
            const auto &sections = translator.sections();
            int         at       = -1;
            for (std::size_t i = 0; i < sections.size(); ++i) {
                const int offset = sections[i]->rowOffset;
                if (record >= offset && record < offset + sections[i]->section->numRecords()) {
                    at = int(i);
                }
            }
            ASSERT_LE(0, at) << "round " << round << " record " << record;
            const auto &section = *sections[std::size_t(at)]->section;
            const int   local   = record - sections[std::size_t(at)]->rowOffset;
            const int   row     = section.rowIndexOfRecord(local);
            ASSERT_LE(0, row);
            ASSERT_EQ(bases[std::size_t(at)].values[std::size_t(row)], value)
                << "round " << round << " record " << record;
            const long long id = (long long)section.rows()[std::size_t(row)]->firstRecordId;
            ASSERT_TRUE(shownIds.insert(id).second) << "round " << round << " record " << record;
            const int walked = bases[std::size_t(at)].id;
            if (walked == current) {
                ASSERT_EQ(1u, toCome.erase(value))
                    << "round " << round << " record " << record << " passed already";
                return;
            }
            ASSERT_TRUE(toCome.empty()) << "round " << round << " skipped a row";
            ASSERT_EQ(0u, passed.count(walked)) << "round " << round;
            if (current >= 0) {
                passed.insert(current);
            }
            for (int i = 0; i < at; ++i) {
                if (!passed.count(bases[std::size_t(i)].id)) {
                    ASSERT_EQ(0, sections[std::size_t(i)]->section->numRecords())
                        << "round " << round << " skipped a section";
                    passed.insert(bases[std::size_t(i)].id);
                }
            }
            current = walked;
            toCome.insert(bases[std::size_t(at)].values.begin(),
                          bases[std::size_t(at)].values.end());
            ASSERT_EQ(1u, toCome.erase(value)) << "round " << round;
        };
        // A change between two cells, now and then; a second or a third
        // at times (one after the walk's section went meets the walk
        // between two sections).
        const auto change = [&] {
            ++changes;
            const int n = int(bases.size());
            switch (pick(4)) {
              case 0: {
                const int index = pick(n + 1);
                // Before the place: at the walked section's index or lower,
                // or below the place between two sections.
                int place = indexOf(current) < 0 ? -1 : 0;
                for (const Base &base : bases) {
                    place += int(passed.count(base.id));
                }
                bases.insert(bases.begin() + index, makeBase(pick(4)));
                if (index <= place) {
                    passed.insert(bases[std::size_t(index)].id);
                }
                ASSERT_EQ(0, translator.insertSection(index, testFactory(1, 1), {},
                                                      share(bases[std::size_t(index)].table)));
                break;
              }
              case 1:
                if (n > 0) {
                    // The walk's own section half the time.
                    const int walked = indexOf(current);
                    const int index  = walked >= 0 && pick(2) == 0 ? walked : pick(n);
                    if (index == walked) {
                        toCome.clear();
                    }
                    bases.erase(bases.begin() + index);
                    ASSERT_EQ(0, translator.removeSection(index));
                }
                break;
              default: {
                // The walk's own section half the time.
                const int walked = indexOf(current);
                const int index  = walked >= 0 && pick(2) == 0 ? walked : n > 0 ? pick(n) : -1;
                if (index < 0) {
                    break;
                }
                Base      &base = bases[std::size_t(index)];
                const int  rows = int(base.values.size());
                const bool own  = index == walked;
                const int  kind = rows == 0 ? 0 : pick(3);
                if (kind == 0) {
                    const int  at    = pick(rows + 1);
                    const int  count = 1 + pick(2);
                    const bool comes =
                        own && (at == rows || toCome.count(base.values[std::size_t(at)]) != 0);
                    for (int k = 0; k < count; ++k) {
                        if (comes) {
                            toCome.insert(nextValue);
                        }
                        base.values.insert(base.values.begin() + at + k, nextValue++);
                    }
                    base.table->insertRows(tukt::IndexRange{at, count});
                    for (int k = 0; k < count; ++k) {
                        base.table->setValue(at + k, 0,
                                             Datum::createInteger(base.values[std::size_t(at + k)]));
                    }
                }
                else if (kind == 1) {
                    const int at = pick(rows);
                    toCome.erase(base.values[std::size_t(at)]);
                    base.values.erase(base.values.begin() + at);
                    base.table->removeRows(tukt::IndexRange{at, 1});
                }
                else {
                    // One row to stand before the one at `destination`.
                    const int at          = pick(rows);
                    const int destination = pick(rows + 1);
                    const int value       = base.values[std::size_t(at)];
                    if (destination < at || destination > at + 1) {
                        base.values.erase(base.values.begin() + at);
                        base.values.insert(base.values.begin()
                                               + (destination < at ? destination : destination - 1),
                                           value);
                    }
                    base.table->moveRows(tukt::IndexMove{destination, at, 1});
                }
                break;
              }
            }
        };
        {
            const CellFilter all;
            RecordCellCursor cursor(&translator, 0, 1000, all, false);
            if (together) {
                const tujg::RecordTemplateCellView *cells;
                while (const int count = cursor.nextCells(&cells)) {
                    ASSERT_EQ(1, count);
                    shown(cells[0].record, cells[0].properties->at(0)->value().theInteger());
                    if (HasFatalFailure()) {
                        return;
                    }
                    for (int k = 0; k < 3 && pick(3) == 0; ++k) {
                        change();
                    }
                }
            }
            else {
                int                type, record, column;
                tujt::PropertyBag *bag;
                while (cursor.next(&type, &record, &column, &bag)) {
                    shown(record, bag->at(0)->value().theInteger());
                    if (HasFatalFailure()) {
                        return;
                    }
                    for (int k = 0; k < 3 && pick(3) == 0; ++k) {
                        change();
                    }
                }
            }
        }
        EXPECT_TRUE(toCome.empty()) << "round " << round << " rows left unwalked";
        if (current >= 0) {
            passed.insert(current);
        }
        for (std::size_t i = 0; i < bases.size(); ++i) {
            if (!passed.count(bases[i].id)) {
                EXPECT_EQ(0, translator.sections()[i]->section->numRecords())
                    << "round " << round << " a section left unwalked";
            }
        }
        walksWithChanges += changes > 0;
    }
    EXPECT_LT(500, walksWithChanges);
}

// Hands out the block of a size given back last before any other: a
// template made after another went takes its place, in every build.
class ReusingAllocator : public kyrma::Allocator {
  public:
    ReusingAllocator(const ReusingAllocator &)            = delete;
    ReusingAllocator &operator=(const ReusingAllocator &) = delete;
    ReusingAllocator()                                    = default;

    ~ReusingAllocator() override
    {
        for (auto &entry : d_free) {
            for (void *block : entry.second) {
                ::operator delete(block);
            }
        }
    }

    void *allocate(size_type size) override
    {
        if (size == 0) {
            return nullptr;
        }
        std::vector<void *> &free  = d_free[size];
        void                *block = nullptr;
        if (free.empty()) {
            block = ::operator new(size);
        }
        else {
            block = free.back();
            free.pop_back();
        }
        d_sizes[block] = size;
        return block;
    }

    void deallocate(void *address) override
    {
        if (address) {
            auto it = d_sizes.find(address);
            d_free[it->second].push_back(address);
            d_sizes.erase(it);
        }
    }

  private:
    std::map<size_type, std::vector<void *>> d_free;
    std::map<void *, size_type>              d_sizes;
};

// `TestRecordTemplate`s of `config` in blocks of `allocator`.
class ReusingFactory : public tujg::RecordTemplateFactory {
  public:
    ReusingFactory(const TestRecordTemplateConfig &config, kyrma::Allocator *allocator)
    : d_config(config)
    , d_allocator_p(allocator)
    {}

    kyrma::ManagedPtr<tujg::RecordTemplate> createTemplate() override
    {
        return kyrma::ManagedPtrUtil::make<tujg::TestRecordTemplate>(
            d_allocator_p, d_config, std::make_shared<tujg::TestRecordTemplate::Counters>());
    }

  private:
    TestRecordTemplateConfig d_config;
    kyrma::Allocator        *d_allocator_p;
};

// A filtered read asks a template made while it went on whether it has a
// matching cell, though the template lies where one that went lay, whose
// answer the read took: a template replaced, one removed and then added
// again, a section removed and another inserted.  Three sections of two
// rows under the named template (whose cells match), the change after
// record 2 (the middle section's first); the templates made then have no
// matching cell.
TEST(RecordCellCursor, ATemplateMadeDuringAFilteredReadIsAskedAnewWhereverItLies)
{
    auto environment = std::make_shared<tuzz::LumoEnvironment>(tuzz::LumoEnvironment::Config());
    const int namespaceId = environment->neighborhood().rootNamespaceId();
    struct Case {
        char        change;  // 'p' replace, 'r' remove then add, 's' a section
        const char *expected;
    };
    const Case cases[] = {
        {'p', "0:3 1:3 2:3 "},
        {'r', "0:3 1:3 2:3 "},
        // The first section goes and one of the default template (type 5)
        // comes last.
        {'s', "0:3 1:3 2:3 1:3 2:3 3:3 "},
    };
    // Every type's cells pass: only the templates' answers leave them out.
    CellFilter filter;
    for (const int type : {2, 3, 4, 5}) {
        filter.add(type, {});
    }
    for (const Case &c : cases) {
        ReusingAllocator         reusing;
        TestRecordTemplateConfig matching;
        matching.contentColumns = {0};
        matching.typeIndex      = 3;
        TestRecordTemplateConfig other = matching;
        other.matchesFilter            = false;
        other.typeIndex                = 4;
        const auto reused              = [&](const TestRecordTemplateConfig &config) {
            return kyrma::ManagedPtr<tujg::RecordTemplateFactory>(
                kyrma::ManagedPtrUtil::make<ReusingFactory>(nullptr, config, &reusing));
        };
        RecordTemplateTranslator translator;
        auto                     big = reused(matching);
        ASSERT_EQ(0, translator.addTemplate("big", &big));
        for (int k = 0; k < 3; ++k) {
            RecordTemplateTranslator::Selectors selectors;
            selectors.push_back(kyrma::ManagedPtrUtil::make<tujg::ExpressionTemplateSelector>(
                nullptr, "\"big\"", environment, namespaceId));
            translator.insertSection(k, testFactory(1, 2), std::move(selectors),
                                     share(makeTable(2)));
        }
        const auto change = [&] {
            if (c.change == 'p') {
                auto next = reused(other);
                ASSERT_EQ(0, translator.replaceTemplate("big", &next));
            }
            else if (c.change == 'r') {
                ASSERT_EQ(0, translator.removeTemplate("big"));
                auto next = reused(other);
                ASSERT_EQ(0, translator.addTemplate("big", &next));
            }
            else {
                ASSERT_EQ(0, translator.removeSection(0));
                TestRecordTemplateConfig none = other;
                none.typeIndex                = 5;
                translator.insertSection(2, reused(none), {}, share(makeTable(2)));
            }
        };
        std::ostringstream out;
        {
            RecordCellCursor   cursor(&translator, 0, 6, filter, false);
            int                type, record, column;
            tujt::PropertyBag *bag;
            int                shown = 0;
            while (cursor.next(&type, &record, &column, &bag)) {
                out << record << ':' << type << ' ';
                if (++shown == 3) {
                    change();
                }
            }
        }
        EXPECT_EQ(c.expected, out.str()) << c.change;
    }
}

// Rows read together whose known columns were forgotten while their caches
// kept their values (a first read of slots that are not new: a slot that
// keeps its number is unchanged, one given another is changed), or whose
// caches let go of their values while the columns were kept (slots new
// to a read that is not the row's first), show what the plain walk shows
// and leave the same state, the next row of a run among them.
TEST(RecordCellCursor, AFilteredReadAsksOfEveryRowsChoicesWhetherItMatches)
{
    auto environment = std::make_shared<tuzz::LumoEnvironment>(tuzz::LumoEnvironment::Config());
    typedef tujg::RecordTemplatePropertyDefinition Prop;
    typedef tujg::RecordTemplateCellDefinition     CellDefinition;
    const int namespaceId = environment->neighborhood().rootNamespaceId();
    struct Case {
        const char *choices;   // each row's "Qty": the alternative it takes
        int         type;      // the filter's one type
        bool        plainToo;  // a plain cell of type 5 beside the switch
        const char *expected;
    };
    // Alternative 0 holds a cell of type 3, alternative 1 one of type 4.
    const Case cases[] = {
        {"0101", 4, false, "1:4 3:4 "},
        {"1010", 3, false, "1:3 3:3 "},
        {"0011", 4, false, "2:4 3:4 "},
        {"1100", 4, false, "0:4 1:4 "},
        {"0000", 4, false, ""},
        {"0101", 3, false, "0:3 2:3 "},
        // Rows choosing differently, but the plain cell matches in each.
        {"0110", 5, true, "0:5 1:5 2:5 3:5 "},
        {"0110", 4, true, "1:4 2:4 "},
    };
    for (const Case &c : cases) {
        const int rows  = int(std::strlen(c.choices));
        auto      table = makeTable(rows);
        for (int r = 0; r < rows; ++r) {
            table->setValue(r, 1, Datum::createInteger(c.choices[r] - '0'));
        }
        auto f = kyrma::ManagedPtrUtil::make<tujg::BasicRecordTemplateFactory>(
            nullptr, 1, namespaceId, nullptr, environment);
        std::vector<CellDefinition::Alternative> alternatives(2);
        alternatives[0].push_back(CellDefinition::plain(3, {Prop::column(5, 0)}));
        alternatives[1].push_back(CellDefinition::plain(4, {Prop::column(5, 0)}));
        f->addCell(0, CellDefinition::switchCell(2, "Qty", alternatives));
        if (c.plainToo) {
            f->addCell(0, CellDefinition::plain(5, {Prop::column(5, 0)}));
        }
        RecordTemplateTranslator translator;
        ASSERT_EQ(0, translator.insertSection(
                         0, kyrma::ManagedPtr<tujg::RecordTemplateFactory>(std::move(f)), {},
                         share(table)));
        CellFilter filter;
        filter.add(c.type, {});
        for (const bool together : {false, true}) {
            std::ostringstream out;
            RecordCellCursor   cursor(&translator, 0, rows, filter, false);
            if (together) {
                const tujg::RecordTemplateCellView *cells;
                while (const int count = cursor.nextCells(&cells)) {
                    for (int i = 0; i < count; ++i) {
                        out << cells[i].record << ':' << cells[i].typeIndex << ' ';
                    }
                }
            }
            else {
                int                type, record, column;
                tujt::PropertyBag *bag;
                while (cursor.next(&type, &record, &column, &bag)) {
                    out << record << ':' << type << ' ';
                }
            }
            EXPECT_EQ(c.expected, out.str())
                << c.choices << " filter " << c.type << (together ? " together" : " one by one");
        }
    }
}

TEST(RecordCellCursor, RowsThatForgotTheirColumnsOrValuesAgreeWithThePlainWalk)
{
    Exercised           exercised;
    const std::uint64_t inRuns = tujg::BasicRecordTemplate::rowsContinuingARun();
    for (unsigned seed = 601; seed < 721; ++seed) {
        agreeWithPlainWalks(seed, true, false, &rowRead, &plainRowRead, &exercised,
                            seed % 3 == 0, false, true);
        if (HasFatalFailure()) {
            return;
        }
    }
    EXPECT_LT(3000, exercised.cellsShown);
    EXPECT_LT(300, exercised.forgotten[0]);
    EXPECT_LT(300, exercised.forgotten[1]);
    EXPECT_LT(200u, tujg::BasicRecordTemplate::rowsContinuingARun() - inRuns);
}

// Rows started over by the general restart (`RecordTemplate::restartCells`:
// a restart, then `nextCells`), which leaves a basic template's row start
// to its first call and shows the row in one pass from there, show what
// the plain walk shows one cell at a time and leave the same state, with
// bags reshaped and renamed between rows and odd numbers among the cells.
TEST(RecordCellCursor, RowsStartedOverByTheGeneralRestartAgreeWithThePlainWalk)
{
    struct Run {
        const char *what;
        unsigned    firstSeed;
        bool        renames;
        bool        oddNumbers;
    };
    const Run runs[] = {
        {"properties added", 1, false, false},
        {"properties added and renamed", 121, true, false},
        {"odd numbers", 241, false, true},
    };
    for (const Run &run : runs) {
        Exercised           exercised;
        const std::uint64_t onePass = tujg::BasicRecordTemplate::rowsShownInOnePass();
        for (unsigned seed = run.firstSeed; seed < run.firstSeed + 60; ++seed) {
            agreeWithPlainWalks(seed, true, run.renames, &restartRowRead, &plainRowRead,
                                &exercised, run.oddNumbers);
            if (HasFatalFailure()) {
                ADD_FAILURE() << run.what;
                return;
            }
        }
        EXPECT_LT(1500, exercised.cellsShown) << run.what;
        EXPECT_LT(20, exercised.nested) << run.what;
        EXPECT_LT(20, exercised.reshaped) << run.what;
        // Rows were shown in the one pass from a start left to it.
        EXPECT_LT(100u, tujg::BasicRecordTemplate::rowsShownInOnePass() - onePass)
            << run.what;
    }
}

// Reads cells of the range at random by either walk, changed only or all.
struct RandomReader : tujg::EventListener {
    const RecordTemplateTranslator *translator = nullptr;
    std::mt19937                   *random     = nullptr;
    int                             cells      = 0;

    void read(int start, int length, bool changedOnly)
    {
        const CellFilter all;
        RecordCellCursor cursor(translator, start, length, all, changedOnly);
        if ((*random)() % 2) {
            const tujg::RecordTemplateCellView *shown;
            while (const int count = cursor.nextCells(&shown)) {
                cells += count;
            }
            return;
        }
        int                type, record, column;
        tujt::PropertyBag *bag;
        while (cursor.next(&type, &record, &column, &bag)) {
            ++cells;
        }
    }

    void processEvent(const tujg::RecordEvent &event) override
    {
        for (const tukt::IndexRange &range : event.updates) {
            read(range.position, range.count, true);
        }
    }
};

// A section's rows read and edited at random, with numbers only (integers,
// doubles, NaN) or also texts, by every walk: whenever a slot of a row's
// value cache holds memory, the rows' basic template no longer says its
// caches hold none (so the section's end clears them), and numbers alone
// never stop it saying so (so the end drops them unread).  Every block the
// caches took goes back as the section goes, dropped or cleared.
TEST(RecordCellCursor, CachesSaidToHoldNoMemoryHoldNone)
{
    typedef tujg::RecordTemplatePropertyDefinition Prop;
    const std::string text(40, 't');  // longer than any in-line text
    for (unsigned seed = 1; seed <= 60; ++seed) {
        const bool               numbersOnly = seed % 4 < 2;
        kemma::CountingAllocator counting;
        kyrma::Allocator *const  saved =
            kyrma::DefaultAllocator::exchangeDefaultAllocatorRaw(&counting);
        bool saidHeld = false;
        {
            auto environment =
                std::make_shared<tuzz::LumoEnvironment>(tuzz::LumoEnvironment::Config());
            std::mt19937 random(seed);
            int          rows  = 1 + int(random() % 12);
            auto         table = makeTable(rows);
            // A value of the seed's kinds: numbers, or also texts.
            const auto put = [&](int row, int column, int step) {
                switch (random() % (numbersOnly ? 3 : 4)) {
                  case 0: table->setValue(row, column, Datum::createInteger(step)); break;
                  case 1: table->setValue(row, column, Datum::createDouble(step + 0.5)); break;
                  case 2: table->setValue(row, column, Datum::createDouble(std::nan(""))); break;
                  default: {
                    const Datum copy = Datum::copyString(text, nullptr);
                    table->setValue(row, column, copy);
                    Datum::destroy(copy, nullptr);
                    break;
                  }
                }
            };
            // Rows new to the section are shown by the one pass, edited
            // ones by the changed-column walks.
            for (int r = 0; r < rows; ++r) {
                put(r, 0, r);
                put(r, 1, r);
            }
            auto basic = kyrma::ManagedPtrUtil::make<tujg::BasicRecordTemplateFactory>(
                nullptr, 1 + int(random() % 2), environment->neighborhood().rootNamespaceId(),
                nullptr, environment);
            // Cells of one column each (the one pass's), or also of
            // expressions.
            if (seed % 2) {
                basic->addCell(0, tujg::RecordTemplateCellDefinition::plain(
                                      3, {Prop::column(5, 0)}));
                basic->addCell(0, tujg::RecordTemplateCellDefinition::plain(
                                      4, {Prop::column(7, 1)}));
            }
            else {
                basic->addCell(0, tujg::RecordTemplateCellDefinition::plain(
                                      3, {Prop::column(5, 0), Prop::expression(6, "Qty * 2")}));
                basic->addCell(0, tujg::RecordTemplateCellDefinition::plain(
                                      4, {Prop::column(7, 1), Prop::expression(8, "Price")}));
            }
            RecordTemplateTranslator translator;
            RandomReader             reader;
            reader.translator = &translator;
            reader.random     = &random;
            translator.setEventListener(&reader);
            translator.insertSection(
                0, kyrma::ManagedPtr<tujg::RecordTemplateFactory>(std::move(basic)), {},
                share(table));
            const auto &section = *translator.sections()[0]->section;
            for (int step = 0; step < 60; ++step) {
                const unsigned what = random() % 8;
                if (what == 0) {
                    const int added = 1 + int(random() % 3);
                    table->appendRows(added);
                    for (int r = rows; r < rows + added; ++r) {
                        put(r, 0, step);
                        put(r, 1, step);
                    }
                    rows += added;
                }
                else if (what < 4) {
                    const int start = int(random() % std::uint32_t(translator.numRows()));
                    reader.read(start, 1 + int(random() % std::uint32_t(translator.numRows())),
                                random() % 2 != 0);
                }
                else {
                    const bool inOne = random() % 2 != 0;
                    if (inOne) {
                        translator.beginTransaction();
                    }
                    for (int k = 1 + int(random() % 3); k > 0; --k) {
                        const int row    = int(random() % std::uint32_t(rows));
                        put(row, int(random() % 2), step);
                    }
                    if (inOne) {
                        translator.endTransaction();
                    }
                }
                bool held = false;
                for (const auto &state : section.rows()) {
                    for (const kemd::ManagedDatum &slot : *state->valueCache) {
                        held = held || slot.datum().pointer() != nullptr;
                    }
                }
                tujg::RecordTemplate *t = section.rows()[0]->template_p;
                const bool            none = t->cachesHoldNoMemory();
                if (held) {
                    ASSERT_FALSE(none) << seed << " " << step;
                }
                if (numbersOnly) {
                    ASSERT_TRUE(none) << seed << " " << step;
                }
                saidHeld = saidHeld || !none;
            }
            EXPECT_LT(0, reader.cells) << seed;
        }
        kyrma::DefaultAllocator::exchangeDefaultAllocatorRaw(saved);
        EXPECT_EQ(numbersOnly, !saidHeld) << seed;
        EXPECT_EQ(0, counting.numBytesInUse()) << seed;
    }
}

}  // namespace tujg_recordcellcursor_test
