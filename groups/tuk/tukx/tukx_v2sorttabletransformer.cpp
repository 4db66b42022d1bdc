/*
 * Presents the rows of a base table in the order a criterion gives them and turns each base event
 * into the matching event of the sorted view. A row is known by a stable handle; the base order
 * and the view order are two sequences of handles, while copied criterion cells, properties and
 * order labels are stored by handle. A base event first updates the base order and labels, then
 * the copied cells, and the rows whose values differ are then placed again in the view order
 * before the event goes out. An entry of the view order also carries a tie flag, set when the row
 * compares equal to the row before it, so that ties outlive a removal without new comparisons.
 * Equal rows follow their labels, which ascend with the base rows. Reads go through a remembered
 * cursor that has to be dropped whenever the view order changes.
 */
#include <tukx_v2sorttabletransformer.h>

#include <tukxi_cellupdateutil.h>
#include <tukxi_indexmap.h>
#include <tukxi_moveformutil.h>
#include <tukxi_moverecorder.h>
#include <tukxi_permutationutil.h>
#include <tukxi_restindex.h>
#include <tukxi_rowpermutation.h>
#include <tukxi_windowmappingutil.h>

#include <tukp_cellwindow.h>
#include <tukp_indexrangeset.h>
#include <tukp_instrumentor.h>
#include <tukp_instrumentorguard.h>
#include <tukp_processingtimer.h>
#include <tukp_tablestatistics.h>
#include <tukp_tableutil.h>
#include <tukp_tablevaluevisitor.h>

#include <tuks_mergesort.h>

#include <tukt_datumorderingvisitor.h>

#include <tukt_tableevent.h>
#include <tukt_tableeventbuilder.h>

#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kivl_log.h>

#include <algorithm>
#include <limits>
#include <numeric>

namespace tukx {
namespace v2 {
namespace {

KIVL_LOG_SET_CATEGORY("tukx.SortTableTransformer");

// Entries of the sequences hold a handle and possibly the tie flag in one word. Masking with this
// leaves the bare handle, which has to happen before the word indexes labels or cells or is
// compared with another handle.
const std::uint32_t k_HANDLE = tukxi::RankedSequence::k_HANDLE;

// Whether the event changes columns (the triple form: version-1 events
// are converted before they get here).
bool changesColumnsAsTriples(const tukt::TableEvent &event)
{
    return !event.columnDeletes.empty() || !event.columnMoves.empty()
           || !event.columnInserts.empty();
}

// Whether base row `row` lies in one of the ranges of `set`.
bool isIn(const tukp::IndexRangeSet &set, int row)
{
    // Relies on the set giving its ranges in ascending order: a row before the current range
    // cannot be in a later one, so the walk stops there. With the ranges 2..4 and 8..8, row 5
    // passes the first and is rejected at the second.
    for (const tukt::IndexRange range : set) {
        if (row < range.position) {
            return false;
        }
        if (row < range.position + range.count) {
            return true;
        }
    }
    return false;
}

// Appends the moves of the view positions `lo` .. `hi` - 1 from where every
// row was (`oldViewOf`, for each new view row its old one; the rows outside
// stay) to `*builder`.
void appendWindowMoves(tukt::TableEventBuilder     *builder,
                       const std::pmr::vector<int> &oldViewOf,
                       int                          lo,
                       int                          hi,
                       kyrma::Allocator            *scratch)
{
    std::pmr::vector<tukt::IndexMove> &moves     = builder->rowMoves;
    // The builder may already hold moves; this mark keeps the shift at the end away from them.
    const std::size_t                  firstMove = moves.size();
    tukxi::MoveRecorder                recorder(&moves, scratch);
    std::pmr::vector<int>              window(scratch);
    window.reserve(std::size_t(hi - lo));
    for (int view = lo; view < hi; ++view) {
        // The recorder expects positions counted from 0, so the window's start is taken off. With
        // `lo` 4 and the old positions 6, 4, 5 it sees 2, 0, 1. This needs every row of the window
        // to have come from inside it.
        window.push_back(oldViewOf[std::size_t(view)] - lo);
    }
    recorder.recordMoves(window.data(), int(window.size()));
    // The recorded moves are relative to the window, so they are put back at their real view
    // positions by adding `lo`.
    for (std::size_t m = firstMove; m < moves.size(); ++m) {
        moves[m] = tukt::IndexMove::shifted(moves[m], lo);
    }
}

}  // namespace

// Copies visited cells into the cells of the rows' handles and keeps the
// rows whose stored value differed (a stored nil always differs).  The
// handles are those looked up beforehand when there are any; else, visits
// coming in row order within each window, the handle of the next row is
// the next entry of the base order.
class SortTableTransformer_Populator : public tukp::TableValueVisitor {
  public:
    // Holds `found` by reference, so those handles must outlive the visitor. The cursor's start at
    // row 0 is not a position yet: `d_row` is -1 until the first visit, which seats the cursor
    // itself.
    SortTableTransformer_Populator(SortTableTransformer                   *view,
                                   tukp::IndexRangeSet                    *changed,
                                   const SortTableTransformer::RowHandles &found)
    : d_view_p(view)
    , d_changed_p(changed)
    , d_found(found)
    , d_cursor(view->d_baseOrder, 0)
    {
    }

    // The visitor owns `value` here and must dispose of it on both paths: an equal value is
    // destroyed at once, a differing one becomes the stored cell without a clone.
    void visitOwned(int row, int column, const kemd::Datum &value) override
    {
        const std::uint32_t handle = handleOf(row);
        if (same(handle, column, value)) {
            kemd::Datum::destroy(value, allocator());
            return;
        }
        d_view_p->adoptCell(handle, column, value);
        d_changed_p->add(tukt::IndexRange{row, 1});
    }

    // Here the value still belongs to the caller, so a differing one is stored through `setCell`,
    // which clones it.
    void visit(int row, int column, const kemd::Datum &value) override
    {
        const std::uint32_t handle = handleOf(row);
        if (same(handle, column, value)) {
            return;
        }
        d_view_p->setCell(handle, column, value);
        d_changed_p->add(tukt::IndexRange{row, 1});
    }

    // Owned values are made with the allocator of the view's cells, because `adoptCell` and
    // `freeHandle` later destroy them with that same allocator.
    kyrma::Allocator *allocator() const override
    {
        return d_view_p->allocator();
    }

  private:
    // `row` is a base row as it stands after the event. Several columns of one row ask for the
    // same handle in turn, so the cursor stays put while the row does not change, steps for the
    // next row, and is looked up anew for a jump to another window or back to the first row for
    // the next column run.
    std::uint32_t handleOf(int row)
    {
        if (!d_found.rows.empty()) {
            return d_found.handleOf(row, &d_at);
        }
        if (row != d_row) {
            // The test for `d_row >= 0` matters for row 0: with `d_row` still -1 it would look
            // like the next row, and the cursor would step past entry 0 before it was ever used.
            if (row == d_row + 1 && d_row >= 0) {
                d_cursor.next();
            }
            else {
                d_cursor = tukxi::RankedSequence::Cursor(d_view_p->d_baseOrder, row);
            }
            d_row = row;
        }
        return d_cursor.entry() & k_HANDLE;
    }

    // The cells of a new or recycled handle are null, so treating a stored null as different makes
    // a new row count as changed even when the base value is null as well.
    bool same(std::uint32_t handle, int column, const kemd::Datum &value) const
    {
        const kemd::Datum &stored = d_view_p->cell(handle, column);
        return stored.type() != kemd::Datum::e_NIL && stored == value;
    }

