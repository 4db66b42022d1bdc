#include <tujg_basicrecordtemplate.h>

#include <tujg_basicrecordtemplatecell.h>
#include <tujg_basicrecordtemplatefactory.h>
#include <tujg_cellfilter.h>
#include <tujg_columnset.h>
#include <tujg_valuecacheslots.h>
#include <tujg_recordtemplatecellsink.h>

#include <tuzr_recordexpressionrecord.h>
#include <tuzr_recordexpressionset.h>
#include <tuzr_tableviewlogicalexpressionrecord.h>
#include <tuzz_lumoenvironment.h>

#include <tukb_basictable.h>
#include <tukp_columninfo.h>
#include <tukp_instrumentor.h>
#include <tukp_tableobserver.h>
#include <tukp_tablestatistics.h>

#include <tukx_storagetabletransformer.h>

#include <tukt_indexrange.h>

#include <ryhqiv_neighborhood.h>

#include <mefma_taggedallocatorutil.h>
#include <mefp_taggedallocatorstore.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_countingallocator.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_managedptr.h>
#include <kyrma_testallocator.h>

#include <jatx_programcache.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kemd::Datum;
using tujg::BasicRecordTemplate;
using tujg::BasicRecordTemplateFactory;
using tujg::RecordTemplate;
using tujg::RecordTemplateCellDefinition;
typedef tujg::RecordTemplatePropertyDefinition Prop;
typedef RecordTemplate::ValueCache             ValueCache;
typedef RecordTemplate::SelectionCache         SelectionCache;

std::shared_ptr<tuzz::LumoEnvironment> makeEnvironment()
{
    return std::make_shared<tuzz::LumoEnvironment>(tuzz::LumoEnvironment::Config());
}

// Columns "Price", "Qty", "Name", "Sel"; three rows.
struct Fixture {
    std::shared_ptr<tuzz::LumoEnvironment> environment = makeEnvironment();
    tukb::BasicTable                       table;
    int                                    namespaceId;

    Fixture()
    {
        namespaceId = environment->neighborhood().rootNamespaceId();
        fill(&table);
    }

    // The columns and rows of the fixture's table in `*target`.
    static void fill(tukb::BasicTable *target)
    {
        const tukp::ColumnInfo columns[] = {
            tukp::ColumnInfo("Price", tukp::ColumnType::e_UNKNOWN),
            tukp::ColumnInfo("Qty", tukp::ColumnType::e_UNKNOWN),
            tukp::ColumnInfo("Name", tukp::ColumnType::e_UNKNOWN),
            tukp::ColumnInfo("Sel", tukp::ColumnType::e_UNKNOWN)};
        target->insertCols(0, columns, 4);
        target->appendRows(3);
        for (int r = 0; r < 3; ++r) {
            target->setValue(r, 0, Datum::createDouble(10.0 * (r + 1)));
            target->setValue(r, 1, Datum::createInteger(r + 1));
            target->setValue(r, 3, Datum::createInteger(0));
        }
    }

    BasicRecordTemplateFactory factory(int rows = 1)
    {
        return BasicRecordTemplateFactory(rows, namespaceId, nullptr, environment);
    }
};

BasicRecordTemplate *basic(const kyrma::ManagedPtr<RecordTemplate> &t)
{
    return dynamic_cast<BasicRecordTemplate *>(t.get());
}

struct Call {
    bool        init;
    int         row;
    int         column;
    int         type;
    std::string values;   // the leaf values, printed, changed ones marked *
};

std::string describe(const tujt::PropertyBag &bag)
{
    std::string text;
    for (const auto &p : bag.properties()) {
        if (p->isBag()) {
            text += "{" + describe(*p->bag()) + "}";
            continue;
        }
        const Datum &v = p->value();
        switch (v.type()) {
          case Datum::e_DOUBLE:  text += std::to_string(int(v.theDouble())); break;
          case Datum::e_INTEGER: text += std::to_string(v.theInteger()); break;
          case Datum::e_STRING:  text += std::string(v.theString()); break;
          case Datum::e_NIL:     text += "null"; break;
          default:               text += "?"; break;
        }
        text += p->changed() ? "* " : " ";
    }
    return text;
}

class Sink : public tujg::RecordTemplateCellSink {
  public:
    std::vector<Call> calls;

    void initCell(int row, int column, int type, tujt::PropertyBag *bag) override
    {
        calls.push_back({true, row, column, type, describe(*bag)});
    }
    void setCellProperties(int row, int column, tujt::PropertyBag *bag) override
    {
        calls.push_back({false, row, column, -1, describe(*bag)});
    }
};

class Scopes : public tukp::Instrumentor {
  public:
    std::vector<std::string> names;
    int                      open = 0;

    void beginEvent(const char *name, const tukt::TableEvent &) override { begin(name); }
    void begin(const char *name) override
    {
        names.push_back(name);
        ++open;
    }
    void end() override { --open; }
};

class EventCounter : public tukp::TableObserver {
  public:
    int events = 0;

    void setEventPending(const tukp::Table *) override {}
    void processEvent(const tukp::Table *, const tukt::TableEvent &) override { ++events; }
    bool isEventPending() const override { return false; }
};

std::uint32_t bit(int column) { return 1u << (31 - column % 32); }

// ---------------------------------------------------------------------------

TEST(BasicRecordTemplateBinding, DependencyTablesFollowTheColumnsRead)
{
    Fixture f;
    auto    factory = f.factory();
    factory.addCell(0, RecordTemplateCellDefinition::plain(
                           1, {Prop::expression(4, "Qty * 2"), Prop::expression(5, "1 + 1"),
                               Prop::column(6, std::string("Name"))}));
    auto t = factory.createTemplate();
    t->setTable(&f.table);
    BasicRecordTemplate *b = basic(t);
    ASSERT_NE(nullptr, b->recordExpressionSet());
    ASSERT_EQ(1u, b->alwaysNodes().size());
    EXPECT_EQ("1 + 1", b->alwaysNodes()[0]->expression);
    EXPECT_EQ(2u, b->columnNodes().size());
    EXPECT_EQ(1u, b->columnNodes().count(1));
    EXPECT_EQ(1u, b->columnNodes().count(2));
    EXPECT_EQ(3, b->nodes()[2].kind);   // the name was resolved
    struct Case {
        int  first, count;
        bool reads;
    } cases[] = {{0, 1, false}, {1, 1, true}, {0, 4, true}, {3, 5, false},
                 {2, 1, true},  {1, 0, false}, {-5, 6, false}, {-5, 7, true}};
    for (const Case &c : cases) {
        EXPECT_EQ(c.reads, t->readsColumns(c.first, c.count)) << c.first << "," << c.count;
    }
    EXPECT_TRUE(t->secondaryColumns().empty());
    EXPECT_FALSE(t->usesLogicalRowNumber());
    EXPECT_FALSE(t->reservedQuery(0));
}

TEST(BasicRecordTemplateBinding, TableWithoutColumnsReadsNothing)
{
    Fixture          f;
    tukb::BasicTable empty;
    auto             factory = f.factory();
    factory.addCell(0, RecordTemplateCellDefinition::plain(
                           1, {Prop::expression(4, "Price"), Prop::expression(5, "2"),
                               Prop::column(6, std::string("Name"))}));
    auto t = factory.createTemplate();
    t->setTable(&empty);
    EXPECT_FALSE(t->readsColumns(0, 100));
    EXPECT_TRUE(basic(t)->columnNodes().empty());
    EXPECT_EQ(2u, basic(t)->alwaysNodes().size());   // "Price" reads nothing here
    EXPECT_EQ(2, basic(t)->nodes()[2].kind);        // unresolved
}

TEST(BasicRecordTemplateBinding, SecondaryCellsWithoutColumnsGiveTheFallback)
{
    Fixture f;
    auto    factory = f.factory();
    Prop    literal = Prop::literal(4, Datum::createInteger(1));
    literal.secondary = true;
    factory.addCell(0, RecordTemplateCellDefinition::plain(1, {literal}));
    auto t = factory.createTemplate();
    t->setTable(&f.table);
    EXPECT_EQ(std::vector<int>{32767}, t->secondaryColumns());
    ASSERT_EQ(32768u, t->secondaryColumnCounts().size());
    EXPECT_EQ(0, t->secondaryColumnCounts()[32766]);
    EXPECT_EQ(1, t->secondaryColumnCounts()[32767]);

    auto factory2 = f.factory();
    Prop read     = Prop::expression(4, "Name & Qty");
    read.secondary = true;
    factory2.addCell(0, RecordTemplateCellDefinition::plain(1, {read}));
    auto t2 = factory2.createTemplate();
    t2->setTable(&f.table);
    EXPECT_EQ((std::vector<int>{1, 2}), t2->secondaryColumns());
    EXPECT_EQ((std::vector<std::uint16_t>{0, 1, 2}), t2->secondaryColumnCounts());
}

TEST(BasicRecordTemplateBinding, BoundIndexesOutsideTheTableStayOutOfThePrefixTables)
{
    Fixture f;
    for (int column : {-2, 4, 1000000000}) {
        auto factory = f.factory();
        Prop bound   = Prop::column(4, column);
        bound.secondary = true;
        factory.addCell(0, RecordTemplateCellDefinition::plain(1, {bound}));
        auto t = factory.createTemplate();
        t->setTable(&f.table);
        EXPECT_EQ(std::vector<int>{32767}, t->secondaryColumns()) << column;
        EXPECT_FALSE(t->readsColumns(-10, 100)) << column;
        Sink                        sink;
        std::shared_ptr<ValueCache> values;
        int                         records;
        t->initRecord(&records, &sink, 0, 0, &values, nullptr, 0, true, true);
        ASSERT_EQ(1u, sink.calls.size());
        EXPECT_EQ("#ERROR: Invalid column binding coordinates. Row: 0 Col: "
                      + std::to_string(column) + "* ",
                  sink.calls[0].values);
    }
}

TEST(BasicRecordTemplateEvaluation, MasksReachColumnsFarToTheRight)
{
    // Columns this far right lie past the per-column index of the
    // dependency list: a long mask still names them one by one, and a
    // column past the mask's end still counts as changed.
    Fixture f;
    f.table.insertCols(tukt::IndexRange{4, 5000 - 4});
    const int near = 4100;  // word 128
    const int far  = 4200;  // word 131
    f.table.setValue(0, near, Datum::createInteger(1));
    f.table.setValue(0, far, Datum::createInteger(2));
    auto factory = f.factory();
    factory.addCell(0, RecordTemplateCellDefinition::plain(1, {Prop::column(4, near)}));
    factory.addCell(0, RecordTemplateCellDefinition::plain(1, {Prop::column(4, far)}));
    auto t = factory.createTemplate();
    t->setTable(&f.table);
    Sink                        sink;
    std::shared_ptr<ValueCache> values;
    int                         records;
    t->initRecord(&records, &sink, 0, 0, &values, nullptr, 0, true, true);
    ASSERT_EQ(2u, sink.calls.size());

    std::vector<std::uint32_t> mask(160, 0);
    const auto update = [&](int maskWords) {
        sink.calls.clear();
        t->updateCells(&records, &sink, 0, 0, mask.data(), maskWords, &values, nullptr, 0,
                       true, true);
        std::string seen;
        for (const auto &call : sink.calls) {
            seen += std::to_string(call.column) + ":" + call.values + ";";
        }
        return seen;
    };

    // A change the mask does not name is not seen; the named one is.
    f.table.setValue(0, near, Datum::createInteger(7));
    mask[far / 32] = bit(far);
    EXPECT_EQ("", update(160));
    mask[near / 32] = bit(near);
    EXPECT_EQ("0:7* ;", update(160));

    // A mask that ends before `far` (129 words) still re-reads it.
    f.table.setValue(0, far, Datum::createInteger(8));
    EXPECT_EQ("1:8* ;", update(129));
}

TEST(BasicRecordTemplateBinding, RebindingRecompilesButKeepsFrozenNames)
{
    Fixture f;
    auto    factory = f.factory();
    factory.addCell(0, RecordTemplateCellDefinition::plain(
                           1, {Prop::column(4, std::string("Name")), Prop::expression(5, "Qty")}));
    auto t = factory.createTemplate();
    t->setTable(&f.table);
    auto set = basic(t)->recordExpressionSet();
    EXPECT_EQ(2, basic(t)->nodes()[0].column);
    f.table.moveCols(tukt::IndexMove{0, 2, 2});   // Name, Sel, Price, Qty
    ASSERT_EQ("Name", std::string(f.table.columnInfo(0).name));
    t->setTable(&f.table);
    EXPECT_EQ(set, basic(t)->recordExpressionSet());   // made once
    EXPECT_EQ(2, basic(t)->nodes()[0].column);          // frozen
    EXPECT_EQ(1u, basic(t)->columnNodes().count(3));    // "Qty" moved to 3
    t->setTable(nullptr);
    EXPECT_TRUE(basic(t)->columnNodes().empty());
    EXPECT_TRUE(t->readsColumns(3, 1));   // kept from the last table
}

TEST(BasicRecordTemplateSelection, SelectorValuesChooseAlternatives)
{
    Fixture f;
    auto    factory = f.factory();
    std::vector<RecordTemplateCellDefinition::Alternative> five;
    for (int i = 0; i < 5; ++i) {
        five.push_back({RecordTemplateCellDefinition::plain(
            10 + i, {Prop::literal(4, Datum::createInteger(i))})});
    }
    factory.addCell(0, RecordTemplateCellDefinition::switchCell(2, "Sel", five));
    auto t = factory.createTemplate();
    t->setTable(&f.table);
    EXPECT_EQ((std::vector<std::uint16_t>{0, 0, 0, 1}), t->selectorColumnCounts());

    std::shared_ptr<SelectionCache> cache;
    Datum                           text = Datum::createStringRef("2", 1, nullptr);
    struct Case {
        Datum value;
        int   choice;
        bool  changed;
    } cases[] = {{Datum::createDouble(3.9), 3, true},  {Datum::createDouble(3.1), 3, false},
                 {text, 0, true},                       {Datum::createInteger(200), 0, false},
                 {Datum::createInteger(4), 4, true},    {Datum::createInteger(-1), 0, true},
                 {Datum::createInteger64(2, nullptr), 2, true},
                 {Datum::createDouble(-0.5), 0, true},  {Datum::createDouble(5.0), 0, false}};
    for (const Case &c : cases) {
        f.table.setValue(0, 3, c.value);
        EXPECT_EQ(c.changed, t->updateSelections(&cache, 0, 0));
        ASSERT_TRUE(cache);
        ASSERT_EQ(1u, cache->size());
        EXPECT_EQ(c.choice, (*cache)[0]);
    }
    tujg::CellFilter filter;
    filter.add(12, {});
    EXPECT_FALSE(t->hasMatchingCell(filter, cache));
    (*cache)[0] = 2;
    EXPECT_TRUE(t->hasMatchingCell(filter, cache));
    EXPECT_TRUE(t->hasMatchingCell(tujg::CellFilter(), cache));
}

TEST(BasicRecordTemplateSelection, NoSwitchCellsLeaveTheCacheAlone)
{
    Fixture f;
    auto    factory = f.factory();
    factory.addCell(0, RecordTemplateCellDefinition::plain(1, {}));
    auto t = factory.createTemplate();
    t->setTable(&f.table);
    auto cache = std::make_shared<SelectionCache>(3, 7);
    EXPECT_FALSE(t->updateSelections(&cache, 0, 0));
    EXPECT_EQ(SelectionCache(3, 7), *cache);
}

// A tagged-allocator store that counts the two cache tags and leaves every
// other tag to the default allocator.
class CacheTagStore : public kyrma::Allocator, public mefp::TaggedAllocatorStore {
  public:
    void *allocate(size_type size) override
    {
        return kyrma::DefaultAllocator::instance()->allocate(size);
    }
    void deallocate(void *address) override
    {
        kyrma::DefaultAllocator::instance()->deallocate(address);
    }
    kyrma::Allocator *allocator(const char *tag) override
    {
        const std::string name(tag);
        return name == "valueCache"       ? &values
             : name == "selectionCache" ? &selections
                                          : kyrma::DefaultAllocator::instance();
    }
    kemma::CountingAllocator values;
    kemma::CountingAllocator selections;
};

// Under tagged allocation the caches, their entries included, come from
// the allocators of their tags, and give it all back.
TEST(BasicRecordTemplateAllocation, CachesAreAccountedWhollyUnderTheirTags)
{
    mefma::TaggedAllocatorUtil::enableTagging();
    CacheTagStore store;
    Fixture       f;
    {
        BasicRecordTemplateFactory factory(1, f.namespaceId, &store, f.environment);
        const int                  k_NUM_NODES    = 32;
        const int                  k_NUM_SWITCHES = 256;
        std::vector<Prop>          props;
        for (int i = 0; i < k_NUM_NODES; ++i) {
            props.push_back(Prop::expression(4 + i, "Price + " + std::to_string(i)));
        }
        factory.addCell(0, RecordTemplateCellDefinition::plain(1, props));
        for (int i = 0; i < k_NUM_SWITCHES; ++i) {
            factory.addCell(0, RecordTemplateCellDefinition::switchCell(
                                   1000 + i, "Sel",
                                   {{RecordTemplateCellDefinition::plain(2, {})}}));
        }
        auto t = factory.createTemplate();
        t->setTable(&f.table);

        std::shared_ptr<SelectionCache> selection;
        t->updateSelections(&selection, 0, 0);
        std::shared_ptr<ValueCache> values;
        int                         records = 0;
        Sink                        sink;
        t->initRecord(&records, &sink, 0, 0, &values, selection, 0, true, true);
        ASSERT_TRUE(values);
        ASSERT_TRUE(selection);
        ASSERT_EQ(std::size_t(k_NUM_SWITCHES), selection->size());
        ASSERT_EQ(std::size_t(k_NUM_NODES), values->size());
        const kemma::CountingAllocator *valueTag     = &store.values;
        const kemma::CountingAllocator *selectionTag = &store.selections;
        EXPECT_GE(valueTag->numBytesInUse(),
                  std::int64_t(k_NUM_NODES * sizeof(kemd::ManagedDatum)));
        EXPECT_GE(selectionTag->numBytesInUse(), std::int64_t(k_NUM_SWITCHES));
        values.reset();
        selection.reset();
        EXPECT_EQ(0, valueTag->numBytesInUse());
        EXPECT_EQ(0, selectionTag->numBytesInUse());
    }
}

// Counts the blocks of the value-cache tag handed out and still out.
class BlockTally : public kyrma::Allocator {
  public:
    void *allocate(size_type size) override
    {
        ++allocations;
        ++live;
        return kyrma::DefaultAllocator::instance()->allocate(size);
    }
    void deallocate(void *address) override
    {
        if (address) {
            --live;
            kyrma::DefaultAllocator::instance()->deallocate(address);
        }
    }
    int allocations = 0;
    int live        = 0;
};

class ValueTagStore : public kyrma::Allocator, public mefp::TaggedAllocatorStore {
  public:
    void *allocate(size_type size) override
    {
        return kyrma::DefaultAllocator::instance()->allocate(size);
    }
    void deallocate(void *address) override
    {
        kyrma::DefaultAllocator::instance()->deallocate(address);
    }
    kyrma::Allocator *allocator(const char *tag) override
    {
        return std::string(tag) == "valueCache" ? &values
                                                : kyrma::DefaultAllocator::instance();
    }
    BlockTally values;
};

// The small caches of many rows share a few blocks of their tag, keep their
// values when the template goes first, and give every block back with the
// last of them.
TEST(BasicRecordTemplateAllocation, SmallCachesOfManyRowsShareBlocksOfTheirTag)
{
    mefma::TaggedAllocatorUtil::enableTagging();
    for (const bool templateGoesFirst : {false, true}) {
        ValueTagStore store;
        Fixture       f;
        std::vector<std::shared_ptr<ValueCache>> caches(300);
        {
            BasicRecordTemplateFactory factory(1, f.namespaceId, &store, f.environment);
            factory.addCell(0, RecordTemplateCellDefinition::plain(
                                   1, {Prop::expression(4, "Price"),
                                       Prop::expression(5, "Qty + 1")}));
            auto t = factory.createTemplate();
            t->setTable(&f.table);
            std::shared_ptr<SelectionCache> selection;
            t->updateSelections(&selection, 0, 0);
            for (std::size_t i = 0; i < caches.size(); ++i) {
                int  records = 0;
                Sink sink;
                t->initRecord(&records, &sink, 0, int(i % 3), &caches[i], selection, 0,
                              true, true);
                ASSERT_TRUE(caches[i]);
                ASSERT_EQ(std::size_t(2), caches[i]->size());
            }
            EXPECT_GT(store.values.live, 0);
            EXPECT_LE(store.values.allocations, 20);
            if (!templateGoesFirst) {
                caches.clear();
                EXPECT_EQ(0, store.values.live);
            }
        }
        for (std::size_t i = 0; i < caches.size(); ++i) {
            const int row = int(i % 3);
            EXPECT_EQ(Datum::createDouble(10.0 * (row + 1)), (*caches[i])[0].datum()) << i;
            EXPECT_EQ(Datum::createDouble(row + 2), (*caches[i])[1].datum()) << i;
        }
        caches.clear();
        EXPECT_EQ(0, store.values.live) << templateGoesFirst;
    }
}

// ---------------------------------------------------------------------------

struct Rendered {
    Fixture                          f;
    kyrma::ManagedPtr<RecordTemplate> t;
    std::shared_ptr<ValueCache>       values;
    std::shared_ptr<SelectionCache>   selection;
    Sink                              sink;
    Scopes                            scopes;

    // Cell A (type 1): Price * Qty, "1 + 1"; cell B (type 2): Name;
    // cell C (type 3): __logicalRowNumber.
    Rendered()
    {
        auto factory = f.factory(2);
        factory.setInstrumentor(&scopes);
        factory.addCell(0, RecordTemplateCellDefinition::plain(
                               1, {Prop::expression(4, "Price * Qty"),
                                   Prop::expression(5, "1 + 1")}));
        factory.addCell(0, RecordTemplateCellDefinition::plain(
                               2, {Prop::column(6, std::string("Name"))}));
        factory.addCell(1, RecordTemplateCellDefinition::plain(
                               3, {Prop::expression(7, "__logicalRowNumber")}));
        t = factory.createTemplate();
        t->setTable(&f.table);
    }
};

