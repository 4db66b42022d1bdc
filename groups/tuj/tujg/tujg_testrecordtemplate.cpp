/*
 * A configurable record template for tests, which counts some of the calls made to it. `setTable`
 * comes first, as the later calls read cell values through the table it keeps; with a null table
 * they go on without values. `updateSelections` tells whether the structure changed, and
 * `createIterator` then yields one cell for each record, or none when the filter or the change
 * mask rules the cell out. The factory gives its templates one shared set of counters, so the
 * counts add up over all of them.
 */
#include <tujg_testrecordtemplate.h>

#include <tujg_cellfilter.h>
#include <tujg_recordtemplatecell.h>
#include <tujg_recordtemplateiterator.h>
#include <tujg_recordtemplatetypeiterator.h>

#include <tukp_table.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>

#include <algorithm>

namespace tujg {

namespace {

class TestCell : public RecordTemplateCell {
  public:
    int                typeIndex() const override { return d_type; }
    int                row() const override { return d_row; }
    int                column() const override { return 0; }
    tujt::PropertyBag *properties() const override { return d_bag.get(); }

    int                                 d_type = 0;
    int                                 d_row  = 0;
    std::shared_ptr<tujt::PropertyBag>  d_bag;
};

// Yields one cell for each row from `first` up to but not including `end`: 2 and 5 give rows 2, 3
// and 4. The one `d_cell` is reused, so a reference from `cell()` shows the new row after the next
// call to `next`.
class TestIterator : public RecordTemplateIterator {
  public:
    TestIterator(int first, int end, int type, std::shared_ptr<tujt::PropertyBag> bag)
    : d_next(first)
    , d_end(end)
    {
        d_cell.d_type = type;
        d_cell.d_bag  = std::move(bag);
    }

    bool next() override
    {
        if (d_next >= d_end) {
            return false;
        }
        d_cell.d_row = d_next++;
        return true;
    }

    const RecordTemplateCell &cell() override { return d_cell; }

  private:
    int      d_next;
    int      d_end;
    TestCell d_cell;
};

// Counts up from the first type: 5 and 3 give types 5, 6 and 7. The index starts at -1, so
// `typeIndex` has a meaning only after `next` has returned true.
class TestTypeIterator : public RecordTemplateTypeIterator {
  public:
    TestTypeIterator(int first, int count)
    : d_first(first)
    , d_count(count)
    {}

    bool next() override { return ++d_index < d_count; }
    int  typeIndex() const override { return d_first + d_index; }