    SortTableTransformer                   *d_view_p;
    tukp::IndexRangeSet                    *d_changed_p;
    const SortTableTransformer::RowHandles &d_found;
    std::size_t                             d_at = 0;  // in d_found
    tukxi::RankedSequence::Cursor           d_cursor;
    int                                     d_row = -1;
};

SortTableTransformer::SortTableTransformer(kyrma::ManagedPtr<tukp::Table> base,
                                           kyrma::Allocator *basicAllocator)
: MappedReadTransformerPartialImp(basicAllocator)
, d_base(std::move(base))
, d_updater_p(nullptr)
, d_rowNumberFlag(false)
, d_criterionColumns(allocator())
, d_columnRuns(allocator())
, d_columnMap(allocator())
, d_numRows(0)
, d_numColumns(0)
, d_width(0)
, d_numProperties(0)
, d_cells(allocator())
, d_propertyCells(allocator())
, d_labels(allocator())
, d_freeHandles(allocator())
, d_baseOrder(allocator())
, d_viewOrder(true, allocator())
, d_searchable(false)
, d_readCursor(d_viewOrder, 0)
, d_readRow(-1)
, d_placedRows(allocator())
, d_placedHint(0)
{
    if (!d_base) {
        KIVL_LOGF_ERROR("a sort view was given no base table: it shows none");
    }
    attachBase();
}

// The order matters: releasing properties needs the updater, which came from the criterion, as
// well as the base order and the property cells. The cells go next, and the criterion and the base
// table are let go last.
SortTableTransformer::~SortTableTransformer()
{
    releaseAllProperties();
    d_base->removeObserver(this);
    // With both widths at 0, `resetCells` destroys every stored value and leaves blocks without
    // cells.
    d_width         = 0;
    d_numProperties = 0;
    resetCells();
    d_criterion.reset();
    d_base.reset();
}

// ---- rows by handle

namespace {

// Cells are kept in blocks of handles rather than in one vector. Adding a block may move the inner
// vectors but not their buffers, so pointers to the cells of existing handles stay valid while
// handles are added.
typedef std::pmr::vector<std::pmr::vector<kemd::Datum>> HandleBlocks;

// One more block of `width` null cells for each of `perBlock` handles;
// the blocks before keep their memory.
void addHandleBlock(HandleBlocks     *blocks,
                    std::size_t       perBlock,
                    int               width,
                    kyrma::Allocator *allocator)
{
    std::pmr::vector<kemd::Datum> block(perBlock * std::size_t(width),
                                        kemd::Datum::createNull(), allocator);
    blocks->push_back(std::move(block));
}

// The cells destroyed; null cells of `width` for `handles` handles.
void assignHandleBlocks(HandleBlocks     *blocks,
                        std::size_t       handles,
                        std::size_t       perBlock,
                        int               width,
                        kyrma::Allocator *allocator)
{
    // Dropping the vectors would not release what the values hold, so each cell is destroyed by
    // hand before the blocks go.
    for (const std::pmr::vector<kemd::Datum> &block : *blocks) {
        for (const kemd::Datum &cell : block) {
            kemd::Datum::destroy(cell, allocator);
        }
    }
    blocks->clear();
    // The number of blocks is rounded up: 5 handles at 4 a block give (5 + 3) / 4 = 2 blocks, and
    // 0 handles give none.
    for (std::size_t b = 0; b < (handles + perBlock - 1) / perBlock; ++b) {
        addHandleBlock(blocks, perBlock, width, allocator);
    }
}

}  // namespace

// The quotient picks the block and the remainder the row within it. Were a block to hold 100
// handles with 3 properties each, handle 205 would start at cell 15 of block 2. The pointer is
// good until the blocks are assigned again.
kemd::Datum *SortTableTransformer::propertyCellsOf(std::uint32_t handle)
{
    return d_propertyCells[handle / k_HANDLE_BLOCK].data()
           + std::size_t(handle % k_HANDLE_BLOCK) * std::size_t(d_numProperties);
}

// Hands out the handle freed last, or else the next number, which equals the size of `d_labels`.
// Either way the label means nothing yet: the caller has to put the handle into the base order and
// then label it, through `labelInserted` or `relabel`.
std::uint32_t SortTableTransformer::newHandle()
{
    if (!d_freeHandles.empty()) {
        const std::uint32_t handle = d_freeHandles.back();
        d_freeHandles.pop_back();
        return handle;
    }
    const std::uint32_t handle = std::uint32_t(d_labels.size());
    // A number divisible by the block size is the first of a new block, so both stores grow here
    // together. This keeps the blocks covering every handle below `d_labels.size()`, including
    // handle 0 of an empty store.
    if (handle % k_HANDLE_BLOCK == 0) {
        addHandleBlock(&d_cells, k_HANDLE_BLOCK, d_width, allocator());
        addHandleBlock(&d_propertyCells, k_HANDLE_BLOCK, d_numProperties, allocator());
    }
    d_labels.push_back(0);
    return handle;
}

// Leaves nothing but null cells behind, so that the next row to take this handle starts like a new
// one and its first read counts as a change. The updater must have released the properties before,
// since here their values are simply destroyed.
void SortTableTransformer::freeHandle(std::uint32_t handle)
{
    for (int c = 0; c < d_width; ++c) {
        adoptCell(handle, c, kemd::Datum::createNull());
    }
    kemd::Datum *properties = propertyCellsOf(handle);
    for (int p = 0; p < d_numProperties; ++p) {
        kemd::Datum::destroy(properties[p], allocator());
        properties[p] = kemd::Datum::createNull();
    }
    d_freeHandles.push_back(handle);
}

void SortTableTransformer::setCell(std::uint32_t      handle,
                                   int                column,
                                   const kemd::Datum &value)
{
    // The clone first: `value` may be this very cell.
    const kemd::Datum copy = kemd::Datum::clone(value, allocator());
    adoptCell(handle, column, copy);
}

// Takes ownership of `value`, which must come from this allocator. The old value is destroyed
// before the new one is stored, so `value` must not be the stored cell nor share its memory;
// `setCell` clones first for that reason.
void SortTableTransformer::adoptCell(std::uint32_t      handle,
                                     int                column,
                                     const kemd::Datum &value)
{
    kemd::Datum &stored = const_cast<kemd::Datum *>(cellsOf(handle))[column];
    kemd::Datum::destroy(stored, allocator());
    stored = value;
}

// The view points into the handle's stored cells and at the shared column map, so it copies
// nothing and holds only until that row's cells are replaced or the stores are reset.
tuks::v2::RowView SortTableTransformer::rowView(std::uint32_t handle) const
{
    tuks::v2::RowView view;
    view.values           = cellsOf(handle);
    view.columnMap        = &d_columnMap;
    view.tieBreakPosition = 0;  // the row number, when it is stored
    return view;
}

tuks::PropertySpan SortTableTransformer::properties(std::uint32_t handle) const
{
    // The properties are the criterion's to write, also through reads.
    kemd::Datum *cells = const_cast<SortTableTransformer *>(this)->propertyCellsOf(handle);
    // Without properties the blocks have no cells, so the span carries a null pointer and a count
    // of 0 rather than an address inside an empty block.
    return tuks::PropertySpan{allocator(), d_numProperties ? cells : nullptr,
                              d_numProperties};
}

// The criterion's answer alone, with no tie-break by label. A result of 0 is what sets the tie
// flag of the later of two neighbours.
int SortTableTransformer::compare(std::uint32_t handleA,
                                  std::uint32_t handleB) const
{
    return d_criterion->compare(rowView(handleA), rowView(handleB),
                                properties(handleA), properties(handleB));
}

// Labels differ between rows and ascend with the base order, so rows the criterion holds equal
// come out in base order. Two equal rows at base rows 3 and 8 thus stand in the view with row 3
// first.
bool SortTableTransformer::before(std::uint32_t handleA,
                                  std::uint32_t handleB) const
{
    const int order = compare(handleA, handleB);
    return order != 0 ? order < 0 : d_labels[handleA] < d_labels[handleB];
}

// The key is what a search reads in place of the row: the first stored cell and the label. It has
// to be made again when either changes, hence `refreshKeys` after a relabel and a new key whenever
// a changed row is inserted.
tukxi::RankedSequence::Key SortTableTransformer::keyOf(std::uint32_t handle) const
{
    return tukxi::RankedSequence::Key{hasKeys() ? cell(handle, 0) : kemd::Datum::createNull(),
                                      d_labels[handle]};
}

// Gathers once what a search compares against at every level. The direction stays 0 unless the
// cell is a plain number and the criterion gives a strict order direction; 0 sends the comparisons
// to the criterion itself.
SortTableTransformer::Probe SortTableTransformer::probeOf(std::uint32_t handle) const
{
    Probe probe{rowView(handle), properties(handle), d_labels[handle], 0, 0.0};
    if (hasKeys() && tukt::DatumOrderingVisitor::plainNumberOf(cell(handle, 0), &probe.number)) {
        probe.direction = d_criterion->strictOrderDirection();
    }
    return probe;
}

// Inline: the searches make one comparison a level, most of them of plain
// numbers, which then cost a few instructions rather than two calls.
[[gnu::always_inline]] inline int
SortTableTransformer::compareKey(const tukxi::RankedSequence::Key &key, const Probe &probe) const
{
    // The fast path needs plain numbers on both sides. For direction -1, key 7 and probe 5 it
    // gives -1 * (1 - 0) = -1, so the larger key goes first; equal numbers give 0 and leave the
    // decision to the labels.
    double value;
    if (probe.direction != 0 && tukt::DatumOrderingVisitor::plainNumberOf(key.value, &value)) {
        return probe.direction * ((value > probe.number) - (probe.number > value));
    }
    // The single key value stands in for a whole stored row, which works because the key is the
    // cell at storage column 0, where the column map sends the criterion. The key's side has no
    // properties to offer.
    tuks::v2::RowView view;
    view.values    = &key.value;
    view.columnMap = &d_columnMap;
    const tuks::PropertySpan none{allocator(), nullptr, 0};
    return d_criterion->compare(view, probe.row, none, probe.properties);
}

// The same comparison with the probe on the left. It is not written as the negation of
// `compareKey`, since a criterion that is no weak order need not give opposite answers when its
// arguments are swapped.
int SortTableTransformer::compareProbe(const Probe                      &probe,
                                       const tukxi::RankedSequence::Key &key) const
{
    double value;
    if (probe.direction != 0 && tukt::DatumOrderingVisitor::plainNumberOf(key.value, &value)) {
        return probe.direction * ((probe.number > value) - (value > probe.number));
    }
    tuks::v2::RowView view;
    view.values    = &key.value;
    view.columnMap = &d_columnMap;
    const tuks::PropertySpan none{allocator(), nullptr, 0};
    return d_criterion->compare(probe.row, view, probe.properties, none);
}

[[gnu::always_inline]] inline bool
SortTableTransformer::keyBefore(const tukxi::RankedSequence::Key &key, const Probe &probe) const
{
    const int order = compareKey(key, probe);
    return order != 0 ? order < 0 : key.label < probe.label;
}

// Builds a probe for this one comparison. Loops that compare one row with many keys should make
// the probe once and use the overload that takes it.
int SortTableTransformer::compareKey(const tukxi::RankedSequence::Key &key,
                                     std::uint32_t                     handle) const
{
    return compareKey(key, probeOf(handle));
}

bool SortTableTransformer::keyBefore(const tukxi::RankedSequence::Key &key,
                                     std::uint32_t                     handle) const
{
    return keyBefore(key, probeOf(handle));
}

// With keys the row at `position` is judged from the sequence alone; without them its handle is
// looked up and its stored cells are read. Both branches break ties by label.
bool SortTableTransformer::positionBefore(int position, std::uint32_t handle) const
{
    if (hasKeys()) {
        return keyBefore(d_viewOrder.keyAt(position), handle);
    }
    return before(d_viewOrder.handleAt(position), handle);
}

// Asks with the row at `position` on the left, as the view has it before `handle`. A result of 0
// means that `handle`, standing right after it, is tied.
int SortTableTransformer::compareAt(int position, std::uint32_t handle) const
{
    if (hasKeys()) {
        return compareKey(d_viewOrder.keyAt(position), handle);
    }
    return compare(d_viewOrder.handleAt(position), handle);
}

// Finds how many rows of the view order go before `handle`, limited to `from` .. `end`. The row
// itself must not be in the order at that time, and its cells and label must be up to date. The
// result is the position at which to insert it.
int SortTableTransformer::placeOf(std::uint32_t handle, int from, int end) const
{
    if (d_searchable) {
        // Sorted by a weak order: the binary search's answer is the one
        // place where the rows stop going before this one.
        const Probe probe = probeOf(handle);
        const int   place = d_viewOrder.partitionPoint(
            [&](const tukxi::RankedSequence::Key &key) { return keyBefore(key, probe); });
        // The search covers the whole order and knows nothing of the bounds, so its answer is
        // brought into them. This keeps the places of rows asked for in sorted order from running
        // backwards.
        return std::clamp(place, from, end);
    }
    // Plain halving: rows before `low` were found to go first, rows from `high` on were not. Where
    // the criterion is no weak order the answer can depend on which rows are probed, so the bounds
    // given are part of the result.
    int low = from, high = end;
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (positionBefore(middle, handle)) {
            low = middle + 1;
        }
        else {
            high = middle;
        }
    }
    return low;
}

// `moving` must be sorted already and absent from the view order. Each entry of `lows` counts the
// remaining rows before that moving row, so the final position of the j-th is `lows[j] + j`; the
// counts never decrease.
void SortTableTransformer::placeMovingRows(std::pmr::vector<int> *lows,
                                           const Entries         &moving,
                                           int                    end) const
{
    lows->resize(moving.size());
    if (d_searchable) {
        // The searches of `placeOf` all at once, clamped as it clamps.
        std::pmr::vector<Probe> probes(lows->get_allocator());
        probes.reserve(moving.size());
        for (const Entry &entry : moving) {
            probes.push_back(probeOf(entry.handle & k_HANDLE));
        }
        d_viewOrder.partitionPoints(
            int(moving.size()),
            [&](int i, const tukxi::RankedSequence::Key &key) {
                return keyBefore(key, probes[std::size_t(i)]);
            },
            lows->data());
        // Each answer becomes the lower bound of the next, just as when the rows are placed one
        // after another: with `end` 9, the raw answers 4, 3, 7 become 4, 4, 7.
        int from = 0;
        for (int &low : *lows) {
            low  = std::clamp(low, from, end);
            from = low;
        }
        return;
    }
    int from = 0;
    for (std::size_t j = 0; j < moving.size(); ++j) {
        (*lows)[j] = placeOf(moving[j].handle & k_HANDLE, from, end);
        from       = (*lows)[j];
    }
}

// Checks each key with the criterion, at the cost of one pass over the order. Without keys the
// answer is false, which keeps such views on the halving search; with keys an empty order counts
// as weak.
bool SortTableTransformer::allKeysWeak() const
{
    if (!hasKeys()) {
        return false;
    }
    tukxi::RankedSequence::Cursor cursor(d_viewOrder, 0);
    for (int view = 0; view < d_viewOrder.size(); ++view, cursor.next()) {
        if (!d_criterion->isWeakOrderOver(cursor.key().value)) {
            return false;
        }
    }
    return true;
}

// Compares with a neighbour the cursor already stands on, which saves the look-up by position that
// `compareAt` makes. The neighbour is on the left, being the earlier row.
int SortTableTransformer::compareNeighbour(const tukxi::RankedSequence::Cursor &cursor,
                                           std::uint32_t                        handle) const
{
    if (hasKeys()) {
        return compareKey(cursor.key(), handle);
    }
    return compare(cursor.entry() & k_HANDLE, handle);
}

// The counterpart for the row after: `handle` is on the left because it is the earlier one in the
// view.
int SortTableTransformer::compareWithNeighbour(
    std::uint32_t handle, const tukxi::RankedSequence::Cursor &cursor) const
{
    if (!hasKeys()) {
        return compare(handle, cursor.entry() & k_HANDLE);
    }
    return compareProbe(probeOf(handle), cursor.key());
}

int SortTableTransformer::compareWithAt(std::uint32_t handle, int position) const
{
    if (!hasKeys()) {
        return compare(handle, d_viewOrder.handleAt(position));
    }
    return compareProbe(probeOf(handle), d_viewOrder.keyAt(position));
}

// Keys contain labels, so once `relabel` has given existing rows new ones the keys in the view
// order are out of step, and ties would be searched by the old labels. The order of the rows
// itself does not change.
void SortTableTransformer::refreshKeys()
{
    if (!hasKeys()) {
        return;
    }
    tukxi::RankedSequence::Cursor cursor(d_viewOrder, 0);
    for (int view = 0; view < d_viewOrder.size(); ++view, cursor.next()) {
        d_viewOrder.setKey(view, keyOf(cursor.entry() & k_HANDLE));
    }
}

// Reads mostly come row by row, so the last cursor is kept: the same row costs nothing, the next
// one a step, and any other a new look-up. The remembered row is valid only while the view order
// stays as it is; `forgetReads` ends it.
std::uint32_t SortTableTransformer::handleAtRow(int row) const
{
    if (row == d_readRow + 1 && d_readRow >= 0) {
        d_readCursor.next();
    }
    else if (row != d_readRow) {
        d_readCursor = tukxi::RankedSequence::Cursor(d_viewOrder, row);
    }
    d_readRow = row;
    return d_readCursor.entry() & k_HANDLE;
}

// Looks among the rows the last event placed, which are kept in ascending view order. Returns null
// for any other row, and quickly so for rows outside the span from the first to the last placed
// one.
const SortTableTransformer::PlacedRow *SortTableTransformer::placedRow(int row) const
{
    if (d_placedRows.empty() || row < d_placedRows.front().viewRow
        || row > d_placedRows.back().viewRow) {
        return nullptr;
    }
    const std::size_t hint = d_placedHint;
    // Tries the last hit and its two neighbours before searching. With a hint of 0, `hint - 1`
    // wraps round to the largest value, which the size test below turns away.
    for (const std::size_t at : {hint, hint + 1, hint - 1}) {
        if (at < d_placedRows.size() && d_placedRows[at].viewRow == row) {
            d_placedHint = at;
            return &d_placedRows[at];
        }
    }
    const auto found = std::lower_bound(
        d_placedRows.begin(), d_placedRows.end(), row,
        [](const PlacedRow &placed, int view) { return placed.viewRow < view; });
    if (found == d_placedRows.end() || found->viewRow != row) {
        return nullptr;
    }
    d_placedHint = std::size_t(found - d_placedRows.begin());
    return &*found;
}

// Drops everything remembered about view positions. It has to run before the view order is changed
// and read again, since a cursor or a placed row from the old order would yield the wrong row; -1
// makes the next read look up its row.
void SortTableTransformer::forgetReads()
{
    d_readRow = -1;
    d_placedRows.clear();
    d_placedHint = 0;
}

// Goes from the view row to its handle and from the handle to its place in the base order. Without
// a criterion the sequences are not in use and both numberings are the same.
int SortTableTransformer::baseRow(int row) const
{
    return d_criterion ? d_baseOrder.positionOf(handleAtRow(row)) : row;
}

// The way back: the handle at the base row, then its place in the view order. If base row 2 has
// handle 7 and handle 7 stands fifth in the view, the answer is 4.
int SortTableTransformer::viewRow(int row) const
{
    return d_criterion ? d_viewOrder.positionOf(d_baseOrder.handleAt(row)) : row;
}

// ---- the stores

int SortTableTransformer::storageWidth() const
{
    // Criterion columns the table does not have take no room. With the row number stored and the
    // columns 1 and 4 wanted from a table of 3 columns, the width is 1 + 1 = 2.
    int width = d_rowNumberFlag ? 1 : 0;
    for (int column : d_criterionColumns) {
        width += column >= 0 && column < d_numColumns ? 1 : 0;
    }
    return width;
}

// Assigns storage columns in ascending base column order, after the row number if there is one,
// and skips the same columns as `storageWidth`, so every storage index stays below that width.
// Base columns that are not copied map to -1.
void SortTableTransformer::rebuildColumnMap()
{
    d_columnMap.assign(std::size_t(d_numColumns), -1);
    d_columnRuns.clear();
    int storage = d_rowNumberFlag ? 1 : 0;
    for (int column : d_criterionColumns) {
        if (column < 0 || column >= d_numColumns) {
            continue;
        }
        d_columnMap[std::size_t(column)] = storage;
        if (!d_columnRuns.empty()) {
            SortTableTransformer_ColumnRun &last = d_columnRuns.back();
            // A column joins the last run if it follows it in the base and in storage. With the
            // row number stored, the columns 2, 3 and 5 get storage 1, 2 and 3 and make two runs:
            // two columns from base column 2 and one from 5.
            if (last.baseColumn + last.count == column
                && last.storageColumn + last.count == storage) {
                ++last.count;
                ++storage;
                continue;
            }
        }
        d_columnRuns.push_back(
            SortTableTransformer_ColumnRun{storage, column, 1});
        ++storage;
    }
}

// All rows here are numbered as they are after the event. New rows are taken whatever their
// columns; updated ones only if the update touches a copied column, since other cells cannot
// change the order.
void SortTableTransformer::addRowsToReread(tukp::IndexRangeSet       *rows,
                                           const tukt::TableEvent    &event,
                                           const tukp::IndexRangeSet &inserted) const
{
    for (const tukt::IndexRange range : inserted) {
        rows->add(range);
    }
    for (const tukt::CellRange &cells : event.cellUpdates) {
        const int end  = cells.columnStart + cells.columnCount;
        bool      read = false;
        for (const SortTableTransformer_ColumnRun &run : d_columnRuns) {
            // Two half-open ranges overlap when each starts before the other ends: an update of
            // columns 3 and 4 has `end` 5 and meets a run that starts at column 4.
            read = read
                   || (run.baseColumn < end
                       && cells.columnStart < run.baseColumn + run.count);
        }
        if (read && cells.rowCount > 0) {
            rows->add(tukt::IndexRange{cells.rowStart, cells.rowCount});
        }
    }
}

// Sizes both stores by the handles ever made, free ones included, and by the current widths. All
// copied values and properties are gone afterwards, so callers set the widths before and read the
// rows again after.
void SortTableTransformer::resetCells()
{
    assignHandleBlocks(&d_cells, d_labels.size(), k_HANDLE_BLOCK, d_width, allocator());
    assignHandleBlocks(&d_propertyCells, d_labels.size(), k_HANDLE_BLOCK,
                       d_numProperties, allocator());
}

// Starts with handle i for base row i, in both orders. The labels are sized before `resetCells`,
// which takes the number of handles from them, and numbered at the end, when `relabel` can walk
// the finished base order.
void SortTableTransformer::makeHandles()
{
    d_freeHandles.clear();
    d_labels.assign(std::size_t(d_numRows), 0);
    resetCells();
    std::pmr::vector<std::uint32_t> identity(std::size_t(d_numRows), 0u, allocator());
    std::iota(identity.begin(), identity.end(), 0u);
    d_baseOrder.assign(identity.data(), d_numRows);
    d_viewOrder.assign(identity.data(), d_numRows);
    relabel();
}

// Spreads the labels of all rows in the base order evenly again. Keys in the view order keep the
// old labels, so the caller must either refresh them or assign that order anew. Handles already
// erased from the base order are not touched.
void SortTableTransformer::relabel()
{
    tukxi::RankedSequence::Cursor cursor(d_baseOrder, 0);
    for (int position = 0; position < d_baseOrder.size(); ++position, cursor.next()) {
        // Rows 0, 1 and 2 get 1, 2 and 3 times 2^32, which leaves room for insertions between
        // neighbours and also before the first row.
        d_labels[cursor.entry() & k_HANDLE] = std::uint64_t(position + 1) << 32;
    }
}

// Gives the `count` rows already inserted at `position` labels strictly between those of their
// neighbours, so that in the usual case no existing row and no key has to change.
void SortTableTransformer::labelInserted(int position, int count)
{
    // One look-up for the row before, the new rows and (a few rows on)
    // the row after.
    const int                     k_WALK = 16;
    const int                     after  = position + count;
    tukxi::RankedSequence::Cursor cursor(d_baseOrder, position > 0 ? position - 1 : position);
    std::uint64_t                 low = 0;
    if (position > 0) {
        low = d_labels[cursor.entry() & k_HANDLE];
        cursor.next();
    }
    // A run at the end of the table has no row after it and may use all the labels above.
    // Appending single rows halves that room each time, so a long series of appends leads to a
    // relabel now and then.
    std::uint64_t high = std::numeric_limits<std::uint64_t>::max();
    if (after < d_baseOrder.size() && count <= k_WALK) {
        tukxi::RankedSequence::Cursor walk = cursor;
        for (int i = 0; i < count; ++i) {
            walk.next();
        }
        high = d_labels[walk.entry() & k_HANDLE];
    }
    else if (after < d_baseOrder.size()) {
        high = d_labels[d_baseOrder.handleAt(after)];
    }
    // Divides the gap evenly: with 100 before, 200 after and 3 new rows the step is 100 / 4 = 25
    // and the labels are 125, 150 and 175.
    const std::uint64_t step = (high - low) / std::uint64_t(count + 1);
    // A step of 0 means the gap is no larger than the number of new rows, so labels between the
    // neighbours would repeat. Relabelling covers the new rows as well, since they already stand
    // in the base order.
    if (step == 0) {
        relabel();  // no room left between the neighbours
        refreshKeys();
        return;
    }
    for (int i = 0; i < count; ++i, cursor.next()) {
        d_labels[cursor.entry() & k_HANDLE] = low + step * std::uint64_t(i + 1);
    }
}

// `row` must be one of `rows`, for the walk has no other end. `*at` just remembers where the last
// answer was: asking in ascending order walks on, and asking for an earlier row starts with a
// binary search.
std::uint32_t SortTableTransformer::RowHandles::handleOf(int row, std::size_t *at) const
{
    if (*at >= rows.size() || rows[*at] > row) {
        *at = std::size_t(std::lower_bound(rows.begin(), rows.end(), row) - rows.begin());
    }
    // Asked in row order, the rows are found walking forward.
    while (rows[*at] < row) {
        ++*at;
    }
    return handles[*at];
}

// Beyond `k_LOOKED_UP_ROWS` both vectors stay empty, and that is the signal: the populator then
// walks the base order with a cursor, and `handleOfRow` looks up each row by itself.
void SortTableTransformer::lookUpRows(RowHandles *found, const tukp::IndexRangeSet &rows) const
{
    found->rows.clear();
    found->handles.clear();
    int count = 0;
    for (const tukt::IndexRange range : rows) {
        count += range.count;
        if (count > k_LOOKED_UP_ROWS) {
            return;
        }
    }
    found->rows.reserve(std::size_t(count));
    for (const tukt::IndexRange range : rows) {
        for (int row = range.position; row < range.position + range.count; ++row) {
            found->rows.push_back(row);
        }
    }
    found->handles.resize(found->rows.size());
    d_baseOrder.entriesAt(found->rows.data(), count, found->handles.data());
    for (std::uint32_t &handle : found->handles) {
        handle &= k_HANDLE;
        // The reread compares and replaces these cells next.
        __builtin_prefetch(cellsOf(handle));
    }
}

// Hides whether `lookUpRows` took the rows: with nothing looked up in advance the base order is
// asked, and `*at` is left alone.
std::uint32_t SortTableTransformer::handleOfRow(const RowHandles &found,
                                                int               row,
                                                std::size_t      *at) const
{
    if (found.rows.empty()) {
        return d_baseOrder.handleAt(row);
    }
    return found.handleOf(row, at);
}

// Copies the criterion cells of `rows` from the base. With `keepRows` the set still holds every
// row asked for; without it the set is cut down to the rows whose stored value differed. `found`,
// when given, keeps the handles of all rows asked for, which the caller can use after the set has
// shrunk.
void SortTableTransformer::reread(tukp::IndexRangeSet *rows, bool keepRows, RowHandles *found)
{
    kemma::LocalSequentialAllocator<4096> scratch(allocator());
    RowHandles                            local(&scratch);
    RowHandles                           &handles = found ? *found : local;
    handles.rows.clear();
    handles.handles.clear();
    // With no copied column there is nothing to compare, so no row can have changed and the set
    // ends up empty unless the caller wants it kept.
    if (rows->empty() || d_columnRuns.empty()) {
        if (!keepRows) {
            rows->clear();
        }
        return;
    }
    lookUpRows(&handles, *rows);
    std::pmr::vector<tukp::CellWindow>    windows(&scratch);
    for (const tukt::IndexRange range : *rows) {
        for (const SortTableTransformer_ColumnRun &run : d_columnRuns) {
            // Rows keep their base numbers while columns are renamed to storage columns, so the
            // populator is given the base row and the index of the cell to fill.
            windows.push_back(tukp::CellWindow{range.position, range.position,
                                               range.count, run.storageColumn,
                                               run.baseColumn, run.count});
        }
    }
    if (!keepRows) {
        // Emptied only now, after the handles and windows have been taken from it, because the
        // populator fills the same set with the rows that differ.
        rows->clear();
    }
    SortTableTransformer_Populator populator(this, rows, handles);
    d_base->visitCellValues(&populator, windows);
}

// Brings the stored row numbers in line with the base order, which must be current. When base row
// 0 of 3 is deleted, the other two hold 1 and 2, are rewritten to 0 and 1 and join `changed`,
// since the criterion may read the number.
void SortTableTransformer::storeRowNumbers(tukp::IndexRangeSet *changed)
{
    if (!d_rowNumberFlag) {
        return;
    }
    tukxi::RankedSequence::Cursor cursor(d_baseOrder, 0);
    for (int row = 0; row < d_numRows; ++row, cursor.next()) {
        const std::uint32_t handle = cursor.entry() & k_HANDLE;
        const kemd::Datum  &stored = cell(handle, 0);
        // The type is tested first because the cell of a new row is still null and holds no
        // integer to compare.
        if (stored.type() != kemd::Datum::e_INTEGER
            || stored.theInteger() != row) {
            setCell(handle, 0, kemd::Datum::createInteger(row));
            if (changed) {
                changed->add(tukt::IndexRange{row, 1});
            }
        }
    }
}

// Lets the updater give up what it keeps for each row. It has to run while the updater, the base
// order and the property cells still belong together, so callers do this before they replace the
// criterion or reset the stores.
void SortTableTransformer::releaseAllProperties()
{
    if (!d_updater_p) {
        return;
    }
    tukxi::RankedSequence::Cursor cursor(d_baseOrder, 0);
    for (int row = 0; row < d_baseOrder.size(); ++row, cursor.next()) {
        d_updater_p->releaseProperties(properties(cursor.entry() & k_HANDLE));
    }
}

// ---- the order

void SortTableTransformer::sortEntries(Entries *entries)
{
    // Sorts entries by the criterion and then by label, and sets the tie flags anew: old flags are
    // masked off, since an entry may have another row before it now. The labels must be current.
    if (d_updater_p == nullptr && d_width == 1) {
        // One copied cell a row: the sort reads its own contiguous copies
        // of the cells and labels rather than the rows' scattered ones.
        struct Keyed {
            kemd::Datum   cell;
            std::uint64_t label;
            Entry         entry;
        };
        // The cells are copied by plain assignment and still belong to the rows, so they are not
        // destroyed here, and the stores must not change during the sort.
        std::pmr::vector<Keyed> keyed(allocator());
        keyed.reserve(entries->size());
        for (const Entry &entry : *entries) {
            const std::uint32_t handle = entry.handle & k_HANDLE;
            keyed.push_back(Keyed{cell(handle, 0), d_labels[handle], entry});
        }
        // Plain numbers are ordered here where the criterion orders by
        // the strict order, the rest by the criterion.
        const tuks::PropertySpan none{allocator(), nullptr, 0};
        const int                direction = d_criterion->strictOrderDirection();
        const auto               order     = [&](const Keyed &a, const Keyed &b) {
            double x, y;
            if (direction != 0 && tukt::DatumOrderingVisitor::plainNumberOf(a.cell, &x)
                && tukt::DatumOrderingVisitor::plainNumberOf(b.cell, &y)) {
                return direction * ((x > y) - (y > x));
            }
            tuks::v2::RowView viewA, viewB;
            viewA.values    = &a.cell;
            viewB.values    = &b.cell;
            viewA.columnMap = viewB.columnMap = &d_columnMap;
            return d_criterion->compare(viewA, viewB, none, none);
        };
        tuks::MergeSort::sort(&keyed, [&](const Keyed &a, const Keyed &b) {
            const int o = order(a, b);
            return o != 0 ? o < 0 : a.label < b.label;
        });
        for (std::size_t i = 0; i < keyed.size(); ++i) {
            Entry &entry = (*entries)[i];
            entry        = keyed[i].entry;
            entry.handle &= k_HANDLE;
            // A flag tells about the entry just before: the sorted values 3, 3, 5 give no flag, a
            // tie, no flag. The comparison leaves out the label, which would make every pair
            // differ.
            if (i > 0 && order(keyed[i - 1], keyed[i]) == 0) {
                entry.handle |= k_TIE;
            }
        }
        return;
    }
    // The general case, with several stored cells or with properties: each comparison reads the
    // rows through their handles.
    tuks::MergeSort::sort(entries, [this](const Entry &a, const Entry &b) {
        return before(a.handle & k_HANDLE, b.handle & k_HANDLE);
    });
    for (std::size_t i = 0; i < entries->size(); ++i) {
        Entry &entry = (*entries)[i];
        entry.handle &= k_HANDLE;
        if (i > 0
            && compare((*entries)[i - 1].handle & k_HANDLE, entry.handle) == 0) {
            entry.handle |= k_TIE;
        }
    }
}

// Replaces the whole view order with the entries, tie flags included, and with a key for each. The
// keys are made from the cells and labels of this moment, so both must be final before the call.
void SortTableTransformer::assignOrder(const Entries &entries)
{
    std::pmr::vector<std::uint32_t>              words(allocator());
    std::pmr::vector<tukxi::RankedSequence::Key> keys(allocator());
    words.reserve(entries.size());
    keys.reserve(entries.size());
    for (const Entry &entry : entries) {
        words.push_back(entry.handle);
        keys.push_back(keyOf(entry.handle & k_HANDLE));
    }
    d_viewOrder.assign(words.data(), int(words.size()), keys.data());
}

// `oldViewOf[i]` is the old position of the row now at view position i. The orders must already be
// in their new state, as observers may read the view while they handle the event.
void SortTableTransformer::emitMoves(const std::pmr::vector<int> &oldViewOf)
{
    // The order was replaced just before, and a read made by an observer during the event must not
    // start from the old cursor.
    forgetReads();
    kemma::LocalSequentialAllocator<4096> scratch(allocator());
    tukt::TableEventBuilder               builder(0, &scratch);
    tukxi::MoveRecorder                   recorder(&builder.rowMoves, &scratch);
    recorder.recordMoves(oldViewOf.data(), int(oldViewOf.size()));
    if (builder.rowMoves.empty()) {
        return;
    }
    tukt::TableEvent event;
    builder.event(&event);
    emitProcessEvent(event);
}

// Replaces the criterion, sorts all rows and reports the change as row moves. Rows start from
// their present view order, so changing from one criterion to another gives the moves between the
// two sorted views.
void SortTableTransformer::setSortCriterion(CriterionPtr criterion)
{
    if (!criterion) {
        removeSortCriterion();
        return;
    }
    instrumentor()->begin("setSortCriterion");
    tukp::InstrumentorGuard scope(instrumentor());
    forgetReads();
    d_searchable = false;
    tukp::ProcessingTimer   timer(tukp::ProcessingTimer::e_SELF,
                                  timingStatistics());
    const bool fresh = !d_criterion;
    if (fresh) {
        d_columnMap.assign(std::size_t(d_numColumns), -1);
    }
    // The old criterion's updater has to release its properties before the criterion that provided
    // it is replaced.
    releaseAllProperties();
    d_criterion = std::move(criterion);

    std::pmr::set<int> columns(allocator());
    d_criterion->resolve(*d_base, &columns);
    const bool columnsChanged = columns != d_criterionColumns;
    d_criterionColumns.swap(columns);
    d_updater_p           = d_criterion->propertyUpdater();
    const bool wasFlagged = d_rowNumberFlag;
    // The property facet reads the row number as its tie-break.
    d_rowNumberFlag = d_updater_p != nullptr;

    const int  width      = storageWidth();
    const int  propertyCount = d_updater_p ? d_updater_p->numProperties() : 0;
    // Cells copied for the old criterion can stay if the columns and the use of the row number are
    // the same. Otherwise the storage layout differs and every cell is read again.
    const bool reread = fresh || columnsChanged || wasFlagged != d_rowNumberFlag;
    if (reread) {
        rebuildColumnMap();
        d_width         = width;
        // The widths are set before the handles are made or the cells reset, since both size their
        // blocks by them.
        d_numProperties = propertyCount;
        if (fresh) {
            makeHandles();
        }
        else {
            resetCells();
        }
        kemma::LocalSequentialAllocator<256> scratch(allocator());
        tukp::IndexRangeSet                  all(&scratch);
        all.add(tukt::IndexRange{0, d_numRows});
        this->reread(&all, true);
    }
    else {
        // The properties start again for the new criterion.
        d_numProperties = propertyCount;
        assignHandleBlocks(&d_propertyCells, d_labels.size(), k_HANDLE_BLOCK,
                           d_numProperties, allocator());
    }
    if (d_numRows == 0) {
        d_searchable = hasKeys();  // nothing out of order
        return;
    }
    // Row numbers go in before the properties are set up and the rows compared, both of which may
    // read them. All rows are sorted anyway, so nobody needs to know which numbers changed.
    storeRowNumbers(nullptr);
    if (d_updater_p) {
        tukxi::RankedSequence::Cursor cursor(d_baseOrder, 0);
        for (int row = 0; row < d_numRows; ++row, cursor.next()) {
            const std::uint32_t handle = cursor.entry() & k_HANDLE;
            d_updater_p->initProperties(rowView(handle), properties(handle));
        }
    }
    Entries entries(allocator());
    entries.reserve(std::size_t(d_numRows));
    {
        // The position in the present view is noted beside each handle; after the sort these are
        // the old places from which the moves are worked out.
        tukxi::RankedSequence::Cursor cursor(d_viewOrder, 0);
        for (int view = 0; view < d_numRows; ++view, cursor.next()) {
            entries.push_back(Entry{cursor.entry() & k_HANDLE, view});
        }
    }
    sortEntries(&entries);
    std::pmr::vector<int> oldViewOf(allocator());
    oldViewOf.reserve(entries.size());
    for (const Entry &entry : entries) {
        oldViewOf.push_back(entry.oldView);
    }
    assignOrder(entries);
    d_searchable = allKeysWeak();
    emitMoves(oldViewOf);
}

// Returns the view to base order and frees the memory of the sort. Without a criterion it does
// nothing more than forget the reads, so calling it twice emits no second event.
void SortTableTransformer::removeSortCriterion()
{
    instrumentor()->begin("removeSortCriterion");
    tukp::InstrumentorGuard scope(instrumentor());
    forgetReads();
    d_searchable = false;
    if (!d_criterion) {
        return;
    }
    releaseAllProperties();
    d_criterion.reset();
    d_updater_p     = nullptr;
    d_rowNumberFlag = false;
    d_criterionColumns.clear();
    // For each base row, where it stood in the sorted view. This must be collected before the two
    // orders are cleared below.
    std::pmr::vector<int> oldViewOf(allocator());
    oldViewOf.reserve(std::size_t(d_baseOrder.size()));
    {
        tukxi::RankedSequence::Cursor cursor(d_baseOrder, 0);
        for (int row = 0; row < d_baseOrder.size(); ++row, cursor.next()) {
            oldViewOf.push_back(d_viewOrder.positionOf(cursor.entry() & k_HANDLE));
        }
    }
    // Destroys the stored values first; the swaps that follow free the vectors but would not
    // release the values.
    d_width         = 0;
    d_numProperties = 0;
    resetCells();
    // Swapping with an empty vector gives the memory back, whereas `clear` would keep the
    // capacity.
    std::pmr::vector<std::pmr::vector<kemd::Datum>>(allocator()).swap(d_cells);
    std::pmr::vector<std::pmr::vector<kemd::Datum>>(allocator()).swap(d_propertyCells);
    std::pmr::vector<std::uint64_t>(allocator()).swap(d_labels);
    std::pmr::vector<std::uint32_t>(allocator()).swap(d_freeHandles);
    d_baseOrder.clear();
    d_viewOrder.clear();
    std::pmr::vector<SortTableTransformer_ColumnRun>(allocator()).swap(
        d_columnRuns);
    std::pmr::vector<int>(allocator()).swap(d_columnMap);
    emitMoves(oldViewOf);
}

// ---- base events

void SortTableTransformer::resort(Entries                   *entries,
                                  const tukp::IndexRangeSet &changed,
                                  const tukp::IndexRangeSet &inserted,
                                  bool                       columnChange,
                                  kyrma::Allocator          *scratch)
{
    // `entries` holds the surviving rows in their old view order, with correct tie flags. New rows
    // join as entries with an old place of -1, which marks them as inserted when the event is
    // built.
    Entries moving(scratch);
    for (const tukt::IndexRange range : inserted) {
        for (int row = range.position; row < range.position + range.count;
             ++row) {
            moving.push_back(Entry{d_baseOrder.handleAt(row), -1});
        }
    }
    // After a column change every row was read again, so no part of the old order can be relied on
    // and everything is sorted together.
    if (columnChange) {
        entries->insert(entries->end(), moving.begin(), moving.end());
        sortEntries(entries);
        return;
    }

    // Existing rows that changed leave the order; a row after a removed
    // run stays tied only when the whole run was tied to what precedes it.
    if (!changed.empty()) {
        std::pmr::vector<char> isChanged(d_labels.size(), 0, scratch);
        for (const tukt::IndexRange range : changed) {
            for (int row = range.position; row < range.position + range.count;
                 ++row) {
                isChanged[d_baseOrder.handleAt(row)] = 1;
            }
        }
        for (const Entry &entry : moving) {
            isChanged[entry.handle] = 0;  // new rows are placed anyway
        }
        std::size_t kept    = 0;
        bool        runTied = true;
        bool        inRun   = false;
        for (std::size_t i = 0; i < entries->size(); ++i) {
            Entry entry = (*entries)[i];
            if (isChanged[entry.handle & k_HANDLE]) {
                // Take A, B, C, D where B, C and D are each tied to the row before. If B and C
                // leave, D is still equal to A and keeps its flag. If C was not tied to B, D was
                // equal to C only and loses it.
                runTied = (inRun ? runTied : true) && (entry.handle & k_TIE);
                inRun   = true;
                entry.handle &= k_HANDLE;
                moving.push_back(entry);
                continue;
            }
            if (inRun && !runTied) {
                entry.handle &= k_HANDLE;
            }
            if (kept == 0) {
                entry.handle &= k_HANDLE;
            }
            inRun              = false;
            (*entries)[kept++] = entry;
        }
        entries->resize(kept);
    }
    if (moving.empty()) {
        return;
    }
    sortEntries(&moving);

    // Merge: each moving row goes where the comparator puts it among the
    // rest, found by binary search; only the flags beside it change.
    Entries     merged(scratch);
    merged.reserve(entries->size() + moving.size());
    std::size_t from = 0;
    for (const Entry &entry : moving) {
        const std::uint32_t handle = entry.handle & k_HANDLE;
        // The moving rows are sorted, so none goes before the place of the one ahead of it and
        // each search can begin there.
        std::size_t         low = from, high = entries->size();
        while (low < high) {
            const std::size_t middle = low + (high - low) / 2;
            if (before((*entries)[middle].handle & k_HANDLE, handle)) {
                low = middle + 1;
            }
            else {
                high = middle;
            }
        }
        merged.insert(merged.end(), entries->begin() + std::ptrdiff_t(from),
                      entries->begin() + std::ptrdiff_t(low));
        from         = low;
        Entry placed = entry;
        placed.handle &= k_HANDLE;
        if (!merged.empty()
            && compare(merged.back().handle & k_HANDLE, handle) == 0) {
            placed.handle |= k_TIE;
        }
        merged.push_back(placed);
        // The row that follows now has a moving row before it, so its flag is worked out again. If
        // the next moving row lands in the same place, it does this once more and the last answer
        // holds.
        if (from < entries->size()) {
            Entry &next = (*entries)[from];
            next.handle = (next.handle & k_HANDLE)
                          | (compare(handle, next.handle & k_HANDLE) == 0 ? k_TIE
                                                                          : 0u);
        }
    }
    merged.insert(merged.end(), entries->begin() + std::ptrdiff_t(from),
                  entries->end());
    entries->swap(merged);
}

// Base rows next to each other can lie far apart in the view, so each updated row gives one range
// of its own and `normalize` tidies the list. Both orders must be final, since positions are those
// after the event.
void SortTableTransformer::mapCellUpdates(tukt::TableEventBuilder *builder,
                                          const tukt::TableEvent  &event,
                                          kyrma::Allocator        *scratch) const
{
    for (const tukt::CellRange &cells : event.cellUpdates) {
        const int end = std::min(cells.rowStart + cells.rowCount, d_numRows);
        for (int row = std::max(cells.rowStart, 0); row < end; ++row) {
            builder->cellUpdates.push_back(tukt::CellRange{
                d_viewOrder.positionOf(d_baseOrder.handleAt(row)), 1,
                cells.columnStart, cells.columnCount});
        }
    }
    tukxi::CellUpdateUtil::normalize(&builder->cellUpdates, scratch);
}

// Moves the changed rows to their new places without visiting the rest. On entry the cells already
// hold the new values while the view order is still the old one. `changed` must contain every row
// whose comparison may differ, for all others are taken to be in order among themselves.
void SortTableTransformer::placeChangedRows(tukt::TableEventBuilder   *builder,
                                            const tukp::IndexRangeSet &changed,
                                            kyrma::Allocator          *scratch)
{
    if (changed.empty()) {
        return;
    }
    const int n = d_numRows;
    if (hasKeys()) {
        int k = 0;
        for (const tukt::IndexRange range : changed) {
            k += range.count;
        }
        // With many changed rows a single pass over the order replaces the look-ups for each row.
        // Were the factor 10, a view of 1000 rows would go that way from 100 changed rows on.
        if (n <= k * k_IN_ORDER_FACTOR) {
            placeChangedRowsInOrder(builder, changed, scratch);
            return;
        }
    }

    // The moving rows, their old places and their old successors (a rest
    // row that followed a moving one has a new predecessor for sure).
    struct Moving {
        std::uint32_t handle;
        int           place;  // before the event
    };
    std::pmr::vector<Moving> moving(scratch);
    std::pmr::vector<int>    places(scratch);
    for (const tukt::IndexRange range : changed) {
        for (int row = range.position; row < range.position + range.count;
             ++row) {
            const std::uint32_t handle = d_baseOrder.handleAt(row);
            const int           place  = d_viewOrder.positionOf(handle);
            moving.push_back(Moving{handle, place});
            places.push_back(place);
        }
    }
    const int k = int(moving.size());
    std::sort(places.begin(), places.end());
    std::pmr::vector<std::uint32_t> movingAtPlace(scratch);  // by sorted place
    // Read before the rows are erased, as afterwards no position leads to them.
    for (int p : places) {
        movingAtPlace.push_back(d_viewOrder.handleAt(p));
    }

    // The rest of the order: rest index i stands at i plus the moving
    // places before it.
    const tukxi::RestIndex rest(places, scratch);

    tuks::MergeSort::sort(&moving, [this](const Moving &a, const Moving &b) {
        return before(a.handle, b.handle);
    });
    for (const Moving &row : moving) {
        d_searchable = d_searchable && isWeakKey(row.handle);
    }
    // From the highest place down, so that an erasure does not shift the places still to come.
    for (int t = k; t-- > 0;) {
        d_viewOrder.erase(places[std::size_t(t)]);
    }

    // Where each goes among the rest.
    std::pmr::vector<int> finals(scratch);
    int                   from = 0;
    for (int j = 0; j < k; ++j) {
        // `low` counts the remaining rows before this one, and j moving rows go before it too.
        // With `low` values of 1, 1 and 4 the final places are 1, 2 and 6.
        const int low = placeOf(moving[std::size_t(j)].handle, from, n - k);
        finals.push_back(low + j);
        from = low;
    }

    // The rest rows whose predecessor may change, with their old ones:
    // those that followed a moving row, and those a moving row now
    // precedes.
    struct Candidate {
        std::uint32_t handle;
        std::int64_t  oldPrevious;  // -1: none
    };
    std::pmr::vector<Candidate> candidates(scratch);
    // Answers who stood at an old position although the moving rows are gone. A remaining row is
    // found by taking off the moving places below it: with places 2 and 5, old position 4 is index
    // 3 of the rest.
    const auto oldHandleAt = [&](int position) -> std::uint32_t {
        const auto at = std::lower_bound(places.begin(), places.end(), position);
        if (at != places.end() && *at == position) {
            return movingAtPlace[std::size_t(at - places.begin())];
        }
        return d_viewOrder.handleAt(position - int(at - places.begin()));
    };
    // A row behind a moving one is a candidate unless it moves too or lies past the end, which
    // also picks the one row behind a whole run of moving rows.
    for (int t = 0; t < k; ++t) {
        const int next = places[std::size_t(t)] + 1;
        if (next < n
            && !std::binary_search(places.begin(), places.end(), next)) {
            candidates.push_back(Candidate{oldHandleAt(next),
                                           movingAtPlace[std::size_t(t)]});
        }
    }
    for (int j = 0; j < k; ++j) {
        // Subtracting the moving rows before it gives the index of the remaining row that now
        // follows; an index of `n - k` means the moving row goes to the very end, with no
        // remaining row after it.
        const int restIndex = finals[std::size_t(j)] - j;
        if (restIndex < n - k) {
            const int old = rest.place(restIndex);
            candidates.push_back(
                Candidate{d_viewOrder.handleAt(restIndex),
                          old > 0 ? std::int64_t(oldHandleAt(old - 1)) : -1});
        }
    }

    // The moves of the window that changes, read from where every row
    // was: runs of rest rows between the places, the moving rows one each.
    const int lo = std::min(places.front(), finals.front());
    // Outside `lo` .. `hi` - 1 no row changes its position, because as many rows return to the
    // window as were taken out of it. The moves need to cover this stretch only.
    const int hi = std::max(places.back(), finals.back()) + 1;
    {
        std::pmr::vector<int> movedFrom(scratch);
        movedFrom.reserve(std::size_t(k));
        for (const Moving &row : moving) {
            movedFrom.push_back(row.place);
        }
        tukxi::MoveRecorder::recordPlacement(&builder->rowMoves, rest, places, finals,
                                             movedFrom, lo, hi, scratch);
    }

    // In ascending order of final place, as each place counts the moving rows inserted before it.
    for (int j = 0; j < k; ++j) {
        const std::uint32_t handle = moving[std::size_t(j)].handle;
        d_viewOrder.insert(finals[std::size_t(j)], handle, keyOf(handle));
    }

    // The flags of the window: a row keeps its flag while its predecessor
    // stays the same unchanged row, else it is compared with the new one.
    const int end = std::min(hi + 1, n);
    // The checks reach one row past the window: the row at `hi` stays where it is but may have
    // another row before it now.
    struct Check {
        int           position;
        std::uint32_t handle;
        bool          moved;
        std::int64_t  oldPrevious;
    };
    std::pmr::vector<Check> checks(scratch);
    for (int j = 0; j < k; ++j) {
        // A moved row is compared whatever came before it, so its -2 is a filler that is not
        // consulted.
        checks.push_back(
            Check{finals[std::size_t(j)], moving[std::size_t(j)].handle, true, -2});
    }
    for (const Candidate &candidate : candidates) {
        checks.push_back(Check{d_viewOrder.positionOf(candidate.handle), candidate.handle,
                               false, candidate.oldPrevious});
    }
    // The first row may not carry a flag. If the window begins at 0, a row that used to be tied
    // can have become first, so it is checked even if it is no candidate.
    if (lo == 0) {
        checks.push_back(Check{0, d_viewOrder.handleAt(0), false, -1});
    }
    // The same row can be listed twice, once for the moving row it followed and once for the one
    // it now follows. Sorting brings the entries together, and the loop below handles each
    // position once.
    std::sort(checks.begin(), checks.end(), [](const Check &a, const Check &b) {
        return a.position < b.position;
    });
    std::pmr::vector<std::uint32_t> movingHandles(scratch);
    for (const Moving &row : moving) {
        movingHandles.push_back(row.handle);
    }
    std::sort(movingHandles.begin(), movingHandles.end());
    int previousChecked = -1;
    for (const Check &check : checks) {
        if (check.position == previousChecked || check.position < lo
            || check.position >= end) {
            continue;
        }
        previousChecked = check.position;
        if (check.position == 0) {
            d_viewOrder.setFlag(0, false);
            continue;
        }
        const std::uint32_t previous = d_viewOrder.handleAt(check.position - 1);
        // The same handle before it is not enough to keep the flag: if that row was among the
        // changed ones its value may differ, so the pair is compared again.
        if (check.moved || std::binary_search(movingHandles.begin(), movingHandles.end(), previous)
            || std::int64_t(previous) != check.oldPrevious) {
            d_viewOrder.setFlag(check.position,
                                compareAt(check.position - 1, check.handle) == 0);
        }
    }
}

// Does the work of `placeChangedRows` with linear passes over copies of the order, and assigns the
// finished order at the end instead of erasing and inserting. It needs keys, as the search reads
// them in place of the rows.
void SortTableTransformer::placeChangedRowsInOrder(tukt::TableEventBuilder   *builder,
                                                   const tukp::IndexRangeSet &changed,
                                                   kyrma::Allocator          *scratch)
{
    const int n = d_numRows;

    // The order as vectors, its entries with their flags and keys.
    std::pmr::vector<std::uint32_t>              entries(scratch);
    std::pmr::vector<tukxi::RankedSequence::Key> keys(scratch);
    entries.reserve(std::size_t(n));
    keys.reserve(std::size_t(n));
    {
        tukxi::RankedSequence::Cursor cursor(d_viewOrder, 0);
        for (int view = 0; view < n; ++view, cursor.next()) {
            entries.push_back(cursor.entry());
            keys.push_back(cursor.key());
        }
    }

    // The moving rows and their old places, sorted among themselves.
    std::pmr::vector<Entry> moving(scratch);
    std::pmr::vector<int>   places(scratch);
    for (const tukt::IndexRange range : changed) {
        for (int row = range.position; row < range.position + range.count; ++row) {
            const std::uint32_t handle = d_baseOrder.handleAt(row);
            const int           place  = d_viewOrder.positionOf(handle);
            moving.push_back(Entry{handle, place});
            places.push_back(place);
        }
    }
    const int k = int(moving.size());
    std::sort(places.begin(), places.end());
    tuks::MergeSort::sort(&moving, [this](const Entry &a, const Entry &b) {
        return before(a.handle, b.handle);
    });
    for (const Entry &row : moving) {
        d_searchable = d_searchable && isWeakKey(row.handle);
    }

    // The rest, each with its old place.
    std::pmr::vector<int> restPlaces(scratch);
    restPlaces.reserve(std::size_t(n - k));
    // Walks the view and the sorted moving places side by side, leaving out the moving rows: with
    // 5 rows and the places 1 and 3, the rest is 0, 2, 4.
    for (int view = 0, t = 0; view < n; ++view) {
        if (t < k && places[std::size_t(t)] == view) {
            ++t;
            continue;
        }
        restPlaces.push_back(view);
    }

    // Where each goes among the rest: the binary search of `placeOf` over
    // the same keys, which the search from the top of the tree agrees
    // with while the order is searchable.
    std::pmr::vector<int> finals(scratch);
    finals.reserve(std::size_t(k));
    {
        int from = 0;
        for (int j = 0; j < k; ++j) {
            const Probe probe = probeOf(moving[std::size_t(j)].handle);
            int         low = from, high = n - k;
            while (low < high) {
                const int middle = low + (high - low) / 2;
                // The copied keys of unchanged rows are still right, as only changed rows have new
                // cells, and `restPlaces` leads to no others.
                if (keyBefore(keys[std::size_t(restPlaces[std::size_t(middle)])], probe)) {
                    low = middle + 1;
                }
                else {
                    high = middle;
                }
            }
            finals.push_back(low + j);
            from = low;
        }
    }
    const int lo = std::min(places.front(), finals.front());
    const int hi = std::max(places.back(), finals.back()) + 1;

    // The new order, each row with its old place.
    std::pmr::vector<int> oldViewOf(scratch);
    oldViewOf.reserve(std::size_t(n));
    // With j moving rows already set, the remaining row for `view` has index `view - j`. For final
    // places 1 and 2 and the rest 0, 1, 3, view row 3 takes index 1, the row from old place 1.
    for (int view = 0, j = 0; view < n; ++view) {
        oldViewOf.push_back(j < k && finals[std::size_t(j)] == view
                                ? moving[std::size_t(j++)].oldView
                                : restPlaces[std::size_t(view - j)]);
    }
    appendWindowMoves(builder, oldViewOf, lo, hi, scratch);
    assignPlacedOrder(entries, keys, moving, finals, oldViewOf, lo, hi, scratch);
}

// Builds the new order as plain vectors and assigns it once. `entries` and `keys` are the old
// order by old position, `oldViewOf` leads each new position to its old one, and `moving` and
// `finals` run in parallel in ascending order of final place.
void SortTableTransformer::assignPlacedOrder(
    const std::pmr::vector<std::uint32_t>              &entries,
    const std::pmr::vector<tukxi::RankedSequence::Key> &keys,
    const Entries                                      &moving,
    const std::pmr::vector<int>                        &finals,
    const std::pmr::vector<int>                        &oldViewOf,
    int                                                 lo,
    int                                                 hi,
    kyrma::Allocator                                   *scratch)
{
    // A row keeps its flag while its predecessor stays the same unchanged
    // row, else it is compared with the new one.
    const int              n = int(oldViewOf.size());
    const int              k = int(moving.size());
    std::pmr::vector<char> isMoving(std::size_t(n), 0, scratch);
    for (int j = 0; j < k; ++j) {
        isMoving[std::size_t(finals[std::size_t(j)])] = 1;
    }
    std::pmr::vector<std::uint32_t>              words(scratch);
    std::pmr::vector<tukxi::RankedSequence::Key> newKeys(scratch);
    words.reserve(std::size_t(n));
    newKeys.reserve(std::size_t(n));
    const int end = std::min(hi + 1, n);
    for (int view = 0, j = 0; view < n; ++view) {
        const int    old     = oldViewOf[std::size_t(view)];
        const bool   moved   = isMoving[std::size_t(view)] != 0;
        std::uint32_t handle = moved ? moving[std::size_t(j++)].handle : entries[std::size_t(old)];
        // A moved row gets a new key, since its first cell may have changed; the others take over
        // theirs.
        newKeys.push_back(moved ? keyOf(handle) : keys[std::size_t(old)]);
        if (view >= lo && view < end) {
            const std::uint32_t bare = handle & k_HANDLE;
            bool                recompare = moved;
            if (!moved && view > 0) {
                const std::uint32_t previous = words[std::size_t(view - 1)] & k_HANDLE;
                // An unmoved row needs a comparison if the row before it moved, if it had none
                // before, or if another row stood there. Otherwise the flag carried in its old
                // entry still holds.
                recompare = isMoving[std::size_t(view - 1)] || old == 0
                            || previous != (entries[std::size_t(old - 1)] & k_HANDLE);
            }
            if (view == 0) {
                handle = bare;
            }
            else if (recompare) {
                handle = compareKey(newKeys[std::size_t(view - 1)], bare) == 0 ? bare | k_TIE
                                                                              : bare;
            }
        }
        words.push_back(handle);
    }
    d_viewOrder.assign(words.data(), n, newKeys.data());
}

// Handles inserted and deleted rows, with or without cell updates, by work on the rows concerned
// rather than a pass over the whole order. The caller sends no base moves, no column changes and
// no criterion with an updater here, as those can affect rows the event does not name.
void SortTableTransformer::processRowEdits(const tukt::TableEvent    &event,
                                           const tukp::IndexRangeSet &inserted,
                                           int                        oldRows,
                                           kyrma::Allocator          *scratch)
{
    // 1. The base order follows the base: deleted rows out (their handles
    // kept until the end), new rows in with labels between their
    // neighbours'.
    std::pmr::vector<std::uint32_t> deleted(scratch);
    eraseBaseRows(&deleted, event, scratch);
    insertBaseHandles(event, true);

    // 2. The copied cells of new rows and of updated criterion cells.
    tukp::IndexRangeSet changed(scratch);
    addRowsToReread(&changed, event, inserted);
    RowHandles found(scratch);  // every row reread: the new and changed ones
    reread(&changed, false, &found);

    // 3. The rows that leave the order, at their old places: the deleted
    // ones and the existing ones whose values changed.  A row after a run
    // of them stays tied only when the whole run was tied to what precedes
    // it, and the first row is never tied.
    // Each place with its tie flag, read where the place is found.
    struct Removed {
        int  place;
        bool tied;
    };
    std::pmr::vector<Removed> removedPlaces(scratch);
    struct Leaving {
        int           place;
        std::uint32_t handle;
        int           baseRow;
    };
    std::pmr::vector<Leaving> leaving(scratch);  // changed existing rows
    {
        // The deleted handles, then the changed ones, looked up together.
        std::pmr::vector<std::uint32_t> leavingHandles(deleted, scratch);
        std::pmr::vector<int>           leavingRows(scratch);
        std::size_t                     at = 0;  // in `found`
        for (const tukt::IndexRange range : changed) {
            for (int row = range.position; row < range.position + range.count; ++row) {
                if (!isIn(inserted, row)) {
                    leavingHandles.push_back(handleOfRow(found, row, &at));
                    leavingRows.push_back(row);
                }
            }
        }
        std::pmr::vector<tukxi::RankedSequence::Location> places(leavingHandles.size(),
                                                                 scratch);
        d_viewOrder.positionsOf(leavingHandles.data(), int(leavingHandles.size()),
                                places.data());
        for (std::size_t i = 0; i < places.size(); ++i) {
            // The deleted handles come first in the list, so the index alone tells a deleted row
            // from a changed one.
            if (i >= deleted.size()) {
                leaving.push_back(Leaving{places[i].position, leavingHandles[i],
                                          leavingRows[i - deleted.size()]});
            }
            removedPlaces.push_back(Removed{places[i].position, places[i].flagged});
        }
    }
    std::sort(removedPlaces.begin(), removedPlaces.end(),
              [](const Removed &a, const Removed &b) { return a.place < b.place; });
    std::sort(leaving.begin(), leaving.end(),
              [](const Leaving &a, const Leaving &b) { return a.place < b.place; });
    std::pmr::vector<int> removed(scratch);  // old view positions
    removed.reserve(removedPlaces.size());
    for (const Removed &place : removedPlaces) {
        removed.push_back(place.place);
    }
    std::pmr::vector<int> untied(scratch);  // old positions losing the flag
    // Goes through the removed places run by run. With 3, 4 and 7 removed and the row at 4 not
    // tied, the first run is 3 .. 4 and the row at 5 loses its flag; the run at 7 is judged by
    // itself.
    for (std::size_t i = 0; i < removed.size();) {
        std::size_t runEnd  = i;
        bool        runTied = true;
        while (runEnd < removed.size()
               && removed[runEnd] == removed[i] + int(runEnd - i)) {
            runTied = runTied && removedPlaces[runEnd].tied;
            ++runEnd;
        }
        const int next = removed[runEnd - 1] + 1;
        // A run that starts at 0 leaves its successor as the first row of the view, which loses
        // the flag whatever the ties within the run were.
        if (next < oldRows && (!runTied || removed[i] == 0)) {
            untied.push_back(next);
        }
        i = runEnd;
    }
    d_viewOrder.eraseAll(removed.data(), int(removed.size()), nullptr);
    for (const int position : untied) {
        // The positions to untie are old ones, while the rows are already gone. With 3, 4 and 7
        // removed, old position 5 has two of them below it and is now at 3.
        const int below = int(std::lower_bound(removed.begin(), removed.end(), position)
                              - removed.begin());
        d_viewOrder.setFlag(position - below, false);
    }

    // 4. The moving rows, new ones in base order then the changed ones in
    // their old view order, sorted, each placed by binary search among the
    // rest; only the flags beside it change.
    Entries     moving(scratch);
    std::size_t at = 0;  // in `found`
    for (const tukt::IndexRange range : inserted) {
        for (int row = range.position; row < range.position + range.count; ++row) {
            moving.push_back(Entry{handleOfRow(found, row, &at), -1});
        }
    }
    for (const Leaving &row : leaving) {
        moving.push_back(Entry{row.handle, row.place});
    }
    // The base row of each moving handle, by handle, while the order is
    // large enough and the event small enough for its placed rows to be
    // kept.
    struct Origin {
        std::uint32_t handle;
        int           baseRow;
    };
    std::pmr::vector<Origin> origins(scratch);
    // Remembering the placed rows lets reads right after the event find handle and base row
    // without searching the orders. Handles are used to match them, since the sort below changes
    // the sequence of `moving`; before it, the new rows still come first and in the order of
    // `inserted`.
    if (d_numRows >= k_PLACED_ROWS_FROM && moving.size() <= std::size_t(k_KEPT_PLACED_ROWS)) {
        origins.reserve(moving.size());
        std::size_t next = 0;
        for (const tukt::IndexRange range : inserted) {
            for (int row = range.position; row < range.position + range.count; ++row) {
                origins.push_back(Origin{moving[next++].handle & k_HANDLE, row});
            }
        }
        for (const Leaving &row : leaving) {
            origins.push_back(Origin{row.handle & k_HANDLE, row.baseRow});
        }
        std::sort(origins.begin(), origins.end(),
                  [](const Origin &a, const Origin &b) { return a.handle < b.handle; });
    }
    sortEntries(&moving);
    // This comes before the placing, which picks its kind of search by `d_searchable`. One key
    // that is not weak turns the fast search off, and it stays off until the keys are judged anew
    // as a whole.
    for (const Entry &entry : moving) {
        d_searchable = d_searchable && isWeakKey(entry.handle & k_HANDLE);
    }
    const int             restSize = d_viewOrder.size();
    std::pmr::vector<int> lows(scratch);
    placeMovingRows(&lows, moving, restSize);
    for (std::size_t j = 0; j < moving.size(); ++j) {
        const std::uint32_t handle   = moving[j].handle & k_HANDLE;
        // The j rows placed so far all stand before this one, so the count of remaining rows
        // before it is raised by j.
        const int           position = lows[j] + int(j);
        // The neighbours it goes between, read in one look-up before it
        // goes in: the row before and the row that will follow it.
        bool tied = false;
        // False only when the order is still empty, in which case there is no neighbour to read
        // and the row goes in untied.
        if (position > 0 || lows[j] < restSize) {
            tukxi::RankedSequence::Cursor cursor(d_viewOrder,
                                                 position > 0 ? position - 1 : position);
            if (position > 0) {
                tied = compareNeighbour(cursor, handle) == 0;
                cursor.next();
            }
            if (lows[j] < restSize) {
                // The order of the question is the view's: the moving row
                // first.  The flag goes with its row when the insert
                // shifts it.
                d_viewOrder.setFlag(cursor, compareWithNeighbour(handle, cursor) == 0);
            }
        }
        d_viewOrder.insert(position, tied ? handle | k_TIE : handle, keyOf(handle));
    }
    // The rows are stored in ascending view position, as `placedRow` searches them, and with the
    // base rows of the state after the event. The list was emptied when the event arrived.
    if (!moving.empty() && origins.size() == moving.size()) {
        d_placedRows.reserve(moving.size());
        for (std::size_t j = 0; j < moving.size(); ++j) {
            const std::uint32_t handle = moving[j].handle & k_HANDLE;
            const auto          origin = std::lower_bound(
                origins.begin(), origins.end(), handle,
                [](const Origin &o, std::uint32_t h) { return o.handle < h; });
            d_placedRows.push_back(PlacedRow{lows[j] + int(j), handle, origin->baseRow});
        }
    }

    // 5. The event: for each new view row where it stood, the rest in
    // runs between the old places that left, the moving rows one each.
    kemma::LocalSequentialAllocator<2048> mapScratch(scratch);
    tukxi::IndexMap                       map(&mapScratch);
    map.setBaseSize(oldRows);
    {
        int       last = -1, newPosition = 0, restIndex = 0;
        std::size_t below = 0;  // removed places before the rest row
        // Appends the remaining rows up to index `untilRest`, cut where rows had left. With the
        // old places 2 and 5 removed, the first four remaining rows make two runs: two from old
        // position 0 and two from old position 3.
        const auto addRest = [&](int untilRest) {
            while (restIndex < untilRest) {
                while (below < removed.size()
                       && removed[below] <= restIndex + int(below)) {
                    ++below;
                }
                const int old    = restIndex + int(below);
                const int room   = below < removed.size() ? removed[below] - old
                                                          : untilRest - restIndex;
                const int length = std::min(untilRest - restIndex, room);
                map.appendOrExtend(tukxi::IndexMap::Run{newPosition, length, old},
                                   &last);
                newPosition += length;
                restIndex += length;
            }
        };
        for (std::size_t j = 0; j < moving.size(); ++j) {
            addRest(lows[j]);
            // A new row has the old place -1 and so is mapped to no old row; a changed one points
            // to the place it came from.
            map.appendOrExtend(tukxi::IndexMap::Run{newPosition, 1, moving[j].oldView},
                               &last);
            ++newPosition;
        }
        addRest(restSize);
    }
    tukt::TableEventBuilder builder(0, scratch);
    builder.setColumnChanges(event);
    {
        tukxi::RowPermutation permutation(scratch);
        permutation.setMappingFromRanges(map);
        permutation.addRowChanges(&builder);
    }
    finishRowEvent(&builder, deleted, event, scratch);
}

// Takes the deleted rows out of the base order and lists their handles without freeing them. Where
// the rows are strictly descending over the whole event, erasing one does not shift the next, and
// all can go in one call.
void SortTableTransformer::eraseBaseRows(std::pmr::vector<std::uint32_t> *deleted,
                                         const tukt::TableEvent          &event,
                                         kyrma::Allocator                *scratch)
{
    // The rows in the event's order, descending when the ranges are: then
    // erased together, from the lowest row up.
    std::pmr::vector<int> rows(scratch);
    bool                  descending = true;
    for (const tukt::IndexRange &range : event.rowDeletes) {
        // Within a range the highest row comes first, so that a range by itself is descending.
        for (int row = range.position + range.count; row-- > range.position;) {
            descending = descending && (rows.empty() || row < rows.back());
            rows.push_back(row);
        }
    }
    // The fallback erases row by row in the order of the event, each number being taken against
    // the order as the erasures before have left it.
    if (!descending) {
        for (const int row : rows) {
            deleted->push_back(d_baseOrder.erase(row) & k_HANDLE);
        }
        return;
    }
    // Reversed to ascending order for the joint erasure, and the handles reversed back after it,
    // so that `deleted` has the same sequence as in the row by row case.
    std::reverse(rows.begin(), rows.end());
    deleted->resize(rows.size());
    d_baseOrder.eraseAll(rows.data(), int(rows.size()), deleted->data());
    std::reverse(deleted->begin(), deleted->end());
    for (std::uint32_t &handle : *deleted) {
        handle &= k_HANDLE;
    }
}

// Fetches memory ahead of use and has no effect on any result. The arrays have two places for each
// run, so the event may have no more than `k_PREFETCHED_RUNS` row inserts; the caller checks this.
void SortTableTransformer::prefetchLabelsOfInserts(const tukt::TableEvent &event) const
{
    // The neighbours of each run in the base order as it is, and the free
    // handles the new rows take, from the last freed on.
    std::uint32_t neighbours[2 * k_PREFETCHED_RUNS];
    int           positions[2 * k_PREFETCHED_RUNS] = {};
    int           count = 0, rows = 0;
    for (const tukt::IndexRange &range : event.rowInserts) {
        if (range.position > 0 && range.position <= d_baseOrder.size()) {
            positions[count++] = range.position - 1;
        }
        if (range.position >= 0 && range.position < d_baseOrder.size()) {
            positions[count++] = range.position;
        }
        rows += range.count;
    }
    d_baseOrder.entriesAt(positions, count, neighbours);
    for (int i = 0; i < count; ++i) {
        __builtin_prefetch(&d_labels[neighbours[i] & k_HANDLE]);
    }
    const std::size_t free = d_freeHandles.size();
    // As many as the runs' neighbours at most: a long run's rows are
    // labelled in one walk anyway.
    const std::size_t take =
        std::min({std::size_t(rows), free, std::size_t(2 * k_PREFETCHED_RUNS)});
    // From the back of the list, as `newHandle` takes the handles; they are fetched for writing
    // since they are about to be labelled.
    for (std::size_t i = 0; i < take; ++i) {
        __builtin_prefetch(&d_labels[d_freeHandles[free - 1 - i]], 1);
    }
}

// Puts a new handle into the base order for each inserted row. With `label` false the labels are
// left unset, and the caller must relabel the whole base order before any two rows are compared.
void SortTableTransformer::insertBaseHandles(const tukt::TableEvent &event,
                                             bool                    label)
{
    if (label && d_baseOrder.size() >= k_PREFETCHED_LABELS_FROM
        && event.rowInserts.size() <= std::size_t(k_PREFETCHED_RUNS)) {
        prefetchLabelsOfInserts(event);
        // Where each run goes, as the loop below computes it: the blocks
        // each insert shifts, asked for together.
        int places[k_PREFETCHED_RUNS];
        int count = 0, offset = 0;
        // The inserts are gone through from the last to the first, each moved on by the rows
        // already added. For inserts of 1 row at 5 and then 3 rows at 2, the places are 2 and 5 +
        // 3 = 8.
        for (std::size_t i = event.rowInserts.size(); i-- > 0;) {
            places[count++] = event.rowInserts[i].position + offset;
            offset += event.rowInserts[i].count;
        }
        d_baseOrder.prefetchInserts(places, count);
    }
    int offset = 0;
    for (std::size_t i = event.rowInserts.size(); i-- > 0;) {
        const tukt::IndexRange &range = event.rowInserts[i];
        const int               first = range.position + offset;
        for (int r = 0; r < range.count; ++r) {
            d_baseOrder.insert(first + r, newHandle());
        }
        if (label) {
            // Labelled after the whole run is in, because the neighbours are read from the base
            // order on both sides of it.
            labelInserted(first, range.count);
        }
        offset += range.count;
    }
}

// The common end of events that change rows: it frees the deleted handles, adds the cell updates
// at the new places and emits. Both orders must be final by now.
void SortTableTransformer::finishRowEvent(
    tukt::TableEventBuilder               *builder,
    const std::pmr::vector<std::uint32_t> &deleted,
    const tukt::TableEvent                &event,
    kyrma::Allocator                      *scratch)
{
    // Handles are freed this late so that no new row could be given a handle that still stood for
    // a deleted row in the old view order.
    for (const std::uint32_t handle : deleted) {
        freeHandle(handle);
    }
    mapCellUpdates(builder, event, scratch);
    tukt::TableEvent out;
    builder->event(&out);
    // Just the cursor is reset, as `forgetReads` would also throw away the placed rows that were
    // recorded for the reads to come.
    d_readRow = -1;
    emitProcessEvent(out);
}

// Handles what the quicker paths cannot: base moves, column changes, and row edits under a
// criterion with properties. It takes the view order out as a vector, repairs and merges it there
// and assigns it back, so the cost grows with all rows.
void SortTableTransformer::processInFull(const tukt::TableEvent    &event,
                                         const tukp::IndexRangeSet &inserted,
                                         int                        oldRows,
                                         kyrma::Allocator          *scratch)
{
    // The view order is out of date until it is assigned again, so the search over it is switched
    // off and the old answer kept for the end.
    const bool searchable = d_searchable;
    d_searchable          = false;

    // The order as a vector, from where every row stood.
    Entries entries(scratch);
    {
        entries.reserve(std::size_t(oldRows));
        tukxi::RankedSequence::Cursor cursor(d_viewOrder, 0);
        for (int view = 0; view < oldRows; ++view, cursor.next()) {
            entries.push_back(Entry{cursor.entry(), view});
        }
    }

    // 2. The base order and the stores follow the base.
    const bool          columnChange = changesColumnsAsTriples(event);
    tukp::IndexRangeSet changed(scratch);
    // Sized by the handles that exist now. New rows may bring higher ones later, but just the
    // entries taken from the old order are looked up in it.
    std::pmr::vector<char> isDeleted(d_labels.size(), 0, scratch);
    std::pmr::vector<std::uint32_t> deleted(scratch);
    if (columnChange) {
        releaseAllProperties();  // the rows as they were
    }
    else if (d_updater_p) {
        // Rows about to go release their properties while the base order still leads from their
        // old numbers to their handles.
        for (const tukt::IndexRange &range : event.rowDeletes) {
            for (int row = range.position; row < range.position + range.count;
                 ++row) {
                d_updater_p->releaseProperties(properties(d_baseOrder.handleAt(row)));
            }
        }
    }
    for (const tukt::IndexRange &range : event.rowDeletes) {
        for (int row = range.position + range.count; row-- > range.position;) {
            const std::uint32_t handle = d_baseOrder.handleAt(row);
            isDeleted[handle]          = 1;
            deleted.push_back(handle);
            d_baseOrder.erase(row);
        }
    }
    // Base moves are applied to a flat copy of the order, which is then assigned back; the handles
    // and what is stored for them stay put.
    if (!event.rowMoves.empty()) {
        std::pmr::vector<std::uint32_t> order(scratch);
        d_baseOrder.appendTo(&order);
        tukxi::PermutationUtil::applyMoves(&order, event.rowMoves);
        d_baseOrder.assign(order.data(), int(order.size()));
    }
    insertBaseHandles(event, false);
    // Moves or inserts break the ascent of the labels or leave new rows without one. Deletes by
    // themselves do neither, so the labels can stay.
    if (!event.rowMoves.empty() || !event.rowInserts.empty()) {
        relabel();
    }
    // Column numbers may have shifted, so the criterion is resolved against the base again. The
    // layout can differ, so the stores are reset and each row is read anew; all rows stay in
    // `changed`.
    if (columnChange) {
        std::pmr::set<int> columns(allocator());
        d_criterion->resolve(*d_base, &columns);
        d_criterionColumns.swap(columns);
        rebuildColumnMap();
        d_width         = storageWidth();
        d_numProperties = d_updater_p ? d_updater_p->numProperties() : 0;
        resetCells();
        changed.add(tukt::IndexRange{0, d_numRows});
        reread(&changed, true);
    }
    else {
        addRowsToReread(&changed, event, inserted);
        reread(&changed, false);
    }
    // Rows behind an insertion, deletion or move have new numbers and join `changed`, though their
    // cells are the same.
    storeRowNumbers(&changed);
    if (d_updater_p) {
        for (const tukt::IndexRange range : changed) {
            for (int row = range.position; row < range.position + range.count;
                 ++row) {
                const std::uint32_t handle = d_baseOrder.handleAt(row);
                // Rows whose property cells are blank, new ones or all after a reset, are set up
                // from the start; the others have properties to be brought up to date. Rows that
                // these affect are then added to `changed`.
                if (columnChange || isIn(inserted, row)) {
                    d_updater_p->initProperties(rowView(handle), properties(handle));
                }
                else {
                    d_updater_p->updateProperties(rowView(handle), properties(handle));
                }
            }
        }
        if (d_updater_p->affectsOtherRows()) {
            d_updater_p->collectAffectedRows(&changed);
        }
    }

    // 3. The surviving rows in their old view order; a row after a deleted
    // run stays tied only when the whole run was tied to what precedes it.
    {
        std::size_t kept    = 0;
        bool        runTied = true, inRun = false;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const Entry entry = entries[i];
            if (isDeleted[entry.handle & k_HANDLE]) {
                // The flag is read from the deleted row itself: the run counts as tied only while
                // each row in it was equal to the one before, back to the last row that stays.
                runTied = (inRun ? runTied : true) && (entry.handle & k_TIE);
                inRun   = true;
                continue;
            }
            std::uint32_t flag = entry.handle & k_TIE;
            if ((inRun && !runTied) || kept == 0) {
                flag = 0;
            }
            inRun           = false;
            entries[kept++] = Entry{(entry.handle & k_HANDLE) | flag, entry.oldView};
        }
        entries.resize(kept);
    }