TEST(BasicRecordTemplateEvaluation, InitRecordHandsEveryCellWithAllMarks)
{
    Rendered r;
    int      records = -1;
    r.f.table.setValue(1, 2, Datum::createStringRef("pen", 3, nullptr));
    r.t->initRecord(&records, &r.sink, 10, 1, &r.values, r.selection, 5, true, true);
    EXPECT_EQ(2, records);
    ASSERT_EQ(3u, r.sink.calls.size());
    EXPECT_TRUE(r.sink.calls[0].init);
    EXPECT_EQ(10, r.sink.calls[0].row);
    EXPECT_EQ(0, r.sink.calls[0].column);
    EXPECT_EQ(1, r.sink.calls[0].type);
    EXPECT_EQ("40* 2* ", r.sink.calls[0].values);
    EXPECT_EQ(1, r.sink.calls[1].column);
    EXPECT_EQ("pen* ", r.sink.calls[1].values);
    EXPECT_EQ(11, r.sink.calls[2].row);
    EXPECT_EQ("5* ", r.sink.calls[2].values);
    ASSERT_TRUE(r.values);
    EXPECT_EQ(4u, r.values->size());
    EXPECT_FALSE(basic(r.t)->rows()[0][0]->bag->changed());   // cleared after
    EXPECT_EQ(0, r.scopes.open);
    EXPECT_EQ("initRecord.refreshDynamicProperties", r.scopes.names.at(0));
    EXPECT_EQ("+refreshDynamicProperties", r.scopes.names.at(1));
    EXPECT_EQ("Template.initRecord.initCell", r.scopes.names.at(2));

    records = -1;
    r.t->initRecord(&records, &r.sink, 0, 1, &r.values, r.selection, 5, true, false);
    EXPECT_EQ(0, records);   // nothing primary asked, nothing secondary exists
}

// Rendering a row leaves the value cache and the property each with a copy
// of its own of what the table holds: whatever the slot held before, the
// table's cell can change afterwards without either noticing, and a value
// kept in a block is never shared between them or with the table.
TEST(BasicRecordTemplateEvaluation, InitRecordStoresCopiesOfTheirOwn)
{
    const Datum k_VALUES[] = {
        Datum::createNull(),
        Datum::createInteger(7),
        Datum::createDouble(2.5),
        Datum::createDouble(std::nan("")),
        Datum::createStringRef("pen", 3, nullptr),
        Datum::createStringRef("a text kept in a block", 22, nullptr),
    };
    for (const Datum &before : k_VALUES) {
        for (const Datum &after : k_VALUES) {
            Fixture f;
            auto    factory = f.factory();
            factory.addCell(0, RecordTemplateCellDefinition::plain(
                                   2, {Prop::column(6, std::string("Name"))}));
            kyrma::ManagedPtr<RecordTemplate> t = factory.createTemplate();
            t->setTable(&f.table);
            std::shared_ptr<ValueCache>     values;
            std::shared_ptr<SelectionCache> selection;
            Sink                            sink;
            int                             records = -1;
            std::ostringstream              expected;
            expected << after.type() << ' ' << after;

            f.table.setValue(1, 2, before);
            t->initRecord(&records, &sink, 0, 1, &values, selection, 1, false, true);
            f.table.setValue(1, 2, after);
            t->initRecord(&records, &sink, 0, 1, &values, selection, 1, false, true);
            kemd::ManagedDatum buffer;
            const Datum       &inTable = *f.table.valuePtr(&buffer, 1, 2);
            ASSERT_TRUE(values);
            ASSERT_EQ(1u, values->size());
            const Datum &slot     = (*values)[0].datum();
            const Datum &property = basic(t)->rows()[0][0]->bag->at(0)->value();
            if (inTable.pointer()) {
                EXPECT_NE(inTable.pointer(), slot.pointer()) << expected.str();
                EXPECT_NE(inTable.pointer(), property.pointer()) << expected.str();
                EXPECT_NE(slot.pointer(), property.pointer()) << expected.str();
            }
            f.table.setValue(1, 2, Datum::createStringRef("another long text", 17, nullptr));
            std::ostringstream inSlot, inProperty;
            inSlot << slot.type() << ' ' << slot;
            inProperty << property.type() << ' ' << property;
            EXPECT_EQ(expected.str(), inSlot.str());
            EXPECT_EQ(expected.str(), inProperty.str());
        }
    }
}

TEST(BasicRecordTemplateEvaluation, UpdateCellsReportsOnlyRealChanges)
{
    Rendered r;
    int      records;
    r.t->initRecord(&records, &r.sink, 0, 0, &r.values, r.selection, 0, true, true);
    r.sink.calls.clear();
    r.scopes.names.clear();

    // Nothing changed: only the always nodes run; the logical row moved.
    std::uint32_t none[1] = {0};
    r.t->updateCells(&records, &r.sink, 0, 0, none, 1, &r.values, r.selection, 3, true, true);
    EXPECT_EQ(2, records);
    ASSERT_EQ(1u, r.sink.calls.size());
    EXPECT_FALSE(r.sink.calls[0].init);
    EXPECT_EQ(1, r.sink.calls[0].row);
    EXPECT_EQ("3* ", r.sink.calls[0].values);
    EXPECT_EQ("updateCells.refreshDynamicProperties", r.scopes.names.at(0));
    EXPECT_EQ("Template.updateCells.setCellProperties", r.scopes.names.at(2));

    // The same again: nothing at all.
    r.sink.calls.clear();
    r.t->updateCells(&records, &r.sink, 0, 0, none, 1, &r.values, r.selection, 3, true, true);
    EXPECT_TRUE(r.sink.calls.empty());
    for (const auto &c : r.sink.calls) {
        ADD_FAILURE() << c.row << ":" << c.column << " " << c.values;
    }

    // Qty changes: cell A only, its unchanged property not marked.
    r.f.table.setValue(0, 1, Datum::createInteger(5));
    std::uint32_t qty[1] = {bit(1)};
    r.t->updateCells(&records, &r.sink, 0, 0, qty, 1, &r.values, r.selection, 3, true, true);
    ASSERT_EQ(1u, r.sink.calls.size());
    EXPECT_EQ(0, r.sink.calls[0].column);
    EXPECT_EQ("50* 2 ", r.sink.calls[0].values);

    // A change the mask does not name is not seen incrementally.
    r.sink.calls.clear();
    r.f.table.setValue(0, 0, Datum::createDouble(1));
    std::uint32_t name[1] = {bit(2)};
    r.t->updateCells(&records, &r.sink, 0, 0, name, 1, &r.values, r.selection, 3, true, true);
    EXPECT_TRUE(r.sink.calls.empty());

    // Columns beyond a short mask count as changed: Name (2) is beyond 0 words.
    r.f.table.setValue(0, 2, Datum::createStringRef("ink", 3, nullptr));
    r.t->updateCells(&records, &r.sink, 0, 0, qty, 0, &r.values, r.selection, 3, true, true);
    ASSERT_EQ(2u, r.sink.calls.size());
    EXPECT_EQ("5* 2 ", r.sink.calls[0].values);
    EXPECT_EQ("ink* ", r.sink.calls[1].values);
}

// An update reports a cell when its value is not `==` to the one cached:
// the same number in the same words is no change, a NaN always is one, and
// values alike in another type or in other words are judged by `==`.
TEST(BasicRecordTemplateEvaluation, AnUpdateJudgesAChangeByEquality)
{
    const double nan = std::nan("");
    const struct {
        const char *name;
        Datum       before;
        Datum       after;
        bool        reported;
    } k_CASES[] = {
        {"same integer", Datum::createInteger(3), Datum::createInteger(3), false},
        {"other integer", Datum::createInteger(3), Datum::createInteger(4), true},
        {"same double", Datum::createDouble(2.5), Datum::createDouble(2.5), false},
        {"other double", Datum::createDouble(2.5), Datum::createDouble(2.25), true},
        {"zero and minus zero", Datum::createDouble(0.0), Datum::createDouble(-0.0), false},
        {"NaN", Datum::createDouble(nan), Datum::createDouble(nan), true},
        {"integer then double", Datum::createInteger(1), Datum::createDouble(1.0), true},
        {"same text", Datum::createStringRef("ab", 2, nullptr),
         Datum::createStringRef("ab", 2, nullptr), false},
        {"other text", Datum::createStringRef("ab", 2, nullptr),
         Datum::createStringRef("cd", 2, nullptr), true},
    };
    for (const auto &c : k_CASES) {
        for (const bool fast : {true, false}) {
            Fixture f;
            auto    factory = f.factory();
            factory.addCell(0, RecordTemplateCellDefinition::plain(1, {Prop::column(4, 0)}));
            auto t = factory.createTemplate();
            t->setTable(&f.table);
            basic(t)->setFastPaths(fast);
            std::shared_ptr<ValueCache>     values;
            std::shared_ptr<SelectionCache> selection;
            const std::uint32_t             mask[1] = {bit(0)};
            int                             records;
            Sink                            sink;
            f.table.setValue(0, 0, c.before);
            t->initRecord(&records, &sink, 0, 0, &values, selection, 0, true, true);
            // A first update of the mask, so that the next ones take the
            // path kept for it.
            sink.calls.clear();
            t->updateCells(&records, &sink, 0, 0, mask, 1, &values, selection, 0, true, true);
            EXPECT_EQ(c.before != c.before ? 1u : 0u, sink.calls.size())
                << c.name << (fast ? " fast" : " plain") << " first update";
            f.table.setValue(0, 0, c.after);
            for (int round = 0; round < 2; ++round) {
                sink.calls.clear();
                t->updateCells(&records, &sink, 0, 0, mask, 1, &values, selection, 0, true,
                               true);
                // Once the value is cached, only a NaN is still a change.
                const bool expected = round == 0 ? c.reported : c.after != c.after;
                EXPECT_EQ(expected ? 1u : 0u, sink.calls.size())
                    << c.name << (fast ? " fast" : " plain") << " round " << round;
            }
        }
    }
}

TEST(BasicRecordTemplateEvaluation, AMaskMeansTheColumnsOfTheTableBoundNow)
{
    Fixture f;
    auto    factory = f.factory();
    factory.addCell(0, RecordTemplateCellDefinition::plain(1, {Prop::expression(4, "Qty")}));
    auto                            t = factory.createTemplate();
    Sink                            sink;
    std::shared_ptr<ValueCache>     values;
    std::shared_ptr<SelectionCache> selection;
    int                             records;
    t->setTable(&f.table);
    t->initRecord(&records, &sink, 0, 0, &values, selection, 0, true, true);
    const std::uint32_t second[1] = {bit(1)}, first[1] = {bit(0)};
    t->updateCells(&records, &sink, 0, 0, second, 1, &values, selection, 0, true, true);
    sink.calls.clear();

    // Qty moves to the first column of the table bound next: the same mask
    // now names Price, which no node reads.
    tukb::BasicTable      moved;
    const tukp::ColumnInfo columns[] = {tukp::ColumnInfo("Qty", tukp::ColumnType::e_UNKNOWN),
                                        tukp::ColumnInfo("Price", tukp::ColumnType::e_UNKNOWN)};
    moved.insertCols(0, columns, 2);
    moved.appendRows(1);
    moved.setValue(0, 0, Datum::createInteger(7));
    moved.setValue(0, 1, Datum::createDouble(3));
    t->setTable(&moved);
    t->updateCells(&records, &sink, 0, 0, second, 1, &values, selection, 0, true, true);
    EXPECT_TRUE(sink.calls.empty());
    t->updateCells(&records, &sink, 0, 0, first, 1, &values, selection, 0, true, true);
    ASSERT_EQ(1u, sink.calls.size());
    EXPECT_EQ("7* ", sink.calls[0].values);
}

TEST(BasicRecordTemplateEvaluation, ManyNodesAndChangedCellsKeepTheirOrder)
{
    // More nodes and changed cells than a refresh keeps on the stack.
    for (const int cells : {31, 32, 33, 70}) {
        Fixture          f;
        tukb::BasicTable table;
        for (int c = 0; c < cells; ++c) {
            const tukp::ColumnInfo info("C" + std::to_string(c), tukp::ColumnType::e_UNKNOWN);
            table.insertCols(c, &info, 1);
        }
        table.appendRows(2);
        for (int r = 0; r < 2; ++r) {
            for (int c = 0; c < cells; ++c) {
                table.setValue(r, c, Datum::createInteger(100 * r + c));
            }
        }
        BasicRecordTemplateFactory factory = f.factory();
        for (int c = 0; c < cells; ++c) {
            // Backwards: the cells' order is not the columns' order.
            factory.addCell(0, RecordTemplateCellDefinition::plain(
                                   1, {Prop::column(0, cells - 1 - c)}));
        }
        auto t = factory.createTemplate();
        t->setTable(&table);
        Sink                            sink;
        std::shared_ptr<ValueCache>     values;
        std::shared_ptr<SelectionCache> selection;
        int                             records;
        t->initRecord(&records, &sink, 0, 0, &values, selection, 0, true, true);
        ASSERT_EQ(std::size_t(cells), sink.calls.size()) << cells;
        for (int c = 0; c < cells; ++c) {
            EXPECT_TRUE(sink.calls[std::size_t(c)].init);
            EXPECT_EQ(c, sink.calls[std::size_t(c)].column);
            EXPECT_EQ(std::to_string(cells - 1 - c) + "* ", sink.calls[std::size_t(c)].values);
        }
        // Row 1 under a mask naming every column but the last: all cells
        // but the first change, in the order of the columns they read.
        sink.calls.clear();
        std::uint32_t mask[3] = {};
        for (int c = 0; c + 1 < cells; ++c) {
            mask[c / 32] |= bit(c % 32);
        }
        t->updateCells(&records, &sink, 0, 1, mask, 3, &values, selection, 1, true, true);
        ASSERT_EQ(std::size_t(cells - 1), sink.calls.size()) << cells;
        for (int column = 0; column + 1 < cells; ++column) {
            const Call &call = sink.calls[std::size_t(column)];
            EXPECT_FALSE(call.init);
            EXPECT_EQ(cells - 1 - column, call.column);
            EXPECT_EQ(std::to_string(100 + column) + "* ", call.values);
        }
        // Not incremental: every cell again in cell order, the first now
        // changed too.
        sink.calls.clear();
        t->updateCells(&records, &sink, 0, 1, mask, 3, &values, selection, 1, true, false);
        ASSERT_EQ(std::size_t(cells), sink.calls.size()) << cells;
        EXPECT_EQ(std::to_string(100 + cells - 1) + "* ", sink.calls[0].values);
        for (int c = 0; c < cells; ++c) {
            EXPECT_EQ(c, sink.calls[std::size_t(c)].column);
        }
    }
}

TEST(BasicRecordTemplateEvaluation, AWrongSizedCacheRunsEverythingAgain)
{
    Rendered r;
    int      records;
    r.t->initRecord(&records, &r.sink, 0, 0, &r.values, r.selection, 0, true, true);
    r.sink.calls.clear();
    r.values->resize(9);
    std::uint32_t none[1] = {0};
    r.t->updateCells(&records, &r.sink, 0, 0, none, 1, &r.values, r.selection, 0, true, true);
    EXPECT_EQ(4u, r.values->size());
    ASSERT_EQ(3u, r.sink.calls.size());
    EXPECT_EQ("10* 2* ", r.sink.calls[0].values);
}

// The same of a template of column bindings alone, on the usual paths,
// whose update of the same mask just before found the row as cached.
TEST(BasicRecordTemplateEvaluation, AWrongSizedCacheRunsEverythingAgainWhereTheRowWasAsCached)
{
    Fixture f;
    auto    factory = f.factory();
    factory.addCell(0, RecordTemplateCellDefinition::plain(1, {Prop::column(4, 0)}));
    factory.addCell(0, RecordTemplateCellDefinition::plain(2, {Prop::column(4, 1)}));
    auto t = factory.createTemplate();
    t->setTable(&f.table);
    ASSERT_TRUE(basic(t)->takesPlainPaths());
    std::shared_ptr<ValueCache>     values;
    std::shared_ptr<SelectionCache> selection;
    Sink                            sink;
    int                             records;
    const std::uint32_t             mask[1] = {bit(1)};
    t->initRecord(&records, &sink, 0, 1, &values, selection, 1, true, true);
    t->updateCells(&records, &sink, 0, 1, mask, 1, &values, selection, 1, true, true);
    sink.calls.clear();
    values->resize(5);
    t->updateCells(&records, &sink, 0, 1, mask, 1, &values, selection, 1, true, true);
    EXPECT_EQ(1, records);
    EXPECT_EQ(2u, values->size());
    ASSERT_EQ(2u, sink.calls.size());
    EXPECT_EQ("20* ", sink.calls[0].values);
    EXPECT_EQ("2* ", sink.calls[1].values);
}

// A render sizes the cache it is handed, none, emptied, short or long, to
// one slot a node, and fills every slot: what a render into a fresh cache
// hands the sink and keeps, and an update of no column then finds nothing
// changed.
TEST(BasicRecordTemplateEvaluation, ARenderFillsACacheOfAnySize)
{
    Rendered fresh;
    int      records;
    fresh.t->initRecord(&records, &fresh.sink, 0, 1, &fresh.values, fresh.selection, 1,
                        true, true);
    ASSERT_EQ(3u, fresh.sink.calls.size());
    ASSERT_EQ(4u, fresh.values->size());
    for (int size : {-1, 0, 1, 3, 4, 9}) {
        Rendered r;
        if (size >= 0) {
            r.values = std::make_shared<ValueCache>();
            r.values->resize(std::size_t(size));
        }
        // A render before into a cache of the right size leaves values the
        // next render must replace.
        std::shared_ptr<ValueCache> other;
        r.t->initRecord(&records, nullptr, 0, 0, &other, r.selection, 0, true, true);
        r.t->initRecord(&records, &r.sink, 0, 1, &r.values, r.selection, 1, true, true);
        EXPECT_EQ(2, records) << size;
        ASSERT_EQ(4u, r.values->size()) << size;
        for (std::size_t slot = 0; slot < 4; ++slot) {
            EXPECT_EQ((*fresh.values)[slot].datum(), (*r.values)[slot].datum())
                << size << " slot " << slot;
        }
        ASSERT_EQ(fresh.sink.calls.size(), r.sink.calls.size()) << size;
        for (std::size_t i = 0; i < r.sink.calls.size(); ++i) {
            EXPECT_EQ(fresh.sink.calls[i].values, r.sink.calls[i].values) << size;
            EXPECT_EQ(fresh.sink.calls[i].column, r.sink.calls[i].column) << size;
        }
        r.sink.calls.clear();
        std::uint32_t none[1] = {0};
        r.t->updateCells(&records, &r.sink, 0, 1, none, 1, &r.values, r.selection, 1, true,
                         true);
        EXPECT_TRUE(r.sink.calls.empty()) << size;
        EXPECT_EQ(4u, r.values->size()) << size;
    }
}

TEST(BasicRecordTemplateEvaluation, BadColumnBindingsAndInvalidation)
{
    Fixture f;
    auto    factory = f.factory();
    factory.addCell(0, RecordTemplateCellDefinition::plain(
                           1, {Prop::column(4, 7), Prop::column(5, 1)}));
    auto t = factory.createTemplate();
    t->setTable(&f.table);
    Sink                            sink;
    std::shared_ptr<ValueCache>     values;
    std::shared_ptr<SelectionCache> selection;
    int                             records;
    t->initRecord(&records, &sink, 0, 2, &values, selection, 0, true, true);
    ASSERT_EQ(1u, sink.calls.size());
    EXPECT_EQ("#ERROR: Invalid column binding coordinates. Row: 2 Col: 7* 3* ",
              sink.calls[0].values);
    t->invalidateColumn(1, values, selection);
    EXPECT_EQ(Datum::createNull(), (*values)[1].datum());
    EXPECT_NE(Datum::createNull(), (*values)[0].datum());
    t->clearValueCache(values);
    EXPECT_TRUE(values->empty());
}

TEST(BasicRecordTemplateEvaluation, OnlyTheActiveAlternativeFillsASharedSlot)
{
    Fixture f;
    auto    factory = f.factory();
    factory.addCell(0, RecordTemplateCellDefinition::switchCell(
                           2, "Sel",
                           {{RecordTemplateCellDefinition::plain(3, {Prop::expression(4, "Price")})},
                            {RecordTemplateCellDefinition::plain(5, {Prop::expression(4, "Qty")})}}));
    auto t = factory.createTemplate();
    t->setTable(&f.table);
    ASSERT_EQ(basic(t)->nodes()[0].slot, basic(t)->nodes()[1].slot);
    std::shared_ptr<ValueCache>     values;
    std::shared_ptr<SelectionCache> selection;
    Sink                            sink;
    int                             records;
    for (int choice : {1, 0}) {
        f.table.setValue(0, 3, Datum::createInteger(choice));
        t->updateSelections(&selection, 0, 0);
        sink.calls.clear();
        t->initRecord(&records, &sink, 0, 0, &values, selection, 0, true, true);
        ASSERT_EQ(1u, sink.calls.size());
        EXPECT_EQ(choice ? 5 : 3, sink.calls[0].type);
        EXPECT_EQ(choice ? Datum::createInteger(1) : Datum::createDouble(10),
                  (*values)[std::size_t(basic(t)->nodes()[0].slot)].datum());
    }
}

TEST(BasicRecordTemplateEvaluation, SplitTransactionScopesDropsTheInnerScope)
{
    Fixture f;
    Scopes  scopes;
    auto    factory = f.factory();
    factory.setSplitTransactionScopes(true);
    factory.setInstrumentor(&scopes);
    factory.addCell(0, RecordTemplateCellDefinition::plain(1, {Prop::expression(4, "Qty")}));
    auto t = factory.createTemplate();
    t->setTable(&f.table);
    std::shared_ptr<ValueCache> values;
    int                         records;
    t->initRecord(&records, nullptr, 0, 0, &values, nullptr, 0, true, true);
    EXPECT_EQ((std::vector<std::string>{"initRecord.refreshDynamicProperties",
                                        "Template.initRecord.initCell"}),
              scopes.names);
}

// ---------------------------------------------------------------------------

struct Editable {
    Fixture                          f;
    kyrma::ManagedPtr<RecordTemplate> t;

    explicit Editable(const std::string &formula)
    {
        auto factory = f.factory();
        Prop value   = Prop::expression(4, "Price");
        value.writeBackColumn  = 0;
        value.writeBackFormula = formula;
        Prop named             = Prop::expression(5, "Name");
        named.writeBackColumn  = std::string("Name");
        factory.addCell(0, RecordTemplateCellDefinition::plain(
                               1, {Prop::literal(79, Datum::createInteger(9)), value, named,
                                   Prop::literal(6, Datum::createInteger(0))}));
        t = factory.createTemplate();
        t->setTable(&f.table);
    }
};

RecordTemplate::Edits edit(int name, const Datum &value)
{
    return {std::make_shared<tujt::Property>(name, value)};
}

