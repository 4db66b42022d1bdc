#include <tujg_basicrecordtemplate.h>

#include <tujg_basicrecordtemplatecell.h>
#include <tujg_cellfilter.h>
#include <tujg_recordtemplatecellsink.h>
#include <tujg_valuecacheblock.h>

#include <tuzr_recordexpressionset.h>
#include <tuzr_recordexpressionsetjatimplexpressionhandle.h>
#include <tuzr_recordexpressionsetexpressionhandle.h>
#include <tuzz_lumoenvironment.h>

#include <tukb_basictable.h>
#include <tukb_basictablelookup.h>

#include <tukx_storagebaselookup.h>

#include <tukp_columninfo.h>
#include <tukp_instrumentor.h>
#include <tukp_table.h>
#include <tukp_tablestatistics.h>
#include <tukpi_nullinstrumentor.h>

#include <ryhqiv_formula.h>
#include <ryhqiv_neighborhood.h>
#include <rywqiv_namespace.h>

#include <jatw_expressionhandle.h>

#include <mefma_taggedallocatorutil.h>

#include <kemma_localsequentialallocator.h>

#include <kivl_log.h>
#include <kyrma_defaultallocator.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory_resource>
#include <span>
#include <type_traits>
#include <typeinfo>

namespace tujg {

KIVL_LOG_SET_CATEGORY("tujg.BasicRecordTemplate");

namespace {

const char k_LOGICAL_ROW_NUMBER[] = "__logicalRowNumber";
const char k_OLD_VALUE[]          = "__oldValue";
const char k_NEW_VALUE[]          = "__newValue";

// The last column the per-column index of the dependency list covers.
const int k_LAST_INDEXED_COLUMN = 4095;

// Whether `column` counts as changed under `mask` (`words` words, null:
// every column).  A negative bound index, or one past the mask's end, lies
// outside every mask: always re-read, so that it shows its error text like
// any other failed read.
bool columnChanged(const std::uint32_t *mask, int words, int column)
{
    const int word = column / 32;
    if (column < 0 || !mask || word >= words) {
        return true;
    }
    return (mask[word] >> (31 - column % 32)) & 1u;
}

enum SlotState { e_NOT_EVALUATED = 0, e_CHANGED = 1, e_UNCHANGED = 2 };

// One state byte per node for one call, on the stack for templates of up
// to 256 nodes.
class SlotStateBuffer {
  public:
    explicit SlotStateBuffer(std::size_t size)
    {
        if (size <= 16) {
            std::memset(d_inline, 0, 16);  // e_NOT_EVALUATED; a few stores
            d_data = d_inline;
        }
        else if (size <= sizeof d_inline) {
            std::memset(d_inline, 0, size);
            d_data = d_inline;
        }
        else {
            d_heap.assign(size, 0);
            d_data = d_heap.data();
        }
    }
    SlotStateBuffer(const SlotStateBuffer &)            = delete;
    SlotStateBuffer &operator=(const SlotStateBuffer &) = delete;

    unsigned char *data() { return d_data; }

  private:
    unsigned char              d_inline[256];
    std::vector<unsigned char> d_heap;
    unsigned char             *d_data;
};

// Whether the mask marks every column changed (every word all ones: the
// columns past its end count as changed anyway).
bool allColumns(const std::uint32_t *mask, int words)
{
    if (!mask) {
        return true;
    }
    // Without a branch a word: a row's mask is read whole (16 words).
    std::uint32_t all = ~0u;
    for (int i = 0; i < words; ++i) {
        all &= mask[i];
    }
    return all == ~0u;
}

// For each j up to the largest column, how many of `columns` are <= j.
template <class VECTOR>
std::vector<std::uint16_t> prefixCounts(const VECTOR &columns)
{
    std::vector<std::uint16_t> counts;
    if (columns.empty()) {
        return counts;
    }
    counts.resize(std::size_t(columns.back()) + 1);
    std::size_t next = 0;
    for (std::size_t j = 0; j < counts.size(); ++j) {
        while (next < columns.size() && columns[next] <= int(j)) {
            ++next;
        }
        counts[j] = std::uint16_t(next);
    }
    return counts;
}

template <class VECTOR>
void sortUnique(VECTOR *columns)
{
    std::sort(columns->begin(), columns->end());
    columns->erase(std::unique(columns->begin(), columns->end()),
                   columns->end());
}

// The alternative a selector value chooses: 0 unless a number in range.
int choiceOf(const kemd::Datum &value, std::size_t alternatives)
{
    long long choice = -1;
    switch (value.type()) {
      case kemd::Datum::e_DOUBLE: {
        const double d = value.theDouble();
        if (d > -1.0 && d < 128.0) {
            choice = (long long)d;
        }
      } break;
      case kemd::Datum::e_INTEGER64:
        choice = std::int32_t(value.theInteger64());
        break;
      case kemd::Datum::e_INTEGER:
        choice = value.theInteger();
        break;
      default:
        break;
    }
    if (choice < 0 || choice > 127 || std::size_t(choice) >= alternatives) {
        return 0;
    }
    return int(choice);
}

// A string that is entirely a decimal number becomes that double.
void convertNumericText(kemd::ManagedDatum *value)
{
    if (value->datum().type() != kemd::Datum::e_STRING) {
        return;
    }
    const std::string_view text = value->datum().theString();
    double                 number = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(),
                                        number);
    if (!text.empty() && result.ec == std::errc()
        && result.ptr == text.data() + text.size()) {
        value->assign(kemd::Datum::createDouble(number));
    }
}

// Whether `a` and `b` are the same datum held in its words alone, which a
// copy of one into the other would leave as it is.
bool sameInlineDatum(const kemd::Datum &a, const kemd::Datum &b)
{
    return a.word() == b.word() && !a.pointer() && !b.pointer();
}

// Whether `a` and `b` are the same number held in its words alone, which
// `==` finds equal without its call (a NaN is no such number).
bool sameOwnCopy(const kemd::Datum &a, const kemd::Datum &b)
{
    return a.word() == b.word() && !b.pointer() && a.isOwnCopy();
}

// `a == b` for property paths, which are a few characters: compared in
// place rather than through a library call.
[[gnu::always_inline]] inline bool samePath(const std::string &a, const std::string &b)
{
    const std::size_t size = a.size();
    if (size != b.size()) {
        return false;
    }
    if (size > 8) {
        return std::memcmp(a.data(), b.data(), size) == 0;
    }
    for (std::size_t i = 0; i < size; ++i) {
        if (a[i] != b[i]) {
            return false;
        }
    }
    return true;
}

// `a == b`, two data of different types told apart inline: a fresh slot
// (nil) against a number is the first store of every render.
[[gnu::always_inline]] inline bool sameValue(const kemd::Datum &a, const kemd::Datum &b)
{
    // The words alone tell a fresh slot from a number: an untagged word
    // is always a double, and the nil word a nil.
    if (a.word() == kemd::Datum::createNull().word() && !b.isTagged()) {
        return false;
    }
    return a.type() == b.type() && a == b;
}

// `sameValue(cached, value)` of a `value` that `isPlainNumber`: only an
// untagged double equal to it by IEEE comparison is the same (a NaN in
// `cached` equals nothing, and a nil or any other kind is another type).
[[gnu::always_inline]] inline bool sameNumberAs(const kemd::Datum &cached,
                                                const kemd::Datum &value)
{
    return !cached.isTagged()
           && std::bit_cast<double>(cached.word()) == std::bit_cast<double>(value.word());
}

// Whether a slot holding `cached` keeps it when `value` is read: an update
// expects the value it had (`SAME_LIKELY`: the same plain number first); a
// render stores into fresh (nil) slots, of another type than most values.
template <bool SAME_LIKELY>
[[gnu::always_inline]] inline bool unchangedValue(const kemd::Datum &cached,
                                                  const kemd::Datum &value)
{
    return SAME_LIKELY ? sameOwnCopy(cached, value) || cached == value
                       : sameValue(cached, value);
}

// `holder->adopt(value)` of an own copy, laid out for a holder that owns
// nothing (a slot of numbers): the compiler takes a null pointer for the
// rare case and would move the store out of line, a jump there and back
// for every value stored.
[[gnu::always_inline]] inline void adoptNumber(kemd::ManagedDatum *holder, const kemd::Datum &value)
{
    if (__builtin_expect(holder->datum().pointer() == nullptr, 1)) {
        holder->adopt(value);  // its own test is this one
        return;
    }
    holder->adopt(value);
}

// `holder->adopt` of the datum of the words `word` and `pointer`, out of
// line: its caller then never takes the address of a value it keeps in
// registers.
[[gnu::noinline]] void adoptWords(kemd::ManagedDatum *holder, std::uint64_t word, void *pointer)
{
    holder->adopt(kemd::Datum::fromRepresentation(word, pointer));
}

void keepEnvironmentAlive(void *, void *holder)
{
    delete static_cast<std::shared_ptr<tuzz::LumoEnvironment> *>(holder);
}

}  // namespace

// ---------------------------------------------------------------------------
// Reading

// The cells of one row of a basic table, or of the base of a storage view
// over one (the view's base columns), read in place and counted as the
// table's checked read counts them (a view's on the view and on its base),
// while the layout stays as it was when the row's address was taken (an
// expression may edit the table): the description the template's
// expression set reads the row through too.
class BasicRecordTemplate::RowReader {
  public:
    [[gnu::always_inline]] RowReader(const BasicRecordTemplate &owner, int row)
    {
        if (owner.d_basicTable_p) {
            tuzr::RecordExpressionSetJatImpl::describeRow(&d_row, *owner.d_basicTable_p, row);
        }
        else if (owner.d_storageBase_p) {
            tuzr::RecordExpressionSetJatImpl::describeRow(&d_row, *owner.d_storageBase_p, row);
            d_row.viewReads = owner.d_storageReads_p;
        }
    }

    // Cell `column` of the row, or null when it cannot be read in place.
    const kemd::Datum *find(int column) const
    {
        const kemd::Datum *cell = peek(column);
        if (cell) {
            count(1);
        }
        return cell;
    }

    // `find` without counting the read, for a reader that counts its
    // reads together with `count`.
    const kemd::Datum *peek(int column) const
    {
        // Expected: left to itself, the compiler moves the read out of
        // line (a comparison of equals is taken as false).
        if (__builtin_expect(d_row.readable(column), 1)) {
            return d_row.cells + column;
        }
        return nullptr;
    }

    // Counts `reads` reads made in place.
    void count(int reads) const
    {
        tukp::TableStatistics::add(d_row.reads, reads);
        if (d_row.viewReads) {
            tukp::TableStatistics::add(d_row.viewReads, reads);
        }
    }

    // Whether the row can be read in place now: it has cells and the
    // table's layout is as it was when their address was taken.
    bool current() const { return d_row.count > 0 && *d_row.version == d_row.seen; }

    // The row's cells, how many, and the counter of their reads: what a
    // reader that tested `current()` once reads through directly.
    const kemd::Datum *cells() const { return d_row.cells; }
    int                size() const { return d_row.count; }
    std::int64_t      *counter() const { return d_row.reads; }

    // The whole description, as the table's reader made it.
    const jatx::RowCells &row() const { return d_row; }

  private:
    jatx::RowCells d_row;
};

// ---------------------------------------------------------------------------
// Iterators

class BasicRecordTemplate::Iterator final : public RecordTemplateIterator {
    friend class BasicRecordTemplate;  // the next row of a run

  public:
    Iterator(BasicRecordTemplate                   *owner,
             int                                    firstRecord,
             int                                    endRecord,
             ValueCache                            *valueCache,
             const std::shared_ptr<SelectionCache> &selectionCache,
             SlotStates                            *slotStates,
             const ColumnSet                       &knownColumns,
             bool                                   onlyChanged,
             const std::vector<Cell *>             *cells)
    : d_owner_p(owner)
    , d_firstRecord(firstRecord)
    , d_endRecord(endRecord)
    , d_valueCache_p(valueCache)
    , d_selectionCache(selectionCache)
    , d_slotStates_p(slotStates)
    , d_knownColumns(knownColumns)
    , d_onlyChanged(onlyChanged)
    , d_cells_p(cells)
    , d_keepsLending(owner->d_fastPaths)
    {}

    ~Iterator() override
    {
        d_owner_p->noteEntry();
        runPending();
        giveBackLent();
    }

    // What destroying the iterator gives up, given up: the lent bag back,
    // the held one and the selection cache let go.
    void finish()
    {
        d_owner_p->noteEntry();
        runPending();
        giveBackLent();
        d_cell.reset();
        d_selectionCache.reset();
    }

    // After `finish`, the state the constructor gives with these arguments.
    void start(BasicRecordTemplate                   *owner,
               int                                    firstRecord,
               int                                    endRecord,
               ValueCache                            *valueCache,
               const std::shared_ptr<SelectionCache> &selectionCache,
               SlotStates                            *slotStates,
               const ColumnSet                       &knownColumns,
               bool                                   onlyChanged,
               const std::vector<Cell *>             *cells)
    {
        d_owner_p        = owner;
        d_firstRecord    = firstRecord;
        d_endRecord      = endRecord;
        d_valueCache_p   = valueCache;
        d_selectionCache = selectionCache;
        d_slotStates_p   = slotStates;
        d_knownColumns   = knownColumns;
        d_onlyChanged    = onlyChanged;
        d_cells_p        = cells;
        d_index          = -1;
        d_keepsLending   = owner->d_fastPaths;
        d_lentCell       = nullptr;
    }

    // Whether the last call that showed cells was `nextCells`: its row's
    // start is then left to its first call (`defer`).
    bool together() const { return d_together; }

    // After `start`, the row's start (`startIteration` of these arguments
    // and of those `start` kept) left to the first call of the iterator
    // or its end, whichever comes first: nothing reads what it writes
    // before.
    void defer(const RowStart &start)
    {
        d_pending = Pending{true,
                            start.allChanged,
                            start.row,
                            start.mask,
                            start.maskWords,
                            start.logicalRow,
                            start.filter,
                            start.shownColumns,
                            start.shown,
                            start.recordOffset};
    }

    bool next() override
    {
        d_owner_p->noteEntry();
        runPending();
        giveBackLent();
        d_cell.reset();
        const std::vector<Cell *> &cells = *d_cells_p;
        while (++d_index < int(cells.size())) {
            if (shows(cells[std::size_t(d_index)])) {
                return true;
            }
        }
        d_index = int(cells.size());
        return false;
    }

    const RecordTemplateCell &cell() override
    {
        d_owner_p->noteEntry();
        runPending();
        if (d_index >= 0 && d_index < int(d_cells_p->size())) {
            lendCurrent();
        }
        return d_cell;
    }

    bool nextCell(int                *typeIndex,
                  int                *row,
                  int                *column,
                  tujt::PropertyBag **properties) override
    {
        if (!Iterator::next()) {
            return false;
        }
        Cell *cell = (*d_cells_p)[std::size_t(d_index)];
        d_cell.set(cell->typeIndex, cell->row, cell->column);
        *typeIndex = cell->typeIndex;
        *row       = cell->row;
        *column    = cell->column;
        // `next` gave the lent bag back and let go of a held one, so an own
        // top bag free to lend is shown here as `keepLending` shows it,
        // without its tests of what `next` left behind.
        tujt::PropertyBag *own = cell->bag.get();
        if (d_keepsLending && own && !own->owner() && d_owner_p->lendOwnBag(cell)) {
            const bool marks = known(cell->column);
            d_owner_p->fillPlanned(own, cell, *d_valueCache_p, *d_slotStates_p, marks);
            if (!marks) {
                own->markAllChanged();
            }
            d_cell.showHeldNone(own);
            d_lentCell  = cell;
            *properties = own;
            return true;
        }
        lendOther(cell);
        *properties = d_cell.properties();
        return true;
    }

    // The cells `next` would still find, up to `capacity`, filled as
    // `keepLending` fills them and lent together: no call, no giving back
    // and no `d_cell` a cell.  The plain algorithm's lending is one
    // managed bag at a time.
    int nextCells(RecordTemplateCellView *shown, int capacity) override
    {
        d_owner_p->noteEntry();
        return takeCells(shown, capacity);
    }