    // 5. Moves: a tie group whose base rows are no longer ascending is put
    // back in base order.
    if (!event.rowMoves.empty()) {
        // Each group starts at a row without a flag and runs through the flagged ones after it.
        // The rows of a group compare equal, so only the labels can say that a move has put them
        // out of order.
        for (std::size_t start = 0; start < entries.size();) {
            std::size_t end       = start + 1;
            bool        ascending = true;
            while (end < entries.size() && (entries[end].handle & k_TIE)) {
                ascending = ascending
                            && d_labels[entries[end - 1].handle & k_HANDLE]
                                   < d_labels[entries[end].handle & k_HANDLE];
                ++end;
            }
            if (!ascending) {
                std::sort(entries.begin() + std::ptrdiff_t(start),
                          entries.begin() + std::ptrdiff_t(end),
                          [this](const Entry &a, const Entry &b) {
                              return d_labels[a.handle & k_HANDLE]
                                     < d_labels[b.handle & k_HANDLE];
                          });
                for (std::size_t i = start; i < end; ++i) {
                    // The flags moved with their rows during the sort, so they are set by position
                    // again: none on the first row of the group, a tie on each of the others.
                    entries[i].handle = (entries[i].handle & k_HANDLE)
                                        | (i > start ? k_TIE : 0u);
                }
            }
            start = end;
        }
    }