TEST(BasicRecordTemplateEdits, NumericTextBecomesADoubleUnderTheDefaultFormula)
{
    Editable e("");
    e.t->applyEdits(1, 0, 9, edit(4, Datum::createStringRef("12.5", 4, nullptr)));
    EXPECT_EQ(Datum::createDouble(12.5), *e.f.table.valuePtr(nullptr, 1, 0));
    e.t->applyEdits(1, 0, 9, edit(4, Datum::createStringRef("12.5x", 5, nullptr)));
    ASSERT_EQ(Datum::e_STRING, e.f.table.valuePtr(nullptr, 1, 0)->type());
    EXPECT_EQ("12.5x", e.f.table.valuePtr(nullptr, 1, 0)->theString());
    e.t->applyEdits(2, 0, 9, edit(5, Datum::createStringRef("ink", 3, nullptr)));
    EXPECT_EQ("ink", e.f.table.valuePtr(nullptr, 2, 2)->theString());
}

TEST(BasicRecordTemplateEdits, SkippedEditsLeaveTheTableAlone)
{
    Editable     e("__oldValue");
    EventCounter counter;
    e.f.table.appendObserver(&counter);
    e.t->applyEdits(0, 0, 9, edit(4, Datum::createDouble(99)));   // formula keeps old
    e.t->applyEdits(0, 0, 8, edit(4, Datum::createDouble(99)));   // no such cell id
    e.t->applyEdits(0, 0, 9, edit(6, Datum::createDouble(99)));   // no write-back column
    e.t->applyEdits(0, 0, 9, edit(77, Datum::createDouble(99)));  // no such property
    e.t->applyEdits(9, 0, 9, edit(4, Datum::createDouble(99)));   // row out of range
    e.t->applyEdits(0, 3, 9, edit(4, Datum::createDouble(99)));   // template row
    EXPECT_EQ(0, counter.events);
    EXPECT_EQ(Datum::createDouble(10), *e.f.table.valuePtr(nullptr, 0, 0));
    e.f.table.removeObserver(&counter);
}

TEST(BasicRecordTemplateEdits, ManyEditsReuseOneScopeAndSeeTheirOwnValues)
{
    Editable e("__newValue + __oldValue");
    e.t->applyEdits(0, 0, 9, edit(4, Datum::createDouble(1)));   // 1 + 10
    EXPECT_EQ(Datum::createDouble(11), *e.f.table.valuePtr(nullptr, 0, 0));
    const int scope = basic(e.t)->editNamespaceId();
    ASSERT_NE(0, scope);
    e.t->applyEdits(0, 0, 9, edit(4, Datum::createDouble(2)));   // 2 + 11
    EXPECT_EQ(Datum::createDouble(13), *e.f.table.valuePtr(nullptr, 0, 0));
    for (int i = 0; i < 50; ++i) {
        e.t->applyEdits(1, 0, 9, edit(4, Datum::createDouble(1)));
    }
    EXPECT_EQ(Datum::createDouble(70), *e.f.table.valuePtr(nullptr, 1, 0));
    EXPECT_EQ(scope, basic(e.t)->editNamespaceId());
    // No namespace was made since the first edit: the next id follows it.
    EXPECT_EQ(scope + 1, e.f.environment->neighborhood().createNamespace());
}

// ---------------------------------------------------------------------------

// Columns 0 to n - 1.
tujg::ColumnSet firstColumns(int n)
{
    tujg::ColumnSet columns;
    for (int c = 0; c < n; ++c) {
        columns.insert(c);
    }
    return columns;
}

struct Iterated : Rendered {
    RecordTemplate::SlotStates states;

    kyrma::ManagedPtr<tujg::RecordTemplateIterator>
    iterate(const std::uint32_t *mask, int words, bool onlyChanged,
            const tujg::ColumnSet &known = {}, int first = 0, int end = 2,
            const tujg::CellFilter &filter = tujg::CellFilter())
    {
        return t->createIterator(first, end, 0, mask, words, &values, selection, &states,
                                 known, 0, filter, filter.key(), onlyChanged, nullptr);
    }
};

std::vector<std::string> walk(tujg::RecordTemplateIterator *it)
{
    std::vector<std::string> result;
    while (it->next()) {
        const auto &cell = it->cell();
        result.push_back(std::to_string(cell.typeIndex()) + ":"
                         + describe(*cell.properties()));
    }
    return result;
}

TEST(BasicRecordTemplateIteration, AllCellsThenOnlyTheChangedOnes)
{
    Iterated r;
    std::uint32_t all[1] = {~0u};
    const tujg::ColumnSet known = firstColumns(4);
    auto          it     = r.iterate(all, 1, false, known);
    EXPECT_EQ((std::vector<std::string>{"1:10* 2* ", "2:null ", "3:0* "}), walk(it.get()));
    it.reset();
    it = r.iterate(all, 1, false);   // nothing known: every bag fully marked
    EXPECT_EQ((std::vector<std::string>{"1:10* 2* ", "2:null* ", "3:0* "}), walk(it.get()));
    it.reset();

    std::uint32_t none[1] = {0};
    it = r.iterate(none, 1, true, known);
    EXPECT_TRUE(walk(it.get()).empty());
    it.reset();

    r.f.table.setValue(0, 1, Datum::createInteger(3));
    std::uint32_t qty[1] = {bit(1)};
    it = r.iterate(qty, 1, true, known);
    EXPECT_EQ((std::vector<std::string>{"1:30* 2 "}), walk(it.get()));
    it.reset();

    // Unknown columns are always yielded, entirely marked (cell C sits in
    // column 0 of its row, which is known).
    it = r.iterate(none, 1, true, firstColumns(1));
    EXPECT_EQ((std::vector<std::string>{"2:null* "}), walk(it.get()));
}

// An iteration reports a cell whose value changed since the row was last
// read, judged by type and equality (a NaN never equals itself), whatever
// the two values: nil, numbers of both kinds, text.
TEST(BasicRecordTemplateIteration, ChangedValuesAreJudgedByTypeAndEquality)
{
    const Datum k_NIL = Datum::createNull(), k_HALF = Datum::createDouble(1.5),
                k_ZERO = Datum::createDouble(0.0), k_MINUS = Datum::createDouble(-0.0),
                k_NAN = Datum::createDouble(std::nan("")), k_INT = Datum::createInteger(0),
                k_TEXT = Datum::createStringRef("ab", 2, nullptr);
    const struct {
        Datum from, to;
        bool  reported;
    } k_CASES[] = {
        {k_NIL, k_NIL, false},   {k_NIL, k_HALF, true},   {k_HALF, k_HALF, false},
        {k_HALF, k_NIL, true},   {k_NIL, k_TEXT, true},   {k_TEXT, k_TEXT, false},
        {k_TEXT, k_NIL, true},   {k_NIL, k_NAN, true},    {k_NAN, k_NAN, true},
        {k_NIL, k_INT, true},    {k_INT, k_ZERO, true},   {k_ZERO, k_MINUS, false},
        {k_MINUS, k_HALF, true}, {k_TEXT, k_HALF, true},  {k_INT, k_INT, false},
    };
    for (bool fast : {true, false}) {
        for (const auto &c : k_CASES) {
            Fixture f;
            auto    factory = f.factory();
            factory.addCell(0, RecordTemplateCellDefinition::plain(1, {Prop::column(4, 2)}));
            auto t = factory.createTemplate();
            basic(t)->setFastPaths(fast);
            t->setTable(&f.table);
            std::shared_ptr<ValueCache>     values;
            std::shared_ptr<SelectionCache> selection;
            RecordTemplate::SlotStates      states;
            const std::uint32_t             all[1]  = {~0u};
            const std::uint32_t             name[1] = {bit(2)};
            const tujg::CellFilter          filter;
            f.table.setValue(0, 2, c.from);
            auto it = t->createIterator(0, 1, 0, all, 1, &values, selection, &states,
                                        firstColumns(4), 0, filter, "", false, nullptr);
            EXPECT_EQ(1u, walk(it.get()).size());
            it.reset();
            f.table.setValue(0, 2, c.to);
            it = t->createIterator(0, 1, 0, name, 1, &values, selection, &states,
                                   firstColumns(4), 0, filter, "", true, nullptr);
            EXPECT_EQ(c.reported ? 1u : 0u, walk(it.get()).size())
                << c.from << " to " << c.to << (fast ? " fast" : " plain");
        }
    }
}

// An iteration puts each node's value into the property the node was made
// for, and into no other: literals between and around dynamic properties,
// nested bags several levels deep (paths longer than eight characters)
// and properties past the tenth (paths of two digits) keep their places.
TEST(BasicRecordTemplateIteration, EachValueGoesToItsOwnProperty)
{
    Fixture    f;
    Prop::List deepest = {Prop::literal(4, Datum::createInteger(6)),
                          Prop::expression(5, "Price + Qty")};
    Prop::List level3  = {Prop::nested(4, deepest)};
    Prop::List level2  = {Prop::nested(4, level3)};
    Prop::List inner   = {Prop::literal(4, Datum::createInteger(8)), Prop::column(5, 1),
                          Prop::nested(6, level2)};
    Prop::List properties = {Prop::literal(4, Datum::createInteger(7)),
                             Prop::expression(5, "Price"), Prop::nested(6, inner)};
    for (int k = 0; k < 8; ++k) {
        properties.push_back(Prop::literal(7 + k, Datum::createInteger(k)));
    }
    properties.push_back(Prop::expression(20, "Qty * 2"));
    properties.push_back(Prop::literal(21, Datum::createInteger(9)));
    auto factory = f.factory();
    factory.addCell(0, RecordTemplateCellDefinition::plain(1, properties));
    auto t = factory.createTemplate();
    t->setTable(&f.table);
    std::shared_ptr<ValueCache>     values;
    std::shared_ptr<SelectionCache> selection;
    RecordTemplate::SlotStates      states;
    std::uint32_t                   all[1] = {~0u};
    for (int row = 0; row < 3; ++row) {
        auto it = t->createIterator(0, 1, row, all, 1, &values, selection, &states,
                                    firstColumns(4), row, tujg::CellFilter(), "", false,
                                    nullptr);
        const int         price = 10 * (row + 1), qty = row + 1;
        const std::string expected =
            "1:7 " + std::to_string(price) + "* {8 " + std::to_string(qty) + "* {{{6 "
            + std::to_string(price + qty) + "* }}}}0 1 2 3 4 5 6 7 "
            + std::to_string(2 * qty) + "* 9 ";
        EXPECT_EQ((std::vector<std::string>{expected}), walk(it.get())) << "row " << row;
    }
}

// While a cell's own bag is held, a reader of another row gets a copy
// filled with that row's values; the held bag keeps its own.  Twice: the
// second time the own bag's fill is the one its first fill worked out.
TEST(BasicRecordTemplateIteration, ACopyLentWhileTheBagIsHeldShowsItsOwnRow)
{
    Rendered                    r;
    std::uint32_t               all[1] = {~0u};
    std::shared_ptr<ValueCache> values[2];
    RecordTemplate::SlotStates  states[2];
    tujt::PropertyBag          *own = basic(r.t)->rows()[0][0]->bag.get();
    for (int pass = 0; pass < 2; ++pass) {
        auto a = r.t->createIterator(0, 2, 0, all, 1, &values[0], r.selection, &states[0],
                                     {}, 0, tujg::CellFilter(), "", false, nullptr);
        ASSERT_TRUE(a->next());
        tujt::PropertyBag *held = a->cell().properties();
        ASSERT_EQ(own, held);
        EXPECT_EQ(10.0, held->at(0)->value().theDouble()) << pass;
        auto b = r.t->createIterator(0, 2, 1, all, 1, &values[1], r.selection, &states[1],
                                     {}, 1, tujg::CellFilter(), "", false, nullptr);
        ASSERT_TRUE(b->next());
        tujt::PropertyBag *copy = b->cell().properties();
        ASSERT_NE(own, copy);
        EXPECT_EQ(40.0, copy->at(0)->value().theDouble()) << pass;
        EXPECT_TRUE(copy->at(1)->value() == held->at(1)->value()) << pass;
        EXPECT_EQ(10.0, held->at(0)->value().theDouble()) << pass;
    }
}

// What a walk of `it` yields, through `next` and `cell` or through
// `nextCell`: type, row, column, bag (own: the cell's own bag) and values.
std::vector<std::string> walkFields(tujg::RecordTemplateIterator *it,
                                    bool                          fused,
                                    const BasicRecordTemplate    &t)
{
    std::vector<std::string> result;
    for (;;) {
        int                type = -7, row = -7, column = -7;
        tujt::PropertyBag *bag = nullptr;
        if (fused) {
            if (!it->nextCell(&type, &row, &column, &bag)) {
                break;
            }
        }
        else {
            if (!it->next()) {
                break;
            }
            const auto &cell = it->cell();
            type   = cell.typeIndex();
            row    = cell.row();
            column = cell.column();
            bag    = cell.properties();
        }
        const auto &cells = t.rows()[std::size_t(row)];
        const bool  own   = std::any_of(cells.begin(), cells.end(),
                                        [&](const auto &c) { return c->bag.get() == bag; });
        result.push_back(std::to_string(type) + "@" + std::to_string(row) + ","
                         + std::to_string(column) + (own ? " own " : " copy ")
                         + (bag ? describe(*bag) : std::string("none")));
    }
    return result;
}

// `nextCell` yields what `next` then `cell` yield, cell for cell, through
// ranges, filters, masks, known columns, changed-only walks and a second
// reader lending copies meanwhile.
TEST(BasicRecordTemplateIteration, NextCellGivesWhatNextAndCellGive)
{
    std::uint32_t all[1] = {~0u}, none[1] = {0}, qty[1] = {bit(1)};
    tujg::CellFilter two;
    two.add(2, {6});
    const tujg::CellFilter everything;
    const struct {
        const std::uint32_t    *mask;
        bool                    onlyChanged;
        int                     known;  // columns 0 .. known - 1
        int                     first, end;
        const tujg::CellFilter *filter;
        bool                    editFirst;
    } cases[] = {{all, false, 4, 0, 2, &everything, false},
                 {all, false, 0, 0, 2, &everything, false},
                 {all, false, 0, 1, 2, &everything, false},
                 {all, false, 4, 0, 2, &two, false},
                 {none, true, 4, 0, 2, &everything, false},
                 {none, true, 1, 0, 2, &everything, false},
                 {qty, true, 4, 0, 2, &everything, true},
                 {qty, true, 0, 0, 1, &everything, true}};
    int index = 0;
    for (const auto &c : cases) {
        std::vector<std::string> walks[2], held[2];
        for (int fused = 0; fused < 2; ++fused) {
            Iterated r;
            // A first walk leaves the marks and states a second one sees.
            auto warm = r.iterate(all, 1, false, firstColumns(4));
            walkFields(warm.get(), fused, *basic(r.t));
            warm.reset();
            if (c.editFirst) {
                r.f.table.setValue(0, 1, Datum::createInteger(3));
            }
            // Another reader holds the first cell's own bag meanwhile.
            auto other = r.iterate(all, 1, false);
            int  type, row, column;
            tujt::PropertyBag *bag;
            ASSERT_TRUE(other->nextCell(&type, &row, &column, &bag));
            auto it = r.iterate(c.mask, 1, c.onlyChanged, firstColumns(c.known), c.first,
                                c.end, *c.filter);
            walks[fused] = walkFields(it.get(), fused, *basic(r.t));
            held[fused].push_back(describe(*bag));
        }
        EXPECT_EQ(walks[0], walks[1]) << "case " << index;
        EXPECT_EQ(held[0], held[1]) << "case " << index;
        ++index;
    }
}

TEST(BasicRecordTemplateIteration, RangesFiltersAndLending)
{
    Iterated      r;
    std::uint32_t all[1] = {~0u};
    auto          it     = r.iterate(all, 1, false, {}, 1, 2);
    EXPECT_EQ((std::vector<std::string>{"3:0* "}), walk(it.get()));
    it.reset();

    tujg::CellFilter nothing;
    nothing.add(99, {});
    it = r.iterate(all, 1, false, {}, 0, 2, nothing);
    EXPECT_FALSE(it->next());
    it.reset();

    tujg::CellFilter two;
    two.add(2, {6});
    it = r.iterate(all, 1, false, firstColumns(4), 0, 2, two);
    EXPECT_EQ((std::vector<std::string>{"2:null "}), walk(it.get()));
    it.reset();

    auto a = r.iterate(all, 1, false);
    auto b = r.iterate(all, 1, false);
    ASSERT_TRUE(a->next());
    ASSERT_TRUE(b->next());
    tujt::PropertyBag *own  = basic(r.t)->rows()[0][0]->bag.get();
    tujt::PropertyBag *first = a->cell().properties();
    tujt::PropertyBag *second = b->cell().properties();
    EXPECT_EQ(own, first);
    EXPECT_NE(own, second);
    EXPECT_EQ(describe(*first), describe(*second));
    ASSERT_TRUE(a->next());   // the lent bag goes back
    ASSERT_TRUE(b->next());
    b->cell();
    a.reset();
    auto c = r.iterate(all, 1, false);
    ASSERT_TRUE(c->next());
    EXPECT_EQ(own, c->cell().properties());

    auto types = r.t->createTypeIterator(nullptr);
    std::vector<int> seen;
    while (types->next()) {
        seen.push_back(types->typeIndex());
    }
    EXPECT_EQ((std::vector<int>{1, 2, 3}), seen);
    EXPECT_FALSE(types->next());
}

}  // namespace

namespace {

// Every property of `bag` (nested bags depth first) with its datum's type,
// its full value and its mark.
std::string fullText(const tujt::PropertyBag &bag)
{
    std::ostringstream out;
    for (const auto &p : bag.properties()) {
        if (p->isBag()) {
            out << "{" << fullText(*p->bag()) << "}";
        }
        else {
            out << p->value().type() << ' ' << p->value();
        }
        out << (p->changed() ? "* " : " ");
    }
    out << (bag.changed() ? "[*]" : "[]");
    return out.str();
}

// The sink's calls as text: a render or an update, and the bag's marks.
class MarkSink : public tujg::RecordTemplateCellSink {
  public:
    std::vector<std::string> calls;

    void initCell(int, int, int, tujt::PropertyBag *bag) override
    {
        calls.push_back("init " + fullText(*bag));
    }
    void setCellProperties(int, int, tujt::PropertyBag *bag) override
    {
        calls.push_back("set " + fullText(*bag));
    }
};

// A cell whose properties nest: a render shows every level marked; an
// update of one column marks its property and the levels above it, not
// its siblings; both leave the cell's bag unmarked for the next reader.
TEST(BasicRecordTemplateEvaluation, MarksReachNestedBagsAsTheSinkReadsThem)
{
    Fixture                    f;
    BasicRecordTemplateFactory factory = f.factory();
    factory.addCell(0, RecordTemplateCellDefinition::plain(
                           1, {Prop::column(4, "Price"),
                               Prop::nested(7, {Prop::column(8, "Sel"),
                                                Prop::nested(5, {Prop::column(9, "Qty")})})}));
    kyrma::ManagedPtr<RecordTemplate> t = factory.createTemplate();
    t->setTable(&f.table);
    std::shared_ptr<ValueCache>     values;
    std::shared_ptr<SelectionCache> selection;
    MarkSink                        sink;
    int                             records = 0;
    const tujt::PropertyBag        &bag     = *basic(t)->rows()[0][0]->bag;

    t->initRecord(&records, &sink, 0, 1, &values, selection, 1, true, true);
    f.table.setValue(1, 1, Datum::createInteger(7));
    const std::uint32_t qty[1] = {bit(1)};
    t->updateCells(&records, &sink, 0, 1, qty, 1, &values, selection, 1, true, true);
    const std::uint32_t sel[1] = {bit(3)};
    t->updateCells(&records, &sink, 0, 1, sel, 1, &values, selection, 1, true, true);
    f.table.setValue(1, 3, Datum::createInteger(4));
    t->updateCells(&records, &sink, 0, 1, sel, 1, &values, selection, 1, true, true);
    EXPECT_EQ((std::vector<std::string>{
                  "init 2 20* {1 0* {1 2* [*]}* [*]}* [*]",
                  "set 2 20 {1 0 {1 7* [*]}* [*]}* [*]",
                  "set 2 20 {1 4* {1 7 []} [*]}* [*]"}),
              sink.calls);
    EXPECT_EQ("2 20 {1 4 {1 7 []} []} []", fullText(bag));
}

// Random templates over one table, made twice from the same definitions:
// one refreshing through the fast paths, one through the plain algorithm.
// Every sink call, every bag and every cache entry must agree, whatever
// the rows, masks, flags and table changes.  `varied` templates also bind
// columns by name (one name the table lacks), indexes past the table and
// nested bags.
struct Twins {
    Fixture                           f;
    kyrma::ManagedPtr<RecordTemplate> made[2];
    std::shared_ptr<ValueCache>       values[2];
    std::shared_ptr<SelectionCache>   selection;
    RecordTemplate::SlotStates        states[2];
    unsigned                          seed;

    unsigned pick(unsigned n)
    {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    }

    // A random property named `index`, nested `depth` bags deep at most.
    Prop property(int index, bool varied, int depth)
    {
        static const char *const k_TEXTS[] = {"Price * 2 + Qty", "Qty", "1 + 2",
                                              "Price / Qty", "Name & 'x'"};
        static const char *const k_NAMES[] = {"Price", "Name", "Sel", "Nope"};
        if (varied) {
            switch (pick(6)) {
              case 0: return Prop::column(index, k_NAMES[pick(4)]);
              case 1: return Prop::column(index, 4 + int(pick(3)));  // past the table
              case 2:
                if (depth > 0) {
                    Prop::List inner;
                    for (unsigned p = 0, m = 1 + pick(3); p < m; ++p) {
                        inner.push_back(property(int(p), varied, depth - 1));
                    }
                    return Prop::nested(index, inner);
                }
                break;
              default: break;
            }
        }
        Prop made = pick(2) ? Prop::expression(index, k_TEXTS[pick(5)])
                            : Prop::column(index, int(pick(5)) - 0);
        made.secondary = pick(4) == 0;
        return made;
    }

    explicit Twins(unsigned s, bool varied = false)
    : seed(s)
    {
        std::vector<std::vector<RecordTemplateCellDefinition>> rows(1 + pick(2));
        for (auto &row : rows) {
            for (unsigned c = 0, n = 1 + pick(5); c < n; ++c) {
                Prop::List properties;
                for (unsigned p = 0, m = 1 + pick(3); p < m; ++p) {
                    properties.push_back(property(int(p), varied, 2));
                }
                row.push_back(RecordTemplateCellDefinition::plain(int(1 + pick(3)),
                                                                  properties));
            }
        }
        for (int i = 0; i < 2; ++i) {
            BasicRecordTemplateFactory factory(int(rows.size()), f.namespaceId, nullptr,
                                               f.environment);
            for (std::size_t r = 0; r < rows.size(); ++r) {
                for (const auto &cell : rows[r]) {
                    factory.addCell(int(r), cell);
                }
            }
            made[i] = factory.createTemplate();
            made[i]->setTable(&f.table);
        }
        basic(made[1])->setFastPaths(false);
    }