  private:
    int d_first;
    int d_count;
    int d_index = -1;
};

// Tells whether a column's bit is set, the highest bit of each word standing for its lowest
// column: column 33 is bit 0x40000000 of word 1. A column past the mask counts as set, so with no
// words the mask is never read.
bool maskHas(const std::uint32_t *mask, int words, int column)
{
    if (column >= words * 32) {
        return true;
    }
    return (mask[column >> 5] & (0x80000000u >> (column & 31))) != 0;
}

}  // namespace

TestRecordTemplate::TestRecordTemplate(const TestRecordTemplateConfig &config,
                                       std::shared_ptr<Counters>       counters)
: d_config(config)
, d_counters(std::move(counters))
{}

// Keeps the pointer without owning it, so the table must outlive its use here. The selector counts
// depend on the table's width and are rebuilt on each call; they stay empty without a table or
// switch columns.
void TestRecordTemplate::setTable(const tukp::Table *table)
{
    d_table_p = table;
    ++d_counters->setTable;
    d_selectorCounts.clear();
    if (!d_config.switchColumns.empty() && table) {
        d_selectorCounts.assign(std::size_t(table->numColumns()), 0);
        for (int column : d_config.switchColumns) {
            if (column < table->numColumns()) {
                // Set to 1 rather than added to, so a column listed twice counts once. Columns
                // past the table's width are left out.
                d_selectorCounts[std::size_t(column)] = 1;
            }
        }
        // Turns the flags into running totals: with switch columns 1 and 3 of four, 0 1 0 1
        // becomes 0 1 1 2. Each entry then counts the switch columns up to and including its own.
        for (std::size_t i = 1; i < d_selectorCounts.size(); ++i) {
            d_selectorCounts[i] = std::uint16_t(d_selectorCounts[i] + d_selectorCounts[i - 1]);
        }
    }
}

const std::vector<int> &TestRecordTemplate::secondaryColumns() const
{
    return d_noColumns;
}

const std::vector<std::uint16_t> &TestRecordTemplate::secondaryColumnCounts() const
{
    return d_noCounts;
}

void TestRecordTemplate::clearValueCache(const std::shared_ptr<ValueCache> &cache)
{
    ++d_counters->clearValueCache;
    // A null cache is accepted, and the call is counted all the same.
    if (cache) {
        cache->clear();
    }
}

bool TestRecordTemplate::updateSelections(std::shared_ptr<SelectionCache> *cache,
                                          int                              row,
                                          int)
{
    ++d_counters->updateSelections;
    // The "choice" is the switch column's value: a change of it is a
    // change of structure.
    unsigned char choice = 0;
    if (!d_config.switchColumns.empty() && d_table_p
        && d_config.switchColumns[0] < d_table_p->numColumns()) {
        kemd::ManagedDatum scratch;
        d_table_p->getValue(&scratch, row, d_config.switchColumns[0]);
        // Any other type of value leaves the choice at 0, as does a missing table or switch
        // column.
        if (scratch.datum().type() == kemd::Datum::e_INTEGER) {
            choice = static_cast<unsigned char>(scratch.datum().theInteger());
        }
    }
    // The first call for a cache has nothing to compare with, so it makes one and reports a
    // change.
    if (!*cache) {
        *cache = std::make_shared<SelectionCache>(1, choice);
        return true;
    }
    const bool changed = (**cache)[0] != choice;
    (**cache)[0]       = choice;
    return changed;
}

// Reports no records and leaves the sink alone; this template hands out its cells through
// `createIterator`. The same goes for `updateCells`.
void TestRecordTemplate::initRecord(int *numRecords, RecordTemplateCellSink *, int, int,
                                    std::shared_ptr<ValueCache> *,
                                    const std::shared_ptr<SelectionCache> &, int, bool, bool)
{
    *numRecords = 0;
}

void TestRecordTemplate::updateCells(int *numRecords, RecordTemplateCellSink *, int, int,
                                     const std::uint32_t *, int,
                                     std::shared_ptr<ValueCache> *,
                                     const std::shared_ptr<SelectionCache> &, int, bool,
                                     bool)
{
    *numRecords = 0;
}

kyrma::ManagedPtr<RecordTemplateIterator> TestRecordTemplate::createIterator(
                          int                                    firstRecord,
                          int                                    endRecord,
                          int                                    row,
                          const std::uint32_t                   *mask,
                          int                                    maskWords,
                          std::shared_ptr<ValueCache>           *,
                          const std::shared_ptr<SelectionCache> &,
                          SlotStates                            *,
                          const ColumnSet                       &knownColumns,
                          int                                    logicalRow,
                          const CellFilter                      &filter,
                          const std::string                     &,
                          bool                                   onlyChanged,
                          kyrma::Allocator                      *allocator)
{
    // Noted before any filtering, so it is kept even when no cell is shown.
    d_lastLogicalRow = logicalRow;
    bool show = filter.empty() || filter.matches(d_config.typeIndex, nullptr);
    if (show && onlyChanged) {
        const bool known = knownColumns.contains(0);
        bool       dirty = false;
        for (int column : d_config.contentColumns) {
            dirty = dirty || maskHas(mask, maskWords, column);
        }
        // A cell not yet known is shown even when none of its columns changed, since an update
        // alone would otherwise never bring it out.
        show = dirty || !known;
    }
    auto bag = std::make_shared<tujt::PropertyBag>();
    if (!d_config.contentColumns.empty() && d_table_p) {
        kemd::ManagedDatum scratch;
        // The value comes from the table's `row`, while the cells are numbered from `firstRecord`;
        // every record of this iterator shares the one bag.
        d_table_p->getValue(&scratch, row, d_config.contentColumns[0]);
        bag->add(tujt::Property(0, scratch.datum()));
    }
    // A hidden cell gets an empty range, its end equal to its start, so the first `next` returns
    // false and the caller still has an iterator.
    return kyrma::ManagedPtrUtil::make<TestIterator>(allocator, firstRecord,
                                                     show ? endRecord : firstRecord,
                                                     d_config.typeIndex, std::move(bag));
}

kyrma::ManagedPtr<RecordTemplateTypeIterator>
TestRecordTemplate::createTypeIterator(kyrma::Allocator *allocator)
{
    return kyrma::ManagedPtrUtil::make<TestTypeIterator>(allocator, d_config.typeIndex,
                                                         d_config.numTypes);
}

const std::vector<std::uint16_t> &TestRecordTemplate::selectorColumnCounts() const
{
    return d_selectorCounts;
}

// A filter that is not empty is not consulted: the configured flag is the answer, which lets a
// test set it apart from what `createIterator` shows.
bool TestRecordTemplate::hasMatchingCell(const CellFilter &filter,
                                         const std::shared_ptr<SelectionCache> &)
{
    return filter.empty() || d_config.matchesFilter;
}

bool TestRecordTemplate::readsColumns(int first, int count) const
{
    for (int column : d_config.contentColumns) {
        // The range is half open: `first` 2 and `count` 2 cover columns 2 and 3, not 4.
        if (column >= first && column < first + count) {
            return true;
        }
    }
    return false;
}

TestRecordTemplateFactory::TestRecordTemplateFactory(const TestRecordTemplateConfig &config)
: d_config(config)
, d_counters(std::make_shared<TestRecordTemplate::Counters>())
{}

kyrma::ManagedPtr<RecordTemplate> TestRecordTemplateFactory::createTemplate()
{
    // Each call makes a new template with its own copy of the pointer to the shared counters, so a
    // test can read them from the factory's side.
    return kyrma::ManagedPtrUtil::make<TestRecordTemplate>(nullptr, d_config, d_counters);
}

}  // namespace tujg