    // 6./7. The re-sort.
    resort(&entries, changed, inserted, columnChange, scratch);

    // 9. The event: the row parts from where every row was, the cell
    // updates row by row at the rows' new places.
    tukt::TableEventBuilder builder(0, scratch);
    builder.setColumnChanges(event);
    {
        std::pmr::vector<int> oldViewOf(scratch);
        oldViewOf.reserve(entries.size());
        for (const Entry &entry : entries) {
            oldViewOf.push_back(entry.oldView);
        }
        tukxi::RowPermutation permutation(scratch);
        permutation.setMapping(oldRows,
                               tukt::Span<int>(oldViewOf.data(), oldViewOf.size()));
        permutation.addRowChanges(&builder);
    }
    assignOrder(entries);
    if (columnChange) {
        d_searchable = allKeysWeak();  // sorted whole
    }
    else {
        // If all keys were weak before, just the changed rows need a look, and the first that is
        // not weak ends the loop.
        d_searchable = searchable && hasKeys();
        for (const tukt::IndexRange range : changed) {
            for (int row = range.position; d_searchable && row < range.position + range.count;
                 ++row) {
                d_searchable = isWeakKey(d_baseOrder.handleAt(row));
            }
        }
    }
    finishRowEvent(&builder, deleted, event, scratch);
}