    // Whether `pointer` (not null) is that of a cell of the table.
    bool inTable(const void *pointer) const
    {
        for (int row = 0; pointer && row < 3; ++row) {
            const Datum *cells = nullptr;
            for (int c = 0, n = f.table.rowCells(&cells, row); c < n; ++c) {
                if (cells[c].pointer() == pointer) {
                    return true;
                }
            }
        }
        return false;
    }

    // One random operation on both; what each reported.
    void step(std::vector<std::string> *logs)
    {
        const int  row       = int(pick(3));
        const bool primary   = pick(4) != 0;
        const bool secondary = pick(2) != 0;
        std::uint32_t mask[1] = {pick(3) == 0 ? ~0u : (seed & 0xF8000000u) ^ (pick(2) << 31)};
        const unsigned operation = pick(3);
        if (pick(3) == 0) {  // a cell changes between calls
            const int changedRow = int(pick(3)), changedColumn = int(pick(3));
            switch (pick(5)) {
              case 0: f.table.setValue(changedRow, changedColumn, Datum::createInteger(pick(3))); break;
              case 1:
                f.table.setValue(changedRow, changedColumn,
                                 Datum::createStringRef(pick(2) ? "ab" : "cd", 2, nullptr));
                break;
              case 2:
                f.table.setValue(changedRow, changedColumn,
                                 Datum::createDouble(std::nan("")));
                break;
              default:
                f.table.setValue(changedRow, changedColumn, Datum::createDouble(pick(5)));
            }
        }
        if (pick(4) == 0) {  // a cell changes to a value of another kind
            const int changedRow = int(pick(3)), changedColumn = int(pick(3));
            switch (pick(4)) {
              case 0: {  // a text the table keeps in a block of its own
                const Datum text = Datum::copyString(std::string(24, char('p' + pick(2))),
                                                     nullptr);
                f.table.setValue(changedRow, changedColumn, text);  // a copy
                Datum::destroy(text, nullptr);
              } break;
              case 1: {  // an INTEGER64 in the word or in a block
                const Datum wide = Datum::createInteger64(
                    pick(2) ? std::int64_t(pick(3)) : std::int64_t(1) << 60 | pick(3), nullptr);
                f.table.setValue(changedRow, changedColumn, wide);
                Datum::destroy(wide, nullptr);
              } break;
              case 2:
                f.table.setValue(changedRow, changedColumn, Datum::createBoolean(pick(2) != 0));
                break;
              default:
                f.table.setValue(changedRow, changedColumn,
                                 Datum::createDouble(pick(2) ? HUGE_VAL : -HUGE_VAL));
            }
        }
        for (int i = 0; i < 2; ++i) {
            Sink        sink;
            int         records = -1;
            std::string text;
            if (operation == 0) {
                made[i]->initRecord(&records, &sink, 0, row, &values[i], selection, row,
                                    secondary, primary);
            }
            else if (operation == 1) {
                made[i]->updateCells(&records, &sink, 0, row, mask, 1, &values[i],
                                     selection, row, primary, pick(1) == 0);
            }
            else {
                auto it = made[i]->createIterator(0, 2, row, mask, 1, &values[i], selection,
                                                  &states[i], {}, row, tujg::CellFilter(), "",
                                                  secondary, nullptr);
                for (const std::string &cell : walk(it.get())) {
                    text += cell + "|";
                }
            }
            for (const Call &call : sink.calls) {
                text += std::to_string(call.init) + ":" + std::to_string(call.row) + ","
                        + std::to_string(call.column) + "," + std::to_string(call.type) + " "
                        + call.values + "|";
            }
            text += " records " + std::to_string(records) + " bags";
            for (const auto &templateRow : basic(made[i])->rows()) {
                for (const auto &cell : templateRow) {
                    text += " " + fullText(*cell->bag);
                }
            }
            text += " cache";
            bool held = false;  // memory, by some slot
            if (values[i]) {
                for (const kemd::ManagedDatum &value : *values[i]) {
                    std::ostringstream out;
                    out << value.datum().type() << ' ' << value.datum();
                    text += " " + out.str();
                    held = held || value.datum().pointer() != nullptr;
                }
            }
            // Its owner would drop such a cache unread.
            if (held) {
                EXPECT_FALSE(made[i]->cachesHoldNoMemory()) << "twins of seed " << seed;
                // And what a slot holds is its own, never the table's block.
                for (const kemd::ManagedDatum &value : *values[i]) {
                    EXPECT_FALSE(inTable(value.datum().pointer())) << "twins of seed " << seed;
                }
            }
            logs[i].push_back(text);
        }
    }
};

}  // namespace

// A render over a row whose cells were numbers before stores the row's
// values of every kind as the plain algorithm does: the same types and
// values in the slots and the bags, a value with a block copied into a
// block of the template's own (never the table's), so that the table's
// next write leaves the slot whole, and the caches known to hold memory.
TEST(BasicRecordTemplateEvaluation, ARenderAfterNumbersCopiesEveryKindOfCell)
{
    struct Case {
        const char *what;
        Datum (*make)();
    };
    const Case k_CASES[] = {
        {"integer", [] { return Datum::createInteger(-7); }},
        {"number", [] { return Datum::createDouble(2.5); }},
        {"nan", [] { return Datum::createDouble(std::nan("")); }},
        {"infinity", [] { return Datum::createDouble(-HUGE_VAL); }},
        {"boolean", [] { return Datum::createBoolean(true); }},
        {"short text", [] { return Datum::copyString(std::string("abc"), nullptr); }},
        {"text", [] { return Datum::copyString(std::string(30, 'q'), nullptr); }},
        {"integer64", [] { return Datum::createInteger64(5, nullptr); }},
        {"integer64 block",
         [] { return Datum::createInteger64(std::int64_t(1) << 60, nullptr); }},
    };
    for (const Case &c : k_CASES) {
        std::string seen[2];
        for (const bool fast : {true, false}) {
            const std::string what = std::string(c.what) + (fast ? " fast" : " plain");
            Fixture           f;
            BasicRecordTemplateFactory factory = f.factory();
            factory.addCell(0, RecordTemplateCellDefinition::plain(
                                   1, {Prop::column(4, 2), Prop::expression(5, "Qty + 1")}));
            factory.addCell(0, RecordTemplateCellDefinition::plain(1, {Prop::column(4, 0)}));
            kyrma::ManagedPtr<RecordTemplate> t = factory.createTemplate();
            t->setTable(&f.table);
            basic(t)->setFastPaths(fast);
            std::shared_ptr<ValueCache>     values;
            std::shared_ptr<SelectionCache> selection;
            Sink                            sink;
            int                             records = 0;
            f.table.setValue(1, 2, Datum::createInteger(3));
            // Nothing in between that would write a cache (asking whether
            // the caches hold memory counts as one).
            t->initRecord(&records, &sink, 0, 1, &values, selection, 1, true, true);
            const Datum made = c.make();
            f.table.setValue(1, 2, made);  // a copy
            Datum::destroy(made, nullptr);
            t->initRecord(&records, &sink, 0, 1, &values, selection, 1, true, true);
            ASSERT_TRUE(values) << what;
            const Datum *cells = nullptr;
            ASSERT_LT(2, f.table.rowCells(&cells, 1)) << what;
            const kemd::Datum &slot = (*values)[0].datum();
            EXPECT_EQ(cells[2].type(), slot.type()) << what;
            const tujt::PropertyBag &bag = *basic(t)->rows()[0][0]->bag;
            EXPECT_EQ(cells[2].type(), bag.at(0)->value().type()) << what;
            if (cells[2].pointer()) {
                EXPECT_NE(cells[2].pointer(), slot.pointer()) << what;
                EXPECT_NE(cells[2].pointer(), bag.at(0)->value().pointer()) << what;
                EXPECT_FALSE(t->cachesHoldNoMemory()) << what;
            }
            std::ostringstream out;
            out << slot << " / " << bag.at(0)->value();
            // The table's next write frees its block; the slot keeps its own.
            f.table.setValue(1, 2, Datum::createInteger(9));
            out << " / " << slot << " / " << bag.at(0)->value();
            for (const Call &call : sink.calls) {
                out << " | " << call.values;
            }
            seen[fast ? 0 : 1] = out.str();
        }
        EXPECT_EQ(seen[1], seen[0]) << c.what;
    }
}

TEST(BasicRecordTemplateEvaluation, OwnCopyTestsOfTheWordsAgreeWithTheDatums)
{
    kyrma::Allocator *const         allocator = kyrma::DefaultAllocator::orDefault(nullptr);
    std::vector<kemd::ManagedDatum> data;
    for (const Datum &datum :
         {Datum::createInteger(-3), Datum::createInteger(0), Datum::createDouble(2.5),
          Datum::createDouble(-0.0), Datum::createDouble(std::nan("")),
          Datum::createDouble(-std::nan("")), Datum::createDouble(INFINITY),
          Datum::createDouble(-INFINITY), Datum::createBoolean(true), Datum::createNull(),
          Datum::createInteger64(std::int64_t(1) << 40, allocator),
          Datum::createInteger64(std::int64_t(1) << 60, allocator),
          Datum::copyString("ab", allocator), Datum::copyString(std::string(40, 'x'), allocator)}) {
        data.emplace_back(allocator).adopt(datum);
    }
    for (const kemd::ManagedDatum &held : data) {
        const Datum &datum = held.datum();
        EXPECT_EQ(datum.isOwnCopy(),
                  BasicRecordTemplate::isOwnCopyWords(datum.word(), datum.pointer()))
            << datum;
        EXPECT_EQ(datum.isOwnCopy(),
                  BasicRecordTemplate::isOwnCopyNumberFirst(datum.word(), datum.pointer()))
            << datum;
        // The word alone, and with its sign flipped (a NaN or an infinity
        // of the other sign, as a run's result may be).
        for (const std::uint64_t word : {datum.word(), datum.word() ^ (std::uint64_t(1) << 63)}) {
            const Datum raw = Datum::fromRepresentation(word, nullptr);
            EXPECT_EQ(raw.isOwnCopy(), BasicRecordTemplate::isOwnCopyWords(word, nullptr))
                << std::hex << word;
            EXPECT_EQ(raw.isOwnCopy(), BasicRecordTemplate::isOwnCopyNumberFirst(word, nullptr))
                << std::hex << word;
        }
    }
}

TEST(BasicRecordTemplateEvaluation, FastPathsAgreeWithThePlainAlgorithm)
{
    for (unsigned seed = 1; seed <= 40; ++seed) {
        Twins                    twins(seed);
        std::vector<std::string> logs[2];
        for (int i = 0; i < 30; ++i) {
            twins.step(logs);
        }
        ASSERT_EQ(logs[1].size(), logs[0].size());
        for (std::size_t i = 0; i < logs[0].size(); ++i) {
            EXPECT_EQ(logs[1][i], logs[0][i]) << "seed " << seed << " step " << i;
        }
    }
}

namespace {

// What random renders report, each followed by updates of a few columns
// (the same masks again and again) with the table edited or not between
// them, by a template of column bindings (now and then an expression, or a
// column past the table) over a basic table, refreshed with the fast paths
// or by the plain algorithm: per call the records, the reads in place, the
// sink calls, and the bags and the cache after it.
std::string renderThenUpdate(unsigned seed, bool fastPaths)
{
    Fixture      f;
    std::mt19937 random(seed);
    auto         factory = f.factory();
    for (unsigned c = 0, cells = 1 + random() % 4; c < cells; ++c) {
        Prop::List properties;
        for (unsigned p = 0, count = 1 + random() % 3; p < count; ++p) {
            properties.push_back(random() % 6 == 0
                                     ? Prop::expression(int(p), "Price * Qty")
                                     : Prop::column(int(p), int(random() % 5)));
        }
        factory.addCell(0, RecordTemplateCellDefinition::plain(int(1 + c), properties));
    }
    auto t = factory.createTemplate();
    t->setTable(&f.table);
    basic(t)->setFastPaths(fastPaths);
    const std::uint32_t masks[][1] = {{bit(0)}, {bit(1)}, {bit(2) | bit(3)}, {bit(4)}};
    Sink                            sink;
    std::shared_ptr<ValueCache>     values;
    std::shared_ptr<SelectionCache> selection;
    std::ostringstream              out;
    const auto report = [&](int records, std::int64_t before) {
        out << " " << records << " reads " << f.table.statistics()->valuePtrCount - before;
        for (const Call &call : sink.calls) {
            out << " | " << call.init << " " << call.row << " " << call.column << " "
                << call.values;
        }
        sink.calls.clear();
        out << " bags";
        for (const auto &templateRow : basic(t)->rows()) {
            for (const auto &cell : templateRow) {
                out << " " << fullText(*cell->bag);
            }
        }
        out << " cache";
        for (const kemd::ManagedDatum &value : *values) {
            out << " " << value.datum().type() << " " << value.datum();
        }
        out << "\n";
    };
    for (int step = 0; step < 40; ++step) {
        const int    row    = int(random() % 4);  // row 3 lies outside the table
        std::int64_t before = f.table.statistics()->valuePtrCount;
        int          records;
        t->initRecord(&records, &sink, 0, row, &values, selection, row, true, true);
        out << step << " render";
        report(records, before);
        for (unsigned u = 0, updates = random() % 4; u < updates; ++u) {
            const int edited = int(random() % 3), column = int(random() % 4);
            switch (random() % 7) {
              case 0: break;
              case 1:  // the same value again
                if (kemd::ManagedDatum same; f.table.getValueChecked(&same, edited, column) == 0) {
                    f.table.setValue(edited, column, same.datum());
                }
                break;
              case 2: f.table.setValue(edited, column, Datum::createDouble(random() % 3)); break;
              case 6:  // a number equal to the last but of other words (-0 for 0)
                f.table.setValue(edited, column, Datum::createDouble(random() % 2 ? 0.0 : -0.0));
                break;
              case 3: f.table.setValue(edited, column, Datum::createDouble(std::nan(""))); break;
              case 4:
                f.table.setValue(edited, column, Datum::createStringRef("ab", 2, nullptr));
                break;
              default:  // the rows move under the row's address
                f.table.insertRows(tukt::IndexRange{0, 1});
                f.table.removeRows(tukt::IndexRange{0, 1});
            }
            before = f.table.statistics()->valuePtrCount;
            t->updateCells(&records, &sink, 0, row, masks[random() % 4], 1, &values,
                           selection, row, true, true);
            out << step << " update";
            report(records, before);
        }
    }
    return out.str();
}

}  // namespace

TEST(BasicRecordTemplateEvaluation, UpdatesOfRowsFoundAsCachedAgreeWithThePlainAlgorithm)
{
    int readingUpdates = 0;
    for (unsigned seed = 1; seed <= 40; ++seed) {
        const std::string plain = renderThenUpdate(seed, false);
        EXPECT_EQ(plain, renderThenUpdate(seed, true)) << "seed " << seed;
        readingUpdates += plain.find("update 1 reads 1 bags") != std::string::npos;
    }
    // Updates that read a cell in place, and reported nothing, were among them.
    EXPECT_LT(10, readingUpdates);
}

TEST(BasicRecordTemplateEvaluation, RendersAndUpdatesFollowTheSettingsAsTheyChange)
{
    // One template has its settings changed one at a time; after each
    // change its render and updates of a row go as those of a template
    // made with the settings it has then (the records, the sink calls and
    // the scopes opened), whichever of them it had before.
    enum Change { e_INSTRUMENTED, e_UNINSTRUMENTED, e_PLAIN, e_FAST, e_NO_TABLE, e_TABLE };
    struct Settings {
        bool instrumented = false;
        bool fast         = true;
        bool table        = true;
    };
    const Change changes[] = {e_INSTRUMENTED, e_UNINSTRUMENTED, e_PLAIN,    e_FAST,
                              e_NO_TABLE,     e_TABLE,          e_INSTRUMENTED, e_NO_TABLE,
                              e_PLAIN,        e_TABLE,          e_UNINSTRUMENTED, e_FAST};
    Fixture                         f;
    Scopes                          scopes;
    std::shared_ptr<SelectionCache> selection;
    const auto make = [&](const Settings &settings) {
        auto factory = f.factory();
        factory.addCell(0, RecordTemplateCellDefinition::plain(
                               1, {Prop::column(4, 1), Prop::expression(5, "Price * Qty")}));
        factory.addCell(0, RecordTemplateCellDefinition::plain(2, {Prop::column(4, 0)}));
        auto t = factory.createTemplate();
        t->setTable(settings.table ? &f.table : nullptr);
        basic(t)->setFastPaths(settings.fast);
        basic(t)->setInstrumentor(settings.instrumented ? &scopes : nullptr);
        return t;
    };
    // A render of `row`, two updates of its Qty as cached and one after a
    // change of it, Qty set as it was first.
    const auto run = [&](RecordTemplate *t, std::shared_ptr<ValueCache> *values, int row) {
        f.table.setValue(row, 1, Datum::createInteger(row + 1));
        Sink                sink;
        std::ostringstream  out;
        const std::uint32_t mask[1] = {bit(1)};
        int                 records = -1;
        scopes.names.clear();
        t->initRecord(&records, &sink, 0, row, values, selection, row, true, true);
        out << records;
        for (int update = 0; update < 3; ++update) {
            if (update == 2) {
                f.table.setValue(row, 1, Datum::createInteger(row + 5));
            }
            records = -1;
            t->updateCells(&records, &sink, 0, row, mask, 1, values, selection, row, true,
                           true);
            out << " " << records;
        }
        for (const Call &call : sink.calls) {
            out << " | " << call.init << " " << call.column << " " << call.values;
        }
        out << " scopes";
        for (const std::string &name : scopes.names) {
            out << " " << name;
        }
        return out.str();
    };
    Settings                    settings;
    auto                        changed = make(settings);
    std::shared_ptr<ValueCache> values;
    run(changed.get(), &values, 0);
    for (std::size_t step = 0; step < sizeof changes / sizeof *changes; ++step) {
        switch (changes[step]) {
          case e_INSTRUMENTED:
            settings.instrumented = true;
            basic(changed)->setInstrumentor(&scopes);
            break;
          case e_UNINSTRUMENTED:
            settings.instrumented = false;
            basic(changed)->setInstrumentor(nullptr);
            break;
          case e_PLAIN:
            settings.fast = false;
            basic(changed)->setFastPaths(false);
            break;
          case e_FAST:
            settings.fast = true;
            basic(changed)->setFastPaths(true);
            break;
          case e_NO_TABLE:
            settings.table = false;
            changed->setTable(nullptr);
            break;
          case e_TABLE:
            settings.table = true;
            changed->setTable(&f.table);
            break;
        }
        EXPECT_EQ(settings.fast && settings.table && !settings.instrumented,
                  basic(changed)->takesPlainPaths())
            << step;
        const int                   row  = int(step % 3);
        auto                        made = make(settings);
        std::shared_ptr<ValueCache> fresh;
        const std::string           expected = run(made.get(), &fresh, row);
        EXPECT_EQ(expected, run(changed.get(), &values, row)) << "step " << step;
        // What each setting shows of itself.
        EXPECT_EQ(settings.table ? "1 1 1 1" : "0 0 0 0", expected.substr(0, 7)) << step;
        EXPECT_EQ(settings.table, expected.find("| 0 0 " + std::to_string(row + 5)) != std::string::npos) << step;
        EXPECT_EQ(settings.instrumented && settings.table,
                  expected.find("initRecord.refreshDynamicProperties") != std::string::npos)
            << step;
    }
}

TEST(BasicRecordTemplateEvaluation, NamesBadIndexesAndNestedBagsAgreeWithThePlainAlgorithm)
{
    for (unsigned seed = 1; seed <= 60; ++seed) {
        Twins                    twins(seed, true);
        std::vector<std::string> logs[2];
        for (int i = 0; i < 30; ++i) {
            twins.step(logs);
        }
        ASSERT_EQ(logs[1].size(), logs[0].size());
        for (std::size_t i = 0; i < logs[0].size(); ++i) {
            EXPECT_EQ(logs[1][i], logs[0][i]) << "seed " << seed << " step " << i;
        }
    }
}

namespace {

// A sink that writes the first property of the bag of one chosen call.
class WritingSink : public Sink {
  public:
    int   writeAt = -1;  // the index of the call that writes; -1: none
    Datum written = Datum::createNull();

    void initCell(int row, int column, int type, tujt::PropertyBag *bag) override
    {
        Sink::initCell(row, column, type, bag);
        write(bag);
    }
    void setCellProperties(int row, int column, tujt::PropertyBag *bag) override
    {
        Sink::setCellProperties(row, column, bag);
        write(bag);
    }

  private:
    void write(tujt::PropertyBag *bag)
    {
        if (int(calls.size()) - 1 == writeAt && bag->size() > 0 && !bag->at(0)->isBag()) {
            bag->at(0)->setValue(written);
        }
    }
};

// Like `Twins`, with two templates of one factory on each side, sharing
// their cells, and three value caches: random renders, updates (masks
// from a few, so that one repeats), iterations, cleared and invalidated
// caches, sinks writing the bags they are handed.  What the fast side
// skips must leave every call, bag and cache as the plain side has them.
struct SharedTwins {
    Fixture                           f;
    kyrma::ManagedPtr<RecordTemplate> made[2][2];  // [side][template]
    std::shared_ptr<ValueCache>       values[2][3];
    std::shared_ptr<SelectionCache>   selection;
    RecordTemplate::SlotStates        states[2];
    std::mt19937                      random;

    unsigned pick(unsigned n) { return unsigned(random() % n); }

    explicit SharedTwins(unsigned seed)
    : random(seed)
    {
        static const char *const k_TEXTS[] = {"Price * 2 + Qty", "Qty", "1 + 2",
                                              "Price / Qty", "Name & 'x'"};
        std::vector<RecordTemplateCellDefinition> cells;
        for (unsigned c = 0, n = 1 + pick(4); c < n; ++c) {
            Prop::List properties;
            for (unsigned p = 0, m = 1 + pick(3); p < m; ++p) {
                const unsigned kind = pick(8);
                Prop property = kind < 4   ? Prop::expression(int(p), k_TEXTS[pick(5)])
                                : kind < 7 ? Prop::column(int(p), int(pick(5)))
                                           : Prop::column(int(p), std::string("Nowhere"));
                property.secondary = pick(5) == 0;
                properties.push_back(property);
            }
            cells.push_back(RecordTemplateCellDefinition::plain(int(1 + pick(3)), properties));
        }
        for (int side = 0; side < 2; ++side) {
            BasicRecordTemplateFactory factory = f.factory();
            for (const auto &cell : cells) {
                factory.addCell(0, cell);
            }
            for (int t = 0; t < 2; ++t) {
                made[side][t] = factory.createTemplate();
                made[side][t]->setTable(&f.table);
            }
        }
        basic(made[1][0])->setFastPaths(false);
        basic(made[1][1])->setFastPaths(false);
    }