    // `nextCells`, inline for a row's start that asks it in the same call.
    [[gnu::always_inline]] int takeCells(RecordTemplateCellView *shown, int capacity)
    {
        if (!d_keepsLending) {
            runPending();
            return -1;
        }
        d_together = true;
        if (d_pending.active) {
            // An update's row (some columns changed) never takes the one
            // pass: told here, without the pass's call.
            if (mayShowTogether(d_pending)) {
                const int count = showTogether(d_pending, shown, capacity);
                if (count >= 0) {
                    return count;
                }
            }
            startPending();
        }
        return lendRest(shown, capacity);
    }

    // `defer(start)`, then `takeCells(shown, capacity)`, for an iterator
    // started over by `start` that shows rows together: the same, the
    // row's arguments read where the caller wrote them rather than back
    // from the pending row, which is written only where the one pass
    // does not show the row (and then started at once).
    [[gnu::always_inline]] int takeRow(const RowStart         &start,
                                       RecordTemplateCellView *shown,
                                       int                     capacity)
    {
        const bool tried = d_keepsLending && mayShowTogether(start);
        if (tried) {
            d_together      = true;
            const int count = showTogether(start, shown, capacity);
            if (count >= 0) {
                return count;
            }
        }
        return takeRowApart(start, shown, capacity, tried);
    }

    // The rest of `takeRow` for a row the one pass did not show (`tried`:
    // it was asked).  Out of line, so that the caller's path of the one
    // pass keeps its registers whatever is inlined here.
    [[gnu::noinline]] int takeRowApart(const RowStart         &start,
                                       RecordTemplateCellView *shown,
                                       int                     capacity,
                                       bool                    tried)
    {
        defer(start);
        if (tried) {
            startPending();
            return lendRest(shown, capacity);
        }
        return takeCells(shown, capacity);
    }

    // The rest of `takeCells`, the row started: its cells lent.
    [[gnu::always_inline]] int lendRest(RecordTemplateCellView *shown, int capacity)
    {
        giveBackLent();
        d_cell.reset();
        d_holdsRow                       = true;
        const std::vector<Cell *> &cells = *d_cells_p;
        const std::size_t          first = std::size_t(d_index + 1);
        if (first >= cells.size()) {
            d_index = int(cells.size());
            return 0;
        }
        // Lent with nothing else lent, the row's cells (those that fit)
        // lend their bags without a search.
        if (d_owner_p->d_lent.empty() && capacity <= RowPlan::k_MAX_STEPS) {
            return lendRowTogether(shown, capacity);
        }
        int count = 0;
        while (count < capacity && ++d_index < int(cells.size())) {
            Cell *cell = cells[std::size_t(d_index)];
            if (shows(cell)) {
                shown[count++] = view(cell, holdBag(cell));
            }
        }
        return count;
    }

  private:
    // The arguments of a row's start left to the first call.
    struct Pending {
        bool                 active     = false;
        bool                 allChanged = false;  // the mask known all set
        int                  row        = 0;
        const std::uint32_t *mask   = nullptr;
        int                  maskWords  = 0;
        int                  logicalRow = 0;
        const CellFilter    *filter     = nullptr;
        // Where the one pass adds the columns it shows, as its caller
        // would (null: nowhere), and says it did; the records' offset.
        ColumnSet           *shownColumns = nullptr;
        bool                *shown        = nullptr;
        int                  recordOffset = 0;
    };

    [[gnu::always_inline]] void runPending()
    {
        if (__builtin_expect(d_pending.active, 0)) {
            startPending();
        }
    }

    [[gnu::noinline]] void startPending()
    {
        d_pending.active = false;
        d_owner_p->startIteration(d_pending.row, d_pending.mask, d_pending.maskWords,
                                  d_valueCache_p, d_selectionCache.get(), d_slotStates_p,
                                  d_pending.logicalRow, *d_pending.filter, d_onlyChanged);
    }

    // Whether the pending row, of which `mayShowTogether` holds, can be
    // shown in one pass: a template of a row plan, refreshed as
    // `refreshForIteration` refreshes a plain template through a plain
    // list of the plan's nodes, every cell in range, nothing of the
    // template lent, the row's cells readable in place, the nodes' reads
    // taken there (no binding needed) and the cells' fill plans made for
    // their bags.
    bool canShowTogether(const RowPlan &plan) const
    {
        const BasicRecordTemplate &owner = *d_owner_p;
        if (!owner.d_fastPaths || !owner.d_recordExpressionSet_sp
            || !owner.d_nodeLists[plainListIndex(d_onlyChanged, true, true)].built
            || !owner.d_lent.empty() || d_firstRecord > plan.firstRow
            || d_endRecord <= plan.lastRow || d_valueCache_p->size() < owner.d_numNodes
            || (plan.anyLone
                && owner.d_recordExpressionSet_sp->impl().baseSet().needsBinding())) {
            return false;
        }
        const int list = plainListIndex(d_onlyChanged, true, true);
        return plan.listCovers[list] == 1 || d_owner_p->rowPlanCovers(list);
    }

    // The first tests of `canShowTogether`, of the row alone (the pending
    // row, or the row a start gives).
    template <class ROW>
    [[gnu::always_inline]] bool mayShowTogether(const ROW &row) const
    {
        return row.filter->empty()
               && (!d_onlyChanged || row.allChanged || allColumns(row.mask, row.maskWords));
    }

    // The row plan for this iteration, made again when a bag changed its
    // shape since; null where there is none.
    const RowPlan *currentRowPlan()
    {
        // Row after row the plan is there and holds: tested inline.
        const RowPlan &kept = d_owner_p->d_rowPlan;
        if (kept.built && kept.cells == d_cells_p && kept.usable && kept.shapesHold()) {
            return &kept;
        }
        const RowPlan *plan = d_owner_p->rowPlan(d_cells_p);
        if (plan && !plan->shapesHold()) {
            d_owner_p->makeRowPlan(d_cells_p);
            plan = d_owner_p->rowPlan(d_cells_p);
        }
        return plan;
    }

    // `nextCells` of a pending row in one pass: what its start, its
    // refresh and the fill of each cell shown do, cell by cell.  Each
    // cell's bag is a tree of its own with one node, so its marks take
    // the same ticks in the same order as the start, the refresh and the
    // fill give them one after the other; the reads are counted together.
    // False, nothing done, where the row is not of that kind; asked only
    // where `mayShowTogether` holds.  `row` is the pending row, or the
    // start of one not written there (then left inactive, as the pass
    // leaves it).
    template <class ROW>
    int showTogether(const ROW &row, RecordTemplateCellView *shown, int capacity)
    {
        BasicRecordTemplate &owner = *d_owner_p;
        const RowPlan       *plan  = currentRowPlan();
        if (!plan || std::size_t(capacity) < plan->steps.size() || !canShowTogether(*plan)) {
            return -1;
        }
        const RowReader cells(owner, row.row);
        if (!cells.current() || plan->highestColumn >= cells.size()) {
            return -1;
        }
        // A start taken as given (`takeRow`) comes straight from `finish`:
        // nothing is pending, lent or held then.
        if constexpr (!std::is_same_v<ROW, RowStart>) {
            d_pending.active = false;
            giveBackLent();
            d_cell.reset();
        }
        return showPlanned(row, *plan, cells, shown);
    }

    // The row after the last of a run (see `BasicRecordTemplate::d_run`),
    // as `restartCells` shows it: `finish`, `start` and `takeRow` of a row
    // whose start the one pass takes, where all their tests but those of
    // the row's own arguments and cells are known to hold.  The iterator
    // is as the run's pass left it: nothing pending, no bag held, the
    // row's bags alone lent, the template's lent list those bags alone.
    // Where the row's own tests fail, `restartCellsAnew` of the row (the
    // row's bags may have been given back and its cache sized then, as it
    // begins by doing itself).
    int continueRun(const RowStart &start, RecordTemplateCellView *shown, int capacity)
    {
        BasicRecordTemplate &owner = *d_owner_p;
        const RowPlan       &plan  = owner.d_rowPlan;
        // What `iterationCells`, `takeRow` and `showTogether` ask of the
        // row's arguments, and the tests a change elsewhere may fail (the
        // bags' shapes, the expressions' binding).  Those of the read's
        // arguments held at the row before when it was of the same read.
        if (((!start.read || start.read != owner.d_run.read) && !sameRead(start))
            || (d_onlyChanged && !start.allChanged && !allColumns(start.mask, start.maskWords))
            || std::size_t(capacity) < plan.steps.size() || start.firstRecord > plan.firstRow
            || start.endRecord <= plan.lastRow || !plan.shapesHold()
            || (plan.anyLone
                && owner.d_recordExpressionSet_sp->impl().baseSet().needsBinding())) {
            return owner.restartCellsAnew(this, start, shown, capacity);
        }
        const RowReader cells(owner, start.row);
        if (!cells.current() || plan.highestColumn >= cells.size()) {
            return owner.restartCellsAnew(this, start, shown, capacity);
        }
        // `finish`: the row's bags back (nothing else is lent or held).
        owner.d_lent.clear();
        d_rowInLent = 0;
        d_holdsRow  = false;
        owner.d_currentCellList = owner.d_lastCellList;
        // A cache read for the first time is sized here as `sizeRowCache`
        // sizes it, to one slot a node, which needs no test after; any
        // other as a start sizes it, and then tested.
        ValueCache *cache = start.valueCache->get();
        bool        fresh = false;  // every slot nil, sized just now
        if (cache && owner.d_numNodes != 0 && ValueCacheSlots::isUnsized(*cache)) {
            owner.countCacheWrite();
            ValueCacheSlots::size(cache, owner.d_numNodes);
            fresh = true;
        }
        else {
            bool resized;
            owner.sizeCache(start.valueCache, &resized);
            cache = start.valueCache->get();
            if (cache->size() < owner.d_numNodes) {
                return owner.restartCellsAnew(this, start, shown, capacity);
            }
        }
        // `start`, of what changes from row to row.
        d_firstRecord    = start.firstRecord;
        d_endRecord      = start.endRecord;
        d_valueCache_p   = cache;
        d_selectionCache = *start.selectionCache;
        d_slotStates_p   = start.slotStates;
        d_knownColumns   = *start.knownColumns;
        d_index          = -1;
        ++s_rowsInRun;
        return showPlanned(start, plan, cells, shown, fresh);
    }

    // The tests of the read's arguments a run's row takes when it is not
    // known to be of its row before's read: the changed-only flag and the
    // cell list of the pass, and an empty filter.
    bool sameRead(const RowStart &start) const
    {
        const BasicRecordTemplate &owner = *d_owner_p;
        return start.onlyChanged == d_onlyChanged && d_cells_p == owner.d_lastCellList
               && owner.d_lastCellListKey == *start.filterKey && start.filter->empty();
    }

    // The pass of `showTogether` once its tests hold; `fresh` where the
    // row's cache was sized just before, every slot nil.
    template <class ROW>
    int showPlanned(const ROW              &row,
                    const RowPlan          &planned,
                    const RowReader        &cells,
                    RecordTemplateCellView *shown,
                    bool                    fresh = false)
    {
        BasicRecordTemplate &owner = *d_owner_p;
        const RowPlan       *plan  = &planned;
        d_holdsRow = true;
        d_index    = int(d_cells_p->size());
        owner.resetSlotStates(d_slotStates_p);
        const bool scoped = !owner.d_splitTransactionScopes;
        if (scoped) {
            owner.beginScope("+refreshDynamicProperties");
        }
        countCacheWrite();
        // The cells shown, lent in order, go to the template's list (empty:
        // nothing is lent) one by one: a copy of a few words at the end
        // would read them back before their stores have settled.
        std::vector<const Cell *> &lent      = owner.d_lent;
        std::size_t                count     = 0;
        kemd::ManagedDatum *slots     = d_valueCache_p->data();
        unsigned char      *states    = d_slotStates_p->data();
        const kemd::Datum  *values    = cells.cells();
        // A row's first read into slots sized for it: no column known and
        // every slot nil (a plan gives each slot to one step), so a plain
        // number is a change of its slot's word alone (a nil's pointer is
        // null) and is not compared.
        const bool          first = fresh && d_knownColumns.empty();
        // The caller's part of each cell shown done here, where it asked
        // and every cell's column is one of its set's inline word.
        ColumnSet *const into = plan->viewColumnsInline ? row.shownColumns : nullptr;
        const int        offset = into ? row.recordOffset : 0;
        std::uint64_t    columns = 0;
        bool             wrote   = false;  // a number, uncounted
        // The cells' pass, made once for a row's first read into fresh
        // slots (no column known: every cell shown, its bag marked whole)
        // and once for the others, a first read of slots that hold values
        // among them (no column known, so none marks).
        const auto pass = [&]<bool FIRST>() __attribute__((always_inline)) {
            for (const RowStep &step : plan->steps) {
                Cell              *cell = step.cell;
                tujt::PropertyBag *bag  = step.bag;  // a top bag: it never gains an owner
                kemd::ManagedDatum &slot  = slots[step.slot];
                const kemd::Datum  &value = values[step.column];
                bool                changed;
                // A number in its word into a slot and a property that own
                // nothing (a table of numbers, row after row): word copies.
                const bool plain = value.isPlainNumber()
                                   && (FIRST || !slot.datum().pointer())
                                   && step.property->ownsNothing();
                if (__builtin_expect(plain, 1)) {
                    if (FIRST) {
                        changed = true;
                        slot.replaceWord(value.word());
                    }
                    else {
                        changed = !sameNumberAs(slot.datum(), value);
                        if (changed) {
                            slot.adopt(value);
                        }
                    }
                }
                else {
                    // Its store and write may throw (a text is copied): the
                    // cells lent so far must then go back as the row's.
                    d_rowInLent = count;
                    changed     = !unchangedValue<false>(slot.datum(), value);
                    if (changed) {
                        slot.assign(value);
                        d_owner_p->noteStored(slot);
                    }
                }
                states[step.slot] = changed ? e_CHANGED : e_UNCHANGED;
                cell->changed     = changed;
                const bool marks  = !FIRST && known(cell->column);
                if (!FIRST && d_onlyChanged && !changed && marks) {
                    bag->clearTopChanged();
                    continue;
                }
                // The start's clearing, the refresh's mark and the fill's
                // marking of a bag new to the reader; the fill's mark of the
                // changed property is the refresh's already.
                bag->markPassed(step.property, changed, !marks);
                if (__builtin_expect(plain, 1)) {
                    // A first read's number, in its slot alone: its word
                    // taken as read, not loaded back after the stores.
                    if (FIRST) {
                        step.property->replaceOwnWord(value.word());
                    }
                    else {
                        step.property->replaceOwnCopy(slot.datum());
                    }
                    wrote = true;
                }
                else {
                    step.property->setValue(slot.datum());
                }
                // Field by field: the record's sum is not read back from the
                // view's wide store.
                RecordTemplateCellView &view = shown[count];
                view.typeIndex  = step.view.typeIndex;
                view.record     = step.view.record + offset;
                view.column     = step.view.column;
                view.properties = step.view.properties;
                columns |= step.viewColumn;
                lent.push_back(cell);
                ++count;
            }
        };
        if (first) {
            pass.template operator()<true>();
        }
        else {
            pass.template operator()<false>();
        }
        if (into) {
            into->insertInline(columns);
            *row.shown = true;
        }
        // The row's numbers stored are one run of writes, counted once.
        if (wrote) {
            tujt::Property::countWrite();
        }
        cells.count(int(plan->steps.size()));
        if (scoped) {
            owner.endScope();
        }
        owner.d_iterationMarks = true;
        ++s_rowsInOnePass;
        d_rowInLent = count;
        if constexpr (std::is_same_v<ROW, RowStart>) {
            owner.d_run = Run{this, owner.d_entries, row.read};
        }
        else {
            owner.d_run = Run{this, owner.d_entries, nullptr};
        }
        return int(count);
    }