// Takes in a base event in three stages: pass it on as it is when nothing is sorted, bring it into
// the triple form, then pick the cheapest path that covers it. Remembered reads are dropped first,
// since all of them refer to the rows before the event.
void SortTableTransformer::processEvent(const tukp::Table *,
                                        const tukt::TableEvent &incoming)
{
    setPending(false);
    kemma::LocalSequentialAllocator<4096> scratch(allocator());
    ProcessEventScope processing(this, incoming);
    forgetReads();

    // The count before the event is kept because the view's event is described against the old
    // positions.
    const int oldRows = d_numRows;
    d_numRows += incoming.rowCountChange();
    d_numColumns += incoming.columnCountChange();
    if (!d_criterion || incoming.isEmpty()) {
        emitProcessEvent(incoming);
        return;
    }

    // Range-encoded moves would otherwise be left unapplied.
    tukt::TableEventBuilder converted(0, &scratch);
    tukt::TableEvent        event = incoming;
    if (incoming.version != 0) {
        tukxi::MoveFormUtil::toTripleForm(incoming, &converted);
        converted.event(&event);
    }

    const bool columnChange = changesColumnsAsTriples(event);
    const bool rowEdits     = !event.rowDeletes.empty() || !event.rowMoves.empty()
                          || !event.rowInserts.empty();
    tukp::IndexRangeSet inserted(&scratch);
    {
        // Turns the inserts into row numbers after the event. As in `insertBaseHandles` they are
        // taken from the last to the first, so both name the same rows.
        int offset = 0;
        for (std::size_t i = event.rowInserts.size(); i-- > 0;) {
            const tukt::IndexRange &range = event.rowInserts[i];
            inserted.add(tukt::IndexRange{range.position + offset, range.count});
            offset += range.count;
        }
    }
    // With an updater the row number is a stored cell, so an insert or delete changes rows far
    // from it and the row edits go the full way too.
    if (columnChange || !event.rowMoves.empty() || (rowEdits && d_updater_p)) {
        processInFull(event, inserted, oldRows, &scratch);
        return;
    }
    if (rowEdits) {
        processRowEdits(event, inserted, oldRows, &scratch);
        return;
    }

    // Cell updates alone: the changed rows are placed again without a pass
    // over every row.
    tukp::IndexRangeSet       changed(&scratch);
    const tukp::IndexRangeSet noInserts(&scratch);
    addRowsToReread(&changed, event, noInserts);
    // Leaves only rows whose copied values differ. An update that writes the same value moves
    // nothing, but is still reported as a cell update below.
    reread(&changed, false);
    if (d_updater_p) {
        for (const tukt::IndexRange range : changed) {
            for (int row = range.position; row < range.position + range.count;
                 ++row) {
                const std::uint32_t handle = d_baseOrder.handleAt(row);
                d_updater_p->updateProperties(rowView(handle), properties(handle));
            }
        }
        if (d_updater_p->affectsOtherRows()) {
            d_updater_p->collectAffectedRows(&changed);
        }
    }
    tukt::TableEventBuilder builder(0, &scratch);
    placeChangedRows(&builder, changed, &scratch);
    // Comes after the placing, for the updates are reported at the new view positions. All updated
    // columns are passed on, copied or not.
    mapCellUpdates(&builder, event, &scratch);
    tukt::TableEvent out;
    builder.event(&out);
    d_readRow = -1;
    emitProcessEvent(out);
}