    void changeTable()
    {
        const int row = int(pick(3)), column = int(pick(3));
        switch (pick(4)) {
          case 0: f.table.setValue(row, column, Datum::createInteger(int(pick(3)))); break;
          case 1:
            f.table.setValue(row, column, Datum::createStringRef(pick(2) ? "ab" : "cd", 2,
                                                                 nullptr));
            break;
          case 2: f.table.setValue(row, column, Datum::createDouble(std::nan(""))); break;
          default: f.table.setValue(row, column, Datum::createDouble(pick(5)));
        }
    }

    // One random operation on the sides `first` to `last` (both by
    // default); what each reported.
    void step(std::vector<std::string> *logs, int first = 0, int last = 1)
    {
        static const std::uint32_t k_MASKS[] = {bit(0), bit(1), bit(0) | bit(2), ~0u};
        const int           t         = int(pick(2));
        const int           c         = int(pick(3));
        const int           row       = int(pick(3));
        const int           column    = int(pick(4));
        const bool          primary   = pick(5) != 0;
        const bool          secondary = pick(2) != 0;
        const bool          known     = pick(2) != 0;
        const std::uint32_t mask[1]   = {k_MASKS[pick(4)]};
        const unsigned      operation = pick(8);
        const int           writeAt   = pick(3) == 0 ? int(pick(4)) : -1;
        const Datum         written   = pick(2) ? Datum::createInteger(int(pick(3)))
                                                : Datum::createStringRef("w", 1, nullptr);
        if (pick(4) == 0) {
            changeTable();
        }
        for (int side = first; side <= last; ++side) {
            RecordTemplate             *made_p = made[side][t].get();
            std::shared_ptr<ValueCache> &cache = values[side][c];
            WritingSink                 sink;
            sink.writeAt = writeAt;
            sink.written = written;
            int         records = -1;
            std::string text;
            if (operation == 0 || operation == 1) {
                made_p->initRecord(&records, &sink, 0, row, &cache, selection, row, secondary,
                                   primary);
            }
            else if (operation <= 4) {
                made_p->updateCells(&records, &sink, 0, row, mask, 1, &cache, selection, row,
                                    primary, true);
            }
            else if (operation == 5) {
                auto it = made_p->createIterator(0, 1, row, mask, 1, &cache, selection,
                                                 &states[side], {}, row, tujg::CellFilter(),
                                                 "", known, nullptr);
                for (const std::string &cell : walk(it.get())) {
                    text += cell + "|";
                }
            }
            else if (operation == 6) {
                made_p->clearValueCache(cache);
            }
            else {
                made_p->invalidateColumn(column, cache, selection);
            }
            logs[side].push_back(report(side, sink, records, text));
        }
    }

    // What one operation of `side` reported: `text` (an iteration's
    // cells), the sink's calls, the record count, the bags, the caches.
    std::string report(int side, const Sink &sink, int records, std::string text) const
    {
        for (const Call &call : sink.calls) {
            text += std::to_string(call.init) + ":" + std::to_string(call.row) + ","
                    + std::to_string(call.column) + "," + std::to_string(call.type) + " "
                    + call.values + "|";
        }
        text += " records " + std::to_string(records) + " bags";
        for (const auto &cell : basic(made[side][0])->rows()[0]) {
            text += " " + fullText(*cell->bag);
        }
        for (int k = 0; k < 3; ++k) {
            text += " cache";
            if (values[side][k]) {
                for (const kemd::ManagedDatum &value : *values[side][k]) {
                    std::ostringstream out;
                    out << value.datum().type() << ' ' << value.datum();
                    text += " " + out.str();
                }
            }
        }
        return text;
    }
};

}  // namespace

TEST(BasicRecordTemplateEvaluation, SharedCellsCachesAndWritingSinksAgreeWithThePlainAlgorithm)
{
    for (unsigned seed = 1; seed <= 40; ++seed) {
        SharedTwins              twins(seed);
        std::vector<std::string> logs[2];
        for (int i = 0; i < 40; ++i) {
            twins.step(logs);
        }
        ASSERT_EQ(logs[1].size(), logs[0].size());
        for (std::size_t i = 0; i < logs[0].size(); ++i) {
            ASSERT_EQ(logs[1][i], logs[0][i]) << "seed " << seed << " step " << i;
        }
    }
}

// Each side alone, from a table of its own, the same operations: with no
// other template writing properties in between, the fast side finds its
// properties holding its cache's values from call to call and skips the
// copy back, which must then have had nothing to copy.
TEST(BasicRecordTemplateEvaluation, EachSideAloneAgreesWithThePlainAlgorithm)
{
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::vector<std::string> logs[2];
        for (int side = 0; side < 2; ++side) {
            SharedTwins twins(seed);
            for (int i = 0; i < 40; ++i) {
                twins.step(logs, side, side);
            }
        }
        ASSERT_EQ(logs[1].size(), logs[0].size());
        for (std::size_t i = 0; i < logs[0].size(); ++i) {
            ASSERT_EQ(logs[1][i], logs[0][i]) << "seed " << seed << " step " << i;
        }
    }
}

// One template and one cache alone, mostly updates of a few masks with
// table changes between them: the fast side keeps its properties in sync
// with the cache, so an update that finds a value changed must count its
// write, or it would skip the copy back that shows the new value.
TEST(BasicRecordTemplateEvaluation, UpdatesAloneAgreeWithThePlainAlgorithm)
{
    static const std::uint32_t k_MASKS[] = {bit(0), bit(1), bit(0) | bit(2), ~0u};
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::vector<std::string> logs[2];
        for (int side = 0; side < 2; ++side) {
            SharedTwins  twins(seed);
            std::mt19937 random(seed);  // the same operations on each side
            RecordTemplate *made_p = twins.made[side][0].get();
            for (int i = 0; i < 60; ++i) {
                const int           row     = int(random() % 2);
                const std::uint32_t mask[1] = {k_MASKS[random() % 4]};
                const bool          render  = random() % 5 == 0;
                if (random() % 2) {
                    twins.changeTable();
                }
                WritingSink sink;
                int         records = -1;
                if (render) {
                    made_p->initRecord(&records, &sink, 0, row, &twins.values[side][0],
                                       twins.selection, row, true, true);
                }
                else {
                    made_p->updateCells(&records, &sink, 0, row, mask, 1,
                                        &twins.values[side][0], twins.selection, row, true,
                                        true);
                }
                logs[side].push_back(twins.report(side, sink, records, ""));
            }
        }
        ASSERT_EQ(logs[1].size(), logs[0].size());
        for (std::size_t i = 0; i < logs[0].size(); ++i) {
            ASSERT_EQ(logs[1][i], logs[0][i]) << "seed " << seed << " step " << i;
        }
    }
}

TEST(BasicRecordTemplateEvaluation, AnUpdateAfterASinkWroteABagPutsTheRowBack)
{
    Fixture f;
    auto    factory = f.factory();
    factory.addCell(0, RecordTemplateCellDefinition::plain(
                           1, {Prop::column(4, 0), Prop::expression(5, "Qty * 3")}));
    auto t = factory.createTemplate();
    t->setTable(&f.table);
    std::shared_ptr<ValueCache>     values;
    std::shared_ptr<SelectionCache> selection;
    const std::uint32_t             mask[1] = {bit(2)};  // read by nothing
    const tujt::PropertyBag        &bag     = *basic(t)->rows()[0][0]->bag;
    int                             records;
    for (int row = 0; row < 3; ++row) {
        WritingSink sink;
        sink.writeAt = 0;
        sink.written = Datum::createInteger(-7);
        t->initRecord(&records, &sink, 0, row, &values, selection, row, true, true);
        ASSERT_EQ(Datum::createInteger(-7), bag.at(0)->value());
        // Twice: the first puts the row back, the second has nothing to do.
        for (int again = 0; again < 2; ++again) {
            Sink quiet;
            t->updateCells(&records, &quiet, 0, row, mask, 1, &values, selection, row, true,
                           true);
            EXPECT_TRUE(quiet.calls.empty());
            EXPECT_EQ(Datum::createDouble(10.0 * (row + 1)), bag.at(0)->value()) << row;
            EXPECT_EQ(Datum::createDouble(3.0 * (row + 1)), bag.at(1)->value()) << row;
        }
        // A write between two updates is put back as well.
        basic(t)->rows()[0][0]->bag->at(1)->setValue(Datum::createNull());
        Sink quiet;
        t->updateCells(&records, &quiet, 0, row, mask, 1, &values, selection, row, true,
                       true);
        EXPECT_EQ(Datum::createDouble(3.0 * (row + 1)), bag.at(1)->value()) << row;
    }
}

// Renders row after row take the values' blocks into account: a text a
// sink wrote into a property, or a text cell of the table, between two
// renders is released by the next render that stores a number over it
// (as every block of the template's allocator is back after the last).
TEST(BasicRecordTemplateEvaluation, ARenderReleasesTheTextsWrittenSinceTheLast)
{
    enum Write { e_NOTHING, e_SINK_TEXT, e_TABLE_TEXT, e_SINK_NUMBER };
    const Write k_CASES[] = {e_NOTHING, e_SINK_TEXT, e_TABLE_TEXT, e_SINK_NUMBER};
    for (const Write write : k_CASES) {
        kyrma::TestAllocator ta;
        Fixture              f;
        if (write == e_TABLE_TEXT) {
            const Datum text = Datum::copyString(std::string(40, 't'), nullptr);
            f.table.setValue(1, 0, text);  // a copy
            Datum::destroy(text, nullptr);
        }
        std::shared_ptr<ValueCache>     values;
        std::shared_ptr<SelectionCache> selection;
        {
            BasicRecordTemplateFactory factory(1, f.namespaceId, &ta, f.environment);
            factory.addCell(0, RecordTemplateCellDefinition::plain(
                                   1, {Prop::column(4, 0), Prop::expression(5, "Qty * 3")}));
            auto t = factory.createTemplate();
            t->setTable(&f.table);
            const tujt::PropertyBag &bag = *basic(t)->rows()[0][0]->bag;
            std::int64_t             baseline = 0;
            for (int row = 0; row < 3; ++row) {
                WritingSink sink;
                if (row == 1 && (write == e_SINK_TEXT || write == e_SINK_NUMBER)) {
                    sink.writeAt = 0;
                    sink.written = write == e_SINK_TEXT
                                       ? Datum::createStringRef("a text of its own", 17, nullptr)
                                       : Datum::createInteger(-1);
                }
                int records;
                t->initRecord(&records, &sink, 0, row, &values, selection, row, true, true);
                if (row == 0) {
                    baseline = ta.numBlocksInUse();
                }
                else if (row == 1) {
                    EXPECT_EQ(write == e_SINK_TEXT || write == e_TABLE_TEXT,
                              ta.numBlocksInUse() > baseline)
                        << write;
                }
            }
            EXPECT_EQ(baseline, ta.numBlocksInUse()) << write;
            EXPECT_EQ(Datum::createDouble(30.0), bag.at(0)->value()) << write;
            EXPECT_EQ(Datum::createDouble(9.0), bag.at(1)->value()) << write;
            EXPECT_EQ(Datum::createDouble(30.0), (*values)[0].datum()) << write;
            EXPECT_EQ(Datum::createDouble(9.0), (*values)[1].datum()) << write;
            values.reset();
        }
        EXPECT_EQ(0, ta.numBlocksInUse()) << write;
    }
}

TEST(BasicRecordTemplateEvaluation, AnUpdateOfAnotherCachePutsItsValuesBack)
{
    Fixture f;
    auto    factory = f.factory();
    factory.addCell(0, RecordTemplateCellDefinition::plain(1, {Prop::column(4, 0)}));
    auto t = factory.createTemplate();
    t->setTable(&f.table);
    std::shared_ptr<ValueCache>     values[2];
    std::shared_ptr<SelectionCache> selection;
    const std::uint32_t             mask[1] = {bit(2)};
    const tujt::PropertyBag        &bag     = *basic(t)->rows()[0][0]->bag;
    int                             records;
    Sink                            sink;
    for (int row = 0; row < 2; ++row) {
        t->initRecord(&records, &sink, 0, row, &values[row], selection, row, true, true);
        t->updateCells(&records, &sink, 0, row, mask, 1, &values[row], selection, row, true,
                       true);
    }
    EXPECT_EQ(Datum::createDouble(20.0), bag.at(0)->value());
    t->updateCells(&records, &sink, 0, 0, mask, 1, &values[0], selection, 0, true, true);
    EXPECT_EQ(Datum::createDouble(10.0), bag.at(0)->value());
    // An invalidated slot is put back as it is now.
    t->invalidateColumn(0, values[0], selection);
    t->updateCells(&records, &sink, 0, 0, mask, 1, &values[0], selection, 0, true, true);
    EXPECT_EQ(Datum::createNull(), bag.at(0)->value());
}

// A template says its caches hold no memory until a text is kept in one,
// whichever call keeps it (a render, an update of the changed column or of
// all, a walk), each after the row was shown with numbers first or not:
// the cache then holds the text and the template says so from then on.
TEST(BasicRecordTemplateEvaluation, ACachedTextEndsTheSayingThatCachesHoldNoMemory)
{
    enum Call { e_RENDER, e_UPDATE_CHANGED, e_UPDATE_ALL, e_WALK };
    struct Case {
        Call        call;
        bool        numbersFirst;  // the same call over numbers, before
        const char *expression;    // null: a column read
    };
    const Case k_CASES[] = {
        {e_RENDER, false, nullptr},        {e_RENDER, true, nullptr},
        {e_RENDER, true, "Price"},         {e_UPDATE_CHANGED, true, nullptr},
        {e_UPDATE_CHANGED, true, "Price"}, {e_UPDATE_ALL, true, nullptr},
        {e_UPDATE_ALL, false, "Price"},    {e_WALK, false, nullptr},
        {e_WALK, true, nullptr},           {e_WALK, true, "Price"},
    };
    const std::string text(40, 't');  // longer than any in-line text
    for (const Case &c : k_CASES) {
        const std::string what = std::to_string(c.call) + (c.numbersFirst ? " after" : "")
                                 + (c.expression ? " expression" : "");
        Fixture f;
        auto    factory = f.factory();
        factory.addCell(0, RecordTemplateCellDefinition::plain(
                               1, {c.expression ? Prop::expression(4, c.expression)
                                                : Prop::column(4, 0)}));
        auto t = factory.createTemplate();
        t->setTable(&f.table);
        std::shared_ptr<ValueCache>     values;
        std::shared_ptr<SelectionCache> selection;
        RecordTemplate::SlotStates      states;
        const std::uint32_t             changed[1] = {bit(0)};
        const std::uint32_t             all[1]     = {~0u};
        const auto call = [&](bool first) {
            int  records;
            Sink sink;
            switch (first ? e_RENDER : c.call) {
              case e_RENDER:
                t->initRecord(&records, &sink, 0, 1, &values, selection, 1, true, true);
                break;
              case e_UPDATE_CHANGED:
                t->updateCells(&records, &sink, 0, 1, changed, 1, &values, selection, 1,
                               true, true);
                break;
              case e_UPDATE_ALL:
                t->updateCells(&records, &sink, 0, 1, all, 1, &values, selection, 1, true,
                               false);
                break;
              case e_WALK: {
                auto it = t->createIterator(0, 1, 1, all, 1, &values, selection, &states, {},
                                            1, tujg::CellFilter(), "", false, nullptr);
                walk(it.get());
                break;
              }
            }
        };
        // An update needs the row rendered; a walk and a render do not.
        if (c.numbersFirst || c.call == e_UPDATE_CHANGED || c.call == e_UPDATE_ALL) {
            call(c.call == e_UPDATE_CHANGED || c.call == e_UPDATE_ALL ? true : false);
            if (c.numbersFirst) {
                call(false);
            }
            EXPECT_TRUE(t->cachesHoldNoMemory()) << what;
        }
        const Datum copy = Datum::copyString(text, nullptr);
        f.table.setValue(1, 0, copy);
        Datum::destroy(copy, nullptr);
        call(false);
        ASSERT_TRUE(values) << what;
        ASSERT_LE(1u, values->size()) << what;
        EXPECT_EQ(Datum::e_STRING, (*values)[0].datum().type()) << what;
        EXPECT_NE(nullptr, (*values)[0].datum().pointer()) << what;
        EXPECT_FALSE(t->cachesHoldNoMemory()) << what;
        f.table.setValue(1, 0, Datum::createDouble(1.0));
        call(false);
        EXPECT_FALSE(t->cachesHoldNoMemory()) << what;  // once held, always said
        t->clearValueCache(values);
    }
}

TEST(BasicRecordTemplateEvaluation, AnUpdateAfterATableChangeShowsTheNewValue)
{
    Fixture f;
    auto    factory = f.factory();
    factory.addCell(0, RecordTemplateCellDefinition::plain(1, {Prop::column(4, 0)}));
    factory.addCell(0, RecordTemplateCellDefinition::plain(2, {Prop::column(4, 1)}));
    auto t = factory.createTemplate();
    t->setTable(&f.table);
    std::shared_ptr<ValueCache>     values;
    std::shared_ptr<SelectionCache> selection;
    const std::uint32_t             mask[1] = {bit(0)};
    int                             records;
    Sink                            sink;
    t->initRecord(&records, &sink, 0, 1, &values, selection, 1, true, true);
    for (int round = 0; round < 3; ++round) {
        t->updateCells(&records, &sink, 0, 1, mask, 1, &values, selection, 1, true, true);
        sink.calls.clear();
        f.table.setValue(1, 0, Datum::createDouble(100.0 + round));
        t->updateCells(&records, &sink, 0, 1, mask, 1, &values, selection, 1, true, true);
        ASSERT_EQ(1u, sink.calls.size()) << round;
        EXPECT_EQ(std::to_string(100 + round) + "* ", sink.calls[0].values);
        EXPECT_EQ(Datum::createDouble(100.0 + round),
                  basic(t)->rows()[0][0]->bag->at(0)->value());
        sink.calls.clear();
    }
}

TEST(BasicRecordTemplateEvaluation, ARenderByAnotherTemplateOfTheCellsIsPutBackByTheUpdate)
{
    Fixture f;
    auto    factory = f.factory();
    factory.addCell(0, RecordTemplateCellDefinition::plain(
                           1, {Prop::column(4, 0), Prop::expression(5, "Price + 1")}));
    auto first  = factory.createTemplate();
    auto second = factory.createTemplate();
    first->setTable(&f.table);
    second->setTable(&f.table);
    std::shared_ptr<ValueCache>     values[2];
    std::shared_ptr<SelectionCache> selection;
    const std::uint32_t             mask[1] = {bit(3)};  // read by nothing
    const tujt::PropertyBag        &bag     = *basic(first)->rows()[0][0]->bag;
    ASSERT_EQ(&bag, basic(second)->rows()[0][0]->bag.get());
    int  records;
    Sink sink;
    first->initRecord(&records, &sink, 0, 0, &values[0], selection, 0, true, true);
    first->updateCells(&records, &sink, 0, 0, mask, 1, &values[0], selection, 0, true, true);
    second->initRecord(&records, &sink, 0, 1, &values[1], selection, 1, true, true);
    first->updateCells(&records, &sink, 0, 0, mask, 1, &values[0], selection, 0, true, true);
    EXPECT_EQ(Datum::createDouble(10.0), bag.at(0)->value());
    // Into a cache of the right size already.
    second->initRecord(&records, &sink, 0, 2, &values[1], selection, 2, true, true);
    EXPECT_EQ(Datum::createDouble(30.0), bag.at(0)->value());
    first->updateCells(&records, &sink, 0, 0, mask, 1, &values[0], selection, 0, true, true);
    EXPECT_EQ(Datum::createDouble(10.0), bag.at(0)->value());
    EXPECT_EQ(Datum::createDouble(11.0), bag.at(1)->value());
}

TEST(BasicRecordTemplateEvaluation, ARenderWithoutSecondaryCellsLeavesTheirPropertiesToTheUpdate)
{
    Fixture f;
    auto    factory = f.factory();
    Prop    secondary = Prop::column(4, 1);
    secondary.secondary = true;
    factory.addCell(0, RecordTemplateCellDefinition::plain(1, {Prop::column(4, 0)}));
    factory.addCell(0, RecordTemplateCellDefinition::plain(2, {secondary}));
    auto t = factory.createTemplate();
    t->setTable(&f.table);
    std::shared_ptr<ValueCache>     values[2];
    std::shared_ptr<SelectionCache> selection;
    const std::uint32_t             mask[1] = {bit(3)};  // read by nothing
    int                             records;
    Sink                            sink;
    const tujt::PropertyBag        &bag = *basic(t)->rows()[0][1]->bag;
    t->initRecord(&records, &sink, 0, 2, &values[0], selection, 2, true, true);
    t->updateCells(&records, &sink, 0, 2, mask, 1, &values[0], selection, 2, true, true);
    EXPECT_EQ(Datum::createInteger(3), bag.at(0)->value());
    // A fresh cache rendered without the secondary cell holds nothing for
    // it, and so does its property after the update.
    t->initRecord(&records, &sink, 0, 0, &values[1], selection, 0, false, true);
    EXPECT_EQ(Datum::createInteger(3), bag.at(0)->value());
    t->updateCells(&records, &sink, 0, 0, mask, 1, &values[1], selection, 0, true, true);
    EXPECT_EQ(Datum::createNull(), bag.at(0)->value());
}