    static RecordTemplateCellView view(const Cell *cell, tujt::PropertyBag *bag)
    {
        return RecordTemplateCellView{cell->typeIndex, cell->row, cell->column, bag};
    }

    // `nextCells` while nothing of the template is lent: every own bag is
    // then free to lend (a row's cells are distinct), so the bags are
    // lent without a search, the list written once at the end (nothing
    // reads it between), and the row's slots read once.
    int lendRowTogether(RecordTemplateCellView *shown, int capacity)
    {
        const Cell                *lent[RowPlan::k_MAX_STEPS];  // `capacity` at most
        std::size_t                numLent = 0;
        int                        count   = 0;
        const RowValues            values(*d_valueCache_p, *d_slotStates_p);
        const std::vector<Cell *> &cells = *d_cells_p;
        while (count < capacity && ++d_index < int(cells.size())) {
            Cell *cell = cells[std::size_t(d_index)];
            if (!shows(cell)) {
                continue;
            }
            tujt::PropertyBag *own = cell->bag.get();
            if (own) {
                lent[numLent++] = cell;
                if (__builtin_expect(own->owner() != nullptr, 0)) {
                    fill(own, cell);  // not a top bag: marks reach above it
                }
                else {
                    const bool marks = known(cell->column);
                    d_owner_p->fillPlanned(own, cell, values, marks);
                    if (!marks) {
                        own->markTopAllChanged();
                    }
                }
            }
            shown[count++] = view(cell, own);
        }
        d_owner_p->d_lent.assign(lent, lent + numLent);
        d_rowInLent = numLent;
        return count;
    }

    // `next`'s test of one cell, its mark set when a node of it changed.
    [[gnu::always_inline]] bool shows(Cell *cell)
    {
        if (cell->row < d_firstRecord || cell->row >= d_endRecord
            || !d_owner_p->isActive(cell, d_selectionCache.get())) {
            return false;
        }
        // A cell queued by this row's refresh is marked already.
        if (!cell->changed && anyNodeChanged(cell)) {
            cell->changed = true;
        }
        return !d_onlyChanged || cell->changed || !known(cell->column);
    }

    // `keepLending` of a cell of a row lent together: its own bag lent
    // and kept in `d_rowLent`, or a copy kept in `d_rowCopies`, until the
    // row is given back.
    [[gnu::always_inline]] tujt::PropertyBag *holdBag(Cell *cell)
    {
        tujt::PropertyBag *own = cell->bag.get();
        if (!own) {
            return nullptr;
        }
        if (!d_owner_p->lendOwnBag(cell)) {
            return holdCopy(cell);
        }
        fillOwn(own, cell);
        d_rowLent.push_back(cell);
        return own;
    }

    [[gnu::noinline]] tujt::PropertyBag *holdCopy(Cell *cell)
    {
        d_rowCopies.push_back(kyrma::ManagedPtrUtil::make<tujt::PropertyBag>(
            d_owner_p->d_allocator_p, *cell->bag, nullptr, d_owner_p->d_allocator_p));
        tujt::PropertyBag *copy = d_rowCopies.back().get();
        fill(copy, cell);
        return copy;
    }

    // The bags of a row lent together go back, the last lent first, as
    // one at a time they would have; the copies are let go.
    [[gnu::noinline]] void giveBackRow()
    {
        // Lent with nothing else lent, the row's bags lead the template's
        // list still: later lendings go after them and leave them where
        // they are when they end.
        if (d_rowInLent) {
            std::vector<const Cell *> &lent = d_owner_p->d_lent;
            if (lent.size() == d_rowInLent) {
                lent.clear();  // nothing lent since, mostly
            }
            else {
                lent.erase(lent.begin(), lent.begin() + std::ptrdiff_t(d_rowInLent));
            }
            d_rowInLent = 0;
        }
        while (!d_rowLent.empty()) {
            d_owner_p->giveBackBag(d_rowLent.back());
            d_rowLent.pop_back();
        }
        d_rowCopies.clear();
        d_holdsRow = false;
    }

    // `lendCurrent` of a cell `nextCell` does not lend itself: no own bag,
    // one with an owner or lent already, or the plain algorithm's lending.
    [[gnu::noinline]] void lendOther(Cell *cell)
    {
        if (d_keepsLending) {
            keepLending(cell);
            return;
        }
        lendManaged(cell);
    }

    // The current cell with its bag lent and filled.
    [[gnu::always_inline]] void lendCurrent()
    {
        Cell *cell = (*d_cells_p)[std::size_t(d_index)];
        d_cell.set(cell->typeIndex, cell->row, cell->column);
        if (d_keepsLending) {
            keepLending(cell);
            return;
        }
        lendManaged(cell);
    }

    // `lendCurrent` of the plain algorithm: the bag through a managed
    // pointer whose deleter gives it back.  Out of line, as the other
    // rare paths, so that the kept lending keeps a small frame.
    [[gnu::noinline]] void lendManaged(Cell *cell)
    {
        kyrma::ManagedPtr<tujt::PropertyBag> bag = d_owner_p->lendBag(cell);
        if (bag) {
            d_owner_p->fillBag(bag.get(), cell, *d_valueCache_p, *d_slotStates_p);
            if (!known(cell->column)) {
                bag->markAllChanged();
            }
        }
        d_cell.setProperties(std::move(bag));
    }

    // `lendCurrent` with the lending kept here: the cell's own bag is
    // shown as it is and given back when the iterator moves on (no
    // managed pointer, no deleter call), and a bag whose column is new to
    // the reader is filled without the marks that marking it whole makes
    // redundant (`fillValues`).  The bag lent before goes back after the
    // new one is chosen, as its managed pointer went when replaced.
    [[gnu::always_inline]] void keepLending(Cell *cell)
    {
        tujt::PropertyBag *own = cell->bag.get();
        if (!own) {
            giveBackLent();
            d_cell.setProperties(kyrma::ManagedPtr<tujt::PropertyBag>());
            return;
        }
        if (!d_owner_p->lendOwnBag(cell)) {
            lendCopy(cell);
            return;
        }
        fillOwn(own, cell);
        giveBackLent();
        d_cell.showLent(own);
        d_lentCell = cell;
    }

    // A copy of the bag, which another reader of this template holds.
    [[gnu::noinline]] void lendCopy(Cell *cell)
    {
        kyrma::ManagedPtr<tujt::PropertyBag> copy = kyrma::ManagedPtrUtil::make<tujt::PropertyBag>(
            d_owner_p->d_allocator_p, *cell->bag, nullptr, d_owner_p->d_allocator_p);
        fill(copy.get(), cell);
        giveBackLent();
        d_cell.setProperties(std::move(copy));
    }

    [[gnu::always_inline]] void fill(tujt::PropertyBag *bag, Cell *cell)
    {
        if (known(cell->column)) {
            d_owner_p->fillBag(bag, cell, *d_valueCache_p, *d_slotStates_p);
            return;
        }
        d_owner_p->fillValues(bag, cell, *d_valueCache_p, *d_slotStates_p);
        bag->markAllChanged();
    }

    // `fill` of the cell's own bag, a top bag walked through the cell's
    // fill plan: the same stores and marks in the same order.
    [[gnu::always_inline]] void fillOwn(tujt::PropertyBag *own, Cell *cell)
    {
        if (own->owner()) {
            fill(own, cell);  // not a top bag: marks reach above it
            return;
        }
        const bool marks = known(cell->column);
        d_owner_p->fillPlanned(own, cell, *d_valueCache_p, *d_slotStates_p, marks);
        if (!marks) {
            own->markAllChanged();
        }
    }

    // The cell's own bag, when this iterator lends it, goes back, and a
    // row lent together.
    [[gnu::always_inline]] void giveBackLent()
    {
        if (__builtin_expect(d_holdsRow, 0)) {
            // Mostly the template's whole lent list and nothing else.
            std::vector<const Cell *> &lent = d_owner_p->d_lent;
            if (lent.size() == d_rowInLent && d_rowLent.empty() && d_rowCopies.empty()) {
                lent.clear();
                d_rowInLent = 0;
                d_holdsRow  = false;
            }
            else {
                giveBackRow();
            }
        }
        if (d_lentCell) {
            d_owner_p->giveBackBag(d_lentCell);
            d_lentCell = nullptr;
        }
    }

    [[gnu::always_inline]] bool known(int column) const
    {
        return d_knownColumns.contains(column);
    }

    bool anyNodeChanged(const Cell *cell) const
    {
        // The slots side by side, not in the nodes.
        const CopyBack *entries = d_owner_p->d_copyBack.data();
        for (int i = cell->nodeBegin; i < cell->nodeEnd; ++i) {
            const std::size_t slot = entries[i].slot;
            if (slot < d_slotStates_p->size()
                && (*d_slotStates_p)[slot] == e_CHANGED) {
                return true;
            }
        }
        return false;
    }

    BasicRecordTemplate            *d_owner_p;
    int                             d_firstRecord;
    int                             d_endRecord;
    ValueCache                     *d_valueCache_p;
    std::shared_ptr<SelectionCache> d_selectionCache;
    SlotStates                     *d_slotStates_p;
    ColumnSet                       d_knownColumns;
    bool                            d_onlyChanged;
    const std::vector<Cell *>      *d_cells_p;
    int                             d_index = -1;
    // Whether the iterator keeps the lending of own bags itself (the fast
    // paths), and the cell whose own bag `d_cell` shows so (or null).
    bool                            d_keepsLending;
    Cell                           *d_lentCell = nullptr;
    BasicRecordTemplateCell         d_cell;
    // What `nextCells` holds: the cells whose own bags it lent, in order,
    // and the copies it made of bags lent elsewhere.
    bool                                              d_holdsRow = false;
    // How many of the template's lent list, from its first, `nextCells`
    // lent with nothing else lent (the rest it lent is in `d_rowLent`).
    std::size_t                                       d_rowInLent = 0;
    bool                                              d_together = false;
    Pending                                           d_pending;
    std::vector<const Cell *>                         d_rowLent;
    std::vector<kyrma::ManagedPtr<tujt::PropertyBag>> d_rowCopies;
};

class BasicRecordTemplate::TypeIterator : public RecordTemplateTypeIterator {
  public:
    explicit TypeIterator(const std::vector<Cell *> *cells)
    : d_cells_p(cells)
    {}

    bool next() override
    {
        if (d_index < int(d_cells_p->size())) {
            ++d_index;
        }
        return d_index < int(d_cells_p->size());
    }

    int typeIndex() const override
    {
        return (*d_cells_p)[std::size_t(d_index)]->typeIndex;
    }

  private:
    const std::vector<Cell *> *d_cells_p;
    int                        d_index = -1;
};

// ---------------------------------------------------------------------------
// Construction and binding