// ---- the table protocol

const kemd::Datum *SortTableTransformer::valuePtr(kemd::ManagedDatum *buffer,
                                                  int                 row,
                                                  int column) const
{
    // Without a criterion the base is asked for the same row. Otherwise the row's handle is found
    // first; a copied column is then answered from the stored cells, any other from the base at
    // the handle's base row.
    tukp::TableStatistics::add(&tableStatistics().valuePtrCount, 1);
    if (!d_criterion) {
        return d_base->valuePtr(buffer, row, column);
    }
    // The size test covers columns beyond the map, which simply count as not copied.
    const bool copied = column < int(d_columnMap.size())
                        && d_columnMap[std::size_t(column)] >= 0;
    // A read in view order steps the cursor, which costs less than the
    // search of the placed rows; a cell read from the base needs the base
    // row, which a placed row has at hand.
    const PlacedRow *placed =
        !copied || (row != d_readRow && row != d_readRow + 1) ? placedRow(row) : nullptr;
    const std::uint32_t handle = placed ? placed->handle : handleAtRow(row);
    if (copied) {
        // The copy is current: every base change reached it first.
        return &cell(handle, d_columnMap[std::size_t(column)]);
    }
    return d_base->valuePtr(buffer,
                            placed ? placed->baseRow : d_baseOrder.positionOf(handle),
                            column);
}

void SortTableTransformer::appendBaseWindows(
    std::pmr::vector<tukp::CellWindow> *baseWindows,
    const tukp::CellWindow             &window) const
{
    if (window.rowCount <= 0) {
        return;
    }
    // Walks the view order along with the window instead of looking up each row. The cursor only
    // steps forward, so this depends on the rows being asked for in ascending order, starting no
    // earlier than `window.row`.
    tukxi::RankedSequence::Cursor cursor(d_viewOrder, window.row);
    int                           next = window.row;
    tukxi::WindowMappingUtil::appendBaseWindows(
        baseWindows, window, [&](int row) {
            // Rows are asked in order: the cursor walks along.
            while (next < row) {
                cursor.next();
                ++next;
            }
            return d_baseOrder.positionOf(cursor.entry() & k_HANDLE);
        });
}

}  // namespace v2
}  // namespace tukx