namespace {

// A table derived from the basic table, reading nothing differently: the
// template reads its cells through the virtual checked read.
class DerivedTable : public tukb::BasicTable {};

// The sink calls and the value-pointer reads of `table` of a run of
// random renders and updates over it, its cells edited in `edited` (the
// table itself, or the base of a view) between them; with `outsider`, the
// template's expression set is also given, between some of them, a record
// of another table by someone else.
std::string renderRandomly(const tukp::Table *table,
                           tukb::BasicTable  *edited,
                           unsigned           seed,
                           bool               fastPaths = true,
                           bool               outsider  = false)
{
    tukb::BasicTable other;
    Fixture::fill(&other);
    const tuzr::TableViewLogicalExpressionRecord otherRecord(&other, 1, 2);
    auto environment = makeEnvironment();
    BasicRecordTemplateFactory factory(
        1, environment->neighborhood().rootNamespaceId(), nullptr, environment);
    factory.addCell(0, RecordTemplateCellDefinition::plain(
                           1, {Prop::expression(4, "Price * Qty"),
                               Prop::expression(5, "IF(Sel, Name, Price)")}));
    factory.addCell(0, RecordTemplateCellDefinition::plain(
                           2, {Prop::column(6, 0), Prop::column(7, 2), Prop::column(8, 9)}));
    factory.addCell(0, RecordTemplateCellDefinition::plain(
                           3, {Prop::column(9, std::string("Qty"))}));
    auto t = factory.createTemplate();
    t->setTable(table);
    basic(t)->setFastPaths(fastPaths);
    std::mt19937                    random(seed);
    Sink                            sink;
    std::shared_ptr<ValueCache>     values;
    std::shared_ptr<SelectionCache> selection;
    std::ostringstream              out;
    for (int step = 0; step < 60; ++step) {
        const int row    = int(random() % 5) - 1;  // also outside the table
        const int column = int(random() % 4);
        if (row >= 0 && row < 3 && random() % 2) {
            switch (random() % 3) {
              case 0:
                edited->setValue(row, column, Datum::createDouble(random() % 7));
                break;
              case 1: edited->setValue(row, column, Datum::createInteger(random() % 3)); break;
              default: edited->setValue(row, column, Datum::createStringRef("ab", 2, nullptr));
            }
        }
        if (outsider && random() % 4 == 0) {
            tuzr::RecordExpressionSet &set = *basic(t)->recordExpressionSet();
            if (random() % 2) {
                set.setRecord(&otherRecord);
            }
            else {
                set.restoreRecord(&otherRecord);
            }
        }
        const std::int64_t before = table->statistics()->valuePtrCount;
        int                records;
        if (random() % 2) {
            t->initRecord(&records, &sink, 0, row, &values, selection, row + 1, true, true);
        }
        else {
            const std::uint32_t mask[1] = {bit(column)};
            t->updateCells(&records, &sink, 0, row, mask, 1, &values, selection, row + 1,
                           true, true);
        }
        out << step << ": " << records << " reads "
            << table->statistics()->valuePtrCount - before << "\n";
        for (const Call &call : sink.calls) {
            out << "  " << call.init << " " << call.row << " " << call.column << " "
                << call.type << " " << call.values << "\n";
        }
        sink.calls.clear();
    }
    return out.str();
}

TEST(BasicRecordTemplateEvaluation, BasicTablesReadInPlaceRenderAsThroughTheirCheckedReads)
{
    for (unsigned seed = 1; seed <= 10; ++seed) {
        Fixture      basic;
        DerivedTable derived;
        Fixture::fill(&derived);
        const std::string plain = renderRandomly(&derived, &derived, seed);
        EXPECT_EQ(plain, renderRandomly(&basic.table, &basic.table, seed)) << "seed " << seed;
        EXPECT_NE(std::string::npos, plain.find("Invalid column binding")) << plain;
    }
}

// Renders row after row give the set only where the next row's cells lie;
// a record someone else gave the set in between is replaced in full.
TEST(BasicRecordTemplateEvaluation, BasicTablesReadInPlaceRenderAsThroughTheirCheckedReadsWhenTheSetIsShared)
{
    for (unsigned seed = 1; seed <= 10; ++seed) {
        Fixture      basic;
        DerivedTable derived;
        Fixture::fill(&derived);
        const std::string plain = renderRandomly(&derived, &derived, seed, true, true);
        EXPECT_EQ(plain, renderRandomly(&basic.table, &basic.table, seed, true, true))
            << "seed " << seed;
    }
}

// `text` without its read counts.
std::string withoutReads(const std::string &text)
{
    std::string result;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t found = text.find(" reads ", at);
        if (found == std::string::npos) {
            result.append(text, at, std::string::npos);
            break;
        }
        result.append(text, at, found - at);
        at = text.find_first_not_of("0123456789", found + 7);
        at = at == std::string::npos ? text.size() : at;
    }
    return result;
}

// A storage view's rows read by the template's expressions in place, in
// its base, as its set reads them: the values are those of a table read
// through its checked read, the reads those the plain algorithm counts
// over the view, and a row read after another is that row.
TEST(BasicRecordTemplateEvaluation, StorageViewsRenderAsTablesReadThroughTheirCheckedReads)
{
    kyrma::Allocator *allocator = kyrma::DefaultAllocator::orDefault(nullptr);
    for (unsigned seed = 1; seed <= 10; ++seed) {
        kyrma::ManagedPtr<tukb::BasicTable> owned =
            kyrma::ManagedPtrUtil::make<tukb::BasicTable>(allocator);
        tukb::BasicTable *base = owned.get();
        Fixture::fill(base);
        tukx::StorageTableTransformer view(allocator,
                                           kyrma::ManagedPtr<tukp::Table>(std::move(owned)));
        DerivedTable derived;
        Fixture::fill(&derived);
        const std::string fast = renderRandomly(&view, base, seed);
        EXPECT_EQ(withoutReads(renderRandomly(&derived, &derived, seed)), withoutReads(fast))
            << "seed " << seed;
        EXPECT_NE(std::string::npos, fast.find("Invalid column binding")) << fast;
    }
    // The same over a view of a table the plain algorithm reads alike.
    for (unsigned seed = 1; seed <= 10; ++seed) {
        std::string sides[2];
        for (int fastPaths = 0; fastPaths < 2; ++fastPaths) {
            kyrma::ManagedPtr<tukb::BasicTable> owned =
                kyrma::ManagedPtrUtil::make<tukb::BasicTable>(allocator);
            tukb::BasicTable *base = owned.get();
            Fixture::fill(base);
            tukx::StorageTableTransformer view(
                allocator, kyrma::ManagedPtr<tukp::Table>(std::move(owned)));
            sides[fastPaths] = renderRandomly(&view, base, seed, fastPaths);
        }
        EXPECT_EQ(sides[0], sides[1]) << "seed " << seed;
    }
}

// The sink calls and the reads (of `table`, and of `base` when it is
// another table) of random renders and updates over `table` by a random
// template of columns named alone (by name, in any case, and by letters),
// other expressions and column bindings, with number and text cells
// written in `edited` (the table itself, or the base of a view), columns
// inserted there and the template bound again between them.  It begins
// with how many of the template's expressions read one column alone.
std::string renderLoneColumns(const tukp::Table      *table,
                              const tukp::Table      *base,
                              tukb::BasicTable       *edited,
                              unsigned                seed,
                              bool                    fastPaths)
{
    static const char *const k_EXPRESSIONS[] = {
        "Price", "qty", "Name", "Sel", "A", "C", "Price * Qty", "IF(Sel, Name, Price)",
        "Nope", "Qty + 0", "(Price)"};
    std::mt19937 random(seed);
    auto         environment = makeEnvironment();
    BasicRecordTemplateFactory factory(
        1, environment->neighborhood().rootNamespaceId(), nullptr, environment);
    const int cells = 1 + int(random() % 3);
    for (int cell = 0; cell < cells; ++cell) {
        std::vector<Prop> props;
        const int         count = 1 + int(random() % 4);
        for (int p = 0; p < count; ++p) {
            const int id = 4 + p;
            switch (random() % 4) {
              case 0: props.push_back(Prop::column(id, int(random() % 5))); break;
              case 1: props.push_back(Prop::column(id, std::string("Qty"))); break;
              default:
                props.push_back(Prop::expression(
                    id, k_EXPRESSIONS[random() % std::size(k_EXPRESSIONS)]));
            }
        }
        factory.addCell(0, RecordTemplateCellDefinition::plain(1 + cell, props));
    }
    auto t = factory.createTemplate();
    t->setTable(table);
    basic(t)->setFastPaths(fastPaths);
    std::ostringstream out;
    int                lone = 0;
    for (const auto &node : basic(t)->nodes()) {
        lone += node.compiled && node.compiled->evaluator().onlyCell() >= 0;
    }
    out << "lone " << lone << "\n";
    Sink                            sink;
    std::shared_ptr<ValueCache>     values;
    std::shared_ptr<SelectionCache> selection;
    static const char               text[] = "ab";
    for (int step = 0; step < 80; ++step) {
        const int rows   = edited->numRows();
        const int row    = int(random() % unsigned(rows + 2)) - 1;  // also outside
        const int column = int(random() % 4);
        switch (random() % 8) {
          case 0: edited->setValue(row < 0 ? 0 : row % rows, column,
                                   Datum::createDouble(random() % 7));
            break;
          case 1: edited->setValue(row < 0 ? 0 : row % rows, column,
                                   Datum::createStringRef(text, 2, nullptr));
            break;
          case 2: edited->setValue(row < 0 ? 0 : row % rows, column,
                                   Datum::createInteger(random() % 3));
            break;
          case 3:
            if (random() % 4 == 0) {
                edited->insertCols(tukt::IndexRange{int(random() % 3), 1});
            }
            break;
          case 4:
            if (random() % 3 == 0) {
                t->setTable(table);
            }
            break;
          default: break;
        }
        const std::int64_t before     = table->statistics()->valuePtrCount;
        const std::int64_t baseBefore = base->statistics()->valuePtrCount;
        int                records;
        if (random() % 2) {
            t->initRecord(&records, &sink, 0, row, &values, selection, row + 1, true, true);
        }
        else {
            const std::uint32_t mask[1] = {random() % 2 ? ~0u : bit(int(random() % 6))};
            t->updateCells(&records, &sink, 0, row, mask, 1, &values, selection, row + 1,
                           true, random() % 2);
        }
        out << step << ": " << records << " reads "
            << table->statistics()->valuePtrCount - before << " base "
            << base->statistics()->valuePtrCount - baseBefore << "\n";
        for (const Call &call : sink.calls) {
            out << "  " << call.init << " " << call.row << " " << call.column << " "
                << call.type << " " << call.values << "\n";
        }
        sink.calls.clear();
    }
    return out.str();
}

// A column named alone is read where its cell lies, without the set's
// record or run: the values, marks and reads are the plain algorithm's,
// over basic tables, tables read through their checked reads and storage
// views, and for the view each read is counted on the view and its base.
TEST(BasicRecordTemplateEvaluation, ColumnsNamedAloneAgreeWithThePlainAlgorithm)
{
    kyrma::Allocator *allocator = kyrma::DefaultAllocator::orDefault(nullptr);
    int               lone      = 0;
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::string sides[3][2];
        for (int fastPaths = 0; fastPaths < 2; ++fastPaths) {
            Fixture basicSide;
            sides[0][fastPaths] = renderLoneColumns(&basicSide.table, &basicSide.table,
                                                    &basicSide.table, seed, fastPaths);
            DerivedTable derived;
            Fixture::fill(&derived);
            sides[1][fastPaths] = renderLoneColumns(&derived, &derived, &derived, seed,
                                                    fastPaths);
            kyrma::ManagedPtr<tukb::BasicTable> owned =
                kyrma::ManagedPtrUtil::make<tukb::BasicTable>(allocator);
            tukb::BasicTable *base = owned.get();
            Fixture::fill(base);
            tukx::StorageTableTransformer view(
                allocator, kyrma::ManagedPtr<tukp::Table>(std::move(owned)));
            sides[2][fastPaths] = renderLoneColumns(&view, base, base, seed, fastPaths);
        }
        for (int kind = 0; kind < 3; ++kind) {
            EXPECT_EQ(sides[kind][0], sides[kind][1]) << "seed " << seed << " kind " << kind;
        }
        EXPECT_EQ(sides[1][0], sides[0][1]) << "seed " << seed;
        lone += sides[2][1].compare(0, 7, "lone 0\n") != 0;
    }
    EXPECT_GT(lone, 20);
}

// The sink calls and value-pointer reads of random renders and updates
// over `table` by a template whose first node, "EDIT", edits the table
// (rows and columns inserted or removed, cells written) before the column
// bindings of the same refresh are read.
std::string renderWhileEditing(tukb::BasicTable *table, unsigned seed)
{
    auto environment = makeEnvironment();
    BasicRecordTemplateFactory factory(
        1, environment->neighborhood().rootNamespaceId(), nullptr, environment);
    factory.addCell(0, RecordTemplateCellDefinition::plain(
                           1, {Prop::expression(4, "EDIT"), Prop::column(5, 0)}));
    factory.addCell(0, RecordTemplateCellDefinition::plain(
                           2, {Prop::column(6, 1), Prop::expression(7, "Price * Qty"),
                               Prop::column(8, 3)}));
    auto t = factory.createTemplate();
    t->setTable(table);
    std::mt19937 edits(seed);
    basic(t)->recordExpressionSet()->addVariable(
        "EDIT", [table, &edits](kemd::ManagedDatum *result,
                                const tuzr::RecordExpressionRecord *) {
            const int rows = table->numRows();
            switch (edits() % 5) {
              case 0: table->insertRows(tukt::IndexRange{0, 1}); break;
              case 1:
                if (rows > 1) {
                    table->removeRows(tukt::IndexRange{0, 1});
                }
                break;
              case 2: table->insertCols(tukt::IndexRange{0, 1}); break;
              case 3:
                table->setValue(int(edits() % unsigned(rows)), 1,
                                Datum::createDouble(edits() % 7));
                break;
              default: break;
            }
            result->adopt(Datum::createInteger(int(edits() % 3)));
        });
    t->setTable(table);  // compiled again: "EDIT" now names the variable
    std::mt19937                    random(seed + 1);
    Sink                            sink;
    std::shared_ptr<ValueCache>     values;
    std::shared_ptr<SelectionCache> selection;
    std::ostringstream              out;
    for (int step = 0; step < 40; ++step) {
        const int          row    = int(random() % 5) - 1;  // also outside the table
        const std::int64_t before = table->statistics()->valuePtrCount;
        int                records;
        if (random() % 2) {
            t->initRecord(&records, &sink, 0, row, &values, selection, row + 1, true, true);
        }
        else {
            const std::uint32_t mask[1] = {random() % 2 ? ~0u : bit(int(random() % 4))};
            t->updateCells(&records, &sink, 0, row, mask, 1, &values, selection, row + 1,
                           true, random() % 2);
        }
        out << step << ": " << records << " reads "
            << table->statistics()->valuePtrCount - before << "\n";
        for (const Call &call : sink.calls) {
            out << "  " << call.init << " " << call.row << " " << call.column << " "
                << call.type << " " << call.values << "\n";
        }
        sink.calls.clear();
    }
    return out.str();
}

// The read counts an expression variable sees while random renders and
// updates over `table` run, by a template whose column bindings come
// before and after its expressions, and the counts after each call.
std::string readCountsSeenMidway(tukb::BasicTable *table, unsigned seed)
{
    auto environment = makeEnvironment();
    BasicRecordTemplateFactory factory(
        1, environment->neighborhood().rootNamespaceId(), nullptr, environment);
    factory.addCell(0, RecordTemplateCellDefinition::plain(
                           1, {Prop::column(4, 0), Prop::column(5, 2),
                               Prop::expression(6, "SEEN + Qty")}));
    factory.addCell(0, RecordTemplateCellDefinition::plain(
                           2, {Prop::column(7, 1), Prop::expression(8, "Price * SEEN"),
                               Prop::column(9, 3)}));
    auto t = factory.createTemplate();
    t->setTable(table);
    std::ostringstream out;
    basic(t)->recordExpressionSet()->addVariable(
        "SEEN", [table, &out](kemd::ManagedDatum *result,
                              const tuzr::RecordExpressionRecord *) {
            const std::int64_t reads = table->statistics()->valuePtrCount;
            out << " seen " << reads;
            result->adopt(Datum::createInteger(int(reads % 5)));
        });
    t->setTable(table);  // compiled again: "SEEN" now names the variable
    std::mt19937                    random(seed);
    Sink                            sink;
    std::shared_ptr<ValueCache>     values;
    std::shared_ptr<SelectionCache> selection;
    for (int step = 0; step < 40; ++step) {
        const int row = int(random() % 4) - 1;  // also outside the table
        if (row >= 0 && random() % 2) {
            table->setValue(row, int(random() % 4), Datum::createDouble(random() % 7));
        }
        int records;
        out << step << ":";
        if (random() % 2) {
            t->initRecord(&records, &sink, 0, row, &values, selection, row + 1, true, true);
        }
        else {
            const std::uint32_t mask[1] = {random() % 2 ? ~0u : bit(int(random() % 4))};
            t->updateCells(&records, &sink, 0, row, mask, 1, &values, selection, row + 1,
                           true, random() % 2);
        }
        out << " after " << table->statistics()->valuePtrCount << "\n";
        for (const Call &call : sink.calls) {
            out << "  " << call.init << " " << call.row << " " << call.column << " "
                << call.values << "\n";
        }
        sink.calls.clear();
    }
    return out.str();
}

TEST(BasicRecordTemplateEvaluation, ExpressionsSeeEveryCellReadBeforeThemCounted)
{
    for (unsigned seed = 1; seed <= 12; ++seed) {
        Fixture      basicSide;
        DerivedTable derived;
        Fixture::fill(&derived);
        const std::string plain = readCountsSeenMidway(&derived, seed);
        EXPECT_EQ(plain, readCountsSeenMidway(&basicSide.table, seed)) << "seed " << seed;
        EXPECT_NE(std::string::npos, plain.find(" seen ")) << plain;
    }
}

TEST(BasicRecordTemplateEvaluation, ColumnBindingsReadAfterAnEditSeeTheTableAsItIsThen)
{
    for (unsigned seed = 1; seed <= 12; ++seed) {
        Fixture      basicSide;
        DerivedTable derived;
        Fixture::fill(&derived);
        const std::string plain = renderWhileEditing(&derived, seed);
        EXPECT_EQ(plain, renderWhileEditing(&basicSide.table, seed)) << "seed " << seed;
    }
}

// What random renders report of a template whose column bindings and
// expressions come in random order (runs of column bindings of every
// length between the expressions, columns past the table among them),
// refreshed with the fast paths or by the plain algorithm, over tables
// swapped, moved, widened and narrowed between rows, and moved or widened
// in the middle of a render by the expression variable "MOVE": per render
// the records, the reads of every table, the sink calls and the cache.
// `*moved` counts the moves and widenings made midway.
std::string renderRunsOfColumns(unsigned seed, bool fastPaths, int *moved)
{
    Fixture          f;
    tukb::BasicTable other;
    DerivedTable     derived;  // read through its checked reads only
    Fixture::fill(&other);
    other.appendRows(2);
    Fixture::fill(&derived);
    tukb::BasicTable *const tables[] = {&f.table, &other, &derived};
    std::mt19937            random(seed);
    const auto              pick = [&](unsigned n) { return unsigned(random() % n); };
    static const char *const k_TEXTS[] = {"Price * Qty", "MOVE + Qty", "Name & 'x'", "Qty"};
    auto factory = f.factory();
    for (unsigned c = 0, cells = 1 + pick(4); c < cells; ++c) {
        Prop::List properties;
        for (unsigned p = 0, count = 1 + pick(5); p < count; ++p) {
            properties.push_back(pick(4) == 0 ? Prop::expression(int(p), k_TEXTS[pick(4)])
                                              : Prop::column(int(p), int(pick(7))));
        }
        factory.addCell(0, RecordTemplateCellDefinition::plain(int(1 + c), properties));
    }
    auto              t     = factory.createTemplate();
    tukb::BasicTable *table = tables[0];
    t->setTable(table);
    std::mt19937 moves(seed + 1000);
    basic(t)->recordExpressionSet()->addVariable(
        "MOVE", [&table, &moves, moved](kemd::ManagedDatum *result,
                                        const tuzr::RecordExpressionRecord *) {
            switch (moves() % 4) {
              case 0:  // the rows move under the row's address
                table->insertRows(tukt::IndexRange{0, 1});
                table->removeRows(tukt::IndexRange{0, 1});
                ++*moved;
                break;
              case 1:
                if (table->numColumns() < 7) {
                    table->insertCols(tukt::IndexRange{table->numColumns(), 1});
                    ++*moved;
                }
                break;
              default: break;
            }
            result->adopt(Datum::createInteger(int(moves() % 3)));
        });
    t->setTable(table);  // compiled again: "MOVE" now names the variable
    basic(t)->setFastPaths(fastPaths);
    Sink                            sink;
    std::shared_ptr<ValueCache>     values;
    std::shared_ptr<SelectionCache> selection;
    std::ostringstream              out;
    for (int step = 0; step < 40; ++step) {
        switch (pick(8)) {
          case 0:
            table = tables[pick(3)];
            t->setTable(table);
            break;
          case 1:
            table->insertRows(tukt::IndexRange{0, 1});
            table->removeRows(tukt::IndexRange{0, 1});
            break;
          case 2:
            if (table->numColumns() < 7) {
                table->insertCols(tukt::IndexRange{int(pick(unsigned(table->numColumns()))), 1});
            }
            break;
          case 3:
            if (table->numColumns() > 2) {
                table->removeCols(tukt::IndexRange{table->numColumns() - 1, 1});
            }
            break;
          case 4:
            table->setValue(int(pick(3)), int(pick(2)), Datum::createDouble(pick(7)));
            break;
          default: break;
        }
        std::int64_t before = 0;
        for (const tukb::BasicTable *read : tables) {
            before += read->statistics()->valuePtrCount;
        }
        const int row = int(pick(6)) - 1;  // also outside the tables
        int       records;
        t->initRecord(&records, &sink, 0, row, &values, selection, row, true, true);
        std::int64_t after = 0;
        for (const tukb::BasicTable *read : tables) {
            after += read->statistics()->valuePtrCount;
        }
        out << step << " " << records << " reads " << after - before;
        for (const Call &call : sink.calls) {
            out << " | " << call.row << " " << call.column << " " << call.values;
        }
        sink.calls.clear();
        out << " cache";
        for (const kemd::ManagedDatum &value : *values) {
            out << " " << value.datum().type() << " " << value.datum();
        }
        out << "\n";
    }
    return out.str();
}

TEST(BasicRecordTemplateEvaluation, RunsOfColumnBindingsAgreeWithThePlainAlgorithm)
{
    int moved[2] = {};
    for (unsigned seed = 1; seed <= 40; ++seed) {
        const std::string plain = renderRunsOfColumns(seed, false, &moved[0]);
        EXPECT_EQ(plain, renderRunsOfColumns(seed, true, &moved[1])) << "seed " << seed;
    }
    // The tables moved under many renders, as often on either side.
    EXPECT_EQ(moved[0], moved[1]);
    EXPECT_LT(100, moved[0]);
}

}  // namespace