BasicRecordTemplate::BasicRecordTemplate(Config config, kyrma::Allocator *allocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
, d_environment(std::move(config.environment))
, d_columnNodes(d_allocator_p)
, d_columnNodeList(d_allocator_p)
, d_firstColumnEntry(d_allocator_p)
, d_alwaysNodes(d_allocator_p)
, d_rows(std::move(config.rows))
, d_numRecords(int(d_rows.size()))
, d_nodes(std::move(config.nodes))
, d_numNodes(d_nodes.size())
, d_numLogicalRows(config.numLogicalRows)
, d_numCells(config.numCells)
, d_numSwitchCells(config.numSwitchCells)
, d_extraExpressions(std::move(config.extraExpressions))
, d_anySecondary(config.anySecondary)
, d_useGetColumnIndexFast(config.useGetColumnIndexFast)
, d_splitTransactionScopes(config.splitTransactionScopes)
, d_sharesPrograms(config.sharesPrograms)
, d_namespaceId(config.namespaceId)
, d_usesLogicalRowNumber(config.usesLogicalRowNumber)
, d_instrumentor_p(tukpi::NullInstrumentorUtil::instance())
, d_referencedColumns(d_allocator_p)
{
    for (std::size_t i = 0; i < d_nodes.size();) {
        Cell       *cell = d_nodes[i].cell;
        std::size_t end  = i;
        while (end < d_nodes.size() && d_nodes[end].cell == cell) {
            ++end;
        }
        if (cell->nodeBegin == cell->nodeEnd) {  // the first range of a cell
            cell->nodeBegin = int(i);
            cell->nodeEnd   = int(end);
        }
        i = end;
    }
    // Each list sized once: a template is built for every section, and
    // growing them entry by entry was a good part of its allocations.
    d_copyBack.reserve(d_nodes.size());
    for (Node &node : d_nodes) {
        d_numSlots = std::max(d_numSlots, node.slot + 1);
        d_copyBack.push_back(CopyBack{&node, node.property, std::size_t(node.slot),
                                      node.cell->secondary, !node.cell->parent});
    }
    std::size_t topCells = 0;
    for (const auto &templateRow : d_rows) {
        topCells += templateRow.size();
    }
    d_topCells.reserve(topCells);
    for (const auto &templateRow : d_rows) {
        for (const auto &cell : templateRow) {
            d_topCells.push_back(cell.get());
        }
    }
    d_allCells.reserve(std::size_t(std::max(d_numCells, 0)));
    forEachCell([this](Cell *cell) { d_allCells.push_back(cell); });
    d_fillPlans.resize(d_numNodes);
}

BasicRecordTemplate::~BasicRecordTemplate() = default;

void BasicRecordTemplate::setInstrumentor(tukp::Instrumentor *instrumentor)
{
    noteEntry();
    d_instrumentor_p =
        instrumentor ? instrumentor : tukpi::NullInstrumentorUtil::instance();
    d_instrumented = !tukpi::NullInstrumentorUtil::isNull(d_instrumentor_p);
    notePlainPaths();
}

void BasicRecordTemplate::instrumentorBegin(const char *name)
{
    d_instrumentor_p->begin(name);
}

void BasicRecordTemplate::instrumentorEnd() { d_instrumentor_p->end(); }

void BasicRecordTemplate::forEachCell(const std::function<void(Cell *)> &visit)
{
    std::function<void(Cell *)> walk = [&](Cell *cell) {
        visit(cell);
        for (auto &alternative : cell->alternatives) {
            for (auto &sub : alternative) {
                walk(sub.get());
            }
        }
    };
    for (auto &row : d_rows) {
        for (auto &cell : row) {
            walk(cell.get());
        }
    }
}

int BasicRecordTemplate::resolveName(const std::string &name) const
{
    if (!d_table_p) {
        return -1;
    }
    if (d_useGetColumnIndexFast) {
        return d_table_p->columnIndex(name);
    }
    const int columns = d_table_p->numColumns();
    for (int i = 0; i < columns; ++i) {
        const auto &columnName = d_table_p->columnInfo(i).name;
        if (columnName.size() == name.size()
            && std::equal(name.begin(), name.end(), columnName.begin())) {
            return i;
        }
    }
    return -1;
}

void BasicRecordTemplate::setTable(const tukp::Table *table)
{
    noteEntry();
    bindTable(table);
    notePlainPaths();
}

void BasicRecordTemplate::bindTable(const tukp::Table *table)
{
    d_table_p      = table;
    d_synced       = Synced();
    d_rowRecordStamp = 0;  // the set's record is over another table
    d_basicTable_p = static_cast<const tukb::BasicTable *>(
        tukb::BasicTableLookup().find(table));
    d_storageReads_p = nullptr;
    d_storageBase_p  = d_basicTable_p ? nullptr
                                      : tukx::StorageBaseLookup().find(table, &d_storageReads_p);
    d_secondaryColumns.clear();
    d_secondaryColumnCounts.clear();
    d_columnNodes.clear();
    d_columnNodeList.clear();
    d_alwaysNodes.clear();
    for (NodeList &list : d_nodeLists) {
        list.built = false;
        list.nodes.clear();
    }
    d_maskList.built = false;
    d_maskList.nodes.clear();
    d_rowPlan        = RowPlan();
    d_maskList.columnsOnly = false;
    d_maskList.columns.clear();
    if (!table) {
        return;
    }
    if (!d_recordExpressionSet_sp) {
        kyrma::ManagedPtr<tuzz::LumoEnvironment> environment;
        if (d_environment) {
            // The set owns its environment; this one is shared, so the
            // set's pointer keeps a reference for as long as it lives.
            environment = kyrma::ManagedPtr<tuzz::LumoEnvironment>(
                d_environment.get(),
                kyrma::ManagedPtrDeleter(
                    d_environment.get(),
                    new std::shared_ptr<tuzz::LumoEnvironment>(d_environment),
                    &keepEnvironmentAlive));
        }
        kyrma::Allocator *tagged = mefma::TaggedAllocatorUtil::allocatorFor(
            d_allocator_p, "d_recordExpressionSet_sp");
        d_recordExpressionSet_sp = std::allocate_shared<tuzr::RecordExpressionSet>(
            std::pmr::polymorphic_allocator<tuzr::RecordExpressionSet>(tagged),
            d_namespaceId, std::move(environment), nullptr, d_allocator_p);
        d_recordExpressionSet_sp->impl().baseSet().setSharesPrograms(d_sharesPrograms);
        d_rowRecordStamp = 0;  // a stamp of no earlier set counts here
        d_handles.reserve(d_handles.size() + d_nodes.size()
                          + std::size_t(std::max(d_numSwitchCells, 0)));
        for (Node &node : d_nodes) {
            if (node.kind == Node::e_EXPRESSION) {
                tuzr::RecordExpressionSet::Handle *handle =
                    d_recordExpressionSet_sp->addExpression(node.expression.c_str());
                node.handle   = handle;
                node.compiled = handle->handle();
                d_handles.push_back(node.handle);
            }
        }
        for (const auto &extra : d_extraExpressions) {
            d_extraHandles.push_back(d_recordExpressionSet_sp->addExpression(
                extra.second.c_str(), extra.first.c_str()));
        }
        d_recordExpressionSet_sp->addVariable(
            k_LOGICAL_ROW_NUMBER,
            [](kemd::ManagedDatum *result, const tuzr::RecordExpressionRecord *record) {
                const auto *logical =
                    dynamic_cast<const tuzr::TableViewLogicalExpressionRecord *>(record);
                result->assign(logical
                                   ? kemd::Datum::createInteger(logical->logicalRow())
                                   : kemd::Datum::createNull());
            });
        forEachCell([this](Cell *cell) {
            if (cell->kind == Cell::e_SWITCH) {
                cell->selectorHandleIndex = int(d_handles.size());
                d_handles.push_back(
                    d_recordExpressionSet_sp->addExpression(cell->selector.c_str()));
            }
        });
    }

    // The lists that live only while a table is bound are made on the
    // stack: this runs for every template bound, and each was a heap
    // request.  The set copies the names; the table's own stay put meanwhile.
    kemma::LocalSequentialAllocator<2048> scratch(d_allocator_p);
    const int                              numColumns = table->numColumns();
    std::pmr::vector<std::string_view>     names(&scratch);
    names.reserve(std::size_t(numColumns));
    for (int i = 0; i < numColumns; ++i) {
        const auto &name = table->columnInfo(i).name;
        names.emplace_back(name.data(), name.size());
    }
    d_recordExpressionSet_sp->setColumns(std::span<const std::string_view>(names));

    for (Node &node : d_nodes) {
        if (node.kind == Node::e_EXPRESSION
            && (node.handle->columns().empty()
                || node.expression.find(k_LOGICAL_ROW_NUMBER) != std::string::npos)) {
            d_alwaysNodes.push_back(&node);
        }
    }

    std::pmr::vector<int> secondary(&scratch);
    std::pmr::vector<int> referenced(&scratch);
    referenced.reserve(d_nodes.size());
    for (Node &node : d_nodes) {
        // The columns the node reads, seen where they lie (an expression's
        // in its handle), not copied: this runs for every template bound.
        const int  *read  = nullptr;
        std::size_t reads = 0;
        switch (node.kind) {
          case Node::e_EXPRESSION:
            read  = node.handle->columns().data();
            reads = node.handle->columns().size();
            break;
          case Node::e_COLUMN_NAME: {
            const int column = resolveName(node.columnName);
            if (column >= 0) {
                // Frozen: later bindings keep this index.
                node.kind   = Node::e_COLUMN;
                node.column = column;
                read        = &node.column;
                reads       = 1;
            }
          } break;
          case Node::e_COLUMN:
            read  = &node.column;
            reads = 1;
            break;
          default:
            break;
        }
        for (const int column : std::span<const int>(read, reads)) {
            d_columnNodes.emplace(column, &node);
            // A bound index outside the table reads as an error text and
            // stays out of the prefix tables, which are sized by column.
            if (column < 0 || column >= numColumns) {
                continue;
            }
            referenced.push_back(column);
            if (node.cell->secondary) {
                secondary.push_back(column);
            }
        }
    }
    for (auto *handle : d_extraHandles) {
        referenced.insert(referenced.end(), handle->columns().begin(),
                          handle->columns().end());
    }
    // The dependency table once more as a list, in its order.
    d_columnNodeList.reserve(d_columnNodes.size());
    for (const auto &entry : d_columnNodes) {
        d_columnNodeList.push_back(entry);
    }
    // Where each column's entries start in the list, so that a mask is
    // walked by its set bits.
    d_firstColumnEntry.clear();
    std::size_t at = 0;
    while (at < d_columnNodeList.size() && d_columnNodeList[at].first < 0) {
        ++at;
    }
    // Bound indexes can lie far outside any table: the index stops at a
    // bound, the entries past it are checked one by one.
    const int lastColumn = d_columnNodeList.empty()
                               ? -1
                               : std::min(d_columnNodeList.back().first,
                                          k_LAST_INDEXED_COLUMN);
    d_firstColumnEntry.reserve(std::size_t(std::max(lastColumn + 2, 0)));
    for (int column = 0; column <= lastColumn + 1; ++column) {
        while (at < d_columnNodeList.size() && d_columnNodeList[at].first < column) {
            ++at;
        }
        d_firstColumnEntry.push_back(int(at));
    }

    sortUnique(&secondary);
    if (secondary.empty() && d_anySecondary) {
        secondary.push_back(32767);
    }
    d_secondaryColumns.assign(secondary.begin(), secondary.end());
    d_secondaryColumnCounts = prefixCounts(d_secondaryColumns);

    std::pmr::vector<int> selectorColumns(&scratch);
    forEachCell([&](Cell *cell) {
        if (cell->kind == Cell::e_SWITCH && cell->selectorHandleIndex >= 0) {
            const auto &columns =
                d_handles[std::size_t(cell->selectorHandleIndex)]->columns();
            selectorColumns.insert(selectorColumns.end(), columns.begin(),
                                   columns.end());
        }
    });
    sortUnique(&selectorColumns);
    d_selectorColumnCounts = prefixCounts(selectorColumns);

    d_referencedColumns.assign(std::size_t(numColumns), 0);
    for (int column : referenced) {
        if (column >= 0 && column < numColumns) {
            d_referencedColumns[std::size_t(column)] = 1;
        }
    }
}

bool BasicRecordTemplate::readsColumns(int first, int count) const
{
    if (count <= 0) {
        return false;
    }
    const long long end = (long long)first + count;
    for (long long i = std::max(0, first);
         i < end && i < (long long)d_referencedColumns.size(); ++i) {
        if (d_referencedColumns[std::size_t(i)]) {
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// Selection and filters

bool BasicRecordTemplate::isChosen(const Cell *cell, const SelectionCache *selection) const
{
    const int index = cell->parent->switchIndex;
    if (!selection || index < 0 || std::size_t(index) >= selection->size()) {
        return false;
    }
    // Read back signed: 255 (not evaluated) names no alternative.
    return int(static_cast<signed char>((*selection)[std::size_t(index)]))
           == cell->alternativeIndex;
}

bool BasicRecordTemplate::admits(const Node           &node,
                                 bool                  includePrimary,
                                 bool                  includeSecondary,
                                 const CellFilter     *filter,
                                 const SelectionCache *selection) const
{
    const Cell *cell = node.cell;
    if (filter && !filter->empty()) {
        if (d_currentCellList) {
            if (std::find(d_currentCellList->begin(), d_currentCellList->end(), cell)
                == d_currentCellList->end()) {
                return false;
            }
        }
        else if (!filter->matches(cell->typeIndex, cell->bag.get())) {
            return false;
        }
    }
    if (!(includePrimary || cell->secondary) || !(includeSecondary || !cell->secondary)) {
        return false;
    }
    return isActive(cell, selection);
}

void BasicRecordTemplate::evaluateSwitch(Cell *cell, SelectionCache *cache, bool *changed)
{
    if (cell->kind != Cell::e_SWITCH) {
        return;
    }
    int choice = 0;
    if (cell->selectorHandleIndex >= 0
        && std::size_t(cell->selectorHandleIndex) < d_handles.size()) {
        choice = choiceOf(d_handles[std::size_t(cell->selectorHandleIndex)]->value(),
                          cell->alternatives.size());
    }
    unsigned char &entry = (*cache)[std::size_t(cell->switchIndex)];
    if (entry != choice) {
        entry    = (unsigned char)choice;
        *changed = true;
    }
    if (std::size_t(choice) < cell->alternatives.size()) {
        for (auto &sub : cell->alternatives[std::size_t(choice)]) {
            evaluateSwitch(sub.get(), cache, changed);
        }
    }
}

bool BasicRecordTemplate::selectsNothing() const
{
    return d_numSwitchCells == 0;
}

bool BasicRecordTemplate::updateSelections(std::shared_ptr<SelectionCache> *cache,
                                           int                              row,
                                           int                              logicalRow)
{
    noteEntry();
    // Asked of every row made: a template without switch cells answers
    // without the selection's frame.
    if (d_numSwitchCells == 0 || !cache) {
        return false;
    }
    return chooseSelections(cache, row, logicalRow);
}

bool BasicRecordTemplate::chooseSelections(std::shared_ptr<SelectionCache> *cache,
                                           int                              row,
                                           int                              logicalRow)
{
    if (!*cache) {
        kyrma::Allocator *tagged =
            mefma::TaggedAllocatorUtil::allocatorFor(d_allocator_p, "selectionCache");
        *cache = std::allocate_shared<SelectionCache>(
            std::pmr::polymorphic_allocator<SelectionCache>(tagged));
    }
    (*cache)->resize(std::size_t(d_numSwitchCells), k_UNEVALUATED);
    if (!d_table_p || !d_recordExpressionSet_sp) {
        return false;
    }
    setRecord(row, logicalRow);
    bool changed = false;
    for (auto &templateRow : d_rows) {
        for (auto &cell : templateRow) {
            evaluateSwitch(cell.get(), cache->get(), &changed);
        }
    }
    return changed;
}

void BasicRecordTemplate::collectActive(const Cell           *cell,
                                        const SelectionCache *selection,
                                        std::vector<Cell *>  *out) const
{
    if (cell->kind != Cell::e_SWITCH) {
        out->push_back(const_cast<Cell *>(cell));
        return;
    }
    const int index = cell->switchIndex;
    if (!selection || index < 0 || std::size_t(index) >= selection->size()) {
        return;
    }
    const int choice = int(static_cast<signed char>((*selection)[std::size_t(index)]));
    if (choice < 0 || std::size_t(choice) >= cell->alternatives.size()) {
        return;
    }
    for (const auto &sub : cell->alternatives[std::size_t(choice)]) {
        collectActive(sub.get(), selection, out);
    }
}

bool BasicRecordTemplate::hasMatchingCell(const CellFilter                      &filter,
                                          const std::shared_ptr<SelectionCache> &cache)
{
    noteEntry();
    if (filter.empty()) {
        return true;
    }
    std::vector<Cell *> active;
    for (const auto &row : d_rows) {
        for (const auto &cell : row) {
            collectActive(cell.get(), cache.get(), &active);
        }
    }
    for (Cell *cell : active) {
        if (filter.matches(cell->typeIndex, cell->bag.get())) {
            return true;
        }
    }
    return false;
}

const std::vector<BasicRecordTemplate::Cell *> &
BasicRecordTemplate::cellList(const std::string &key, const CellFilter &filter)
{
    noteEntry();
    auto found = d_cellLists.find(key);
    if (found != d_cellLists.end()) {
        return found->second;
    }
    std::vector<Cell *> cells;
    forEachCell([&](Cell *cell) {
        if (cell->kind == Cell::e_PLAIN && filter.matches(cell->typeIndex, cell->bag.get())) {
            cells.push_back(cell);
        }
    });
    return d_cellLists.emplace(key, std::move(cells)).first->second;
}

// ---------------------------------------------------------------------------
// Evaluation

bool BasicRecordTemplate::cachesHoldNoMemory()
{
    noteEntry();
    countCacheWrite();
    return !d_cachesHeldMemory;
}

void BasicRecordTemplate::clearValueCache(const std::shared_ptr<ValueCache> &cache)
{
    noteEntry();
    // A lent cache never sized is a cache not made yet: nothing to clear.
    if (cache && !ValueCacheSlots::isUnsized(*cache)) {
        countCacheWrite();
        cache->clear();
    }
}

void BasicRecordTemplate::resizeCache(std::shared_ptr<ValueCache> *cache, bool *resized)
{
    *resized = false;
    countCacheWrite();
    if (!*cache) {
        kyrma::Allocator *tagged =
            mefma::TaggedAllocatorUtil::allocatorFor(d_allocator_p, "valueCache");
        // One pool per allocator: a cache made under another tag setting
        // takes its blocks from where it would have alone.
        if (!d_valueCachePool || d_valueCachePool->backing() != tagged) {
            d_valueCachePool = std::make_unique<ValueCacheBlock::Pool>(tagged, d_allocator_p);
        }
        *cache = ValueCacheBlock::make(d_nodes.size(), d_valueCachePool.get());
        return;
    }
    // A lent cache never sized is made here as a null one would be: one nil
    // slot per node, not a resize.  With no node it still takes room for
    // one, so that it counts as made from now on.
    if (ValueCacheSlots::isUnsized(**cache)) {
        if (d_nodes.empty()) {
            (*cache)->reserve(1);
        }
        else {
            ValueCacheSlots::size(cache->get(), d_nodes.size());
        }
        return;
    }
    if ((*cache)->size() != d_nodes.size()) {
        (*cache)->resize(d_nodes.size());
        *resized = true;
    }
}

void BasicRecordTemplate::setRecord(int row, int logicalRow)
{
    d_logicalRecord.set(d_table_p, row, logicalRow);
    d_recordExpressionSet_sp->setRecord(&d_logicalRecord);
}

inline void BasicRecordTemplate::setRecord(int row, int logicalRow, const RowReader &cells)
{
    // The row's cells found once for the template and its set.
    if (!d_basicTable_p) {
        setRecord(row, logicalRow);
        return;
    }
    // Row after row of a render the set keeps this record and all of its
    // cells' description but where they lie: only that is given again,
    // unless someone gave the set a record in between.
    tuzr::RecordExpressionSet &set = *d_recordExpressionSet_sp;
    if (d_rowRecordStamp == set.recordStamp()) {
        d_logicalRecord.setRow(row, logicalRow);
        set.nextBasicRow(cells.row());
        return;
    }
    d_logicalRecord.set(d_table_p, row, logicalRow);
    set.setBasicRecord(&d_logicalRecord, cells.row());
    d_rowRecordStamp = set.recordStamp();
}

const kemd::Datum &BasicRecordTemplate::readNode(kemd::ManagedDatum *scratch,
                                                Node               *node,
                                                int                 row,
                                                int                 logicalRow,
                                                bool               *recordSet)
{
    // Values are read in place (table storage, the handle's cached value);
    // only computed cells and the error text go through `*scratch`.
    if (node->kind == Node::e_COLUMN) {
        return columnValue(scratch, row, node->column);
    }
    if (!*recordSet) {
        setRecord(row, logicalRow);
        *recordSet = true;
    }
    return node->handle->value();
}

const kemd::Datum &BasicRecordTemplate::columnValue(kemd::ManagedDatum *scratch,
                                                   int                 row,
                                                   int                 column) const
{
    // A basic table's cell is read in place, as its checked read does.
    if (const kemd::Datum *value =
            d_basicTable_p ? d_basicTable_p->storedValueChecked(row, column)
                           : d_table_p->valuePtrChecked(scratch, row, column)) {
        return *value;
    }
    return bindingError(scratch, row, column);
}

const kemd::Datum &BasicRecordTemplate::bindingError(kemd::ManagedDatum *scratch,
                                                    int                 row,
                                                    int                 column)
{
    const std::string text = "#ERROR: Invalid column binding coordinates. Row: "
                             + std::to_string(row) + " Col: " + std::to_string(column);
    scratch->adopt(kemd::Datum::copyString(text, scratch->allocator()));
    return scratch->datum();
}

// Inline: every node of every row shown queues its cell on a render.
[[gnu::always_inline]] inline void BasicRecordTemplate::queueChanged(Node      *node,
                                                                     CellQueue *changedCells)
{
    Cell *cell = node->cell;
    if (!cell->changed) {
        if (cell->bag) {
            cell->bag->clearAndMark(node->property);
        }
        else {
            node->property->setChanged(true);
        }
        cell->changed = true;
        changedCells->push_back(cell);
        return;
    }
    node->property->setChanged(true);
}

// Keeps `value` in `*slot` and queues the node's cell when the value
// differs, or when an earlier read in this refresh found it changed.
[[gnu::always_inline]] inline void
BasicRecordTemplate::storeChanged(Node               *node,
                                  kemd::ManagedDatum *slot,
                                  unsigned char      *state,
                                  const kemd::Datum  &value,
                                  CellQueue          *changedCells)
{
    if (unchangedValue<false>(slot->datum(), value)) {
        if (*state == e_NOT_EVALUATED) {
            *state = e_UNCHANGED;
        }
        if (*state != e_CHANGED) {
            return;
        }
    }
    else {
        slot->assign(value);
        noteStored(*slot);
        *state = e_CHANGED;
    }
    queueChanged(node, changedCells);
}

void BasicRecordTemplate::clearIterationMarks()
{
    for (Cell *cell : d_allCells) {
        cell->changed = false;
    }
    d_iterationMarks = false;
}

void BasicRecordTemplate::refreshDynamicProperties(std::vector<Cell *>  *changedCells,
                                                   int                   row,
                                                   const std::uint32_t  *mask,
                                                   int                   maskWords,
                                                   ValueCache           *valueCache,
                                                   const SelectionCache *selectionCache,
                                                   int                   logicalRow,
                                                   bool                  includePrimary,
                                                   bool                  includeSecondary,
                                                   const CellFilter     *filter,
                                                   bool                  incremental,
                                                   SlotStates           *slotStates,
                                                   bool                  copyToProperties)
{
    noteEntry();
    forgetIterationMarks();
    if (!d_table_p || !d_recordExpressionSet_sp) {
        return;
    }
    if (slotStates->size() < d_nodes.size()) {
        slotStates->resize(d_nodes.size());  // the new ones e_NOT_EVALUATED (zero)
    }
    CellQueue changed(d_allocator_p);
    refresh(changedCells ? &changed : nullptr, row, mask, maskWords, valueCache,
            selectionCache, logicalRow, includePrimary, includeSecondary, filter,
            incremental, slotStates->data(), copyToProperties);
    if (changedCells) {
        changedCells->insert(changedCells->end(), changed.begin(), changed.end());
    }
}

const std::vector<BasicRecordTemplate::Node *> *
BasicRecordTemplate::plainNodeList(bool incremental,
                                   bool includePrimary,
                                   bool includeSecondary)
{
    // Without switch cells every cell is active, and without a filter a
    // node is admitted by the two flags alone: the list of a refresh of
    // every column is then the same for every row.
    NodeList &list = d_nodeLists[plainListIndex(incremental, includePrimary, includeSecondary)];
    if (!list.built) {
        list.nodes.clear();
        list.nodes.reserve(d_nodes.size());
        const auto admitted = [&](const Node &node) {
            const bool secondary = node.cell->secondary;
            return (includePrimary || secondary) && (includeSecondary || !secondary);
        };
        if (incremental) {
            std::vector<bool> added(d_nodes.size(), false);
            for (Node *node : d_alwaysNodes) {
                if (admitted(*node)) {
                    list.nodes.push_back(node);
                    added[std::size_t(node->slot)] = true;
                }
            }
            for (const auto &entry : d_columnNodeList) {
                Node *node = entry.second;
                if (!added[std::size_t(node->slot)] && admitted(*node)) {
                    list.nodes.push_back(node);
                    added[std::size_t(node->slot)] = true;
                }
            }
        }
        else {
            for (Node &node : d_nodes) {
                if (admitted(node)) {
                    list.nodes.push_back(&node);
                }
            }
        }
        list.steps.clear();
        list.steps.reserve(list.nodes.size());
        for (const Node *node : list.nodes) {
            if (evaluated(*node)) {
                list.steps.push_back(Step{node->property,
                                          readsColumn(*node) ? nullptr : node->compiled,
                                          node->column, node->slot});
            }
        }
        completeSteps(&list.steps);
        list.ownCopies = Synced();
        list.shown.clear();
        list.shown.reserve(d_topCells.size());
        list.topBags = true;
        for (Cell *cell : d_topCells) {
            if (cell->secondary ? includeSecondary : includePrimary) {
                list.shown.push_back(
                    Shown{cell->bag.get(), cell->row, cell->column, cell->typeIndex});
                list.topBags = list.topBags && !cell->bag->owner();
            }
        }
        list.built = true;
    }
    return &list.nodes;
}

[[gnu::always_inline]] inline const kemd::Datum *
BasicRecordTemplate::loneCell(const Node &node, const RowReader &cells) const
{
    // The run would read the cell the set describes and answer it, its
    // record given first; nothing else reads that record meanwhile, so the
    // cell read here, counted alike, is all the run would have done.
    const int cell = node.compiled->evaluator().onlyCell();
    if (cell < 0 || !d_fastPaths
        || d_recordExpressionSet_sp->impl().baseSet().needsBinding()) {
        return nullptr;
    }
    return cells.find(cell);
}

[[gnu::always_inline]] inline const kemd::Datum &
BasicRecordTemplate::entryValue(kemd::ManagedDatum *scratch,
                                const Node         &node,
                                const RowReader    &cells,
                                int                 row,
                                int                 logicalRow,
                                bool               *recordSet)
{
    // Expected: a column's read is a few instructions, which a jump out of
    // line and back would add to; an expression's evaluation dwarfs one.
    if (__builtin_expect(readsColumn(node), 1)) {
        if (const kemd::Datum *cell = cells.find(node.column)) {
            return *cell;
        }
        return columnValue(scratch, row, node.column);
    }
    if (const kemd::Datum *cell = loneCell(node, cells)) {
        return *cell;
    }
    if (!*recordSet) {
        setRecord(row, logicalRow, cells);
        *recordSet = true;
    }
    return node.compiled->value().datum();
}

[[gnu::always_inline]] inline bool BasicRecordTemplate::beginRefresh(ValueCache *valueCache,
                                                                     bool       *scoped,
                                                                     bool        sized)
{
    if (!d_table_p || !d_recordExpressionSet_sp) {
        return false;
    }
    *scoped = !d_splitTransactionScopes;
    if (*scoped) {
        beginScope("+refreshDynamicProperties");
    }
    if (!sized && valueCache->size() < d_numNodes) {
        countCacheWrite();
        valueCache->resize(d_numNodes);
    }
    return true;
}

// A render's and an update's row steps are inlined into their callers,
// whose calls cost more than the steps' own work; `storeSteps`,
// `storeAll` and `storeChanges` are not: inlined, they would lose the
// inlining of what they call themselves (a render measured so).
template <bool PLAIN>
[[gnu::always_inline]] inline void
BasicRecordTemplate::storeRow(NodeList   *list,
                              int         row,
                              int         logicalRow,
                              ValueCache *valueCache)
{
    bool scoped = false;
    if (!PLAIN && !beginRefresh(valueCache, &scoped, true)) {
        return;
    }
    // Each node stored puts one value in its slot and its property: what
    // held before still holds.
    // Both records are of the same counts, read once before and once after.
    const Synced             before = syncedNow(valueCache);
    const bool               synced = d_synced == before;
    const std::vector<Step> &steps  = list->steps;
    const Step *const        begin  = steps.data();
    const Step *const        end    = begin + steps.size();
    const bool               ownCopies =
        list->ownCopies == before ? storeSteps<true>(begin, end, row, logicalRow, valueCache)
                                  : storeSteps<false>(begin, end, row, logicalRow, valueCache);
    countCacheWrite();
    // Field by field: a record made whole would go through the stack, and
    // its wide load would wait on the narrow stores just made there.
    const std::uint64_t propertyWrites = tujt::Property::writeCount();
    const std::uint64_t cacheWrites    = s_cacheWrites;
    list->ownCopies.cache              = ownCopies ? valueCache : nullptr;  // null: not held
    list->ownCopies.propertyWrites     = propertyWrites;
    list->ownCopies.cacheWrites        = cacheWrites;
    if (synced) {
        d_synced.propertyWrites = propertyWrites;  // of the same cache
        d_synced.cacheWrites    = cacheWrites;
    }
    if (!PLAIN && scoped) {
        endScope();
    }
}

[[gnu::always_inline]] inline void
BasicRecordTemplate::updateRow(RecordTemplateCellSink *sink,
                               int                     rowOffset,
                               int                     row,
                               int                     logicalRow,
                               ValueCache             *valueCache,
                               const SelectionCache   *selectionCache,
                               bool                    includePrimary)
{
    CellQueue changed(d_allocator_p);
    beginScope("updateCells.refreshDynamicProperties");
    bool scoped = false;
    if (beginRefresh(valueCache, &scoped, true)) {
        const RowReader     cells(*this, row);
        kemd::ManagedDatum *slots     = valueCache->data();
        bool                recordSet = false;
        bool                written   = false;
        kemd::ManagedDatum  holder(d_allocator_p);
        // Each slot once: one found as cached stays unchanged, as an
        // update expects (the same plain number first).
        for (Node *node : d_maskList.nodes) {
            if (!evaluated(*node)) {
                continue;  // an unresolved column name is never evaluated
            }
            const kemd::Datum &value =
                entryValue(&holder, *node, cells, row, logicalRow, &recordSet);
            kemd::ManagedDatum &slot = slots[node->slot];
            if (unchangedValue<true>(slot.datum(), value)) {
                continue;
            }
            slot.assign(value);
            noteStored(slot);
            written = true;
            queueChanged(node, &changed);
        }
        if (written) {
            countCacheWrite();
        }
        // Nothing to put back while the properties hold this cache's values.
        if (!inSync(valueCache)) {
            copyBack<true>(&changed, valueCache, selectionCache, includePrimary, true);
        }
        if (scoped) {
            endScope();
        }
    }
    endScope();
    setChangedCells(changed, sink, rowOffset);
}

template <bool PLAIN>
[[gnu::always_inline]] inline bool
BasicRecordTemplate::rowAsCached(int row, const ValueCache *valueCache)
{
    // Only what `updateRow` would do then: no scope to open, no slot
    // written, nothing to put back.
    if (!d_maskList.columnsOnly || (!PLAIN && (d_instrumented || !d_recordExpressionSet_sp))
        || !inSync(valueCache)) {
        return false;
    }
    if (d_maskList.columns.empty()) {
        return true;  // nothing read, nothing counted
    }
    // The cells compared right after their address is taken: nothing in
    // between edits the table, so the layout is the one the address is
    // good for (a `RowReader` would test that once more a column).
    const kemd::Datum *cells = nullptr;
    const int count = d_basicTable_p ? d_basicTable_p->rowCells(&cells, row) : 0;
    const kemd::ManagedDatum *slots = valueCache->data();
    for (const auto &[column, slot] : d_maskList.columns) {
        if (unsigned(column) >= unsigned(count)) {
            return false;  // read again, and counted, by the update itself
        }
        const kemd::Datum &cached = slots[slot].datum();
        const kemd::Datum &cell   = cells[column];
        if (PLAIN ? !sameOwnCopy(cached, cell) : !unchangedValue<true>(cached, cell)) {
            return false;  // the plain form's caller asks the other form then
        }
    }
    tukp::TableStatistics::add(d_basicTable_p->readCounter(),
                               std::int64_t(d_maskList.columns.size()));
    return true;
}

void BasicRecordTemplate::storeAll(Node *const *begin,
                                   Node *const *end,
                                   int          row,
                                   int          logicalRow,
                                   ValueCache  *valueCache,
                                   bool         copyToProperties)
{
    const RowReader     cells(*this, row);
    kemd::ManagedDatum *slots     = valueCache->data();
    bool                recordSet = false;
    kemd::ManagedDatum  holder(d_allocator_p);
    for (Node *const *at = begin; at != end; ++at) {
        const Node &node = **at;
        if (!evaluated(node)) {
            continue;  // an unresolved column name is never evaluated
        }
        const kemd::Datum *read =
            &entryValue(&holder, node, cells, row, logicalRow, &recordSet);
        // Copied once, word by word: both stores test the one value, and a
        // handle's value just written in two words is read back without
        // the stall of one wide load.
        const kemd::Datum value = kemd::Datum::fromRepresentation(read->word(),
                                                                  read->pointer());
        // One test of an own copy for both stores (the property writes
        // counted once, below).
        if (__builtin_expect(value.isOwnCopy(), 1)) {
            if (copyToProperties) {
                node.property->setOwnCopy(value);
            }
            adoptNumber(&slots[node.slot], value);
            continue;
        }
        if (copyToProperties) {
            node.property->setValue(value);
        }
        slots[node.slot].assign(value);
        noteStored(slots[node.slot]);
    }
    if (copyToProperties) {
        tujt::Property::countWrite();
    }
}

template <bool OWN_COPIES, bool NUMBER>
[[gnu::always_inline]] inline void BasicRecordTemplate::storeStep(const Step         &step,
                                                                  const kemd::Datum  &read,
                                                                  kemd::ManagedDatum *slots,
                                                                  bool               *ownCopies)
{
    // Copied once, word by word: both stores test the one value, and a
    // handle's value just written in two words is read back without the
    // stall of one wide load.  Every other case goes out of line with the
    // words, so that the value's address is never taken here and the
    // words stay in registers.
    const std::uint64_t word    = read.word();
    void *const         pointer = read.pointer();
    const kemd::Datum   value   = kemd::Datum::fromRepresentation(word, pointer);
    tujt::Property     *property = step.property;
    kemd::ManagedDatum &slot     = *reinterpret_cast<kemd::ManagedDatum *>(
        reinterpret_cast<char *>(slots) + step.slotOffset);
    if (OWN_COPIES) {
        // Both hold own copies, whose pointers are null, as the value's
        // then: only the words change.
        if (__builtin_expect(NUMBER ? isOwnCopyNumberFirst(word, pointer)
                                    : isOwnCopyWords(word, pointer),
                             1)) {
            property->replaceOwnWord(word);
            slot.replaceWord(word);
            return;
        }
    }
    else if (__builtin_expect(value.isOwnCopy() && !property->isBag()
                                  && !property->value().pointer(),
                              1)) {
        property->setOwnCopy(value);  // its own tests are these
        // The slot tested after the property's words are written, and
        // adopted by the test's own answer: tested before, the compiler
        // would test it again and keep the value on the stack for the
        // slot's rare owner.
        if (__builtin_expect(!slot.datum().pointer(), 1)) {
            slot.adopt(value);  // its own test is this one
            return;
        }
        adoptWords(&slot, word, pointer);
        return;
    }
    if (storeOtherStep(step, word, pointer, &slot)) {
        return;
    }
    noteStored(slot);
    *ownCopies = false;
}

bool BasicRecordTemplate::storeOtherStep(const Step         &step,
                                         std::uint64_t       word,
                                         void               *pointer,
                                         kemd::ManagedDatum *slot)
{
    const kemd::Datum value = kemd::Datum::fromRepresentation(word, pointer);
    if (value.isOwnCopy()) {
        step.property->setOwnCopy(value);
        adoptNumber(slot, value);
        return true;
    }
    step.property->setValue(value);
    slot->assign(value);
    return false;
}

void BasicRecordTemplate::completeSteps(std::vector<Step> *steps)
{
    for (Step &step : *steps) {
        step.cellOffset = std::uint32_t(std::max(step.column, 0)) * sizeof(kemd::Datum);
        step.slotOffset = std::uint32_t(step.slot) * sizeof(kemd::ManagedDatum);
    }
    for (std::size_t first = 0; first < steps->size();) {
        if ((*steps)[first].compiled) {
            ++first;
            continue;
        }
        std::size_t end     = first;
        unsigned    highest = 0;
        for (; end < steps->size() && !(*steps)[end].compiled; ++end) {
            highest = std::max(highest, unsigned((*steps)[end].column));
        }
        for (; first < end; ++first) {
            (*steps)[first].runLength  = int(end - first);
            (*steps)[first].runHighest = highest;
        }
    }
}

template <bool OWN_COPIES>
bool BasicRecordTemplate::storeSteps(const Step *begin,
                                     const Step *end,
                                     int         row,
                                     int         logicalRow,
                                     ValueCache *valueCache)
{
    const RowReader     cells(*this, row);
    kemd::ManagedDatum *slots     = valueCache->data();
    bool                recordSet = false;
    bool                ownCopies = true;
    const Step         *at = begin;
    while (at != end) {
        if (at->compiled) {
            if (!recordSet) {
                setRecord(row, logicalRow, cells);
                recordSet = true;
            }
            storeStep<OWN_COPIES, true>(*at, at->compiled->value().datum(), slots, &ownCopies);
            ++at;
            continue;
        }
        // The column steps up to the next expression, the layout and the
        // run's highest column tested once for them all, their reads
        // counted together (a changed layout sends every read of the run
        // through the table's checked read, as each step's own test would).
        const Step *const runEnd = at + at->runLength;
        if (__builtin_expect(cells.current() && at->runHighest < unsigned(cells.size()), 1)) {
            const kemd::Datum *rowCells = cells.cells();
            cells.count(at->runLength);
            do {
                storeStep<OWN_COPIES>(*at, cellOf(*at, rowCells), slots, &ownCopies);
                ++at;
            } while (at != runEnd);
            continue;
        }
        // The holder of a value read other than in place, made only here:
        // a run read in place needs none.
        kemd::ManagedDatum holder(d_allocator_p);
        const kemd::Datum *rowCells = cells.current() ? cells.cells() : nullptr;
        const unsigned     inPlace  = rowCells ? unsigned(cells.size()) : 0;
        do {
            const int column = at->column;
            if (unsigned(column) < inPlace) {
                cells.count(1);
                storeStep<OWN_COPIES>(*at, rowCells[column], slots, &ownCopies);
            }
            else {
                storeStep<OWN_COPIES>(*at, columnValue(&holder, row, column), slots,
                                      &ownCopies);
            }
            ++at;
        } while (at != runEnd);
    }
    tujt::Property::countWrite();
    return ownCopies;
}

void BasicRecordTemplate::refresh(CellQueue            *changedCells,
                                  int                   row,
                                  const std::uint32_t  *mask,
                                  int                   maskWords,
                                  ValueCache           *valueCache,
                                  const SelectionCache *selectionCache,
                                  int                   logicalRow,
                                  bool                  includePrimary,
                                  bool                  includeSecondary,
                                  const CellFilter     *filter,
                                  bool                  incremental,
                                  unsigned char        *slotStates,
                                  bool                  copyToProperties)
{
    bool scoped = false;
    if (!beginRefresh(valueCache, &scoped)) {
        return;
    }
    countCacheWrite();

    // The nodes to evaluate, in order: a list made once where it is the
    // same for every row, else collected for this call.
    SmallList<Node> todo(d_allocator_p);
    const std::vector<Node *>            *nodes = nullptr;
    const bool plain =
        d_fastPaths && d_numSwitchCells == 0 && (!filter || filter->empty());
    if (plain && (!incremental || allColumns(mask, maskWords))) {
        const NodeList &list = d_nodeLists[plainListIndex(incremental, includePrimary,
                                                          includeSecondary)];
        nodes = list.built ? &list.nodes
                           : plainNodeList(incremental, includePrimary, includeSecondary);
    }
    else if (plain && incremental
             && d_maskList.matches(mask, maskWords,
                                   plainListIndex(true, includePrimary, includeSecondary))) {
        nodes = &d_maskList.nodes;
    }
    else if (incremental) {
        SlotStateBuffer added(d_nodes.size());  // one byte per slot, 0: not added
        for (Node *node : d_alwaysNodes) {
            if (admits(*node, includePrimary, includeSecondary, filter, selectionCache)) {
                todo.push_back(node);
                added.data()[node->slot] = 1;
            }
        }
        // The entries of the changed columns in ascending column order: the
        // negative ones (always read again), those of the mask's set bits,
        // those past the mask's end.
        // Without switch cells or a filter the two flags alone admit a node.
        const bool flagsAlone =
            d_numSwitchCells == 0 && (!filter || filter->empty());
        const auto admitted = [&](const Node &node) __attribute__((always_inline)) {
            if (flagsAlone) {
                const bool secondary = node.cell->secondary;
                return (includePrimary || secondary) && (includeSecondary || !secondary);
            }
            return admits(node, includePrimary, includeSecondary, filter, selectionCache);
        };
        const auto consider = [&](std::size_t begin, std::size_t end)
                                  __attribute__((always_inline)) {
            for (std::size_t i = begin; i < end; ++i) {
                Node *node = d_columnNodeList[i].second;
                if (!added.data()[node->slot] && admitted(*node)) {
                    todo.push_back(node);
                    added.data()[node->slot] = 1;
                }
            }
        };
        const std::size_t entries = d_columnNodeList.size();
        if (!mask || d_firstColumnEntry.empty()) {
            consider(0, entries);
        }
        else {
            const int columns = int(d_firstColumnEntry.size()) - 1;  // with entries
            consider(0, std::size_t(d_firstColumnEntry[0]));
            for (int word = 0; word < maskWords && 32 * word < columns; ++word) {
                for (std::uint32_t bits = mask[word]; bits;) {
                    const int bit    = std::countl_zero(bits);
                    const int column = 32 * word + bit;
                    bits &= ~(0x80000000u >> bit);
                    if (column >= columns) {
                        break;
                    }
                    consider(std::size_t(d_firstColumnEntry[std::size_t(column)]),
                             std::size_t(d_firstColumnEntry[std::size_t(column) + 1]));
                }
            }
            const int maskColumns = 32 * std::max(maskWords, 0);
            if (maskColumns <= columns) {
                // Every column from the mask's end on counts as changed.
                consider(std::size_t(d_firstColumnEntry[std::size_t(maskColumns)]), entries);
            }
            else {
                // The mask reaches past the index's end.
                for (std::size_t i = std::size_t(d_firstColumnEntry[std::size_t(columns)]);
                     i < entries; ++i) {
                    if (columnChanged(mask, maskWords, d_columnNodeList[i].first)) {
                        consider(i, i + 1);
                    }
                }
            }
        }
        if (plain && mask && maskWords > 0 && maskWords <= MaskList::k_MAX_WORDS) {
            keepMaskList(mask, maskWords,
                         plainListIndex(true, includePrimary, includeSecondary), todo);
        }
    }
    else {
        for (Node &node : d_nodes) {
            if (admits(node, includePrimary, includeSecondary, filter, selectionCache)) {
                todo.push_back(&node);
            }
        }
    }
    Node *const *begin = nodes ? nodes->data() : todo.data();
    Node *const *end   = begin + (nodes ? nodes->size() : todo.size());
    if (!d_fastPaths) {
        evaluatePlain(begin, end, changedCells, row, logicalRow, valueCache, slotStates,
                      copyToProperties);
    }
    else if (!changedCells) {
        storeAll(begin, end, row, logicalRow, valueCache, copyToProperties);
    }
    else {
        storeListedChanges(begin, end, changedCells, row, logicalRow, valueCache, slotStates);
    }
    if (changedCells && copyToProperties) {
        // Cells are shared between templates: put this row's values back.
        if (d_fastPaths) {
            copyBack<true>(changedCells, valueCache, selectionCache, includePrimary,
                           incremental);
        }
        else {
            copyBack<false>(changedCells, valueCache, selectionCache, includePrimary,
                            incremental);
        }
    }
    if (scoped) {
        endScope();
    }
}

void BasicRecordTemplate::evaluatePlain(Node *const   *begin,
                                        Node *const   *end,
                                        CellQueue     *changedCells,
                                        int            row,
                                        int            logicalRow,
                                        ValueCache    *valueCache,
                                        unsigned char *slotStates,
                                        bool           copyToProperties)
{
    bool               recordSet = false;
    kemd::ManagedDatum holder(d_allocator_p);
    for (Node *const *at = begin; at != end; ++at) {
        Node *node = *at;
        if (node->kind != Node::e_COLUMN && node->kind != Node::e_EXPRESSION) {
            continue;   // an unresolved column name is never evaluated
        }
        const kemd::Datum *read =
            node->kind == Node::e_COLUMN && d_basicTable_p
                ? d_basicTable_p->storedValueChecked(row, node->column)
                : &readNode(&holder, node, row, logicalRow, &recordSet);
        const kemd::Datum &value = read ? *read : bindingError(&holder, row, node->column);
        // With a changed list the last step copies every slot anyway.
        if (copyToProperties && !changedCells) {
            node->property->setValue(value);
        }
        kemd::ManagedDatum &slot = (*valueCache)[std::size_t(node->slot)];
        if (!changedCells) {
            slot.assign(value);
            noteStored(slot);
            continue;
        }
        storeChanged(node, &slot, &slotStates[node->slot], value, changedCells);
    }
}

void BasicRecordTemplate::storeListedChanges(Node *const   *begin,
                                             Node *const   *end,
                                             CellQueue     *changedCells,
                                             int            row,
                                             int            logicalRow,
                                             ValueCache    *valueCache,
                                             unsigned char *slotStates)
{
    storeChanges(begin, end, changedCells, row, logicalRow, valueCache, slotStates);
}

[[gnu::always_inline]] inline void
BasicRecordTemplate::storeChanges(Node *const   *begin,
                                  Node *const   *end,
                                  CellQueue     *changedCells,
                                  int            row,
                                  int            logicalRow,
                                  ValueCache    *valueCache,
                                  unsigned char *slotStates)
{
    const RowReader     cells(*this, row);
    kemd::ManagedDatum *slots     = valueCache->data();
    bool                recordSet = false;
    kemd::ManagedDatum  holder(d_allocator_p);
    for (Node *const *at = begin; at != end; ++at) {
        Node *node = *at;
        if (!evaluated(*node)) {
            continue;   // an unresolved column name is never evaluated
        }
        const kemd::Datum &value =
            entryValue(&holder, *node, cells, row, logicalRow, &recordSet);
        storeChanged(node, &slots[node->slot], &slotStates[node->slot], value, changedCells);
    }
}

void BasicRecordTemplate::keepMaskList(const std::uint32_t   *mask,
                                       int                    maskWords,
                                       int                    flags,
                                       const SmallList<Node> &nodes)
{
    d_maskList.built = true;
    d_maskList.flags = flags;
    d_maskList.words = maskWords;
    std::copy(mask, mask + maskWords, d_maskList.mask);
    d_maskList.nodes.assign(nodes.begin(), nodes.end());
    d_maskList.columnsOnly = true;
    d_maskList.columns.clear();
    for (const Node *node : nodes) {
        if (!evaluated(*node)) {
            continue;  // never evaluated, never read
        }
        if (!readsColumn(*node)) {
            d_maskList.columnsOnly = false;
            d_maskList.columns.clear();
            break;
        }
        d_maskList.columns.emplace_back(node->column, node->slot);
    }
}

template <bool FAST>
void BasicRecordTemplate::copyBack(CellQueue            *changedCells,
                                   const ValueCache     *valueCache,
                                   const SelectionCache *selectionCache,
                                   bool                  includePrimary,
                                   bool                  incremental)
{
    const kemd::ManagedDatum *slots = valueCache->data();
    if (FAST && includePrimary && incremental && d_numSwitchCells == 0) {
        // Every entry admitted and active, no cell queued: the values alone.
        for (const CopyBack &entry : d_copyBack) {
            const kemd::Datum &cached   = slots[entry.slot].datum();
            tujt::Property    *property = entry.property;
            if (property->isBag()
                || (!sameInlineDatum(property->value(), cached)
                    && !(property->value() == cached))) {
                property->setValue(cached);
            }
        }
        keepSynced(valueCache);
        return;
    }
    for (const CopyBack &entry : d_copyBack) {
        if ((includePrimary || entry.secondary)
            && (entry.top || isChosen(entry.node->cell, selectionCache))) {
            const kemd::Datum &cached   = slots[entry.slot].datum();
            tujt::Property    *property = entry.property;
            // The same words need no copy, nor the full comparison.
            const bool same = FAST && !property->isBag()
                              && sameInlineDatum(property->value(), cached);
            if (!same && (!(property->value() == cached) || property->isBag())) {
                property->setValue(cached);
            }
            if (!incremental) {
                queueChanged(entry.node, changedCells);
            }
        }
    }
}

const std::vector<BasicRecordTemplate::Cell *> &
BasicRecordTemplate::collectActiveCells(const SelectionCache *selection,
                                        std::vector<Cell *>  *scratch) const
{
    scratch->clear();
    for (const auto &templateRow : d_rows) {
        for (const auto &cell : templateRow) {
            collectActive(cell.get(), selection, scratch);
        }
    }
    return *scratch;
}

// A render's pass and an update's on cache lines of their own, so that
// they do not move with where unrelated code ends (as
// `storeListedChanges`).
[[gnu::aligned(64)]] void
BasicRecordTemplate::initRecord(int                                   *numRecords,
                                     RecordTemplateCellSink                *sink,
                                     int                                    rowOffset,
                                     int                                    row,
                                     std::shared_ptr<ValueCache>           *valueCache,
                                     const std::shared_ptr<SelectionCache> &selectionCache,
                                     int                                    logicalRow,
                                     bool                                   includeSecondary,
                                     bool                                   includePrimary)
{
    noteEntry();
    // The usual render, of a template without switch cells on the fast
    // paths with nothing instrumented, after one test; the rest out of line.
    if (__builtin_expect(!d_plainPaths || (!includePrimary && !d_anySecondary), 0)) {
        initOther(numRecords, sink, rowOffset, row, valueCache, selectionCache, logicalRow,
                  includeSecondary, includePrimary);
        return;
    }
    bool resized;
    sizeCache(valueCache, &resized);
    NodeList *list = &d_nodeLists[plainListIndex(true, includePrimary, includeSecondary)];
    // Opaque from here: the compiler would otherwise address each of its
    // fields from `this` and the index again, a multiplication each time.
    asm("" : "+r"(list));
    if (!list->built) {
        plainNodeList(true, includePrimary, includeSecondary);
    }
    storeRow<true>(list, row, logicalRow, valueCache->get());
    if (list->topBags) {
        initShownCells<true, true>(*list, sink, rowOffset);
    }
    else {
        initShownCells<false, true>(*list, sink, rowOffset);
    }
    *numRecords = d_numRecords;
}

void BasicRecordTemplate::initOther(int                                   *numRecords,
                                    RecordTemplateCellSink                *sink,
                                    int                                    rowOffset,
                                    int                                    row,
                                    std::shared_ptr<ValueCache>           *valueCache,
                                    const std::shared_ptr<SelectionCache> &selectionCache,
                                    int                                    logicalRow,
                                    bool                                   includeSecondary,
                                    bool                                   includePrimary)
{
    *numRecords = 0;
    if ((!includePrimary && !d_anySecondary) || d_rows.empty() || !d_table_p) {
        return;
    }
    bool resized;
    sizeCache(valueCache, &resized);
    beginScope("initRecord.refreshDynamicProperties");
    // No mask: every column counts as changed (as all 16 words set).  No
    // changed list, so no slot states either.
    if (d_fastPaths && d_numSwitchCells == 0) {
        // The steps and the cells of these flags, made once.
        const int       index = plainListIndex(true, includePrimary, includeSecondary);
        NodeList       &list  = d_nodeLists[index];
        if (!list.built) {
            plainNodeList(true, includePrimary, includeSecondary);
        }
        storeRow<false>(&list, row, logicalRow, valueCache->get());
        endScope();
        if (list.topBags) {
            initShownCells<true, false>(list, sink, rowOffset);
        }
        else {
            initShownCells<false, false>(list, sink, rowOffset);
        }
    }
    else {
        refresh(nullptr, row, nullptr, 0, valueCache->get(), selectionCache.get(),
                logicalRow, includePrimary, includeSecondary, nullptr, true, nullptr, true);
        endScope();
        std::vector<Cell *> scratch;
        initCells(activeCells(selectionCache.get(), &scratch), sink, rowOffset,
                  includePrimary, includeSecondary);
    }
    *numRecords = d_numRecords;
}

[[gnu::always_inline]] inline void
BasicRecordTemplate::initCells(const std::vector<Cell *> &cells,
                               RecordTemplateCellSink    *sink,
                               int                        rowOffset,
                               bool                       includePrimary,
                               bool                       includeSecondary)
{
    beginScope("Template.initRecord.initCell");
    for (Cell *cell : cells) {
        if (!(cell->secondary ? includeSecondary : includePrimary)) {
            continue;
        }
        // Read once: the sink's call would make it read again.
        tujt::PropertyBag *const bag = cell->bag.get();
        bag->markAllChanged();
        if (sink) {
            sink->initCell(rowOffset + cell->row, cell->column, cell->typeIndex, bag);
        }
        bag->clearChanged();
    }
    endScope();
}

template <bool TOP, bool PLAIN>
[[gnu::always_inline]] inline void BasicRecordTemplate::initShownCells(
                                                       const NodeList         &list,
                                                       RecordTemplateCellSink *sink,
                                                       int                     rowOffset)
{
    if (!PLAIN) {
        beginScope("Template.initRecord.initCell");
    }
    for (const Shown &cell : list.shown) {
        TOP ? cell.bag->markTopAllChanged() : cell.bag->markAllChanged();
        if (sink) {
            sink->initCell(rowOffset + cell.row, cell.column, cell.typeIndex, cell.bag);
        }
        TOP ? cell.bag->clearTopChanged() : cell.bag->clearChanged();
    }
    if (!PLAIN) {
        endScope();
    }
}

[[gnu::aligned(64)]] void
BasicRecordTemplate::updateCells(int                                   *numRecords,
                                      RecordTemplateCellSink                *sink,
                                      int                                    rowOffset,
                                      int                                    row,
                                      const std::uint32_t                   *mask,
                                      int                                    maskWords,
                                      std::shared_ptr<ValueCache>           *valueCache,
                                      const std::shared_ptr<SelectionCache> &selectionCache,
                                      int                                    logicalRow,
                                      bool                                   includePrimary,
                                      bool                                   incremental)
{
    noteEntry();
    // The usual update of a row just shown, which finds every value as
    // cached, told apart first in a small frame: no marks to forget, a
    // cache that needs no sizing, the mask list of this mask and flags.
    // Anything else goes out of line, where these tests are made again.
    if (__builtin_expect(d_plainPaths && includePrimary && incremental && !d_iterationMarks,
                         1)) {
        const ValueCache *cache = valueCache->get();
        if (cache && oneSlotANode(*cache)
            && d_maskList.matches(mask, maskWords, plainListIndex(true, true, true))
            && rowAsCached<true>(row, cache)) {
            *numRecords = d_numRecords;
            return;
        }
    }
    updateOther(numRecords, sink, rowOffset, row, mask, maskWords, valueCache, selectionCache,
                logicalRow, includePrimary, incremental);
    // Not a jump: made one, the call would copy every argument on the
    // stack through registers and back, the usual update's case included.
    asm volatile("" ::: "memory");
}

void BasicRecordTemplate::updateOther(int                                   *numRecords,
                                      RecordTemplateCellSink                *sink,
                                      int                                    rowOffset,
                                      int                                    row,
                                      const std::uint32_t                   *mask,
                                      int                                    maskWords,
                                      std::shared_ptr<ValueCache>           *valueCache,
                                      const std::shared_ptr<SelectionCache> &selectionCache,
                                      int                                    logicalRow,
                                      bool                                   includePrimary,
                                      bool                                   incremental)
{
    forgetIterationMarks();
    *numRecords = 0;
    if (!includePrimary && !d_anySecondary) {
        return;
    }
    bool resized;
    sizeCache(valueCache, &resized);
    if (resized) {
        incremental = false;
    }
    if (d_rows.empty() || !d_table_p) {
        return;
    }
    if (d_fastPaths && d_numSwitchCells == 0 && incremental
        && d_maskList.matches(mask, maskWords, plainListIndex(true, includePrimary, true))) {
        if (!rowAsCached<false>(row, valueCache->get())) {
            updateRow(sink, rowOffset, row, logicalRow, valueCache->get(),
                      selectionCache.get(), includePrimary);
        }
    }
    else {
        updateRefreshed(sink, rowOffset, row, mask, maskWords, valueCache->get(),
                        selectionCache.get(), logicalRow, includePrimary, incremental);
    }
    *numRecords = d_numRecords;
}

void BasicRecordTemplate::updateRefreshed(RecordTemplateCellSink *sink,
                                          int                     rowOffset,
                                          int                     row,
                                          const std::uint32_t    *mask,
                                          int                     maskWords,
                                          ValueCache             *valueCache,
                                          const SelectionCache   *selectionCache,
                                          int                     logicalRow,
                                          bool                    includePrimary,
                                          bool                    incremental)
{
    CellQueue       changed(d_allocator_p);
    SlotStateBuffer states(d_numNodes);
    beginScope("updateCells.refreshDynamicProperties");
    refresh(&changed, row, mask, maskWords, valueCache, selectionCache, logicalRow,
            includePrimary, true, nullptr, incremental, states.data(), true);
    endScope();
    setChangedCells(changed, sink, rowOffset);
}

[[gnu::always_inline]] inline void
BasicRecordTemplate::setChangedCells(const CellQueue        &changed,
                                     RecordTemplateCellSink *sink,
                                     int                     rowOffset)
{
    beginScope("Template.updateCells.setCellProperties");
    for (Cell *cell : changed) {
        if (sink) {
            sink->setCellProperties(rowOffset + cell->row, cell->column, cell->bag.get());
        }
        cell->bag->clearChanged();
        cell->changed = false;
    }
    endScope();
}

void BasicRecordTemplate::invalidateColumn(int                                    column,
                                           const std::shared_ptr<ValueCache>     &valueCache,
                                           const std::shared_ptr<SelectionCache> &selectionCache)
{
    noteEntry();
    if (!valueCache || ValueCacheSlots::isUnsized(*valueCache)) {
        return;
    }
    countCacheWrite();
    auto range = d_columnNodes.equal_range(column);
    for (auto it = range.first; it != range.second; ++it) {
        const Node *node = it->second;
        if (isActive(node->cell, selectionCache.get())
            && std::size_t(node->slot) < valueCache->size()) {
            (*valueCache)[std::size_t(node->slot)].clear();
        }
    }
}

// ---------------------------------------------------------------------------
// Iteration

void BasicRecordTemplate::returnBag(void *cell, void *owner)
{
    // A bag given back by its holder, at any time: the lent list changes.
    static_cast<BasicRecordTemplate *>(owner)->noteEntry();
    std::vector<const Cell *> &lent = static_cast<BasicRecordTemplate *>(owner)->d_lent;
    for (auto it = lent.begin(); it != lent.end(); ++it) {
        if (*it == cell) {
            *it = lent.back();
            lent.pop_back();
            break;
        }
    }
}

// Inline: an iterator that keeps its lending lends one cell's bag at a
// time, so the list is mostly empty when it lends and ends with that cell
// when it gives it back.
[[gnu::always_inline]] inline bool BasicRecordTemplate::lendOwnBag(const Cell *cell)
{
    for (const Cell *lent : d_lent) {
        if (lent == cell) {
            return false;
        }
    }
    d_lent.push_back(cell);
    return true;
}

[[gnu::always_inline]] inline void BasicRecordTemplate::giveBackBag(const Cell *cell)
{
    if (!d_lent.empty() && d_lent.back() == cell) {
        d_lent.pop_back();
        return;
    }
    returnBag(const_cast<Cell *>(cell), this);
}

// Inline, as `fillBag` and `fillProperty`: the iterator lends and fills
// the bag of every cell it shows, a few properties each.
[[gnu::always_inline]] inline kyrma::ManagedPtr<tujt::PropertyBag>
BasicRecordTemplate::lendBag(Cell *cell)
{
    if (!cell->bag) {
        return kyrma::ManagedPtr<tujt::PropertyBag>();
    }
    for (const Cell *lent : d_lent) {
        if (lent == cell) {
            return kyrma::ManagedPtrUtil::make<tujt::PropertyBag>(
                d_allocator_p, *cell->bag, nullptr, d_allocator_p);
        }
    }
    d_lent.push_back(cell);
    return kyrma::ManagedPtr<tujt::PropertyBag>(
        cell->bag.get(), kyrma::ManagedPtrDeleter(cell, this, &returnBag));
}

// The top bag is walked here; only nested bags go through the recursive
// walk, which does the same for each of their properties.
[[gnu::always_inline]] inline void BasicRecordTemplate::fillBag(tujt::PropertyBag *bag,
                                                                Cell              *cell,
                                                                const ValueCache  &cache,
                                                                const SlotStates  &states)
{
    fillTopBag(bag, cell, cache, states, true);
}

// The walk of `fillBag` (`marks`) and of `fillValues` (not `marks`): the
// top bag's own properties with or without their marks, nested bags with
// theirs.
[[gnu::always_inline]] inline void BasicRecordTemplate::fillTopBag(tujt::PropertyBag *bag,
                                                                   Cell              *cell,
                                                                   const ValueCache  &cache,
                                                                   const SlotStates  &states,
                                                                   bool               marks)
{
    int       next = cell->nodeBegin;
    const int end  = cell->nodeEnd;
    for (std::size_t i = 0; i < bag->size() && next < end; ++i) {
        tujt::Property *property = bag->at(i);
        if (property->isBag()) {
            fillProperties(property->bag(), &next, end, cache, states);
            continue;
        }
        fillProperty(property, &next, cache, states, marks);
    }
}

// `fillBag` for a bag marked whole next (`markAllChanged`): the top
// bag's own properties take their values without their marks.  The bag's
// marking is newer than every mark in it and stays at or below each
// later mark of its tree (ticks only grow), and a property of a top bag
// reads its mark through its bag's, so a mark set just before reads
// exactly as the older one it replaced, then and from then on.  Nested
// bags are filled as `fillBag` fills them.
[[gnu::always_inline]] inline void BasicRecordTemplate::fillValues(tujt::PropertyBag *bag,
                                                                   Cell              *cell,
                                                                   const ValueCache  &cache,
                                                                   const SlotStates  &states)
{
    if (bag->owner()) {
        fillNested(bag, cell, cache, states);  // not a top bag: marks reach above it
        return;
    }
    fillTopBag(bag, cell, cache, states, false);
}

void BasicRecordTemplate::fillNested(tujt::PropertyBag *bag,
                                     Cell              *cell,
                                     const ValueCache  &cache,
                                     const SlotStates  &states)
{
    fillBag(bag, cell, cache, states);
}

// Inline: the iterator fills the own bag of every cell it shows.  The
// plan holds the stores of `fillTopBag`'s walk, which depends on nothing
// but the bag's shape and the cell's nodes (their paths fixed since the
// template was made): a fill sets no bag property to a value, so a plan
// that fits at the start fits throughout.
[[gnu::always_inline]] inline void BasicRecordTemplate::fillPlanned(tujt::PropertyBag *bag,
                                                                    const Cell        *cell,
                                                                    const ValueCache  &cache,
                                                                    const SlotStates  &states,
                                                                    bool               marks)
{
    fillPlanned(bag, cell, RowValues(cache, states), marks);
}

[[gnu::always_inline]] inline void BasicRecordTemplate::fillPlanned(tujt::PropertyBag *bag,
                                                                    const Cell        *cell,
                                                                    const RowValues   &values,
                                                                    bool               marks)
{
    if (cell->nodeBegin >= cell->nodeEnd) {
        return;  // no node: the walk pairs nothing
    }
    const FillPlan *plan = &fillPlanOf(bag, cell);
    for (const FillStep &step : plan->steps) {
        if (step.slot < values.cached) {
            step.property->setValue(values.slots[step.slot].datum());
        }
        if ((marks || step.nested) && step.slot < values.stated
            && values.states[step.slot] == e_CHANGED) {
            step.property->setChanged(true);  // nothing when marked already
        }
    }
}

[[gnu::always_inline]] inline const BasicRecordTemplate::FillPlan &
BasicRecordTemplate::fillPlanOf(tujt::PropertyBag *bag, const Cell *cell)
{
    const FillPlan &plan = d_fillPlans[std::size_t(cell->nodeBegin)];
    if (plan.cell != cell || plan.bag != bag || plan.shape != bag->shape()) {
        return makeFillPlan(bag, cell);
    }
    return plan;
}

const BasicRecordTemplate::FillPlan &BasicRecordTemplate::makeFillPlan(tujt::PropertyBag *bag,
                                                                       const Cell *cell)
{
    FillPlan &plan = d_fillPlans[std::size_t(cell->nodeBegin)];
    plan.cell  = cell;
    plan.bag   = bag;
    plan.shape = bag->shape();
    plan.steps.clear();
    int next = cell->nodeBegin;
    planProperties(bag, &next, cell->nodeEnd, false, &plan.steps);
    return plan;
}

void BasicRecordTemplate::planProperties(tujt::PropertyBag     *bag,
                                         int                   *next,
                                         int                    end,
                                         bool                   nested,
                                         std::vector<FillStep> *steps) const
{
    for (std::size_t i = 0; i < bag->size() && *next < end; ++i) {
        tujt::Property *property = bag->at(i);
        if (property->isBag()) {
            planProperties(property->bag(), next, end, true, steps);
            continue;
        }
        const Node &node = d_nodes[std::size_t(*next)];
        if (!samePath(property->path(), node.path)) {
            continue;
        }
        steps->push_back(FillStep{property, std::size_t(node.slot), nested});
        ++*next;
    }
}

void BasicRecordTemplate::fillProperties(tujt::PropertyBag *bag,
                                         int               *next,
                                         int                end,
                                         const ValueCache  &cache,
                                         const SlotStates  &states)
{
    for (std::size_t i = 0; i < bag->size() && *next < end; ++i) {
        tujt::Property *property = bag->at(i);
        if (property->isBag()) {
            fillProperties(property->bag(), next, end, cache, states);
            continue;
        }
        fillProperty(property, next, cache, states, true);
    }
}

[[gnu::always_inline]] inline void BasicRecordTemplate::fillProperty(tujt::Property   *property,
                                                                     int              *next,
                                                                     const ValueCache &cache,
                                                                     const SlotStates &states,
                                                                     bool              marks)
{
    const Node &node = d_nodes[std::size_t(*next)];
    if (!samePath(property->path(), node.path)) {
        return;
    }
    const std::size_t slot = std::size_t(node.slot);
    if (slot < cache.size()) {
        property->setValue(cache[slot].datum());
    }
    if (marks && slot < states.size() && states[slot] == e_CHANGED) {
        property->setChanged(true);  // nothing when marked already
    }
    ++*next;
}

// Inline: every row a reader enters is refreshed here.  The list of a
// plain template is taken as `refresh` takes it, and its nodes are stored
// as `refresh` stores them with a changed list and no copy back, without
// the tests of the flags this call fixes.
[[gnu::always_inline]] inline void
BasicRecordTemplate::refreshForIteration(int                   row,
                                         const std::uint32_t  *mask,
                                         int                   maskWords,
                                         ValueCache           *valueCache,
                                         const SelectionCache *selectionCache,
                                         int                   logicalRow,
                                         const CellFilter     &filter,
                                         bool                  onlyChanged,
                                         unsigned char        *slotStates)
{
    CellQueue changed(d_allocator_p);
    if (d_fastPaths && d_numSwitchCells == 0 && filter.empty()
        && (!onlyChanged || allColumns(mask, maskWords))) {
        const NodeList &list = d_nodeLists[plainListIndex(onlyChanged, true, true)];
        bool            scoped = false;
        if (list.built && beginRefresh(valueCache, &scoped)) {
            countCacheWrite();
            Node *const *begin = list.nodes.data();
            storeListedChanges(begin, begin + list.nodes.size(), &changed, row, logicalRow,
                               valueCache, slotStates);
            if (scoped) {
                endScope();
            }
            return;
        }
    }
    refresh(&changed, row, mask, maskWords, valueCache, selectionCache, logicalRow, true, true,
            &filter, onlyChanged, slotStates, false);
}

// Inline, as `startIteration`: every row a reader enters takes both.
[[gnu::always_inline]] inline const std::vector<BasicRecordTemplate::Cell *> &
BasicRecordTemplate::iterationCells(const CellFilter &filter, const std::string &filterKey)
{
    // The list of the last key again without a look-up (a reader keeps
    // one key for every row it reads).
    if (!d_lastCellList || d_lastCellListKey != filterKey) {
        d_lastCellList    = &cellList(filterKey, filter);
        d_lastCellListKey = filterKey;
    }
    d_currentCellList = d_lastCellList;
    return *d_lastCellList;
}

[[gnu::always_inline]] inline void
BasicRecordTemplate::startIteration(int                   row,
                                    const std::uint32_t  *mask,
                                    int                   maskWords,
                                    ValueCache           *valueCache,
                                    const SelectionCache *selectionCache,
                                    SlotStates           *slotStates,
                                    int                   logicalRow,
                                    const CellFilter     &filter,
                                    bool                  onlyChanged)
{
    for (Cell *cell : d_allCells) {
        cell->changed = false;
        if (cell->bag) {
            cell->bag->clearChanged();
        }
    }
    resetSlotStates(slotStates);

    if (d_table_p && d_recordExpressionSet_sp) {
        refreshForIteration(row, mask, maskWords, valueCache, selectionCache, logicalRow,
                            filter, onlyChanged, slotStates->data());
    }
    // The iteration reads the cells' marks; the next update forgets them.
    d_iterationMarks = true;
}

[[gnu::always_inline]] inline void BasicRecordTemplate::resetSlotStates(SlotStates *slotStates) const
{
    // All unevaluated again; sized once for the row's first read (from
    // empty, by growing into the zeros that are `e_NOT_EVALUATED`).
    if (slotStates->size() == d_numNodes) {
        std::fill(slotStates->begin(), slotStates->end(), e_NOT_EVALUATED);
    }
    else if (slotStates->empty()) {
        slotStates->resize(d_numNodes);
    }
    else {
        slotStates->assign(d_numNodes, e_NOT_EVALUATED);
    }
}

const BasicRecordTemplate::RowPlan *BasicRecordTemplate::rowPlan(const std::vector<Cell *> *cells)
{
    if (!d_rowPlan.built || d_rowPlan.cells != cells) {
        makeRowPlan(cells);
    }
    return d_rowPlan.usable ? &d_rowPlan : nullptr;
}

void BasicRecordTemplate::makeRowPlan(const std::vector<Cell *> *cells)
{
    d_rowPlan       = RowPlan();
    d_rowPlan.built = true;
    d_rowPlan.cells = cells;
    if (d_numSwitchCells != 0 || !d_table_p || *cells != d_allCells || cells->empty()) {
        return;
    }
    std::vector<bool>    slotTaken(std::size_t(d_numSlots), false);
    std::vector<RowStep> steps;
    steps.reserve(cells->size());
    for (Cell *cell : *cells) {
        tujt::PropertyBag *bag = cell->bag.get();
        if (cell->kind != Cell::e_PLAIN || cell->parent || !bag || bag->owner()
            || cell->nodeEnd - cell->nodeBegin != 1) {
            return;
        }
        Node &node   = d_nodes[std::size_t(cell->nodeBegin)];
        int   column = -1;
        if (readsColumn(node)) {
            column = node.column;
        }
        else if (node.kind == Node::e_EXPRESSION && node.compiled) {
            column            = node.compiled->evaluator().onlyCell();
            d_rowPlan.anyLone = true;
        }
        if (column < 0 || node.slot < 0 || slotTaken[std::size_t(node.slot)]
            || std::any_of(steps.begin(), steps.end(),
                           [&](const RowStep &step) { return step.bag == bag; })) {
            return;
        }
        // The cell's fill must store that one property alone.
        const FillPlan &fill = fillPlanOf(bag, cell);
        if (fill.steps.size() != 1 || fill.steps[0].property != node.property
            || fill.steps[0].slot != std::size_t(node.slot) || fill.steps[0].nested) {
            return;
        }
        slotTaken[std::size_t(node.slot)] = true;
        // A negative column is no column: nothing to add.
        const bool inlineColumn = cell->column < int(ColumnSet::k_INLINE_COLUMNS);
        steps.push_back(RowStep{cell, bag, node.property, std::size_t(node.slot), column,
                                bag->shape(),
                                RecordTemplateCellView{cell->typeIndex, cell->row,
                                                       cell->column, bag},
                                cell->column >= 0 && inlineColumn
                                    ? std::uint64_t(1) << cell->column
                                    : 0});
        d_rowPlan.viewColumnsInline = d_rowPlan.viewColumnsInline && inlineColumn;
    }
    if (steps.size() > RowPlan::k_MAX_STEPS) {
        return;
    }
    d_rowPlan.firstRow      = d_numRecords;
    for (const RowStep &step : steps) {
        d_rowPlan.firstRow      = std::min(d_rowPlan.firstRow, step.cell->row);
        d_rowPlan.lastRow       = std::max(d_rowPlan.lastRow, step.cell->row);
        d_rowPlan.highestColumn = std::max(d_rowPlan.highestColumn, step.column);
    }
    d_rowPlan.steps  = std::move(steps);
    d_rowPlan.usable = true;
}

bool BasicRecordTemplate::rowPlanCovers(int index)
{
    signed char &covers = d_rowPlan.listCovers[index];
    if (covers == 0) {
        const std::vector<Node *> &nodes = d_nodeLists[index].nodes;
        std::vector<bool>          seen(d_numNodes, false);
        bool                       each = nodes.size() == d_rowPlan.steps.size();
        for (const Node *node : nodes) {
            const std::size_t at = std::size_t(node - d_nodes.data());
            each = each && evaluated(*node) && !seen[at];
            seen[at] = true;
        }
        covers = each ? 1 : 2;
    }
    return covers == 1;
}

kyrma::ManagedPtr<RecordTemplateIterator> BasicRecordTemplate::createIterator(
                          int                                    firstRecord,
                          int                                    endRecord,
                          int                                    row,
                          const std::uint32_t                   *mask,
                          int                                    maskWords,
                          std::shared_ptr<ValueCache>           *valueCache,
                          const std::shared_ptr<SelectionCache> &selectionCache,
                          SlotStates                            *slotStates,
                          const ColumnSet                       &knownColumns,
                          int                                    logicalRow,
                          const CellFilter                      &filter,
                          const std::string                     &filterKey,
                          bool                                   onlyChanged,
                          kyrma::Allocator                      *allocator)
{
    noteEntry();
    const std::vector<Cell *> &cells = iterationCells(filter, filterKey);
    bool resized;
    sizeCache(valueCache, &resized);
    kyrma::ManagedPtr<RecordTemplateIterator> iterator =
        kyrma::ManagedPtrUtil::make<Iterator>(allocator, this, firstRecord, endRecord,
                                              valueCache->get(), selectionCache,
                                              slotStates, knownColumns, onlyChanged,
                                              &cells);
    startIteration(row, mask, maskWords, valueCache->get(), selectionCache.get(), slotStates,
                   logicalRow, filter, onlyChanged);
    return iterator;
}

inline BasicRecordTemplate::Iterator *BasicRecordTemplate::ownIterator(RecordTemplateIterator *iterator)
{
    // Only an iterator of this kind is started over: one of another
    // template's kind is not (its maker may have gone and this template
    // taken its place).
    if (!iterator || typeid(*iterator) != typeid(Iterator)) {
        return nullptr;
    }
    return static_cast<Iterator *>(iterator);
}

bool BasicRecordTemplate::restartIterator(RecordTemplateIterator                *iterator,
                                          int                                    firstRecord,
                                          int                                    endRecord,
                                          int                                    row,
                                          const std::uint32_t                   *mask,
                                          int                                    maskWords,
                                          std::shared_ptr<ValueCache>           *valueCache,
                                          const std::shared_ptr<SelectionCache> &selectionCache,
                                          SlotStates                            *slotStates,
                                          const ColumnSet                       &knownColumns,
                                          int                                    logicalRow,
                                          const CellFilter                      &filter,
                                          const std::string                     &filterKey,
                                          bool                                   onlyChanged)
{
    noteEntry();
    Iterator *own = ownIterator(iterator);
    if (!own) {
        return false;
    }
    restartOwn(own, RowStart{.mask           = mask,
                             .valueCache     = valueCache,
                             .selectionCache = &selectionCache,
                             .slotStates     = slotStates,
                             .knownColumns   = &knownColumns,
                             .filter         = &filter,
                             .filterKey      = &filterKey,
                             .shownColumns   = nullptr,
                             .shown          = nullptr,
                             .read           = nullptr,
                             .recordOffset   = 0,
                             .firstRecord    = firstRecord,
                             .endRecord      = endRecord,
                             .row            = row,
                             .maskWords      = maskWords,
                             .logicalRow     = logicalRow,
                             .onlyChanged    = onlyChanged,
                             .allChanged     = false});
    return true;
}

int BasicRecordTemplate::restartCells(RecordTemplateIterator *iterator,
                                      const RowStart         &start,
                                      RecordTemplateCellView *cells,
                                      int                     capacity)
{
    // The next row of a run: the iterator is this template's own (it
    // would have ended with a call into the template).
    if (iterator == d_run.iterator && d_entries == d_run.entries) {
        return static_cast<Iterator *>(iterator)->continueRun(start, cells, capacity);
    }
    return restartCellsAnew(iterator, start, cells, capacity);
}

[[gnu::noinline]] int BasicRecordTemplate::restartCellsAnew(RecordTemplateIterator *iterator,
                                                            const RowStart         &start,
                                                            RecordTemplateCellView *cells,
                                                            int                     capacity)
{
    noteEntry();
    Iterator *own = ownIterator(iterator);
    if (!own) {
        return -2;
    }
    // `restartOwn` and `takeCells` in one walk of the row: an iterator
    // that shows rows together takes the row's start as it is given.
    if (restartTogether(own, start)) {
        return own->takeRow(start, cells, capacity);
    }
    return own->takeCells(cells, capacity);
}

[[gnu::always_inline]] inline void BasicRecordTemplate::restartOwn(Iterator        *own,
                                                                  const RowStart &start)
{
    if (restartTogether(own, start)) {
        own->defer(start);
    }
}

[[gnu::always_inline]] inline bool BasicRecordTemplate::restartTogether(Iterator       *own,
                                                                       const RowStart &start)
{
    own->finish();
    const std::vector<Cell *> &cells = iterationCells(*start.filter, *start.filterKey);
    bool resized;
    sizeRowCache(start.valueCache, &resized);
    own->start(this, start.firstRecord, start.endRecord, start.valueCache->get(),
               *start.selectionCache, start.slotStates, *start.knownColumns, start.onlyChanged,
               &cells);
    // An iterator that shows rows together starts the row at its first
    // call, which may show it in the same pass.
    if (own->together()) {
        return true;
    }
    startIteration(start.row, start.mask, start.maskWords, start.valueCache->get(),
                   start.selectionCache->get(), start.slotStates, start.logicalRow,
                   *start.filter, start.onlyChanged);
    return false;
}

kyrma::ManagedPtr<RecordTemplateTypeIterator>
BasicRecordTemplate::createTypeIterator(kyrma::Allocator *allocator)
{
    noteEntry();
    CellFilter everything;
    return kyrma::ManagedPtrUtil::make<TypeIterator>(allocator,
                                                     &cellList("", everything));
}

// ---------------------------------------------------------------------------
// Edits

int BasicRecordTemplate::resolveWriteBack(const tujt::WriteBackColumn &column) const
{
    if (const int *index = std::get_if<int>(&column)) {
        return *index;
    }
    if (const std::string *name = std::get_if<std::string>(&column)) {
        return resolveName(*name);
    }
    return -1;
}

void BasicRecordTemplate::applyEdits(int          tableRow,
                                     int          templateRow,
                                     int          cellId,
                                     const Edits &edits)
{
    noteEntry();
    if (!d_table_p || templateRow < 0 || templateRow >= int(d_rows.size())) {
        return;
    }
    Cell *target = nullptr;
    for (const auto &cell : d_rows[std::size_t(templateRow)]) {
        if (!cell->bag) {
            continue;
        }
        const tujt::Property *id = cell->bag->find(tujt::Property::k_CELL_ID);
        if (id && id->value() == kemd::Datum::createInteger(cellId)) {
            target = cell.get();
            break;
        }
    }
    if (!target || !d_environment) {
        return;
    }
    ryhqiv::Neighborhood &neighborhood = d_environment->neighborhood();
    for (const auto &edit : edits) {
        if (!edit) {
            continue;
        }
        const tujt::Property *property = target->bag->find(edit->nameIndex());
        if (!property) {
            continue;
        }
        const int column = resolveWriteBack(property->writeBackColumn());
        if (column < 0) {
            continue;
        }
        kemd::ManagedDatum oldValue(d_allocator_p);
        if (d_table_p->getValueChecked(&oldValue, tableRow, column) != 0) {
            KIVL_LOGF_ERROR("edit of row %d column %d is outside the table; skipped",
                            tableRow, column);
            continue;
        }
        kemd::ManagedDatum newValue(d_allocator_p);
        newValue.assign(edit->value());
        convertNumericText(&newValue);

        // One scratch scope for all edits: a fresh scope per edit would
        // stay in the registry for the environment's life.
        if (d_editNamespaceId == 0) {
            const rywqiv::Namespace::Id parent =
                neighborhood.namespaces().contains(d_namespaceId)
                    ? d_namespaceId
                    : neighborhood.rootNamespaceId();
            d_editNamespaceId = neighborhood.createNamespace(parent);
            if (d_editNamespaceId == 0) {
                KIVL_LOGF_ERROR("no scope for template edits; edits abandoned");
                return;
            }
        }
        neighborhood.namespaces().removeVariable(d_editNamespaceId, k_OLD_VALUE);
        neighborhood.namespaces().removeVariable(d_editNamespaceId, k_NEW_VALUE);
        if (!neighborhood.addConstant(d_editNamespaceId, k_OLD_VALUE, oldValue.datum())) {
            KIVL_LOGF_ERROR("cannot define %s; remaining edits abandoned", k_OLD_VALUE);
            return;
        }
        neighborhood.addConstant(d_editNamespaceId, k_NEW_VALUE, newValue.datum());

        const std::string &formula = property->writeBackFormula();
        ryhqiv::Formula    compiled(&neighborhood, d_editNamespaceId);
        compiled.setText(formula.empty() ? k_NEW_VALUE : formula.c_str());
        kemd::ManagedDatum result(d_allocator_p);
        compiled.evaluate(&result);
        if (!(result.datum() == oldValue.datum())) {
            // The owner binds the table it lets the template edit.
            const_cast<tukp::Table *>(d_table_p)->setValue(tableRow, column,
                                                           result.datum());
        }
    }
}

}  // namespace tujg