// An iteration marks the cells whose values changed while it reads them;
// an update after it must still report every cell whose value it changes.
TEST(BasicRecordTemplateIteration, AnUpdateAfterAnIterationReportsTheChangedCells)
{
    Fixture f;
    auto    factory = f.factory();
    factory.addCell(0, RecordTemplateCellDefinition::plain(1, {Prop::column(4, 0)}));
    factory.addCell(0, RecordTemplateCellDefinition::plain(2, {Prop::column(4, 1)}));
    auto t = factory.createTemplate();
    t->setTable(&f.table);
    std::shared_ptr<ValueCache>     values;
    std::shared_ptr<SelectionCache> selection;
    RecordTemplate::SlotStates      states;
    const std::uint32_t             mask[1] = {bit(0)};
    int                             records;
    Sink                            sink;
    t->initRecord(&records, &sink, 0, 1, &values, selection, 1, true, true);
    for (int round = 0; round < 3; ++round) {
        f.table.setValue(1, 0, Datum::createDouble(50.0 + round));
        const tujg::CellFilter filter;
        auto it = t->createIterator(0, 1, 0, mask, 1, &values, selection, &states,
                                    firstColumns(4), 0, filter, filter.key(), true, nullptr);
        EXPECT_EQ(1u, walk(it.get()).size()) << round;
        it.reset();
        sink.calls.clear();
        f.table.setValue(1, 0, Datum::createDouble(100.0 + round));
        t->updateCells(&records, &sink, 0, 1, mask, 1, &values, selection, 1, true, true);
        ASSERT_EQ(1u, sink.calls.size()) << round;
        EXPECT_EQ(std::to_string(100 + round) + "* ", sink.calls[0].values);
    }
}

// An update's first change of a cell clears the marks an iteration left
// on the cell's other properties: the sink sees the one changed value
// marked, not the constant the iteration marked as new.
TEST(BasicRecordTemplateIteration, AnUpdateClearsTheMarksAnIterationLeft)
{
    Fixture f;
    auto    factory = f.factory();
    factory.addCell(0, RecordTemplateCellDefinition::plain(
                           1, {Prop::expression(4, "Price"), Prop::expression(5, "1 + 1")}));
    auto t = factory.createTemplate();
    t->setTable(&f.table);
    std::shared_ptr<ValueCache>     values;
    std::shared_ptr<SelectionCache> selection;
    RecordTemplate::SlotStates      states;
    const std::uint32_t             all[1]   = {~0u};
    const std::uint32_t             price[1] = {bit(0)};
    int                             records;
    for (int round = 0; round < 3; ++round) {
        const tujg::CellFilter filter;
        values.reset();
        auto it = t->createIterator(0, 1, 0, all, 1, &values, selection, &states,
                                    firstColumns(4), 0, filter, filter.key(), false, nullptr);
        EXPECT_EQ((std::vector<std::string>{"1:10* 2* "}), walk(it.get())) << round;
        it.reset();
        Sink sink;
        f.table.setValue(0, 0, Datum::createDouble(20.0 + round));
        t->updateCells(&records, &sink, 0, 0, price, 1, &values, selection, 0, true, true);
        ASSERT_EQ(1u, sink.calls.size()) << round;
        EXPECT_EQ(std::to_string(20 + round) + "* 2 ", sink.calls[0].values) << round;
        f.table.setValue(0, 0, Datum::createDouble(10.0));
    }
}

// An iteration reports a cell whose later node changed even after another
// row's iteration of the template, which found nothing changed, forgot the
// cells' marks in between.
TEST(BasicRecordTemplateIteration, AnyChangedNodeOfACellReportsItAcrossInterleavedReads)
{
    Fixture f;
    auto    factory = f.factory();
    factory.addCell(0, RecordTemplateCellDefinition::plain(
                           1, {Prop::expression(4, "Price"), Prop::expression(5, "Qty")}));
    auto t = factory.createTemplate();
    t->setTable(&f.table);
    std::shared_ptr<ValueCache>     values[2];
    std::shared_ptr<SelectionCache> selection;
    RecordTemplate::SlotStates      states[2];
    const std::uint32_t             all[1]  = {~0u};
    const std::uint32_t             none[1] = {0};
    const std::uint32_t             qty[1]  = {bit(1)};
    const tujg::CellFilter          filter;
    for (int row = 0; row < 2; ++row) {
        auto it = t->createIterator(0, 1, row, all, 1, &values[row], selection, &states[row],
                                    firstColumns(4), row, filter, "", true, nullptr);
        EXPECT_EQ(1u, walk(it.get()).size()) << row;
    }
    f.table.setValue(0, 1, Datum::createInteger(7));
    auto a = t->createIterator(0, 1, 0, qty, 1, &values[0], selection, &states[0],
                               firstColumns(4), 0, filter, "", true, nullptr);
    auto b = t->createIterator(0, 1, 1, none, 1, &values[1], selection, &states[1],
                               firstColumns(4), 1, filter, "", true, nullptr);
    EXPECT_TRUE(walk(b.get()).empty());
    b.reset();
    EXPECT_EQ((std::vector<std::string>{"1:10 7* "}), walk(a.get()));
}

namespace {

// What the bag a reader was shown looks like, and whose it is: one of the
// template's own bags, a copy, or none.
std::string shownBag(const tujt::PropertyBag *bag, const BasicRecordTemplate &t)
{
    if (!bag) {
        return "none";
    }
    bool own = false;
    for (const auto &templateRow : t.rows()) {
        for (const auto &cell : templateRow) {
            own = own || cell->bag.get() == bag;
        }
    }
    return (own ? "own " : "copy ") + fullText(*bag);
}

}  // namespace

// Readers of random templates (nested bags among them) walking rows with
// random known columns, masks and changed-only flags, two at a time on
// one template, stepping by `next`, `cell` (again and again) and
// `nextCell`, dropped at random, with table edits, renders and updates in
// between: an iterator that keeps the lending of own bags itself and
// fills a bag it marks whole without the per-property marks shows what
// the managed-pointer lending of the plain algorithm shows, call for call,
// and leaves every bag with the same values and marks for the readers
// after it.
TEST(BasicRecordTemplateIteration, KeptLendingAgreesWithManagedLending)
{
    int copies = 0, wholeMarks = 0;
    for (unsigned seed = 1; seed <= 60; ++seed) {
        Twins twins(seed, seed % 2 == 0);
        kyrma::ManagedPtr<tujg::RecordTemplateIterator> readers[2][2];
        std::shared_ptr<ValueCache>                     values[2][3];
        RecordTemplate::SlotStates                      states[2][3];
        tujt::PropertyBag                              *shown[2][2] = {};
        unsigned                                        knownBits[2] = {};
        std::vector<std::string>                        logs[2];
        for (int step = 0; step < 60; ++step) {
            const unsigned operation = twins.pick(8);
            const int      slot      = int(twins.pick(2));
            const int      row       = int(twins.pick(3));
            tujg::ColumnSet known;
            const unsigned  bitsKnown = twins.pick(128);
            for (unsigned bits = bitsKnown, c = 0; bits; bits >>= 1, ++c) {
                if (bits & 1u) {
                    known.insert(int(c));
                }
            }
            const std::uint32_t mask[1]     = {twins.pick(3) == 0 ? ~0u : twins.seed & 0xF8000000u};
            const bool          onlyChanged = twins.pick(2) == 0;
            const int           first = int(twins.pick(2)), end = first + 1 + int(twins.pick(2));
            const int           edited = int(twins.pick(3)), column = int(twins.pick(3));
            const double        value  = twins.pick(4);
            if (operation == 5) {
                twins.f.table.setValue(edited, column, Datum::createDouble(value));
            }
            for (int side = 0; side < 2; ++side) {
                RecordTemplate &t      = *twins.made[side];
                auto           &reader = readers[side][slot];
                std::string     text   = std::to_string(operation) + ":";
                int             type = -7, record = -7, cellColumn = -7;
                tujt::PropertyBag *bag = nullptr;
                const BasicRecordTemplate &own = *basic(twins.made[side]);
                switch (operation) {
                  case 0:
                    reader.reset();
                    shown[side][slot] = nullptr;
                    knownBits[slot]   = bitsKnown;
                    reader = t.createIterator(first, end, row, mask, 1, &values[side][row],
                                              twins.selection, &states[side][row], known,
                                              row, tujg::CellFilter(), "", onlyChanged,
                                              nullptr);
                    break;
                  case 1:
                  case 2:
                    if (reader && reader->next()) {
                        const auto &cell  = reader->cell();
                        shown[side][slot] = cell.properties();
                        cellColumn        = cell.column();
                        text += std::to_string(cell.typeIndex()) + "@"
                                + std::to_string(cell.row()) + ","
                                + std::to_string(cell.column()) + " "
                                + shownBag(cell.properties(), own);
                    }
                    else if (reader) {
                        shown[side][slot] = nullptr;  // at the end: nothing shown
                    }
                    break;
                  case 3:
                    if (reader && reader->nextCell(&type, &record, &cellColumn, &bag)) {
                        shown[side][slot] = bag;
                        text += std::to_string(type) + "@" + std::to_string(record) + ","
                                + std::to_string(cellColumn) + " " + shownBag(bag, own);
                    }
                    else if (reader) {
                        shown[side][slot] = nullptr;
                    }
                    break;
                  case 4:  // the current cell again: lent anew, the last bag given back
                    if (reader) {
                        shown[side][slot] = reader->cell().properties();
                        text += shownBag(shown[side][slot], own);
                    }
                    break;
                  case 6: {
                    Sink sink;
                    int  records;
                    t.updateCells(&records, &sink, 0, row, mask, 1, &values[side][row],
                                  twins.selection, row, true, true);
                    for (const Call &call : sink.calls) {
                        text += " " + call.values;
                    }
                  } break;
                  case 7:
                    reader.reset();
                    shown[side][slot] = nullptr;
                    break;
                  default:
                    break;
                }
                copies += text.find(" copy ") != std::string::npos;
                // A cell shown whose column its reader did not know: marked whole.
                wholeMarks += side == 0 && cellColumn >= 0 && cellColumn < 7
                              && !((knownBits[slot] >> cellColumn) & 1u);
                text += " | bags";
                for (const auto &templateRow : own.rows()) {
                    for (const auto &cell : templateRow) {
                        text += " " + fullText(*cell->bag);
                    }
                }
                // What each live reader shows still (read, not lent again).
                for (int other = 0; other < 2; ++other) {
                    if (readers[side][other]) {
                        text += " | shown " + shownBag(shown[side][other], own);
                    }
                }
                logs[side].push_back(text);
            }
        }
        ASSERT_EQ(logs[1].size(), logs[0].size());
        for (std::size_t i = 0; i < logs[0].size(); ++i) {
            ASSERT_EQ(logs[1][i], logs[0][i]) << "seed " << seed << " step " << i;
        }
    }
    // Copies were lent, and bags new to their readers marked whole.
    EXPECT_LT(20, copies);
    EXPECT_LT(20, wholeMarks);
}

// Readers walking the rows of random templates (nested bags among them),
// two at a time, each entering row after row with random ranges, known
// columns, masks, changed-only flags and filters, stepping by `next`,
// `cell` and `nextCell`, leaving rows unfinished and being dropped at
// random, with table edits and updates in between: a reader whose
// iterator is started over in place for each row shows what a reader of
// the plain algorithm shows with a new iterator for each row, call for
// call, and leaves every bag with the same values and marks.
TEST(BasicRecordTemplateIteration, IteratorsStartedOverAgreeWithNewOnes)
{
    int restarts = 0, lentAtRestart = 0, filtered = 0;
    for (unsigned seed = 1; seed <= 60; ++seed) {
        Twins twins(seed, seed % 2 == 0);
        kyrma::ManagedPtr<tujg::RecordTemplateIterator> readers[2][2];
        std::shared_ptr<ValueCache>                     values[2][3];
        RecordTemplate::SlotStates                      states[2][3];
        tujt::PropertyBag                              *shown[2][2] = {};
        std::vector<std::string>                        logs[2];
        tujg::CellFilter                                filters[2];
        filters[1].add(2, {});  // cells of type 2 only
        for (int step = 0; step < 80; ++step) {
            const unsigned operation = twins.pick(7);
            const int      slot      = int(twins.pick(2));
            const int      row       = int(twins.pick(3));
            tujg::ColumnSet known;
            for (unsigned bits = twins.pick(128), c = 0; bits; bits >>= 1, ++c) {
                if (bits & 1u) {
                    known.insert(int(c));
                }
            }
            const std::uint32_t mask[1] = {twins.pick(3) == 0 ? ~0u
                                                              : twins.seed & 0xF8000000u};
            const bool onlyChanged = twins.pick(2) == 0;
            const int  first = int(twins.pick(2)), end = first + 1 + int(twins.pick(2));
            const tujg::CellFilter &filter = filters[twins.pick(4) == 0 ? 1 : 0];
            const std::string       key    = filter.key();
            const int edited = int(twins.pick(3)), column = int(twins.pick(3));
            const double value = twins.pick(4);
            const bool   drop  = twins.pick(2) == 0;
            if (operation == 4) {
                twins.f.table.setValue(edited, column, Datum::createDouble(value));
            }
            for (int side = 0; side < 2; ++side) {
                RecordTemplate            &t      = *twins.made[side];
                auto                      &reader = readers[side][slot];
                const BasicRecordTemplate &own    = *basic(twins.made[side]);
                std::string                text   = std::to_string(operation) + ":";
                int                        type = -7, record = -7, cellColumn = -7;
                tujt::PropertyBag         *bag = nullptr;
                switch (operation) {
                  case 0:
                    // Side 0 starts its reader over; side 1 (the plain
                    // algorithm) makes a new one, as readers always did.
                    if (side == 0 && reader) {
                        lentAtRestart += shown[side][slot] != nullptr;
                        ASSERT_TRUE(t.restartIterator(reader.get(), first, end, row, mask, 1,
                                                      &values[side][row], twins.selection,
                                                      &states[side][row], known, row, filter,
                                                      key, onlyChanged))
                            << "seed " << seed << " step " << step;
                        ++restarts;
                    }
                    else {
                        reader.reset();
                        reader = t.createIterator(first, end, row, mask, 1, &values[side][row],
                                                  twins.selection, &states[side][row], known,
                                                  row, filter, key, onlyChanged, nullptr);
                    }
                    filtered += side == 0 && !key.empty();
                    shown[side][slot] = nullptr;
                    break;
                  case 1:
                    if (reader && reader->next()) {
                        const auto &cell  = reader->cell();
                        shown[side][slot] = cell.properties();
                        text += std::to_string(cell.typeIndex()) + "@"
                                + std::to_string(cell.row()) + ","
                                + std::to_string(cell.column()) + " "
                                + shownBag(cell.properties(), own);
                    }
                    else if (reader) {
                        shown[side][slot] = nullptr;
                    }
                    break;
                  case 2:
                  case 3:
                    if (reader && reader->nextCell(&type, &record, &cellColumn, &bag)) {
                        shown[side][slot] = bag;
                        text += std::to_string(type) + "@" + std::to_string(record) + ","
                                + std::to_string(cellColumn) + " " + shownBag(bag, own);
                    }
                    else if (reader) {
                        shown[side][slot] = nullptr;
                    }
                    break;
                  case 5: {
                    Sink sink;
                    int  records;
                    t.updateCells(&records, &sink, 0, row, mask, 1, &values[side][row],
                                  twins.selection, row, true, true);
                    for (const Call &call : sink.calls) {
                        text += " " + call.values;
                    }
                  } break;
                  case 6:
                    if (drop) {
                        reader.reset();
                        shown[side][slot] = nullptr;
                    }
                    else if (reader) {
                        shown[side][slot] = reader->cell().properties();
                        text += shownBag(shown[side][slot], own);
                    }
                    break;
                  default:
                    break;
                }
                text += " | bags";
                for (const auto &templateRow : own.rows()) {
                    for (const auto &cell : templateRow) {
                        text += " " + fullText(*cell->bag);
                    }
                }
                for (int other = 0; other < 2; ++other) {
                    if (readers[side][other]) {
                        text += " | shown " + shownBag(shown[side][other], own);
                    }
                }
                for (int r = 0; r < 3; ++r) {
                    text += " | slots";
                    if (values[side][r]) {
                        for (const kemd::ManagedDatum &slotValue : *values[side][r]) {
                            std::ostringstream out;
                            out << slotValue.datum();
                            text += " " + out.str();
                        }
                    }
                    for (unsigned char state : states[side][r]) {
                        text += " " + std::to_string(int(state));
                    }
                }
                logs[side].push_back(text);
            }
        }
        ASSERT_EQ(logs[1].size(), logs[0].size());
        for (std::size_t i = 0; i < logs[0].size(); ++i) {
            ASSERT_EQ(logs[1][i], logs[0][i]) << "seed " << seed << " step " << i;
        }
    }
    // Readers were started over, some while they lent a bag, some filtered.
    EXPECT_LT(200, restarts);
    EXPECT_LT(30, lentAtRestart);
    EXPECT_LT(20, filtered);
}

// An iterator of another kind of template is not started over: the
// template says so and leaves it as it was.
TEST(BasicRecordTemplateIteration, OnlyItsOwnKindOfIteratorIsStartedOver)
{
    Fixture f;
    auto    factory = f.factory();
    factory.addCell(0, RecordTemplateCellDefinition::plain(1, {Prop::column(4, 0)}));
    kyrma::ManagedPtr<RecordTemplate> t = factory.createTemplate();
    t->setTable(&f.table);
    std::shared_ptr<ValueCache>     values;
    std::shared_ptr<SelectionCache> selection;
    RecordTemplate::SlotStates      states;
    const std::uint32_t             mask[1] = {~0u};

    struct Other : tujg::RecordTemplateIterator {
        bool next() override { return false; }
        const tujg::RecordTemplateCell &cell() override { return d_cell; }
        tujg::BasicRecordTemplateCell   d_cell;
    } other;
    EXPECT_FALSE(t->restartIterator(&other, 0, 1, 0, mask, 1, &values, selection, &states,
                                    tujg::ColumnSet(), 0, tujg::CellFilter(), "", false));
    EXPECT_FALSE(values);  // nothing done
    EXPECT_TRUE(states.empty());

    kyrma::ManagedPtr<tujg::RecordTemplateIterator> reader =
        t->createIterator(0, 1, 0, mask, 1, &values, selection, &states, tujg::ColumnSet(), 0,
                          tujg::CellFilter(), "", false, nullptr);
    ASSERT_TRUE(reader->next());
    EXPECT_TRUE(t->restartIterator(reader.get(), 0, 1, 1, mask, 1, &values, selection,
                                   &states, tujg::ColumnSet(), 1, tujg::CellFilter(), "",
                                   false));
    int                type, record, column;
    tujt::PropertyBag *bag;
    ASSERT_TRUE(reader->nextCell(&type, &record, &column, &bag));
    EXPECT_EQ(20.0, bag->at(0)->value().theDouble());  // row 1's Price
    EXPECT_FALSE(reader->nextCell(&type, &record, &column, &bag));
}

// The refresh of an iterator's row writes the row's cache: a template
// that takes a cache written since the properties last held it as still
// held would put nothing back on the next update, and its cells would go
// on showing the values from before.  An iterator is created over a row
// after an update and an edit, and dropped unread (so that no property is
// written in between), for every kind of iteration; the update after it
// must leave the bags as the plain algorithm leaves them.
TEST(BasicRecordTemplateIteration, AnIteratorsRefreshCountsAsAWriteOfItsCache)
{
    struct Case {
        bool          onlyChanged;
        std::uint32_t mask;       // of the iterator
        bool          readFirst;  // a cell read before the iterator goes
    };
    const Case cases[] = {{false, ~0u, false}, {true, ~0u, false},  {false, bit(1), false},
                          {true, bit(0), false}, {false, ~0u, true}, {true, ~0u, true}};
    for (const Case &c : cases) {
        // Each side its own table, and one side's calls all made before the
        // other's: the counts of writes are the thread's, and a write by
        // the other side in between would hide the one left out.
        Fixture                           f[2];
        kyrma::ManagedPtr<RecordTemplate> made[2];
        for (int side = 0; side < 2; ++side) {
            auto factory = f[side].factory();
            factory.addCell(0, RecordTemplateCellDefinition::plain(1, {Prop::column(4, 0)}));
            factory.addCell(0, RecordTemplateCellDefinition::plain(
                                   1, {Prop::expression(4, "Price * 2"), Prop::column(5, 1)}));
            made[side] = factory.createTemplate();
            made[side]->setTable(&f[side].table);
        }
        basic(made[1])->setFastPaths(false);
        std::shared_ptr<ValueCache>     values[2];
        std::shared_ptr<SelectionCache> selection;
        RecordTemplate::SlotStates      states[2];
        std::vector<std::string>        logs[2];
        const std::uint32_t             price[1] = {bit(0)};
        const std::uint32_t             mask[1]  = {c.mask};
        const std::string where = "case " + std::to_string(&c - cases);
        for (int round = 0; round < 3; ++round) {
            for (int side = 0; side < 2; ++side) {
                RecordTemplate &t = *made[side];
                MarkSink        sink;
                int             records;
                f[side].table.setValue(0, 0, Datum::createDouble(100.0 + round));
                if (round == 0) {
                    t.initRecord(&records, &sink, 0, 0, &values[side], selection, 0, true,
                                 true);
                }
                t.updateCells(&records, &sink, 0, 0, price, 1, &values[side], selection, 0,
                              true, true);
                f[side].table.setValue(0, 0, Datum::createDouble(200.0 + round));
                {
                    kyrma::ManagedPtr<tujg::RecordTemplateIterator> reader =
                        t.createIterator(0, t.numRecords(), 0, mask, 1, &values[side],
                                         selection, &states[side], tujg::ColumnSet(), 0,
                                         tujg::CellFilter(), "", c.onlyChanged, nullptr);
                    if (c.readFirst && reader->next()) {
                        sink.calls.push_back("read " + fullText(*reader->cell().properties()));
                    }
                }
                t.updateCells(&records, &sink, 0, 0, price, 1, &values[side], selection, 0,
                              true, true);
                std::string text;
                for (const std::string &call : sink.calls) {
                    text += call + " | ";
                }
                for (const auto &cell : basic(made[side])->rows()[0]) {
                    text += " " + fullText(*cell->bag);
                }
                logs[side].push_back(text);
            }
            ASSERT_EQ(logs[1].back(), logs[0].back()) << where << ", round " << round;
        }
        // The last update showed the value of the last edit.
        EXPECT_NE(std::string::npos, logs[0].back().find(" 202")) << where << ": " << logs[0].back();
    }
}

namespace {

// A bag with every property's path, value (or nested bag) and mark: what
// a fill that pairs properties with nodes by path leaves in it.
std::string pathText(const tujt::PropertyBag &bag)
{
    std::ostringstream out;
    for (const auto &p : bag.properties()) {
        out << p->path() << '=';
        if (p->isBag()) {
            out << "{" << pathText(*p->bag()) << "}";
        }
        else {
            out << p->value().type() << ' ' << p->value();
        }
        out << (p->changed() ? "* " : " ");
    }
    out << (bag.changed() ? "[*]" : "[]");
    return out.str();
}

// Every bag of `bag`'s tree, `bag` first, depth first.
void collectBags(tujt::PropertyBag *bag, std::vector<tujt::PropertyBag *> *bags)
{
    bags->push_back(bag);
    for (std::size_t i = 0; i < bag->size(); ++i) {
        if (bag->at(i)->isBag()) {
            collectBags(bag->at(i)->bag(), bags);
        }
    }
}

// Whether a node of `t` names a property of `bag`'s tree.
bool holdsNodes(const tujt::PropertyBag &bag, const BasicRecordTemplate &t)
{
    for (const auto &p : bag.properties()) {
        for (const auto &node : t.nodes()) {
            if (node.property == p) {
                return true;
            }
        }
        if (p->isBag() && holdsNodes(*p->bag(), t)) {
            return true;
        }
    }
    return false;
}

// One change of the shape of a cell's bag, the same on both twins: a
// property renamed (to a path of its tree, which may pair it with another
// node, or to none), a value or a bag added anywhere in the tree, or a
// bag without nodes turned into a value.  `choice` picks the cell, the
// change and its place alike on both sides; returns whether it changed.
bool reshape(BasicRecordTemplate *t, const std::vector<unsigned> &choice)
{
    std::vector<tujt::PropertyBag *> cellBags;
    for (const auto &templateRow : t->rows()) {
        for (const auto &cell : templateRow) {
            cellBags.push_back(cell->bag.get());
        }
    }
    std::vector<tujt::PropertyBag *> bags;
    collectBags(cellBags[choice[0] % cellBags.size()], &bags);
    std::vector<tujt::Property *> properties;
    std::vector<std::string>      paths{"zz"};
    for (tujt::PropertyBag *bag : bags) {
        for (std::size_t i = 0; i < bag->size(); ++i) {
            properties.push_back(bag->at(i));
            paths.push_back(bag->at(i)->path());
        }
    }
    const std::string &path = paths[choice[3] % paths.size()];
    switch (choice[1] % 4) {
      case 0:
        if (properties.empty()) {
            return false;
        }
        properties[choice[2] % properties.size()]->setPath(path);
        return true;
      case 1: {
        tujt::PropertyBag *bag   = bags[choice[2] % bags.size()];
        tujt::Property    *added = bag->add(tujt::Property(9, Datum::createInteger(-1)));
        added->setPath(path);
      } return true;
      case 2: {
        tujt::PropertyBag inner;
        inner.add(tujt::Property(3, Datum::createInteger(-2)))->setPath(path);
        tujt::PropertyBag *bag   = bags[choice[2] % bags.size()];
        tujt::Property    *added = bag->add(tujt::Property(8, inner));
        added->setPath(path);
      } return true;
      default:
        for (std::size_t i = 0; i < properties.size(); ++i) {
            tujt::Property *p = properties[(choice[2] + i) % properties.size()];
            // A node's property must stay alive: only a bag without any.
            if (p->isBag() && !holdsNodes(*p->bag(), *t)) {
                p->setValue(Datum::createInteger(-3));
                return true;
            }
        }
        return false;
    }
}

}  // namespace

// Readers of random templates (nested bags among them) created, stepped
// and dropped at random while the bags of the cells change their shape
// between steps (properties renamed, added, nested bags turned into
// values): a fill through the cell's plan, made once and made again when
// the bag's shape changed, stores and marks exactly what the walk of the
// plain algorithm by paths does, in every bag, call for call.
TEST(BasicRecordTemplateIteration, FillPlansFollowTheShapeOfTheBags)
{
    int reshaped = 0, shownAfter = 0;
    for (unsigned seed = 1; seed <= 40; ++seed) {
        Twins twins(seed + 1000, seed % 3 != 0);
        kyrma::ManagedPtr<tujg::RecordTemplateIterator> readers[2][2];
        std::shared_ptr<ValueCache>                     values[2][3];
        RecordTemplate::SlotStates                      states[2][3];
        std::vector<std::string>                        logs[2];
        bool                                            changed = false;
        for (int step = 0; step < 50; ++step) {
            const unsigned operation = twins.pick(7);
            const int      slot      = int(twins.pick(2));
            const int      row       = int(twins.pick(3));
            tujg::ColumnSet known;
            for (unsigned bits = twins.pick(128), c = 0; bits; bits >>= 1, ++c) {
                if (bits & 1u) {
                    known.insert(int(c));
                }
            }
            const std::uint32_t mask[1]     = {twins.pick(3) == 0 ? ~0u : twins.seed & 0xF8000000u};
            const bool          onlyChanged = twins.pick(2) == 0;
            const int           first = int(twins.pick(2)), end = first + 1 + int(twins.pick(2));
            std::vector<unsigned> choice;
            for (int i = 0; i < 4; ++i) {
                choice.push_back(twins.pick(1000));
            }
            if (operation == 5) {
                twins.f.table.setValue(int(choice[0] % 3), int(choice[1] % 3),
                                       Datum::createDouble(choice[2] % 4));
            }
            for (int side = 0; side < 2; ++side) {
                BasicRecordTemplate *t      = basic(twins.made[side]);
                auto                &reader = readers[side][slot];
                std::string          text   = std::to_string(operation) + ":";
                int                  type, record, column;
                tujt::PropertyBag   *bag = nullptr;
                switch (operation) {
                  case 0:
                    reader.reset();
                    reader = t->createIterator(first, end, row, mask, 1, &values[side][row],
                                               twins.selection, &states[side][row], known,
                                               row, tujg::CellFilter(), "", onlyChanged,
                                               nullptr);
                    break;
                  case 1:
                  case 2:
                    while (reader && reader->nextCell(&type, &record, &column, &bag)) {
                        text += std::to_string(type) + "@" + std::to_string(record) + ","
                                + std::to_string(column) + " " + pathText(*bag) + " ";
                        shownAfter += side == 0 && changed;
                        if (operation == 1) {
                            break;
                        }
                    }
                    break;
                  case 3:
                  case 4: {
                    const bool did = reshape(t, choice);
                    text += did ? "reshaped" : "kept";
                    reshaped += side == 0 && did;
                    changed = changed || did;
                  } break;
                  case 6:
                    reader.reset();
                    break;
                  default:
                    break;
                }
                text += " | bags";
                for (const auto &templateRow : t->rows()) {
                    for (const auto &cell : templateRow) {
                        text += " " + pathText(*cell->bag);
                    }
                }
                logs[side].push_back(text);
            }
        }
        ASSERT_EQ(logs[1].size(), logs[0].size());
        for (std::size_t i = 0; i < logs[0].size(); ++i) {
            ASSERT_EQ(logs[1][i], logs[0][i]) << "seed " << seed << " step " << i;
        }
    }
    // Shapes changed, and cells were shown after the changes.
    EXPECT_LT(100, reshaped);
    EXPECT_LT(100, shownAfter);
}

namespace {

// Renders of random rows over values of every kind, each into one of
// `caches` value caches, by a template and by one without its fast paths:
// the sink's calls and the caches agree.  As values of every kind follow
// each other in the cells a template reads, a slot or property that owns
// a block (a long text) takes a number next, and the other way round, and
// a number takes a number; with more than one cache a slot holds another
// row's text where the property already holds a number.  The fast side's
// stores are laid out for holders of numbers; what the others take must
// still be each side's the same.
void checkRendersAgainstThePlainAlgorithm(int caches)
{
    const std::string longText(48, 'q');
    for (unsigned seed = 1; seed <= 30; ++seed) {
        std::mt19937 random(seed);
        auto         pick = [&](unsigned n) { return unsigned(random() % n); };
        Fixture      f;
        std::vector<RecordTemplateCellDefinition> cells;
        for (unsigned c = 0, n = 1 + pick(4); c < n; ++c) {
            Prop::List properties;
            for (unsigned p = 0, m = 1 + pick(3); p < m; ++p) {
                properties.push_back(pick(3) == 0 ? Prop::expression(int(p), "Name & 'x'")
                                                  : Prop::column(int(p), int(pick(3))));
            }
            cells.push_back(RecordTemplateCellDefinition::plain(int(1 + pick(3)), properties));
        }
        kyrma::ManagedPtr<RecordTemplate> made[2];
        for (int side = 0; side < 2; ++side) {
            BasicRecordTemplateFactory factory = f.factory();
            for (const auto &cell : cells) {
                factory.addCell(0, cell);
            }
            made[side] = factory.createTemplate();
            made[side]->setTable(&f.table);
        }
        basic(made[1])->setFastPaths(false);
        std::vector<std::shared_ptr<ValueCache>> values[2];
        values[0].resize(std::size_t(caches));
        values[1].resize(std::size_t(caches));
        std::shared_ptr<SelectionCache> selection;
        for (int i = 0; i < 40; ++i) {
            const int row   = int(pick(3));
            const int cache = caches > 1 ? int(pick(unsigned(caches))) : 0;
            for (int column = 0; column < 3; ++column) {
                switch (pick(6)) {
                  case 0:
                    f.table.setValue(row, column,
                                     Datum::createStringRef(longText.data(),
                                                            int(longText.size()), nullptr));
                    break;
                  case 1: f.table.setValue(row, column, Datum::createInteger(int(pick(9)))); break;
                  case 2: f.table.setValue(row, column, Datum::createDouble(std::nan(""))); break;
                  case 3: f.table.setValue(row, column, Datum::createNull()); break;
                  default: f.table.setValue(row, column, Datum::createDouble(0.5 * pick(7)));
                }
            }
            std::string reports[2];
            for (int side = 0; side < 2; ++side) {
                Sink sink;
                int  records = -1;
                std::shared_ptr<ValueCache> &into = values[side][std::size_t(cache)];
                made[side]->initRecord(&records, &sink, 0, row, &into, selection, row, true,
                                       true);
                std::string &text = reports[side];
                text += std::to_string(records);
                for (const Call &call : sink.calls) {
                    text += "|" + std::to_string(call.column) + " " + call.values;
                }
                text += " cache";
                for (const kemd::ManagedDatum &value : *into) {
                    std::ostringstream out;
                    out << value.datum().type() << ' ' << value.datum();
                    text += " " + out.str();
                }
            }
            ASSERT_EQ(reports[1], reports[0]) << "seed " << seed << " render " << i;
        }
    }
}

}  // namespace

TEST(BasicRecordTemplateEvaluation, RendersOverValuesOfEveryKindAgreeWithThePlainAlgorithm)
{
    checkRendersAgainstThePlainAlgorithm(1);
}

TEST(BasicRecordTemplateEvaluation, RendersIntoCachesOfOtherRowsAgreeWithThePlainAlgorithm)
{
    checkRendersAgainstThePlainAlgorithm(3);
}

// ---------------------------------------------------------------------------
// Caches lent by their owner

// What a cache holds: "none" for one not made (null, or, `lent`, holding
// no slots), else each slot's type and value.
std::string describeCache(const std::shared_ptr<ValueCache> &cache, bool lent)
{
    if (lent ? cache->capacity() == 0 : !cache) {
        return "none";
    }
    std::string text = std::to_string(cache->size()) + ":";
    for (const kemd::ManagedDatum &slot : *cache) {
        const Datum &v = slot.datum();
        text += " " + std::to_string(int(v.type()));
        switch (v.type()) {
          case Datum::e_DOUBLE:  text += "=" + std::to_string(v.theDouble()); break;
          case Datum::e_INTEGER: text += "=" + std::to_string(v.theInteger()); break;
          case Datum::e_STRING:  text += "=" + std::string(v.theString()); break;
          default: break;
        }
    }
    return text;
}

// The cells of a random mix of templates (expressions, column reads by
// index and by name, a column outside the table, errors, a switch cell, no
// dynamic property at all) and their value caches.
std::vector<RecordTemplateCellDefinition> randomCells(std::mt19937 *random)
{
    const RecordTemplateCellDefinition choices[] = {
        RecordTemplateCellDefinition::plain(1, {Prop::expression(4, "Price * Qty"),
                                                Prop::expression(5, "IF(Sel, Name, Price)")}),
        RecordTemplateCellDefinition::plain(2, {Prop::column(6, 0), Prop::column(7, 2),
                                                Prop::column(8, 9)}),
        RecordTemplateCellDefinition::plain(3, {Prop::column(9, std::string("Qty"))}),
        RecordTemplateCellDefinition::plain(4, {Prop::expression(10, "Price / Sel")}),
        RecordTemplateCellDefinition::plain(5, {Prop::expression(11, "Missing + 1")}),
        RecordTemplateCellDefinition::plain(6, {}),
        RecordTemplateCellDefinition::switchCell(
            7, "Sel",
            {{RecordTemplateCellDefinition::plain(8, {Prop::expression(12, "Qty * 2")})},
             {RecordTemplateCellDefinition::plain(9, {Prop::column(13, 1)})}}),
    };
    const int                                 n = 1 + int((*random)() % 4);
    std::vector<RecordTemplateCellDefinition> cells;
    for (int i = 0; i < n; ++i) {
        cells.push_back(choices[(*random)() % (sizeof choices / sizeof *choices)]);
    }
    return cells;
}

// Rows of random templates over one table, each with its value cache made
// by its template from null or (with `lent`) lent from their owner's
// slots, through a random run of renders, updates, walks, invalidations,
// clears, drops and template changes: every call and value the templates
// give, and each cache after each step.
std::string runCachesRandomly(unsigned seed, bool lent)
{
    Fixture      f;
    std::mt19937 random(seed);
    const int    k_TEMPLATES = 3;
    std::vector<kyrma::ManagedPtr<RecordTemplate>> templates;
    for (int i = 0; i < k_TEMPLATES; ++i) {
        const int                  templateRows = 1 + int(random() % 2);
        BasicRecordTemplateFactory factory      = f.factory(templateRows);
        for (const RecordTemplateCellDefinition &cell : randomCells(&random)) {
            factory.addCell(int(random() % unsigned(templateRows)), cell);
        }
        templates.push_back(factory.createTemplate());
        templates.back()->setTable(&f.table);
    }
    struct Row {
        int                             t = 0;
        std::shared_ptr<ValueCache>     values;
        std::shared_ptr<SelectionCache> selection;
        RecordTemplate::SlotStates      states;
        std::unique_ptr<ValueCache>     own;  // the lent cache
    };
    tujg::ValueCacheSlots slots;
    std::vector<Row>      rows(4);
    for (Row &row : rows) {
        row.t = int(random() % k_TEMPLATES);
        if (lent) {
            row.own    = std::make_unique<ValueCache>(&slots);
            row.values = tujg::ValueCacheSlots::lend(row.own.get());
        }
    }
    // Where the owner would drop the cache: a lent one goes back unsized.
    const auto drop = [lent](Row *row) {
        if (lent) {
            tujg::ValueCacheSlots::unsize(row->own.get());
        }
        else {
            row->values.reset();
        }
        row->selection.reset();
        row->states.clear();
    };
    Sink               sink;
    std::ostringstream out;
    for (int step = 0; step < 80; ++step) {
        const int       r         = int(random() % rows.size());
        Row            &row       = rows[std::size_t(r)];
        RecordTemplate *t         = templates[std::size_t(row.t)].get();
        const int       tableRow  = int(random() % 4) - 1;  // also outside the table
        const int       column    = int(random() % 5);
        const int       operation = int(random() % 9);
        out << step << " row " << r << " t " << row.t << " op " << operation << ":";
        if (operation == 0 && tableRow >= 0 && tableRow < 3) {
            switch (random() % 3) {
              case 0: f.table.setValue(tableRow, column % 4, Datum::createDouble(random() % 7)); break;
              case 1: f.table.setValue(tableRow, column % 4, Datum::createInteger(random() % 3)); break;
              default: f.table.setValue(tableRow, column % 4, Datum::createStringRef("ab", 2, nullptr));
            }
        }
        if (operation <= 4) {
            out << " chose " << t->updateSelections(&row.selection, tableRow, tableRow + 1);
        }
        int records = -1;
        const std::uint32_t mask[1] = {random() % 2 ? ~0u : bit(column)};
        switch (operation) {
          case 0:
          case 1:
            t->initRecord(&records, &sink, 0, tableRow, &row.values, row.selection,
                          tableRow + 1, true, random() % 4 != 0);
            break;
          case 2:
            t->updateCells(&records, &sink, 0, tableRow, mask, 1, &row.values, row.selection,
                           tableRow + 1, random() % 4 != 0, random() % 2 != 0);
            break;
          case 3:
          case 4: {
            const tujg::ColumnSet known = random() % 2 ? firstColumns(4) : tujg::ColumnSet();
            const tujg::CellFilter everything;
            auto it = t->createIterator(0, t->numRecords(), tableRow, mask, 1, &row.values,
                                        row.selection, &row.states, known, tableRow + 1,
                                        everything, everything.key(), random() % 2 != 0,
                                        nullptr);
            for (const std::string &cell : walk(it.get())) {
                out << " [" << cell << "]";
            }
            break;
          }
          case 5: t->invalidateColumn(column, row.values, row.selection); break;
          case 6: t->clearValueCache(row.values); break;  // and handed back empty
          case 7:
            t->clearValueCache(row.values);
            drop(&row);
            break;
          default:
            t->clearValueCache(row.values);
            drop(&row);
            row.t = int(random() % k_TEMPLATES);
            break;
        }
        out << " records " << records << "\n";
        for (const Call &call : sink.calls) {
            out << "  " << call.init << " " << call.row << " " << call.column << " "
                << call.type << " " << call.values << "\n";
        }
        sink.calls.clear();
        out << "  cache " << describeCache(row.values, lent) << "\n";
        // A template some cache of which holds memory never says that its
        // caches hold none (its owner would drop them unread).
        for (const Row &each : rows) {
            bool held = false;
            for (std::size_t i = 0; each.values && i < each.values->size(); ++i) {
                held = held || (*each.values)[i].datum().pointer() != nullptr;
            }
            if (held) {
                EXPECT_FALSE(templates[std::size_t(each.t)]->cachesHoldNoMemory())
                    << "seed " << seed << " step " << step;
            }
        }
    }
    for (Row &row : rows) {
        templates[std::size_t(row.t)]->clearValueCache(row.values);
    }
    return out.str();
}

// A cache lent by its owner, unsized until its template first sizes it and
// set back so where the owner would drop it, goes through every call as a
// cache the template makes from null and is dropped.
TEST(BasicRecordTemplateEvaluation, LentCachesAgreeWithCachesTheTemplateMakes)
{
    for (unsigned seed = 1; seed <= 150; ++seed) {
        const std::string made = runCachesRandomly(seed, false);
        ASSERT_EQ(made, runCachesRandomly(seed, true)) << "seed " << seed;
    }
}

namespace {

// Templates of random cells over the fixture's table, its columns moved at
// random before the first binding and again before a second, each bound
// and read once through an iterator over every row: what the bindings
// tell (the nodes read always, the columns each node reads, which columns
// are read at all) and every cell shown.  `allocator` serves the factory
// and every template.
std::string boundAnewAndShown(unsigned seed, kyrma::Allocator *allocator)
{
    static const char *const k_TEXTS[] = {
        "Price",     "Qty",          "Price * Qty", "Name",          "Sel",
        "Qty + 1",   "1 + 1",        "Cost",        "Price +",       "__logicalRowNumber",
        "'x' & Name", "price * 2",   "Qty * Qty + Price", "(Sel)",   "Name & Name",
    };
    static const char *const k_NAMES[] = {"Price", "Qty", "Name", "Sel", "Cost"};
    std::mt19937       random(seed);
    const auto         pick = [&](int n) { return int(random() % unsigned(n)); };
    Fixture            f;
    std::ostringstream out;
    for (int t = 0; t < 3; ++t) {
        BasicRecordTemplateFactory factory(2, f.namespaceId, allocator, f.environment);
        int                        id = 4;
        for (int cell = 1 + pick(3); cell > 0; --cell) {
            std::vector<Prop> props;
            for (int n = 1 + pick(3); n > 0; --n) {
                props.push_back(pick(4) ? Prop::expression(id++, k_TEXTS[pick(15)])
                                        : Prop::column(id++, std::string(k_NAMES[pick(5)])));
            }
            factory.addCell(pick(2), RecordTemplateCellDefinition::plain(1 + pick(3), props));
        }
        kyrma::ManagedPtr<RecordTemplate> made = factory.createTemplate();
        for (int binding = 0; binding < 2; ++binding) {
            f.table.moveCols(tukt::IndexMove{pick(4), 1, pick(4)});
            made->setTable(&f.table);
            BasicRecordTemplate *b = basic(made);
            out << "template " << t << " binding " << binding << " always";
            for (const auto *node : b->alwaysNodes()) {
                out << ' ' << node->expression;
            }
            out << " columns";
            for (const auto &entry : b->columnNodes()) {
                out << ' ' << entry.first << '>' << (entry.second - b->nodes().data());
            }
            out << " reads";
            for (int column = 0; column < 4; ++column) {
                out << ' ' << made->readsColumns(column, 1);
            }
            out << '\n';
            std::shared_ptr<ValueCache>     values;
            std::shared_ptr<SelectionCache> selection;
            RecordTemplate::SlotStates      states;
            std::uint32_t                   all[1] = {~0u};
            const tujg::CellFilter          filter;
            for (int row = 0; row < 3; ++row) {
                auto it = made->createIterator(0, 2, row, all, 1, &values, selection, &states,
                                               firstColumns(4), row, filter, filter.key(),
                                               false, nullptr);
                for (const std::string &shown : walk(it.get())) {
                    out << "  row " << row << ' ' << shown << '\n';
                }
            }
            made->clearValueCache(values);
        }
    }
    return out.str();
}

}  // namespace

// A template bound for every section compiles the same few texts again;
// the programs they compile to are kept from one template to the next.
// Templates bound over kept programs (the default allocator, each seed run
// twice so that the second run finds every program kept) must tell and
// show what templates compiling alone (an allocator of their own) do,
// whatever columns the kept programs were bound to before.
TEST(BasicRecordTemplateBinding, TemplatesBoundOverKeptProgramsAgreeWithOnesCompilingAlone)
{
    jatx::ProgramCache::instance().clear();
    for (unsigned seed = 1; seed <= 60; ++seed) {
        kyrma::TestAllocator own;
        const std::string    alone = boundAnewAndShown(seed, &own);
        ASSERT_EQ(alone, boundAnewAndShown(seed, nullptr)) << "seed " << seed;
        ASSERT_EQ(alone, boundAnewAndShown(seed, nullptr)) << "seed " << seed << " again";
    }
    EXPECT_LT(0u, jatx::ProgramCache::instance().size());
}
