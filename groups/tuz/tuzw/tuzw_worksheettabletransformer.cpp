#include <tuzw_worksheettabletransformer.h>

#include <ryhqiv_formula.h>
#include <ryhqiv_neighborhood.h>
#include <ryhqiv_worksheetcolumn.h>

#include <ryhzx_valuetodatumutil.h>
#include <ryhzx_value.h>

#include <tukb_basictable.h>

#include <tukxi_cellupdateset.h>
#include <tukxi_cellupdateutil.h>
#include <tukxi_indexmap.h>
#include <tukxi_moveformutil.h>

#include <tukp_cellwindow.h>
#include <tukp_columninfo.h>
#include <tukp_instrumentor.h>
#include <tukp_instrumentorguard.h>
#include <tukp_processingtimer.h>
#include <tukp_tableerror.h>
#include <tukp_tablestatistics.h>
#include <tukp_tablevaluevisitor.h>

#include <tukt_tableevent.h>
#include <tukt_tableeventbuilder.h>

#include <mefma_taggedallocatorutil.h>

#include <kemd_datum.h>
#include <kemma_localsequentialallocator.h>
#include <kivl_log.h>
#include <kivl_scopedattribute.h>
#include <kyrma_defaultallocator.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <sstream>
#include <utility>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace tuzw {
namespace {

KIVL_LOG_SET_CATEGORY("tuzw.WorksheetTableTransformer");

const char k_CYCLE[] = "#CYCLE";

// The answer of a read while the base's event is pending, apart: its
// temporary would give every read a frame.
[[gnu::noinline, gnu::cold]] void assignCycle(kemd::ManagedDatum *result)
{
    result->assign(kemd::Datum::createStringRef(k_CYCLE, int(sizeof k_CYCLE - 1), nullptr));
}

kyrma::Allocator *tagged(kyrma::Allocator *allocator, const char *tag)
{
    return mefma::TaggedAllocatorUtil::allocatorFor(allocator, tag);
}

std::int64_t steadyNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Restores the suppress flag on every path out of an edit.
class SuppressGuard {
  public:
    explicit SuppressGuard(bool *flag)
    : d_flag_p(flag)
    , d_previous(*flag)
    {
        *flag = true;
    }
    SuppressGuard(const SuppressGuard &)            = delete;
    SuppressGuard &operator=(const SuppressGuard &) = delete;
    ~SuppressGuard() { *d_flag_p = d_previous; }

  private:
    bool *d_flag_p;
    bool  d_previous;
};

// A datum's word is tagged when its top twelve bits are 0x7FF (the test
// below makes it on two words at once).
constexpr std::uint64_t k_TAG_BITS = 0xFFF0000000000000ull;
constexpr std::uint64_t k_TAGGED   = 0x7FF0000000000000ull;
static_assert(kemd::Datum::fromRepresentation(k_TAGGED).isTagged()
              && kemd::Datum::fromRepresentation(k_TAGGED | 1).isTagged()
              && !kemd::Datum::fromRepresentation(k_TAGGED - 1).isTagged()
              && !kemd::Datum::fromRepresentation(k_TAG_BITS).isTagged());

std::uint64_t cellWord(const char *cell)
{
    return reinterpret_cast<const kemd::Datum *>(cell)->word();
}

// The words of the `count` cells from `at`, `step` bytes apart, copied to
// `numbers` as doubles: whether any of them is tagged.  A table of numbers,
// the usual case, then needs no class found per cell.
bool copyCellWords(double *numbers, const char *at, std::size_t step, std::uint32_t count)
{
    double *const fours = numbers + (count & ~3u);
    bool          any   = false;
#if defined(__x86_64__)
    // Four cells a turn, two words to a register: one store and one test
    // for each pair, the flags gathered in a register.  A datum is its word
    // and then its pointer: the first eight bytes of a cell are its word.
    static_assert(sizeof(kemd::Datum) == 2 * sizeof(std::uint64_t));
    const __m128i bits   = _mm_set1_epi64x(std::int64_t(k_TAG_BITS));
    const __m128i tagged = _mm_set1_epi64x(std::int64_t(k_TAGGED));
    __m128i       found  = _mm_setzero_si128();
    for (; numbers != fours; numbers += 4, at += 4 * step) {
        const __m128i low = _mm_unpacklo_epi64(
            _mm_loadl_epi64(reinterpret_cast<const __m128i *>(at)),
            _mm_loadl_epi64(reinterpret_cast<const __m128i *>(at + step)));
        const __m128i high = _mm_unpacklo_epi64(
            _mm_loadl_epi64(reinterpret_cast<const __m128i *>(at + 2 * step)),
            _mm_loadl_epi64(reinterpret_cast<const __m128i *>(at + 3 * step)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(numbers), low);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(numbers + 2), high);
        found = _mm_or_si128(found,
                             _mm_cmpeq_epi32(_mm_and_si128(low, bits), tagged));
        found = _mm_or_si128(found,
                             _mm_cmpeq_epi32(_mm_and_si128(high, bits), tagged));
    }
    // The low half of each word compares 0 with 0: only the high halves
    // (lanes 1 and 3) tell.
    any = (_mm_movemask_ps(_mm_castsi128_ps(found)) & 0xA) != 0;
#else
    for (; numbers != fours; numbers += 4, at += 4 * step) {
        const std::uint64_t w[] = {cellWord(at), cellWord(at + step),
                                   cellWord(at + 2 * step), cellWord(at + 3 * step)};
        for (int i = 0; i < 4; ++i) {
            numbers[i] = std::bit_cast<double>(w[i]);
            any |= (w[i] & k_TAG_BITS) == k_TAGGED;
        }
    }
#endif
    for (double *const end = fours + (count & 3u); numbers != end; ++numbers, at += step) {
        const std::uint64_t w = cellWord(at);
        *numbers              = std::bit_cast<double>(w);
        any |= (w & k_TAG_BITS) == k_TAGGED;
    }
    return any;
}

// The words of the `count` cells of rows `indexes` from `at`, rows `step`
// bytes apart, copied to `numbers` as doubles: whether any of them is
// tagged.  The same test as `copyCellWords`, on rows that lie anywhere.
bool copyIndexedCellWords(double              *numbers,
                          const char          *at,
                          std::size_t          step,
                          const std::uint32_t *indexes,
                          std::uint32_t        count)
{
    const std::uint32_t fours = count & ~3u;
    bool                any   = false;
    const auto          cell  = [at, step, indexes](std::uint32_t i) {
        return at + std::size_t(indexes[i]) * step;
    };
    std::uint32_t i = 0;
#if defined(__x86_64__)
    const __m128i bits   = _mm_set1_epi64x(std::int64_t(k_TAG_BITS));
    const __m128i tagged = _mm_set1_epi64x(std::int64_t(k_TAGGED));
    __m128i       found  = _mm_setzero_si128();
    // Four rows' words copied; whether any is tagged kept in `found`.
    const auto copyFour = [&](std::uint32_t i) __attribute__((always_inline)) {
        const __m128i low = _mm_unpacklo_epi64(
            _mm_loadl_epi64(reinterpret_cast<const __m128i *>(cell(i))),
            _mm_loadl_epi64(reinterpret_cast<const __m128i *>(cell(i + 1))));
        const __m128i high = _mm_unpacklo_epi64(
            _mm_loadl_epi64(reinterpret_cast<const __m128i *>(cell(i + 2))),
            _mm_loadl_epi64(reinterpret_cast<const __m128i *>(cell(i + 3))));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(numbers + i), low);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(numbers + i + 2), high);
        found = _mm_or_si128(found,
                             _mm_cmpeq_epi32(_mm_and_si128(low, bits), tagged));
        found = _mm_or_si128(found,
                             _mm_cmpeq_epi32(_mm_and_si128(high, bits), tagged));
    };
    // The rows lie anywhere: each row's cell is asked of the memory some
    // rows before it is taken, so that the misses overlap.  Four rows a
    // turn take few steps, so the distance is twice the one-a-turn loop's:
    // eight rows ahead is only two turns, less than a miss takes.
    constexpr std::uint32_t k_DISTANCE = 16;
    const std::uint32_t     asked      = count >= k_DISTANCE + 4 ? (count - k_DISTANCE) & ~3u : 0;
    for (; i != asked; i += 4) {
        __builtin_prefetch(cell(i + k_DISTANCE));
        __builtin_prefetch(cell(i + k_DISTANCE + 1));
        __builtin_prefetch(cell(i + k_DISTANCE + 2));
        __builtin_prefetch(cell(i + k_DISTANCE + 3));
        copyFour(i);
    }
    for (; i != fours; i += 4) {
        copyFour(i);
    }
    any = (_mm_movemask_ps(_mm_castsi128_ps(found)) & 0xA) != 0;
#endif
    for (; i != count; ++i) {
        const std::uint64_t w = cellWord(cell(i));
        numbers[i]            = std::bit_cast<double>(w);
        any |= (w & k_TAG_BITS) == k_TAGGED;
    }
    return any;
}

// The tagged cells among the `count` read ahead (`isNumber[i]` 0: another
// kind, or not a number) read again from their cells, the cell of `i` at
// row `rowOf(i)` of `base`'s `column`.
template <class ROW_OF>
void readTaggedCells(const tukb::BasicTable *base,
                     int                     column,
                     double                 *numbers,
                     std::uint8_t           *isNumber,
                     std::uint32_t           count,
                     ROW_OF                  rowOf)
{
    const kemd::Datum *cells = nullptr;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!isNumber[i]) {
            base->rowCells(&cells, rowOf(i));
            isNumber[i] = ryhzx::ValueToDatumUtil::numberOf(cells[column], &numbers[i]);
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// WorksheetTableTransformer::ColumnFunction

WorksheetTableTransformer::ColumnFunction::ColumnFunction(
    int               value,
    kyrma::Allocator *basicAllocator)
: d_value(value)
, d_listeners(tagged(kyrma::DefaultAllocator::orDefault(basicAllocator), "d_listeners"))
{
}

WorksheetTableTransformer::ColumnFunction::~ColumnFunction()
{
    // A dependant may take itself out while it is told.
    std::pmr::vector<ryhqiv::FunctionImpureVariable_ChangeListener *> listeners(
        d_listeners.begin(), d_listeners.end(), d_listeners.get_allocator());
    d_listeners.clear();
    for (ryhqiv::FunctionImpureVariable_ChangeListener *listener : listeners) {
        listener->gone();
    }
}

void WorksheetTableTransformer::ColumnFunction::addListener(
    ryhqiv::FunctionImpureVariable_ChangeListener *listener)
{
    d_listeners.insert(listener);
}

void WorksheetTableTransformer::ColumnFunction::removeListener(
    ryhqiv::FunctionImpureVariable_ChangeListener *listener)
{
    d_listeners.erase(listener);
}

bool WorksheetTableTransformer::ColumnFunction::evaluate(kemd::ManagedDatum *result,
                                                         const kemd::Datum *,
                                                         std::size_t)
{
    result->adopt(kemd::Datum::createDouble(double(d_value)));
    return true;
}

void WorksheetTableTransformer::ColumnFunction::setIndex(int value)
{
    d_value = value;
    std::pmr::vector<ryhqiv::FunctionImpureVariable_ChangeListener *> listeners(
        d_listeners.begin(), d_listeners.end(), d_listeners.get_allocator());
    for (ryhqiv::FunctionImpureVariable_ChangeListener *listener : listeners) {
        if (d_listeners.count(listener)) {
            listener->changed();
        }
    }
}

// ---------------------------------------------------------------------------
// WorksheetTableTransformer::Column

WorksheetTableTransformer::Column::Column(WorksheetTableTransformer *owner,
                                          int                        tableColumn,
                                          kyrma::Allocator          *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_tableColumn(tableColumn)
, d_owner_p(owner)
, d_listeners(tagged(d_allocator_p, "d_listeners"))
, d_name(tagged(d_allocator_p, "d_name"))
{
}

WorksheetTableTransformer::Column::~Column()
{
    d_listeners.sourceDestroyed(this);
}

std::uint32_t WorksheetTableTransformer::Column::size() const
{
    // The worksheet's own count: no virtual call per element read.
    return d_owner_p->d_worksheet.rowCount();
}

void WorksheetTableTransformer::Column::value(ryhzx::Value     *result,
                                              kyrma::Allocator *,
                                              std::uint32_t     index,
                                              bool)
{
    // The base's own datum where it keeps one: no copy per read.
    kemd::ManagedDatum buffer(d_allocator_p);
    ryhzx::ValueToDatumUtil::fromDatum(
        result, *d_owner_p->cellPtr(&buffer, int(index), d_tableColumn), d_allocator_p);
}

bool WorksheetTableTransformer::Column::number(double           *number,
                                               ryhzx::Value     *result,
                                               kyrma::Allocator *,
                                               std::uint32_t     index,
                                               bool)
{
    // A base number without a value made for it.
    kemd::ManagedDatum buffer(d_allocator_p);
    const kemd::Datum &datum = *d_owner_p->cellPtr(&buffer, int(index), d_tableColumn);
    if (ryhzx::ValueToDatumUtil::numberOf(datum, number)) {
        return true;
    }
    ryhzx::ValueToDatumUtil::fromDatum(result, datum, d_allocator_p);
    return false;
}

void WorksheetTableTransformer::Column::prefetchRun(const tukb::BasicTable *base,
                                                    int                     column,
                                                    int                     first,
                                                    int                     count)
{
    // Rows are read ahead run after run: the next run's cells asked for
    // now arrive while this one's cells are taken.  Only a run inside.
    const kemd::Datum *cells  = nullptr;
    std::size_t        stride = 0;
    if (base->rowRun(&cells, &stride, first, count) <= column) {
        return;
    }
    const char *at  = reinterpret_cast<const char *>(cells + column);
    const char *end = at + std::size_t(count) * stride;
    for (; at < end; at += k_CACHE_LINE) {
        __builtin_prefetch(at);
    }
}

bool WorksheetTableTransformer::Column::readAhead(ryhqiv::ArraySourceAhead *state,
                                                 double                   *numbers,
                                                 std::uint8_t             *isNumber,
                                                 std::uint32_t             first,
                                                 std::uint32_t             count,
                                                 bool)
{
    int                     column = 0;
    const tukb::BasicTable *base   = aheadBase(&column);
    if (!base) {
        return false;
    }
    // The cells `number` reads (through `cellPtr`), uncounted: a reader
    // counts the ones it takes.  The rows between the first and the last
    // are there when those two are.
    const int          row    = int(first);
    const kemd::Datum *cells  = nullptr;
    std::size_t        stride = 0;
    // Rows at one stride are read with no check per row; others are found
    // one by one.
    const bool strided = base->rowRun(&cells, &stride, row, int(count)) > column;
    if (!strided && count
        && (row < 0 || base->rowCells(&cells, row) <= column
            || base->rowCells(&cells, int(first + count - 1)) <= column)) {
        return false;
    }
    // First every cell's word as it is; then each classified (tagged:
    // another kind, or not a number), and the tagged ones read from their
    // cells.
    bool classify = true;
    if (strided) {
        const bool any = copyCellWords(numbers, reinterpret_cast<const char *>(cells + column),
                                       stride, count);
        prefetchRun(base, column, row + int(count), int(count));
        if (!any) {
            std::fill(isNumber, isNumber + count, std::uint8_t(1));
            classify = false;
        }
    }
    else {
        // A loop with no call and no byte stored between the finds.
        const int end = row + int(count);
        for (int r = row; r < end; ++r) {
            base->rowCells(&cells, r);
            numbers[r - row] = std::bit_cast<double>(cells[column].word());
        }
    }
    std::uint8_t plain = 1;
    if (classify) {
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint8_t untagged = !kemd::Datum::fromRepresentation(
                                               std::bit_cast<std::uint64_t>(numbers[i]))
                                               .isTagged();
            isNumber[i] = untagged;
            plain &= untagged;
        }
    }
    if (!plain) {
        readTaggedCells(base, column, numbers, isNumber, count,
                        [row](std::uint32_t i) { return row + int(i); });
    }
    keepAhead(state, base);
    return true;
}

bool WorksheetTableTransformer::Column::readAheadAt(ryhqiv::ArraySourceAhead *state,
                                                   double                   *numbers,
                                                   std::uint8_t             *isNumber,
                                                   const std::uint32_t      *indexes,
                                                   std::uint32_t             count,
                                                   bool)
{
    int                     column = 0;
    const tukb::BasicTable *base   = aheadBase(&column);
    if (!base) {
        return false;
    }
    // The rows lie anywhere: each row's cell is asked of the memory a few
    // rows before it is taken, so that the misses overlap.  Rows at one
    // stride are found with no check per row but the bound.
    const std::uint32_t k_DISTANCE = 8;
    const std::uint32_t rows       = std::uint32_t(std::max(base->numRows(), 0));
    const kemd::Datum  *cells      = nullptr;
    std::size_t         stride     = 0;
    std::uint8_t        plain      = 1;
    const auto          take       = [&](std::uint32_t i, const kemd::Datum &cell) {
        const std::uint64_t word     = cell.word();
        const std::uint8_t  untagged = !kemd::Datum::fromRepresentation(word).isTagged();
        numbers[i]                   = std::bit_cast<double>(word);
        isNumber[i]                  = untagged;
        plain &= untagged;
    };
    if (rows && base->rowRun(&cells, &stride, 0, int(rows)) > column) {
        const char *const at   = reinterpret_cast<const char *>(cells + column);
        const auto        cell = [at, stride](std::uint32_t index) {
            return reinterpret_cast<const kemd::Datum *>(at + std::size_t(index) * stride);
        };
        // The bound checked for all the rows first (a loop on vectors), so
        // that the loop of the takes has no test but its end.  Each row's
        // test is or-ed in, not folded into a running maximum: without an
        // unsigned maximum on the vectors the maximum's chain of steps
        // would set the loop's pace.
        std::uint32_t outside = 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            outside |= std::uint32_t(indexes[i] >= rows);
        }
        if (outside) {
            return false;
        }
        // First every cell's word as it is, with one test for all whether
        // any is tagged; only then, and only when one is, each classified.
        if (copyIndexedCellWords(numbers, at, stride, indexes, count)) {
            for (std::uint32_t i = 0; i < count; ++i) {
                take(i, *cell(indexes[i]));
            }
        }
        else {
            std::fill(isNumber, isNumber + count, std::uint8_t(1));
        }
    }
    else {
        const auto ask = [base, column, &cells](std::uint32_t index) {
            if (base->rowCells(&cells, int(index)) > column) {
                __builtin_prefetch(&cells[column]);
            }
        };
        for (std::uint32_t i = 0; i < count && i < k_DISTANCE; ++i) {
            ask(indexes[i]);
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            if (i + k_DISTANCE < count) {
                ask(indexes[i + k_DISTANCE]);
            }
            if (base->rowCells(&cells, int(indexes[i])) <= column) {
                return false;
            }
            take(i, cells[column]);
        }
    }
    if (!plain) {
        readTaggedCells(base, column, numbers, isNumber, count,
                        [indexes](std::uint32_t i) { return int(indexes[i]); });
    }
    keepAhead(state, base);
    return true;
}

bool WorksheetTableTransformer::Column::keepCells(ryhqiv::ArraySourceCells *cells, bool)
{
    int                     column = 0;
    const tukb::BasicTable *base   = aheadBase(&column);
    const int               rows   = base ? std::min(base->numRows(), int(size())) : 0;
    const kemd::Datum      *first  = nullptr;
    std::size_t             stride = 0;
    if (rows <= 0 || base->rowRun(&first, &stride, 0, rows) <= column) {
        return false;
    }
    // The cells stay while the base's layout does, and they are what
    // `number` reads while no base event is pending and this adapter reads
    // the same base column.
    const std::uint64_t *words[] = {&base->layoutVersion(), &d_owner_p->d_basePending,
                                    &d_owner_p->d_reindexes};
    for (std::size_t w = 0; w < ryhqiv::ArraySourceAhead::k_WORDS; ++w) {
        cells->keep.words[w] = words[w];
        cells->keep.seen[w]  = *words[w];
    }
    cells->keep.reads = base->readCounter();
    cells->first      = reinterpret_cast<const char *>(first + column);
    cells->stride     = stride;
    cells->size       = std::uint32_t(rows);
    return true;
}

const tukb::BasicTable *WorksheetTableTransformer::Column::aheadBase(int *column) const
{
    const tukb::BasicTable *base = d_owner_p->d_basicBase_p;
    if (!base || d_owner_p->d_basePending || !d_owner_p->isBaseColumn(d_tableColumn)) {
        return nullptr;
    }
    *column = d_owner_p->baseColumnOf(d_tableColumn);
    return base;
}

void WorksheetTableTransformer::Column::keepAhead(ryhqiv::ArraySourceAhead *state,
                                                  const tukb::BasicTable   *base) const
{
    // Cell writes are counted, row and column edits move the layout, and
    // every announcement of the base is an event here.
    const std::uint64_t *words[] = {
        &d_owner_p->d_baseEvents,
        reinterpret_cast<const std::uint64_t *>(
            &d_owner_p->d_basicBaseStatistics_p->setValueCount),
        &base->layoutVersion()};
    for (std::size_t w = 0; w < ryhqiv::ArraySourceAhead::k_WORDS; ++w) {
        state->words[w] = words[w];
        state->seen[w]  = *words[w];
    }
    state->reads = base->readCounter();
}

void WorksheetTableTransformer::Column::addListener(
    ryhqiv::ArraySource_Listener *listener)
{
    d_listeners.add(listener);
    d_soleConnection_p = d_listeners.size() == 1
                             ? dynamic_cast<ryhqiv::ColumnSourceConnection *>(listener)
                             : nullptr;
}

void WorksheetTableTransformer::Column::removeListener(
    ryhqiv::ArraySource_Listener *listener)
{
    d_listeners.remove(listener);
    // The one left, if one is, is not known here: none is taken as sole.
    d_soleConnection_p = nullptr;
}

// ---------------------------------------------------------------------------
// WorksheetTableTransformer::VariableResolver

rywqiv::Variable *WorksheetTableTransformer::VariableResolver::resolveName(
    std::string_view name)
{
    return d_worksheet_p->resolveName(name);
}

rywqiv::Variable *WorksheetTableTransformer::VariableResolver::resolveColumn(
    const ryhqiv::syntax::Variable &,
    std::uint32_t column)
{
    return d_worksheet_p->resolveColumn(column);
}

// ---------------------------------------------------------------------------
// WorksheetTableTransformer: creation

WorksheetTableTransformer::WorksheetTableTransformer(
    ryhqiv::Neighborhood          *neighborhood,
    rywqiv::Namespace::Id          namespaceId,
    int                            initialWorksheetColumns,
    bool                           worksheetColumnsFirst,
    kyrma::Allocator              *basicAllocator,
    kyrma::ManagedPtr<tukp::Table> base)
: TablePartialImp(basicAllocator)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_neighborhood_p(neighborhood)
, d_base(std::move(base))
, d_basicBase_p(dynamic_cast<const tukb::BasicTable *>(d_base.get()))
, d_basicBaseStatistics_p(d_basicBase_p ? d_basicBase_p->statistics() : nullptr)
, d_worksheet(neighborhood,
              namespaceId,
              std::uint32_t(d_base ? d_base->numRows() : 0),
              std::uint32_t(std::max(initialWorksheetColumns, 0)),
              this)
, d_schema(tagged(d_allocator_p, "d_schema"))
, d_colFunctions(tagged(d_allocator_p, "d_colFunctions"))
, d_columnAdapters(std::size_t(d_base ? d_base->numColumns() : 0),
                   ColumnPtr(),
                   tagged(d_allocator_p, "d_columnAdapters"))
, d_colIndexes(tagged(d_allocator_p, "d_colIndexes"))
, d_dirtyCells(tagged(d_allocator_p, "d_dirtyCells"))
, d_eventCells(tagged(d_allocator_p, "d_dirtyCells"))
, d_rawRowBits(tagged(d_allocator_p, "d_rawRowBits"))
, d_baseColumns(0)
, d_immediateCompute(false)
, d_variables(tagged(d_allocator_p, "d_variables"))
, d_namespaceId(namespaceId)
, d_worksheetColumnsFirst(worksheetColumnsFirst)
, d_basePending(false)
, d_suppressImmediateCompute(false)
, d_columnAdapterAllocator_p(tagged(d_allocator_p, "d_columnAdapterAllocator_p"))
, d_columnFunctionAllocator_p(tagged(d_allocator_p, "d_columnFunctionAllocator_p"))
, d_formulaAllocator_p(tagged(d_allocator_p, "d_formulaAllocator_p"))
, d_dirtyCellsAllocator_p(tagged(d_allocator_p, "d_dirtyCells"))
, d_windowWriter(&d_worksheet, neighborhood->allocator(), &tableStatistics(),
                 d_allocator_p)
{
    d_colIndexes.max_load_factor(1.0f);
    d_dirtyCells.max_load_factor(1.0f);
    d_variables.max_load_factor(1.0f);
    d_variableResolver = std::make_unique<VariableResolver>(&d_worksheet);

    d_baseColumns = int(d_columnAdapters.size());
    for (int b = 0; b < d_baseColumns; ++b) {
        d_columnAdapters[b] = makeColumn(tableColumnOfBase(b));
    }
    const int columns = numColumns();
    d_colFunctions.reserve(columns);
    for (int c = 0; c < columns; ++c) {
        d_colFunctions.push_back(makeColumnFunction(c));
    }
    if (d_base) {
        // A transaction of one base write comes without its event
        // (`takeTransactionCell`), and so may one of cell writes
        // (`takeTransactionCells`).
        enableTransactionCellLists();
        d_base->appendObserver(this);
    }
    d_colsFunction = makeColumnFunction(columns);
    if (d_base) {
        d_schema.assignFromTable(*d_base);
    }
    const int worksheetColumns = numWorksheetColumns();
    if (worksheetColumns > 0) {
        d_schema.insertColumns(tukt::IndexRange{
            d_worksheetColumnsFirst ? 0 : d_baseColumns, worksheetColumns});
    }
    d_worksheet.setResolutionOverride(this);
}

WorksheetTableTransformer::~WorksheetTableTransformer()
{
    if (d_base) {
        d_base->removeObserver(this);
    }
    if (d_worksheet.rowCount() > 0) {
        d_worksheet.removeRows(0, d_worksheet.rowCount());
    }
    d_windowWriter.changeSet().clear();
    d_variableResolver.reset();
    d_variables.clear();
    d_dirtyCells.clear();
    d_colIndexes.clear();
    d_columnAdapters.clear();
    d_colFunctions.clear();
    d_colsFunction.reset();
    d_schema.clear();
    d_worksheet.setResolutionOverride(nullptr);
}

WorksheetTableTransformer::ColumnFunctionPtr
WorksheetTableTransformer::makeColumnFunction(int value)
{
    return std::allocate_shared<ColumnFunction>(
        std::pmr::polymorphic_allocator<ColumnFunction>(d_columnFunctionAllocator_p),
        value, d_columnFunctionAllocator_p);
}

WorksheetTableTransformer::ColumnPtr WorksheetTableTransformer::makeColumn(int tableColumn)
{
    return std::allocate_shared<Column>(
        std::pmr::polymorphic_allocator<Column>(d_columnAdapterAllocator_p), this,
        tableColumn, d_columnAdapterAllocator_p);
}

// ---------------------------------------------------------------------------
// Column bookkeeping

void WorksheetTableTransformer::onColumnsInserted(int start, int count)
{
    d_colIndexes.clear();
    d_colsFunction->setIndex(numColumns());
    d_colFunctions.insert(d_colFunctions.begin() + start, std::size_t(count),
                          ColumnFunctionPtr());
    for (int i = start; i < int(d_colFunctions.size()); ++i) {
        if (d_colFunctions[i]) {
            d_colFunctions[i]->setIndex(i);
        }
        else {
            d_colFunctions[i] = makeColumnFunction(i);
        }
    }
}

void WorksheetTableTransformer::onColumnsRemoved(int start, int count)
{
    d_colIndexes.clear();
    d_colsFunction->setIndex(numColumns());
    d_schema.removeColumns(tukt::IndexRange{start, count});
    d_colFunctions.erase(d_colFunctions.begin() + start,
                         d_colFunctions.begin() + start + count);
    for (int i = start; i < int(d_colFunctions.size()); ++i) {
        d_colFunctions[i]->setIndex(i);
    }
}

void WorksheetTableTransformer::reindexColumnsFrom(int column)
{
    ++d_baseEvents;   // an adapter may read another cell now
    ++d_reindexes;
    for (int b = 0; b < d_baseColumns; ++b) {
        const int tableColumn = tableColumnOfBase(b);
        if (tableColumn >= column && d_columnAdapters[b]) {
            d_columnAdapters[b]->d_tableColumn = tableColumn;
        }
    }
    for (int i = std::max(column, 0); i < int(d_colFunctions.size()); ++i) {
        d_colFunctions[i]->setIndex(i);
    }
}

int WorksheetTableTransformer::cachedColumnIndex(std::string_view name)
{
    const std::pmr::string key(name, d_colIndexes.get_allocator());
    const auto found = d_colIndexes.find(key);
    if (found != d_colIndexes.end()) {
        return found->second;
    }
    const int index = d_schema.columnIndex(name);
    d_colIndexes.emplace(key, index);
    return index;
}

// ---------------------------------------------------------------------------
// Reads

bool WorksheetTableTransformer::inRange(int row, int column) const
{
    return row >= 0 && row < numRows() && column >= 0 && column < numColumns();
}

int WorksheetTableTransformer::numRows() const
{
    return int(d_worksheet.rowCount());
}

int WorksheetTableTransformer::numColumns() const
{
    return numWorksheetColumns() + d_baseColumns;
}

const kemd::Datum *WorksheetTableTransformer::dirtyCellDatum(kemd::ManagedDatum *result,
                                                             int                 row,
                                                             int worksheetColumn) const
{
    const auto found = d_dirtyCells.find(cellKey(worksheetColumn, row));
    if (found != d_dirtyCells.end()) {
        result->assign(found->second.datum());
        return &result->datum();
    }
    return d_worksheet.cellDatum(result, std::uint32_t(row), std::uint32_t(worksheetColumn));
}

// In line in each reader: a read is a choice of three ways.
[[gnu::always_inline]] inline void WorksheetTableTransformer::readCell(kemd::ManagedDatum *result,
                                         int                 row,
                                         int                 column) const
{
    if (d_basePending) {
        assignCycle(result);
        return;
    }
    if (isBaseColumn(column)) {
        d_base->getValue(result, row, baseColumnOf(column));
        return;
    }
    worksheetCellDatum(result, row, worksheetColumnOf(column));
}

void WorksheetTableTransformer::getValue(kemd::ManagedDatum *result,
                                         int                 row,
                                         int                 column) const
{
    tukp::TableStatistics::add(&tableStatistics().getValueCount, 1);
    readCell(result, row, column);
}

int WorksheetTableTransformer::getValueChecked(kemd::ManagedDatum *result,
                                               int                 row,
                                               int                 column) const
{
    tukp::TableStatistics::add(&tableStatistics().getValueCount, 1);
    if (!inRange(row, column) || d_basePending) {
        return -1;
    }
    readCell(result, row, column);
    return 0;
}

// A reader of every cell comes here once a cell: its start on a line of its
// own keeps its speed from depending on the size of the code before it.
[[gnu::aligned(64)]] const kemd::Datum *
WorksheetTableTransformer::valuePtr(kemd::ManagedDatum *buffer, int row, int column) const
{
    tukp::TableStatistics::add(&tableStatistics().valuePtrCount, 1);
    // `cellPtr` with the usual read, a worksheet column's cell, taken here:
    // no call between the reader and the worksheet.
    if (!d_basePending && !isBaseColumn(column)) {
        return worksheetCellDatum(buffer, row, worksheetColumnOf(column));
    }
    return cellPtr(buffer, row, column);
}

const kemd::Datum *WorksheetTableTransformer::cellPtr(kemd::ManagedDatum *buffer,
                                                      int                 row,
                                                      int column) const
{
    if (d_basePending) {
        readCell(buffer, row, column);
        return &buffer->datum();
    }
    if (isBaseColumn(column)) {
        return d_base->valuePtr(buffer, row, baseColumnOf(column));
    }
    return worksheetCellDatum(buffer, row, worksheetColumnOf(column));
}

const kemd::Datum *WorksheetTableTransformer::valuePtrChecked(
    kemd::ManagedDatum *buffer,
    int                 row,
    int                 column) const
{
    tukp::TableStatistics::add(&tableStatistics().valuePtrCount, 1);
    if (!inRange(row, column) || d_basePending) {
        return nullptr;
    }
    return cellPtr(buffer, row, column);
}

void WorksheetTableTransformer::visitCellValues(
    tukp::TableValueVisitor     *visitor,
    tukt::Span<tukp::CellWindow> windows) const
{
    tukp::InstrumentorGuard scope(beginTranslatedCellVisit(windows.size()));
    if (d_basePending) {
        const kemd::Datum cycle =
            kemd::Datum::createStringRef(k_CYCLE, int(sizeof k_CYCLE - 1), nullptr);
        for (const tukp::CellWindow &window : windows) {
            for (int i = 0; i < window.rowCount; ++i) {
                for (int j = 0; j < window.columnCount; ++j) {
                    visitor->visit(window.targetRow + i, window.targetColumn + j,
                                   cycle);
                }
            }
        }
        return;
    }
    kemma::LocalSequentialAllocator<1024> scratch(allocator());
    std::pmr::vector<tukp::CellWindow>    baseWindows(&scratch);
    kemd::ManagedDatum                    value(allocator());
    const int worksheetColumns = numWorksheetColumns();
    for (const tukp::CellWindow &window : windows) {
        const int first = window.column;
        const int end   = window.column + window.columnCount;
        // The border between the blocks, in source columns.
        const int border = d_worksheetColumnsFirst ? worksheetColumns : d_baseColumns;
        const int wsFirst = d_worksheetColumnsFirst ? first : std::max(first, border);
        const int wsEnd   = d_worksheetColumnsFirst ? std::min(end, border) : end;
        const int bFirst  = d_worksheetColumnsFirst ? std::max(first, border) : first;
        const int bEnd    = d_worksheetColumnsFirst ? end : std::min(end, border);
        for (int c = wsFirst; c < wsEnd; ++c) {
            const int w = worksheetColumnOf(c);
            for (int i = 0; i < window.rowCount; ++i) {
                worksheetCellDatum(&value, window.row + i, w);
                visitor->visit(window.targetRow + i,
                               window.targetColumn + (c - first), value.datum());
            }
        }
        if (bFirst < bEnd) {
            baseWindows.push_back(tukp::CellWindow{
                window.targetRow, window.row, window.rowCount,
                window.targetColumn + (bFirst - first), baseColumnOf(bFirst),
                bEnd - bFirst});
        }
    }
    if (!baseWindows.empty()) {
        tukp::TableStatistics::add(&tableStatistics().windowsOutCount,
                                   std::int64_t(baseWindows.size()));
        d_base->visitCellValues(visitor, baseWindows);
    }
}

const tukp::ColumnInfo &WorksheetTableTransformer::columnInfo(int column) const
{
    return d_schema.columnInfo(column);
}

int WorksheetTableTransformer::columnIndex(std::string_view name) const
{
    return d_schema.columnIndex(name);
}

// ---------------------------------------------------------------------------
// Facets for formulas

std::uint32_t WorksheetTableTransformer::columnCount() const
{
    return std::uint32_t(numColumns());
}

rywqiv::Variable *WorksheetTableTransformer::column(std::uint32_t index)
{
    const int c = int(index);
    if (isBaseColumn(c)) {
        return d_columnAdapters[baseColumnOf(c)].get();
    }
    return d_worksheet.column(std::uint32_t(worksheetColumnOf(c)));
}

rywqiv::Variable *WorksheetTableTransformer::column(std::string_view name)
{
    const int index = cachedColumnIndex(name);
    if (index >= 0) {
        return column(std::uint32_t(index));
    }
    const std::pmr::string key(name, d_variables.get_allocator());
    const auto found = d_variables.find(key);
    return found == d_variables.end() ? nullptr : found->second.get();
}

rywqiv::Variable *WorksheetTableTransformer::resolveName(std::uint32_t    worksheetColumn,
                                                         std::string_view name)
{
    if (name == "col") {
        const int c = tableColumnOfWorksheet(int(worksheetColumn));
        if (c >= 0 && c < int(d_colFunctions.size()) && d_colFunctions[c]) {
            return d_colFunctions[c].get();
        }
        return nullptr;
    }
    return resolveName(name);
}

rywqiv::Variable *WorksheetTableTransformer::resolveColumn(std::uint32_t column)
{
    if (column >= std::uint32_t(numColumns())) {
        return nullptr;
    }
    return this->column(column);
}

rywqiv::Variable *WorksheetTableTransformer::resolveName(std::string_view name)
{
    if (name == "cols") {
        return d_colsFunction.get();
    }
    const int index = cachedColumnIndex(name);
    if (index >= 0 && isBaseColumn(index)) {
        return d_columnAdapters[baseColumnOf(index)].get();
    }
    const std::pmr::string key(name, d_variables.get_allocator());
    const auto found = d_variables.find(key);
    return found == d_variables.end() ? nullptr : found->second.get();
}

// ---------------------------------------------------------------------------
// Queries

void WorksheetTableTransformer::getCellFormula(std::string *result,
                                               int          row,
                                               int          column) const
{
    if (isBaseColumn(column)) {
        kemd::ManagedDatum value(allocator());
        d_base->getValue(&value, row, baseColumnOf(column));
        std::ostringstream stream;
        value.datum().print(stream, 0, -1);
        *result = stream.str();
        return;
    }
    d_worksheet.cellText(result, std::uint32_t(row),
                         std::uint32_t(worksheetColumnOf(column)));
}

void WorksheetTableTransformer::getColumnFormula(std::string *result, int column) const
{
    if (isBaseColumn(column)) {
        result->clear();
        return;
    }
    *result = d_worksheet.worksheetColumn(std::uint32_t(worksheetColumnOf(column)))
                  ->formulaText();
}

bool WorksheetTableTransformer::isWorksheetColumn(int column) const
{
    if (isBaseColumn(column)) {
        return false;
    }
    return !d_worksheet.worksheetColumn(std::uint32_t(worksheetColumnOf(column)))
                ->formulaText()
                .empty();
}

kemd::ManagedDatum *WorksheetTableTransformer::getVariableValue(
    kemd::ManagedDatum *result,
    std::string_view    name)
{
    const std::pmr::string key(name, d_variables.get_allocator());
    const auto found = d_variables.find(key);
    if (found == d_variables.end()) {
        return nullptr;
    }
    return found->second->evaluate(result);
}

void WorksheetTableTransformer::getVariables(std::set<std::string> *result) const
{
    if (!result->empty()) {
        result->clear();
    }
    for (const auto &entry : d_variables) {
        result->insert(std::string(entry.first));
    }
}

void WorksheetTableTransformer::getVariables(
                             std::map<std::string, std::string> *result) const
{
    result->clear();
    for (const auto &entry : d_variables) {
        std::string text;
        entry.second->text(&text);
        result->emplace(std::string(entry.first), std::move(text));
    }
}

void WorksheetTableTransformer::setColumnImmediateCompute(int column, bool flag)
{
    if (isBaseColumn(column)) {
        return;
    }
    d_colFunctions[column]->setImmediateCompute(flag);
    if (flag) {
        d_immediateCompute = true;
    }
}

std::int32_t WorksheetTableTransformer::columnComputes(int column) const
{
    return d_colFunctions[column]->cellComputes();
}

std::int32_t WorksheetTableTransformer::columnEmits(int column) const
{
    return d_colFunctions[column]->cellEmits();
}

std::int64_t WorksheetTableTransformer::columnComputeTime(int column) const
{
    return d_colFunctions[column]->computeTime();
}

// ---------------------------------------------------------------------------
// Recalculation

void WorksheetTableTransformer::worksheetChanged(ryhqiv::Worksheet *,
                                                 const ryhqiv::ChangeRectangle *rectangles,
                                                 std::size_t count)
{
    if (!d_inBaseEvent) {
        noteDirtyCells(rectangles, count);
    }
    // A one-cell rectangle in a base event (the worksheet lists the cells it
    // marks alone itself), listed with no frame.
    else if (count == 1 && rectangles->rowCount == 1 && rectangles->columnCount == 1) {
        d_eventCells.push_back(cellKey(rectangles->firstColumn, rectangles->firstRow));
    }
    else {
        listEventCells(rectangles, count);
    }
}

void WorksheetTableTransformer::listEventCells(const ryhqiv::ChangeRectangle *rectangles,
                                               std::size_t                    count)
{
    for (std::size_t k = 0; k < count; ++k) {
        const ryhqiv::ChangeRectangle &rectangle = rectangles[k];
        for (int r = rectangle.firstRow; r < rectangle.firstRow + rectangle.rowCount; ++r) {
            for (int w = rectangle.firstColumn;
                 w < rectangle.firstColumn + rectangle.columnCount;
                 ++w) {
                d_eventCells.push_back(cellKey(w, r));
            }
        }
    }
}

WorksheetTableTransformer::DirtyCells::iterator
WorksheetTableTransformer::keepDirtyCell(std::uint64_t key, const ryhzx::Value &stored)
{
    auto entry = d_dirtyCells.end();
    try {
        entry = d_dirtyCells.try_emplace(key, d_dirtyCellsAllocator_p).first;
        ryhzx::ValueToDatumUtil::toDatum(stored, &entry->second, false);
    }
    catch (...) {
        // The cell's change would go untold, and a half-made former value
        // would answer its reads.
        if (entry != d_dirtyCells.end()) {
            d_dirtyCells.erase(entry);
        }
        d_changesUnknown = true;
        throw;
    }
    return entry;
}

void WorksheetTableTransformer::noteDirtyCells(const ryhqiv::ChangeRectangle *rectangles,
                                               std::size_t                    count)
{
    kemd::ManagedDatum now(allocator());
    bool               due = false;
    for (std::size_t k = 0; k < count; ++k) {
        const ryhqiv::ChangeRectangle &rectangle = rectangles[k];
        for (int r = rectangle.firstRow; r < rectangle.firstRow + rectangle.rowCount; ++r) {
            for (int w = rectangle.firstColumn;
                 w < rectangle.firstColumn + rectangle.columnCount;
                 ++w) {
                const ryhzx::Value &stored =
                    d_worksheet.storedCellValue(std::uint32_t(r), std::uint32_t(w));
                const auto entry = keepDirtyCell(cellKey(w, r), stored);
                if (due || d_basePending || !d_immediateCompute) {
                    continue;
                }
                const int c = tableColumnOfWorksheet(w);
                if (c < 0 || c >= int(d_colFunctions.size())
                    || !d_colFunctions[c]->immediateCompute()) {
                    continue;
                }
                d_worksheet.cellDatum(&now, std::uint32_t(r), std::uint32_t(w));
                due = !(now.datum() == entry->second.datum());
            }
        }
    }
    if (due && !d_suppressImmediateCompute) {
        static_cast<tuzz::LumoEnvironmentComputable *>(this)->compute(nullptr);
    }
}

void WorksheetTableTransformer::collectChangedCells(
    std::pmr::vector<tukt::CellRange> *out,
    tuzz::LumoEnvironmentErrorSink    *errorSink)
{
    // Evaluating may report further cells: they wait for the next flush.
    DirtyCells pending(std::move(d_dirtyCells));
    d_dirtyCells.clear();
    kemd::ManagedDatum value(allocator());
    int                previous = -1;
    std::int64_t       started  = steadyNanoseconds();
    for (const auto &entry : pending) {
        const int w = int(entry.first >> 32);
        const int r = int(entry.first & 0xFFFFFFFFu);
        const int c = tableColumnOfWorksheet(w);
        ColumnFunction *function = d_colFunctions[c].get();
        if (c != previous) {
            const std::int64_t now = steadyNanoseconds();
            if (previous >= 0) {
                d_colFunctions[previous]->addComputeTime(now - started);
            }
            started  = now;
            previous = c;
        }
        function->countCompute();
        d_worksheet.cellDatum(&value, std::uint32_t(r), std::uint32_t(w));
        if (value.datum() == entry.second.datum()) {
            continue;
        }
        function->countEmit();
        if (errorSink && value.datum().type() == kemd::Datum::e_ERROR) {
            const kemd::DatumError error = value.datum().theError();
            errorSink->reportError(error.code(), error.message(), r, w);
        }
        out->push_back(tukt::CellRange{r, 1, c, 1});
    }
    if (previous >= 0) {
        d_colFunctions[previous]->addComputeTime(steadyNanoseconds() - started);
    }
    pending.clear();
    tukxi::CellUpdateUtil::normalize(out, allocator());
}

void WorksheetTableTransformer::compute(tuzz::LumoEnvironmentErrorSink *errorSink)
{
    if (!isInstrumented() && d_dirtyCells.empty() && !d_changesUnknown) {
        // The usual pass after base events, its instrumentor the
        // do-nothing one: no scope to open, nothing to time or compute,
        // and no frame.
        return;
    }
    computeInScope(errorSink);
}

void WorksheetTableTransformer::computeInScope(tuzz::LumoEnvironmentErrorSink *errorSink)
{
    instrumentor()->begin("compute");
    tukp::InstrumentorGuard scope(instrumentor());
    tukp::ProcessingTimer   timer(tukp::ProcessingTimer::e_SELF, timingStatistics());
    if (d_dirtyCells.empty() && !d_changesUnknown) {
        // The usual pass after base events: no clock read, no move of the
        // map, no scratch.
        return;
    }
    computeDirtyCells(errorSink);
}

void WorksheetTableTransformer::computeDirtyCells(tuzz::LumoEnvironmentErrorSink *errorSink)
{
    kemma::LocalSequentialAllocator<2048> scratch(allocator());
    std::pmr::vector<tukt::CellRange>     rectangles(&scratch);
    try {
        collectChangedCells(&rectangles, errorSink);
    }
    catch (...) {
        // The cells taken for the pass are forgotten.
        d_changesUnknown = true;
        throw;
    }
    // Unknown changes are told once the base's event is over: told while
    // it is pending, every cell would read "#CYCLE".
    if (d_changesUnknown && !d_basePending) {
        const tukt::CellRange whole = wholeTable();
        rectangles.clear();
        if (whole.rowCount > 0 && whole.columnCount > 0) {
            rectangles.push_back(whole);
        }
        d_changesUnknown = false;
    }
    if (!rectangles.empty()) {
        tukt::TableEvent event;
        event.cellUpdates = tukt::Span<tukt::CellRange>(rectangles);
        emitProcessEvent(event);
    }
}

template <class ADD>
void WorksheetTableTransformer::drainDirtyCells(const ADD &add)
{
    for (const std::uint64_t key : d_eventCells) {
        add(tukt::CellRange{int(key & 0xFFFFFFFFu), 1,
                            tableColumnOfWorksheet(int(key >> 32)), 1});
    }
    d_eventCells.clear();
    if (d_changesUnknown) {
        d_changesUnknown = false;
        const tukt::CellRange whole = wholeTable();
        if (whole.rowCount > 0 && whole.columnCount > 0) {
            add(whole);
        }
    }
    if (d_dirtyCells.empty()) {
        return;  // no walk of the buckets
    }
    for (const auto &entry : d_dirtyCells) {
        const int w = int(entry.first >> 32);
        const int r = int(entry.first & 0xFFFFFFFFu);
        add(tukt::CellRange{r, 1, tableColumnOfWorksheet(w), 1});
    }
    d_dirtyCells.clear();
}

void WorksheetTableTransformer::flushDirtyCells(tukxi::CellUpdateSet *changes)
{
    drainDirtyCells([changes](const tukt::CellRange &cell) { changes->add(cell); });
}

void WorksheetTableTransformer::emitChanges(tukt::TableEventBuilder *builder,
                                            tukxi::CellUpdateSet    *changes)
{
    changes->collectUpdates(&builder->cellUpdates);
    tukt::TableEvent event;
    builder->event(&event);
    emitProcessEvent(event);
}

void WorksheetTableTransformer::emitDirtyCells(tukxi::CellUpdateSet *changes)
{
    flushDirtyCells(changes);
    kemma::LocalSequentialAllocator<1024> scratch(allocator());
    tukt::TableEventBuilder               builder(0, &scratch);
    emitChanges(&builder, changes);
}

void WorksheetTableTransformer::emitCellChange(const tukt::CellRange &rectangle)
{
    if (d_dirtyCells.empty() && !d_changesUnknown) {
        tukt::TableEvent event;
        event.cellUpdates = tukt::Span<tukt::CellRange>(&rectangle, 1);
        emitProcessEvent(event);
        return;
    }
    kemma::LocalSequentialAllocator<2048> scratch(allocator());
    tukxi::CellUpdateSet                  changes(&scratch);
    changes.add(rectangle);
    emitDirtyCells(&changes);
    changes.clear();
}

// ---------------------------------------------------------------------------
// Cell and column edits

void WorksheetTableTransformer::setValue(int row, int column, const kemd::Datum &value)
{
    tukp::TableStatistics::add(&tableStatistics().setValueCount, 1);
    instrumentor()->begin("setCell");
    tukp::InstrumentorGuard scope(instrumentor());
    if (isBaseColumn(column)) {
        d_base->setValue(row, baseColumnOf(column), value);
        return;
    }
    setCellValue(row, column, value);
}

int WorksheetTableTransformer::setValueChecked(tukp::TableError  *error,
                                               int                row,
                                               int                column,
                                               const kemd::Datum &value)
{
    tukp::TableStatistics::add(&tableStatistics().setValueCount, 1);
    if (!inRange(row, column)) {
        return -1;
    }
    if (isBaseColumn(column)) {
        return d_base->setValueChecked(error, row, baseColumnOf(column), value);
    }
    setCellValue(row, column, value);
    return 0;
}

void WorksheetTableTransformer::setCellFormula(int row, int column, const char *text)
{
    tukp::ProcessingTimer timer(tukp::ProcessingTimer::e_SELF, timingStatistics());
    instrumentor()->begin("setCellFormula");
    tukp::InstrumentorGuard scope(instrumentor());
    {
        SuppressGuard suppress(&d_suppressImmediateCompute);
        d_worksheet.setCellText(std::uint32_t(row),
                                std::uint32_t(worksheetColumnOf(column)), text);
    }
    emitCellChange(tukt::CellRange{row, 1, column, 1});
}

void WorksheetTableTransformer::setCellValue(int row, int column, const kemd::Datum &value)
{
    tukp::ProcessingTimer timer(tukp::ProcessingTimer::e_SELF, timingStatistics());
    instrumentor()->begin("setCellFormula");
    tukp::InstrumentorGuard scope(instrumentor());
    {
        SuppressGuard suppress(&d_suppressImmediateCompute);
        ryhzx::Value  converted;
        ryhzx::ValueToDatumUtil::fromDatum(&converted, value,
                                            d_neighborhood_p->allocator());
        d_worksheet.setCellValue(std::uint32_t(row),
                                 std::uint32_t(worksheetColumnOf(column)), converted);
    }
    emitCellChange(tukt::CellRange{row, 1, column, 1});
}

void WorksheetTableTransformer::clearCell(int row, int column)
{
    instrumentor()->begin("clearCell");
    tukp::InstrumentorGuard scope(instrumentor());
    {
        // Clearing releases the cell object and tells the column the row
        // changed.
        SuppressGuard suppress(&d_suppressImmediateCompute);
        d_worksheet.clearCell(std::uint32_t(row), std::uint32_t(worksheetColumnOf(column)));
    }
    emitCellChange(tukt::CellRange{row, 1, column, 1});
}

void WorksheetTableTransformer::setColumnFormula(int column, const char *text)
{
    instrumentor()->begin("setColumnFormula");
    tukp::InstrumentorGuard scope(instrumentor());
    {
        SuppressGuard suppress(&d_suppressImmediateCompute);
        d_worksheet.setColumnFormula(std::uint32_t(worksheetColumnOf(column)), text);
    }
    if (numRows() > 0) {
        emitCellChange(tukt::CellRange{0, numRows(), column, 1});
    }
}

void WorksheetTableTransformer::setCellVariable(std::string_view name, const char *text)
{
    instrumentor()->begin("setCellVariable");
    tukp::InstrumentorGuard scope(instrumentor());
    kemma::LocalSequentialAllocator<1024> scratch(allocator());
    {
        SuppressGuard          suppress(&d_suppressImmediateCompute);
        const std::pmr::string key(name, d_variables.get_allocator());
        const auto             found = d_variables.find(key);
        if (found != d_variables.end()) {
            found->second->setText(text);
        }
        else {
            std::shared_ptr<ryhqiv::Formula> formula =
                std::allocate_shared<ryhqiv::Formula>(
                    std::pmr::polymorphic_allocator<ryhqiv::Formula>(d_formulaAllocator_p),
                    d_neighborhood_p, d_namespaceId, d_formulaAllocator_p);
            formula->setResolver(d_variableResolver.get());
            formula->setText(text);
            d_variables.emplace(key, std::move(formula));
        }
    }
    tukxi::CellUpdateSet changes(&scratch);
    emitDirtyCells(&changes);
}

void WorksheetTableTransformer::setColumnInfo(int              column,
                                              std::string_view name,
                                              tukp::ColumnType type)
{
    d_schema.setColumn(column, tukp::ColumnInfo(name, type, allocator()));
    if (isBaseColumn(column)) {
        d_columnAdapters[baseColumnOf(column)]->d_name = name;
    }
    else {
        const std::string text(name);
        d_worksheet.setColumnName(std::uint32_t(worksheetColumnOf(column)), text.c_str());
    }
    // A renamed column must not keep answering to its old name.
    d_colIndexes.clear();
}

// ---------------------------------------------------------------------------
// Row and column edits

template <class CHANGE>
void WorksheetTableTransformer::structuralEdit(const CHANGE &change)
{
    kemma::LocalSequentialAllocator<4096> scratch(allocator());
    tukxi::CellUpdateSet                  changes(&scratch);
    tukt::TableEventBuilder               builder(0, &scratch);
    flushDirtyCells(&changes);
    {
        SuppressGuard suppress(&d_suppressImmediateCompute);
        change(&changes, &builder);
    }
    flushDirtyCells(&changes);
    emitChanges(&builder, &changes);
}

void WorksheetTableTransformer::appendRows(int count)
{
    insertRows(tukt::IndexRange{numRows(), count});
}

void WorksheetTableTransformer::insertRows(const tukt::IndexRange &rows)
{
    tukp::ProcessingTimer timer(tukp::ProcessingTimer::e_SELF, timingStatistics());
    if (rows.count == 0) {
        return;
    }
    instrumentor()->begin("insertRows");
    tukp::InstrumentorGuard scope(instrumentor());
    structuralEdit([&](tukxi::CellUpdateSet *changes, tukt::TableEventBuilder *builder) {
        d_worksheet.insertRows(std::uint32_t(rows.position), std::uint32_t(rows.count));
        changes->insertRows(rows);
        builder->rowInserts.push_back(rows);
    });
}

void WorksheetTableTransformer::moveRows(const tukt::IndexMove &move)
{
    tukp::ProcessingTimer timer(tukp::ProcessingTimer::e_SELF, timingStatistics());
    instrumentor()->begin("moveRows");
    tukp::InstrumentorGuard scope(instrumentor());
    tukt::IndexMove normalized = move;
    tukt::IndexMove::normalize(&normalized);
    structuralEdit([&](tukxi::CellUpdateSet *changes, tukt::TableEventBuilder *builder) {
        if (normalized.destination != normalized.position && normalized.count != 0) {
            d_worksheet.moveRows(std::uint32_t(normalized.position),
                                 std::uint32_t(normalized.destination),
                                 std::uint32_t(normalized.count));
            changes->moveRows(normalized);
        }
        builder->rowMoves.push_back(normalized);
    });
}

void WorksheetTableTransformer::moveRows(tukt::Span<tukt::IndexRange> order)
{
    kemma::LocalSequentialAllocator<20480> scratch(allocator());
    std::pmr::vector<tukt::IndexMove>      moves(&scratch);
    tukxi::MoveFormUtil::appendMovesOfOrder(&moves, order, &scratch);
    for (const tukt::IndexMove &move : moves) {
        moveRows(move);
    }
}

void WorksheetTableTransformer::removeRows(const tukt::IndexRange &rows)
{
    tukp::ProcessingTimer timer(tukp::ProcessingTimer::e_SELF, timingStatistics());
    if (rows.count == 0) {
        return;
    }
    instrumentor()->begin("removeRows");
    tukp::InstrumentorGuard scope(instrumentor());
    structuralEdit([&](tukxi::CellUpdateSet *changes, tukt::TableEventBuilder *builder) {
        d_worksheet.removeRows(std::uint32_t(rows.position), std::uint32_t(rows.count));
        changes->removeRows(rows);
        builder->rowDeletes.push_back(rows);
    });
}

void WorksheetTableTransformer::insertCols(int                     position,
                                           const tukp::ColumnInfo *columns,
                                           int                     count)
{
    tukp::ProcessingTimer timer(tukp::ProcessingTimer::e_SELF, timingStatistics());
    instrumentor()->begin("insertCols");
    tukp::InstrumentorGuard scope(instrumentor());
    if (count < 1) {
        return;
    }
    const tukt::IndexRange range{position, count};
    structuralEdit([&](tukxi::CellUpdateSet *changes, tukt::TableEventBuilder *builder) {
        d_worksheet.insertColumns(std::uint32_t(worksheetColumnOf(position)),
                                  std::uint32_t(count));
        changes->insertColumns(range);
        onColumnsInserted(position, count);
        d_schema.insertColumns(range);
        for (int i = 0; columns && i < count; ++i) {
            setColumnInfo(position + i, columns[i].name, columns[i].type);
        }
        d_worksheet.recompileFailed();
        reindexColumnsFrom(position);
        builder->columnInserts.push_back(range);
    });
}

void WorksheetTableTransformer::insertCols(const tukt::IndexRange &columns)
{
    if (columns.count != 0) {
        insertCols(columns.position, nullptr, columns.count);
    }
}

void WorksheetTableTransformer::moveColumnFunctions(const tukt::IndexMove &move)
{
    std::rotate(d_colFunctions.begin() + move.destination,
                d_colFunctions.begin() + move.position,
                d_colFunctions.begin() + move.position + move.count);
    for (int i = move.destination; i < int(d_colFunctions.size()); ++i) {
        d_colFunctions[i]->setIndex(i);
    }
}

void WorksheetTableTransformer::moveCols(const tukt::IndexMove &move)
{
    tukp::ProcessingTimer timer(tukp::ProcessingTimer::e_SELF, timingStatistics());
    if (move.count == 0) {
        return;
    }
    instrumentor()->begin("moveCols");
    tukp::InstrumentorGuard scope(instrumentor());
    tukt::IndexMove normalized = move;
    tukt::IndexMove::normalize(&normalized);
    structuralEdit([&](tukxi::CellUpdateSet *changes, tukt::TableEventBuilder *builder) {
        if (normalized.destination != normalized.position) {
            d_worksheet.moveColumns(
                std::uint32_t(worksheetColumnOf(normalized.position)),
                std::uint32_t(worksheetColumnOf(normalized.destination)),
                std::uint32_t(normalized.count));
            d_colIndexes.clear();
            moveColumnFunctions(normalized);
            d_schema.moveColumns(normalized);
            changes->moveColumns(normalized);
        }
        builder->columnMoves.push_back(normalized);
    });
}

void WorksheetTableTransformer::moveCols(tukt::Span<tukt::IndexRange> order)
{
    kemma::LocalSequentialAllocator<20480> scratch(allocator());
    std::pmr::vector<tukt::IndexMove>      moves(&scratch);
    tukxi::MoveFormUtil::appendMovesOfOrder(&moves, order, &scratch);
    for (const tukt::IndexMove &move : moves) {
        moveCols(move);
    }
}

void WorksheetTableTransformer::removeCols(const tukt::IndexRange &columns)
{
    tukp::ProcessingTimer timer(tukp::ProcessingTimer::e_SELF, timingStatistics());
    if (columns.count == 0) {
        return;
    }
    instrumentor()->begin("removeCols");
    tukp::InstrumentorGuard scope(instrumentor());
    structuralEdit([&](tukxi::CellUpdateSet *changes, tukt::TableEventBuilder *builder) {
        d_worksheet.removeColumns(std::uint32_t(worksheetColumnOf(columns.position)),
                                  std::uint32_t(columns.count));
        onColumnsRemoved(columns.position, columns.count);
        changes->removeColumns(columns);
        reindexColumnsFrom(columns.position);
        builder->columnDeletes.push_back(columns);
    });
}

// ---------------------------------------------------------------------------
// Window writers

void WorksheetTableTransformer::handOutWriter(
    kyrma::ManagedPtr<tukp::WindowWriter> *writer,
    void (*release)(void *, void *))
{
    *writer = kyrma::ManagedPtr<tukp::WindowWriter>(&d_windowWriter,
                                                    static_cast<void *>(this), release);
}

void WorksheetTableTransformer::insertRows(kyrma::ManagedPtr<tukp::WindowWriter> *writer,
                                           const tukt::IndexRange                &rows)
{
    // The writer the pointer holds announces its own change first.
    writer->reset();
    d_suppressImmediateCompute = true;
    if (rows.count == 0) {
        d_windowWriter.close();
        handOutWriter(writer, &releaseOnly);
        return;
    }
    tukxi::CellUpdateSet &changes = d_windowWriter.changeSet();
    changes.clear();
    flushDirtyCells(&changes);
    changes.insertRows(rows);
    d_worksheet.insertRows(std::uint32_t(rows.position), std::uint32_t(rows.count));
    d_windowWriter.open(tukt::CellRange{rows.position, rows.count, 0, numColumns()},
                        d_baseColumns, d_worksheetColumnsFirst, true);
    handOutWriter(writer, &finishInsert);
}

void WorksheetTableTransformer::windowWriter(kyrma::ManagedPtr<tukp::WindowWriter> *writer,
                                             const tukt::CellRange &window)
{
    writer->reset();
    d_suppressImmediateCompute = true;
    d_windowWriter.open(window, d_baseColumns, d_worksheetColumnsFirst, false);
    handOutWriter(writer, window.rowCount != 0 && window.columnCount != 0
                              ? &finishWindow
                              : &releaseOnly);
}

void WorksheetTableTransformer::finishInsert(void *, void *table)
{
    WorksheetTableTransformer *self = static_cast<WorksheetTableTransformer *>(table);
    self->d_suppressImmediateCompute = false;
    tukxi::CellUpdateSet &changes    = self->d_windowWriter.changeSet();
    self->flushDirtyCells(&changes);
    const tukt::CellRange window = self->d_windowWriter.window();
    self->d_windowWriter.close();
    kemma::LocalSequentialAllocator<1024> scratch(self->allocator());
    tukt::TableEventBuilder               builder(0, &scratch);
    builder.rowInserts.push_back(tukt::IndexRange{window.rowStart, window.rowCount});
    self->emitChanges(&builder, &changes);
    changes.clear();
}

void WorksheetTableTransformer::finishWindow(void *, void *table)
{
    WorksheetTableTransformer *self = static_cast<WorksheetTableTransformer *>(table);
    self->d_suppressImmediateCompute = false;
    const tukt::CellRange window     = self->d_windowWriter.window();
    self->d_windowWriter.close();
    self->emitCellChange(window);
}

void WorksheetTableTransformer::releaseOnly(void *, void *table)
{
    WorksheetTableTransformer *self = static_cast<WorksheetTableTransformer *>(table);
    self->d_suppressImmediateCompute = false;
    self->d_windowWriter.close();
}

// ---------------------------------------------------------------------------
// Base events

void WorksheetTableTransformer::setEventPending(const tukp::Table *)
{
    ++d_baseEvents;
    setPending(true);
    d_basePending = true;
    // A table read only by its owner tells nobody and keeps no frame.
    if (!announceToNobody()) {
        announcePendingToObservers();
    }
}

void WorksheetTableTransformer::announcePendingToObservers()
{
    announceEventPending();
}

void WorksheetTableTransformer::markObserversPending()
{
    d_basePending = true;
    announceEventPending();
}

bool WorksheetTableTransformer::updatesCellsOnly(const tukt::TableEvent &event)
{
    return !event.changesColumns() && event.rowDeletes.empty() && event.rowMoveRanges.empty()
           && event.rowMoves.empty() && event.rowInserts.empty();
}

namespace {

// Whether `a` and then `b` are rectangles of one row with cells, in row
// order, apart in their row or on rows apart: no pass would join them.
bool areApartInOrder(const tukt::CellRange &a, const tukt::CellRange &b)
{
    if (a.rowCount != 1 || b.rowCount != 1 || a.columnCount <= 0 || b.columnCount <= 0) {
        return false;
    }
    return a.rowStart == b.rowStart
               ? std::int64_t(a.columnStart) + a.columnCount < b.columnStart
               : std::int64_t(a.rowStart) + 1 < b.rowStart;
}

// The end of the run of `cells` from `first` on whose neighbours are each
// apart in order.
std::size_t apartRunEnd(const std::pmr::vector<tukt::CellRange> &cells, std::size_t first)
{
    // Through a pointer and a count held in registers: the loop runs over
    // every cell of a translation.
    const tukt::CellRange *data = cells.data();
    const std::size_t      size = cells.size();
    std::size_t            end  = first + 1;
    while (end < size && areApartInOrder(data[end - 1], data[end])) {
        ++end;
    }
    return end;
}

// When `*cells` (two or more) is apart in order, or the merge by row and
// column of its first run apart in order with the rest is, leaves that in
// `*cells` and returns true; false, changing nothing, otherwise.  The
// merge picks its side without a branch (the two runs interleave at
// random) and stops at the first pair that is not apart.
bool mergeApartRuns(std::pmr::vector<tukt::CellRange> *cells, kyrma::Allocator *scratch)
{
    const std::size_t size  = cells->size();
    const std::size_t split = apartRunEnd(*cells, 0);
    if (split == size) {
        return true;
    }
    std::pmr::vector<tukt::CellRange> merged(
        size, scratch ? static_cast<std::pmr::memory_resource *>(scratch)
                      : cells->get_allocator().resource());
    const tukt::CellRange *a    = cells->data();
    const tukt::CellRange *aEnd = a + split;
    const tukt::CellRange *b    = aEnd;
    const tukt::CellRange *bEnd = a + size;
    tukt::CellRange       *out  = merged.data();
    // Appends `next`; false as soon as it is not apart from the one before.
    const auto put = [&](const tukt::CellRange &next) {
        if (out != merged.data() && !areApartInOrder(out[-1], next)) {
            return false;
        }
        *out++ = next;
        return true;
    };
    while (a != aEnd && b != bEnd) {
        // On a tie the second run's cell goes first.
        const bool first = a->rowStart != b->rowStart ? a->rowStart < b->rowStart
                                                      : a->columnStart < b->columnStart;
        if (!put(first ? *a : *b)) {
            return false;
        }
        a += first;
        b += !first;
    }
    for (; a != aEnd; ++a) {
        if (!put(*a)) {
            return false;
        }
    }
    for (; b != bEnd; ++b) {
        if (!put(*b)) {
            return false;
        }
    }
    std::copy(merged.begin(), merged.end(), cells->begin());
    return true;
}

}  // close unnamed namespace

void WorksheetTableTransformer::normalizeUpdates(std::pmr::vector<tukt::CellRange> *cells,
                                                 kyrma::Allocator                  *scratch)
{
    // The usual translation: the base's cells and their dependants, each
    // a run of one-row cells already as the normalisation gives them.
    // Any order of the cells that is apart in order is their normal form,
    // so when the merge of the two runs is, that is the answer.
    if (cells->size() == 2 && areApartInOrder((*cells)[0], (*cells)[1])) {
        return;  // a one-cell write and its one dependant
    }
    if (cells->size() > 2 && mergeApartRuns(cells, scratch)) {
        return;
    }
    tukxi::CellUpdateUtil::normalize(cells, scratch);
}

bool WorksheetTableTransformer::preferRebuild(int size, tukt::Span<tukt::IndexMove> moves)
{
    if (size < 2) {
        return false;
    }
    const double pairs = double(size) * double(size - 1) / 2.0;
    std::int64_t sum   = 0;
    for (const tukt::IndexMove &move : moves) {
        sum += std::int64_t(move.position) + move.count - move.destination - 1;
        if (double(sum) / pairs > 0.57) {
            return true;
        }
    }
    return false;
}

void WorksheetTableTransformer::orderAfterMoves(std::pmr::vector<int>      *order,
                                                int                         size,
                                                tukt::Span<tukt::IndexMove> moves)
{
    // A vector on a plain memory resource gets the default allocator.
    kyrma::Allocator *allocator =
        dynamic_cast<kyrma::Allocator *>(order->get_allocator().resource());
    tukxi::IndexMap map(size, allocator);
    map.applyMoves(moves);
    order->clear();
    map.toIndexes(order);
}

void WorksheetTableTransformer::applyBaseColumnDeletes(const tukt::TableEvent &event,
                                                       tukxi::CellUpdateSet   *changes)
{
    for (const tukt::IndexRange &range : event.columnDeletes) {
        d_columnAdapters.erase(d_columnAdapters.begin() + range.position,
                               d_columnAdapters.begin() + range.position + range.count);
        d_baseColumns -= range.count;
        for (int b = range.position; b < d_baseColumns; ++b) {
            d_columnAdapters[b]->d_tableColumn = tableColumnOfBase(b);
        }
        const int start = tableColumnOfBase(range.position);
        onColumnsRemoved(start, range.count);
        changes->removeColumns(tukt::IndexRange{start, range.count});
        flushDirtyCells(changes);
    }
}

void WorksheetTableTransformer::applyBaseColumnMoves(tukt::Span<tukt::IndexMove> moves,
                                                     tukxi::CellUpdateSet       *changes,
                                                     kyrma::Allocator           *scratch)
{
    if (moves.empty()) {
        return;
    }
    d_colIndexes.clear();
    const int shift = d_worksheetColumnsFirst ? numWorksheetColumns() : 0;
    std::pmr::vector<tukt::IndexMove> translated(scratch);
    for (const tukt::IndexMove &move : moves) {
        translated.push_back(tukt::IndexMove::shifted(move, shift));
    }
    permuteByMoves(&d_columnAdapters, moves);
    permuteByMoves(&d_colFunctions, translated);
    for (const tukt::IndexMove &move : translated) {
        d_schema.moveColumns(move);
        changes->moveColumns(move);
        flushDirtyCells(changes);
    }
    reindexColumnsFrom(0);
}

void WorksheetTableTransformer::applyBaseColumnInserts(const tukt::TableEvent &event,
                                                       tukxi::CellUpdateSet   *changes)
{
    if (event.columnInserts.empty()) {
        return;
    }
    for (const tukt::IndexRange &range : event.columnInserts) {
        d_columnAdapters.insert(d_columnAdapters.begin() + range.position,
                                std::size_t(range.count), ColumnPtr());
        const int start = tableColumnOfBase(range.position);
        d_schema.insertColumns(tukt::IndexRange{start, range.count});
        d_baseColumns += range.count;
        for (int b = range.position; b < d_baseColumns; ++b) {
            if (d_columnAdapters[b]) {
                d_columnAdapters[b]->d_tableColumn = tableColumnOfBase(b);
            }
            else {
                d_columnAdapters[b] = makeColumn(tableColumnOfBase(b));
            }
        }
        onColumnsInserted(start, range.count);
        changes->insertColumns(tukt::IndexRange{start, range.count});
        flushDirtyCells(changes);
    }
    for (int b = 0; b < d_baseColumns && b < d_base->numColumns(); ++b) {
        d_schema.setColumn(tableColumnOfBase(b), d_base->columnInfo(b));
    }
    d_worksheet.recompileFailed();
    flushDirtyCells(changes);
}

void WorksheetTableTransformer::applyBaseRowChanges(const tukt::TableEvent     &event,
                                                    tukt::Span<tukt::IndexMove> moves,
                                                    tukxi::CellUpdateSet       *changes,
                                                    kyrma::Allocator           *scratch)
{
    if (!event.rowDeletes.empty()) {
        std::pmr::vector<std::pair<std::uint32_t, std::uint32_t>> ranges(scratch);
        for (const tukt::IndexRange &range : event.rowDeletes) {
            ranges.emplace_back(std::uint32_t(range.position), std::uint32_t(range.count));
        }
        // The worksheet takes the ranges in decreasing order of first row.
        std::sort(ranges.begin(), ranges.end(),
                  [](const auto &a, const auto &b) { return a.first > b.first; });
        d_worksheet.removeRowRanges(ranges.data(), ranges.size());
        for (const tukt::IndexRange &range : event.rowDeletes) {
            for (const ColumnPtr &column : d_columnAdapters) {
                column->d_listeners.rowsRemoved(column.get(),
                                                std::uint32_t(range.position),
                                                std::uint32_t(range.count));
            }
            changes->removeRows(range);
        }
        flushDirtyCells(changes);
    }
    for (const tukt::IndexMove &move : moves) {
        if (move.count == 0 || move.destination == move.position) {
            continue;
        }
        d_worksheet.moveRows(std::uint32_t(move.position),
                             std::uint32_t(move.destination),
                             std::uint32_t(move.count));
        for (const ColumnPtr &column : d_columnAdapters) {
            column->d_listeners.rowsMoved(
                column.get(), std::uint32_t(move.position), std::uint32_t(move.count),
                std::uint32_t(move.destination), std::uint32_t(move.destination),
                std::uint32_t(move.position + move.count - move.destination));
        }
        changes->moveRows(move);
        flushDirtyCells(changes);
    }
    for (const tukt::IndexRange &range : event.rowInserts) {
        d_worksheet.insertRows(std::uint32_t(range.position), std::uint32_t(range.count));
        for (const ColumnPtr &column : d_columnAdapters) {
            column->d_listeners.rowsInserted(column.get(), std::uint32_t(range.position),
                                             std::uint32_t(range.count));
        }
        changes->insertRows(range);
        flushDirtyCells(changes);
    }
}

namespace {

// Whether the base's rectangle `range` names cells: only those are passed on.
inline bool hasCells(const tukt::CellRange &range)
{
    return range.rowCount > 0 && range.columnCount > 0;
}

}  // close unnamed namespace

inline void WorksheetTableTransformer::tellBaseReaders(const tukt::CellRange &range)
{
    const int end = std::min(range.columnStart + range.columnCount, d_baseColumns);
    for (int b = std::max(range.columnStart, 0); b < end; ++b) {
        d_columnAdapters[b]->d_listeners.valuesChanged(
            d_columnAdapters[b].get(), std::uint32_t(range.rowStart),
            std::uint32_t(range.rowCount));
    }
}

// `tellBaseReaders` of the one cell (`row`, `column`): no loop over the
// columns to set up for one.
inline void WorksheetTableTransformer::tellBaseReaderOfCell(int row, int column)
{
    if (column >= 0 && column < d_baseColumns) {
        Column *const adapter = d_columnAdapters[column].get();
        adapter->d_listeners.valuesChanged(adapter, std::uint32_t(row), 1);
    }
}

inline void WorksheetTableTransformer::appendBaseCells(
    const tukt::CellRange             &range,
    std::pmr::vector<tukt::CellRange> *out) const
{
    tukxi::CellUpdateUtil::append(out, range.rowStart, range.rowCount,
                                  tableColumnOfBase(range.columnStart), range.columnCount);
}

void WorksheetTableTransformer::applyBaseCellUpdates(const tukt::TableEvent            &event,
                                                     std::pmr::vector<tukt::CellRange> *out)
{
    for (const tukt::CellRange &range : event.cellUpdates) {
        tellBaseReaders(range);
        if (hasCells(range)) {
            appendBaseCells(range, out);
        }
    }
}

namespace {

// How many rectangles ahead the worksheet's cells are asked of the memory.
const std::size_t k_TOLD_AHEAD = 8;

}  // close unnamed namespace

inline void WorksheetTableTransformer::prefetchAhead(const tukt::TableEvent &event,
                                                     std::size_t             i) const
{
    // The worksheet's cells a few rectangles ahead are asked of the memory
    // while these are told: written rows lie anywhere.
    if (i + k_TOLD_AHEAD < event.cellUpdates.size()) {
        d_worksheet.prefetchRow(std::uint32_t(event.cellUpdates[i + k_TOLD_AHEAD].rowStart));
    }
}

inline int WorksheetTableTransformer::soleBaseColumn(const tukt::CellRange &range) const
{
    // The columns `tellBaseReaders` tells.
    const int first = std::max(range.columnStart, 0);
    const int end   = std::min(range.columnStart + range.columnCount, d_baseColumns);
    return end - first == 1 ? first : -1;
}

std::size_t WorksheetTableTransformer::tellBaseRun(const tukt::TableEvent &event,
                                                   std::size_t             first,
                                                   int                     column,
                                                   std::uint32_t          *ends,
                                                   std::size_t            *bases)
{
    // Some rectangles at a time, so that the rows asked of the memory
    // ahead are still near when they are told.  The count of those with
    // cells is kept in a register.
    const std::size_t       k_RUN = 64;
    ryhqiv::ArraySourceRows rows[k_RUN];
    const tukt::CellRange  *updates   = event.cellUpdates.data();
    const std::size_t       stop      = std::min<std::size_t>(event.cellUpdates.size(),
                                                              first + k_RUN);
    const std::size_t       size      = event.cellUpdates.size();
    const ryhqiv::Worksheet::RowPrefetcher prefetch = d_worksheet.rowPrefetcher();
    std::size_t             end       = first;
    std::size_t             withCells = 0;
    // The usual rectangle names the column alone: two compares, the
    // clamping of `soleBaseColumn` only for another.
    const auto ofColumn = [this, column](const tukt::CellRange &range) {
        return (range.columnStart == column && range.columnCount == 1)
               || soleBaseColumn(range) == column;
    };
    for (; end < stop && ofColumn(updates[end]); ++end) {
        // `prefetchAhead`, what it reads taken once.
        if (end + k_TOLD_AHEAD < size) {
            prefetch(std::uint32_t(updates[end + k_TOLD_AHEAD].rowStart));
        }
        const tukt::CellRange &range = updates[end];
        rows[end - first] = {std::uint32_t(range.rowStart), std::uint32_t(range.rowCount)};
        withCells += hasCells(range);
    }
    *bases += withCells;
    // Where the listed cells of each rectangle of the run end, as each is
    // told: written by the telling, not called for.
    ryhqiv::ArraySourceRowsTold after;
    after.sizes    = ends + first;
    after.measured = &d_eventCells;
    Column *const                     adapter = d_columnAdapters[column].get();
    adapter->d_listeners.valuesChangedRows(adapter, rows, end - first, &after);
    return end;
}

bool WorksheetTableTransformer::interleaveInOrder(const tukt::TableEvent            &event,
                                                  const std::uint32_t               *ends,
                                                  std::size_t                        bases,
                                                  std::pmr::vector<tukt::CellRange> *cells) const
{
    // Written in place through one pointer, each rectangle checked against
    // the one before as it lands: the first pair out of order ends the
    // attempt.  (No append per cell: the count is known.)  The check is
    // `areApartInOrder` of the one before, kept in registers: whether it is
    // one row with cells, its row and the end of its columns.
    cells->resize(bases + d_eventCells.size());
    tukt::CellRange *out        = cells->data();
    const int        baseShift  = tableColumnOfBase(0);
    const int        sheetShift = tableColumnOfWorksheet(0);
    bool             any        = false;
    bool             lastOneRow = false;
    std::int64_t     lastRow    = 0;
    std::int64_t     lastEnd    = 0;
    const auto put = [&](const tukt::CellRange &cell) {
        *out++                  = cell;
        const int  rowStart     = cell.rowStart;
        const int  columnStart  = cell.columnStart;
        const int  columnCount  = cell.columnCount;
        const bool oneRow       = cell.rowCount == 1 && columnCount > 0;
        const bool apart  = !any
                           || (lastOneRow && oneRow
                               && (lastRow == rowStart ? lastEnd < columnStart
                                                       : lastRow + 1 < rowStart));
        any        = true;
        lastOneRow = oneRow;
        lastRow    = rowStart;
        lastEnd    = std::int64_t(columnStart) + columnCount;
        return apart;
    };
    const std::uint64_t *listed = d_eventCells.data();
    for (std::size_t i = 0; i < event.cellUpdates.size(); ++i) {
        const tukt::CellRange &range = event.cellUpdates[i];
        if (hasCells(range)) {
            tukt::CellRange cell = range;
            cell.columnStart += baseShift;
            if (!put(cell)) {
                return false;
            }
        }
        for (const std::uint64_t *end = d_eventCells.data() + ends[i]; listed != end;
             ++listed) {
            if (!put(tukt::CellRange{int(*listed & 0xFFFFFFFFu), 1,
                                     int(*listed >> 32) + sheetShift, 1})) {
                return false;
            }
        }
    }
    return true;
}

WorksheetTableTransformer::BaseCellsLaidOut WorksheetTableTransformer::applyBaseCellUpdatesInOrder(
    const tukt::TableEvent            &event,
    std::pmr::vector<tukt::CellRange> *cells)
{
    // Where each rectangle's listed cells end: the cells stay listed until
    // the order is known, so that an interrupted translation keeps them.
    // A few on the stack: the usual write is one rectangle.
    const std::size_t               k_STACK_ENDS = 16;
    std::uint32_t                   stackEnds[k_STACK_ENDS];
    std::pmr::vector<std::uint32_t> heapEnds(cells->get_allocator());
    std::uint32_t                  *ends = stackEnds;
    if (event.cellUpdates.size() > k_STACK_ENDS) {
        heapEnds.resize(event.cellUpdates.size());
        ends = heapEnds.data();
    }
    std::size_t bases = 0;
    for (std::size_t i = 0; i < event.cellUpdates.size();) {
        // A run of two or more is told together; one alone as before.
        const int column = soleBaseColumn(event.cellUpdates[i]);
        if (column >= 0 && i + 1 < event.cellUpdates.size()
            && soleBaseColumn(event.cellUpdates[i + 1]) == column) {
            i = tellBaseRun(event, i, column, ends, &bases);
            continue;
        }
        prefetchAhead(event, i);
        const tukt::CellRange &range = event.cellUpdates[i];
        tellBaseReaders(range);
        ends[i] = std::uint32_t(d_eventCells.size());
        bases += hasCells(range);
        ++i;
    }
    return layOutBaseCells(event, ends, bases, cells);
}

WorksheetTableTransformer::BaseCellsLaidOut WorksheetTableTransformer::layOutBaseCells(
    const tukt::TableEvent            &event,
    const std::uint32_t               *ends,
    std::size_t                        bases,
    std::pmr::vector<tukt::CellRange> *cells)
{
    if (isEventUnseen()) {
        // A table nobody observes (a leaf of its chain): the translated
        // event would go to nobody, so its cells are not laid out.
        return e_UNSEEN;
    }
    // Room for the usual case, the base's cells and as many dependants.
    cells->reserve(2 * event.cellUpdates.size());
    // Cells that turned dirty meanwhile (not listed) take the general path.
    if (d_dirtyCells.empty() && interleaveInOrder(event, ends, bases, cells)) {
        d_eventCells.clear();
        return e_IN_ORDER;
    }
    cells->clear();
    for (const tukt::CellRange &range : event.cellUpdates) {
        if (hasCells(range)) {
            appendBaseCells(range, cells);
        }
    }
    return e_NOT_IN_ORDER;
}

// The guard is made and released once an event: inline in the translations.
inline WorksheetTableTransformer::BaseEventGuard::BaseEventGuard(
    WorksheetTableTransformer *table)
: d_table_p(table)
{
    table->setInBaseEvent(true);
}

inline WorksheetTableTransformer::BaseEventGuard::~BaseEventGuard()
{
    if (d_table_p) {
        d_table_p->keepEventCells();
    }
}

inline void WorksheetTableTransformer::BaseEventGuard::release()
{
    d_table_p->setInBaseEvent(false);
    d_table_p = nullptr;
}

void WorksheetTableTransformer::translateCellUpdates(const tukt::TableEvent &event,
                                                     kyrma::Allocator       *scratch)
{
    std::pmr::vector<tukt::CellRange> cells(scratch);
    const auto add = [&cells](const tukt::CellRange &cell) { cells.push_back(cell); };
    const bool usual = d_eventCells.empty() && d_dirtyCells.empty() && !d_changesUnknown;
    if (!usual) {
        // Room for the base's cells and as many dependants, and those
        // listed or dirty before (the usual case reserves its own).
        cells.reserve(2 * event.cellUpdates.size() + d_eventCells.size()
                      + d_dirtyCells.size());
        drainDirtyCells(add);
    }
    BaseEventGuard inEvent(this);
    // The usual translation, nothing listed or dirty before: each base
    // rectangle beside the cells it brought is the normal form already
    // when the writes were in row order and apart.
    const BaseCellsLaidOut laidOut =
        usual ? applyBaseCellUpdatesInOrder(event, &cells) : e_NOT_IN_ORDER;
    finishCellUpdates(event, laidOut, usual, &cells, &inEvent, scratch);
}

inline void WorksheetTableTransformer::endUnseenEvent(BaseEventGuard *inEvent)
{
    inEvent->release();
    d_basePending = false;
    dropUnseenEvent();
}

void WorksheetTableTransformer::finishUnseenCellUpdates(BaseEventGuard *inEvent)
{
    // What the general path below leaves, without the event: nothing
    // listed or dirty.
    drainDirtyCells([](const tukt::CellRange &) {});
    endUnseenEvent(inEvent);
}

void WorksheetTableTransformer::finishCellUpdates(const tukt::TableEvent            &event,
                                                  BaseCellsLaidOut                   laidOut,
                                                  bool                               usual,
                                                  std::pmr::vector<tukt::CellRange> *cells,
                                                  BaseEventGuard                    *inEvent,
                                                  kyrma::Allocator                  *scratch)
{
    if (laidOut == e_UNSEEN) {
        finishUnseenCellUpdates(inEvent);
        return;
    }
    if (laidOut == e_IN_ORDER) {
        inEvent->release();
    }
    else {
        if (!usual) {
            applyBaseCellUpdates(event, cells);
        }
        drainDirtyCells([cells](const tukt::CellRange &cell) { cells->push_back(cell); });
        inEvent->release();
        normalizeUpdates(cells, scratch);
    }
    tukt::TableEvent translated(event.version);
    translated.cellUpdates = tukt::Span<tukt::CellRange>(*cells);
    d_basePending = false;
    emitProcessEvent(translated);
}

namespace {

// The event of a transaction that wrote the one cell `written` alone.
tukt::TableEvent oneWrittenCellEvent(const tukt::CellRange &written)
{
    tukt::TableEvent event(0);
    event.cellUpdates = tukt::Span<tukt::CellRange>(&written, 1);
    event.markCellBand();
    return event;
}

}  // close unnamed namespace

// In line in `takeTransactionCell`, its one caller.
[[gnu::always_inline]] inline void
WorksheetTableTransformer::translateOneCellUpdate(const tukt::CellRange &written)
{
    if (!(d_eventCells.empty() && d_dirtyCells.empty() && isEventUnseen())) {
        translateOneCellUpdateInArena(written);
        return;
    }
    // The usual translation of one rectangle (`applyBaseCellUpdatesInOrder`)
    // for a table nobody observes: no arena, and no event unless the
    // readers' telling made it seen.
    BaseEventGuard inEvent(this);
    tellBaseReaderOfCell(written.rowStart, written.columnStart);
    if (isEventUnseen()) {
        // `finishUnseenCellUpdates` in line while nothing is dirty: the
        // cells the telling listed are dropped with the unseen event.
        d_eventCells.clear();
        if (!d_dirtyCells.empty()) {
            finishUnseenCellUpdates(&inEvent);
            return;
        }
        endUnseenEvent(&inEvent);
        return;
    }
    finishSeenOneCellUpdate(written, &inEvent);
}

void WorksheetTableTransformer::translateOneCellUpdateInArena(const tukt::CellRange &written)
{
    kemma::LocalSequentialAllocator<8192> scratch(allocator());
    translateCellUpdates(oneWrittenCellEvent(written), &scratch);
}

void WorksheetTableTransformer::finishSeenOneCellUpdate(const tukt::CellRange &written,
                                                        BaseEventGuard        *inEvent)
{
    kemma::LocalSequentialAllocator<8192> scratch(allocator());
    std::pmr::vector<tukt::CellRange>     cells(&scratch);
    const tukt::TableEvent                event  = oneWrittenCellEvent(written);
    const std::uint32_t                   ends[] = {std::uint32_t(d_eventCells.size())};
    finishCellUpdates(event, layOutBaseCells(event, ends, 1, &cells), true, &cells, inEvent,
                      &scratch);
}

// In line in both takers: a one-cell step pays no call for it.
[[gnu::always_inline]] inline void
WorksheetTableTransformer::beginTakenEvent(std::int64_t numCells)
{
    // What `processEvent` does around the translation of such an event,
    // and what `addEvent` counts of it.
    ++d_baseEvents;
    setPending(false);
    if (!d_basePending) {
        markObserversPending();
    }
    tukp::TableStatistics &statistics = tableStatistics();
    tukp::TableStatistics::add(&statistics.eventsCount, 1);
    tukp::TableStatistics::add(&statistics.cellUpdatesCount, numCells);
}

bool WorksheetTableTransformer::takeTransactionCell(const tukp::Table *, int row, int column)
{
    if (isInstrumented()) {
        return false;  // the event's path opens its scope and times it
    }
    beginTakenEvent(1);
    const kivl_ScopedAttribute objectId("ObjectId",
                                        std::int64_t(reinterpret_cast<std::intptr_t>(this)));
    translateOneCellUpdate(tukt::CellRange{row, 1, column, 1});
    return true;
}

int WorksheetTableTransformer::rawCellsColumn(tukt::Span<tukt::CellRange> cells)
{
    if (cells.empty() || cells[0].columnStart < 0 || cells[0].columnStart >= d_baseColumns) {
        return -1;
    }
    const int column = cells[0].columnStart;
    // The rows told in the order written, not sorted nor joined: unseen
    // only where they mark a set of cells that are listed alone, asked as
    // the telling would find the worksheet (in the base event).
    const ryhqiv::ColumnSourceConnection *connection =
        d_columnAdapters[column]->soleConnection();
    if (!connection) {
        return -1;
    }
    setInBaseEvent(true);
    const bool listedOnly = d_worksheet.changesReachListOnly(*connection);
    setInBaseEvent(false);
    return listedOnly ? column : -1;
}

bool WorksheetTableTransformer::rawRowsDistinct(tukt::Span<tukt::CellRange> cells, int column)
{
    const int         rows  = d_base->numRows();
    const std::size_t words = std::size_t(rows + 63) / 64;
    if (d_rawRowBits.size() < words) {
        d_rawRowBits.assign(words, 0);
    }
    // One pass: each a single cell of `column` inside the base, its row's
    // bit not yet set; the bits set are cleared after.
    std::uint64_t *const bits   = d_rawRowBits.data();
    std::uint64_t        repeat = 0;
    std::size_t          seen   = 0;
    for (; seen < cells.size() && repeat == 0; ++seen) {
        const tukt::CellRange &cell = cells[seen];
        if (cell.columnStart != column || cell.columnCount != 1 || cell.rowCount != 1
            || cell.rowStart < 0 || cell.rowStart >= rows) {
            repeat = 1;
            break;
        }
        const std::uint64_t bit  = std::uint64_t(1) << (cell.rowStart & 63);
        std::uint64_t      &word = bits[cell.rowStart >> 6];
        repeat |= word & bit;
        word |= bit;
    }
    for (std::size_t i = 0; i < seen; ++i) {
        bits[cells[i].rowStart >> 6] = 0;
    }
    return repeat == 0;
}

bool WorksheetTableTransformer::takeTransactionCells(const tukp::Table *,
                                                     tukt::Span<tukt::CellRange> cells)
{
    // Only where `processEvent` would take the usual translation of a table
    // nobody observes, which lists nothing it keeps; a repeated cell would
    // be told twice, so it takes the event.
    if (isInstrumented() || !isEventUnseen() || d_inBaseEvent || !d_eventCells.empty()
        || !d_dirtyCells.empty()) {
        return false;
    }
    const int column = rawCellsColumn(cells);
    if (column < 0 || !rawRowsDistinct(cells, column)) {
        return false;
    }
    // The event's cells are these, all distinct.
    beginTakenEvent(std::int64_t(cells.size()));
    const kivl_ScopedAttribute objectId("ObjectId",
                                        std::int64_t(reinterpret_cast<std::intptr_t>(this)));
    kemma::LocalSequentialAllocator<8192> scratch(allocator());
    tukt::TableEvent                      event(0);
    event.cellUpdates = cells;
    // Told as the event's rectangles would be.  Should the telling make the
    // table seen, the cells are laid out the general way, normalised.
    std::pmr::vector<tukt::CellRange> out(&scratch);
    BaseEventGuard                    inEvent(this);
    const BaseCellsLaidOut            laidOut = applyBaseCellUpdatesInOrder(event, &out);
    finishCellUpdates(event, laidOut, true, &out, &inEvent, &scratch);
    return true;
}

void WorksheetTableTransformer::buildTranslatedEvent(tukt::TableEventBuilder *out,
                                                     const tukt::TableEvent  &event,
                                                     int baseColumnsAtMoves)
{
    const int worksheetColumns = numWorksheetColumns();
    const int shift            = d_worksheetColumnsFirst ? worksheetColumns : 0;
    for (const tukt::IndexRange &range : event.columnDeletes) {
        out->columnDeletes.push_back(tukt::IndexRange::shifted(range, shift));
    }
    if (!event.columnMoveRanges.empty()) {
        // The worksheet block stays in place as one run of the new order.
        if (d_worksheetColumnsFirst && worksheetColumns > 0) {
            out->columnMoveRanges.push_back(tukt::IndexRange{0, worksheetColumns});
        }
        for (const tukt::IndexRange &run : event.columnMoveRanges) {
            out->columnMoveRanges.push_back(tukt::IndexRange::shifted(run, shift));
        }
        if (!d_worksheetColumnsFirst && worksheetColumns > 0) {
            out->columnMoveRanges.push_back(
                tukt::IndexRange{baseColumnsAtMoves, worksheetColumns});
        }
    }
    for (const tukt::IndexMove &move : event.columnMoves) {
        out->columnMoves.push_back(tukt::IndexMove::shifted(move, shift));
    }
    for (const tukt::IndexRange &range : event.columnInserts) {
        out->columnInserts.push_back(tukt::IndexRange::shifted(range, shift));
    }
    out->rowDeletes.assign(event.rowDeletes.begin(), event.rowDeletes.end());
    out->rowMoveRanges.assign(event.rowMoveRanges.begin(), event.rowMoveRanges.end());
    out->rowMoves.assign(event.rowMoves.begin(), event.rowMoves.end());
    out->rowInserts.assign(event.rowInserts.begin(), event.rowInserts.end());
}

void WorksheetTableTransformer::keepEventCells() noexcept
{
    // A translation that did not finish: the listed cells become dirty
    // cells of the usual kind, so that reads answer what observers last
    // heard.  Whatever the failure was, the base's cells of the event were
    // never told and some changed cells may not have been listed: the
    // changes are unknown until the next flush tells every cell.
    setInBaseEvent(false);
    d_changesUnknown = true;
    for (const std::uint64_t key : d_eventCells) {
        const ryhzx::Value &stored = d_worksheet.storedCellValue(
            std::uint32_t(key & 0xFFFFFFFFu), std::uint32_t(key >> 32));
        try {
            keepDirtyCell(key, stored);
        }
        catch (...) {
            // No room: the cells left read their current values until
            // every cell is told.
            break;
        }
    }
    d_eventCells.clear();
}

tukt::CellRange WorksheetTableTransformer::wholeTable() const
{
    return tukt::CellRange{0, numRows(), 0, numColumns()};
}

void WorksheetTableTransformer::processEvent(const tukp::Table *,
                                             const tukt::TableEvent &event)
{
    ++d_baseEvents;
    setPending(false);
    if (!d_basePending) {
        markObserversPending();
    }
    kemma::LocalSequentialAllocator<8192> scratch(allocator());
    // The one attribute without a general container: no copy of it and no
    // allocation on every event.
    const kivl_ScopedAttribute objectId("ObjectId",
                                        std::int64_t(reinterpret_cast<std::intptr_t>(this)));
    tukp::OptionalInstrumentorGuard<> scope(
        beginEventScope("processEvent", event));
    tableStatistics().addEvent(event);
    tukp::ProcessingTimer timer(tukp::ProcessingTimer::e_SELF, timingStatistics());

    if (updatesCellsOnly(event)) {
        translateCellUpdates(event, &scratch);
        return;
    }

    // The moves of either form, as triples.
    tukt::TableEventBuilder triples(0, &scratch);
    tukxi::MoveFormUtil::toTripleForm(event, &triples);

    tukxi::CellUpdateSet changes(&scratch);
    flushDirtyCells(&changes);
    BaseEventGuard       inEvent(this);
    applyBaseColumnDeletes(event, &changes);
    const int baseColumnsAtMoves = d_baseColumns;
    applyBaseColumnMoves(triples.columnMoves, &changes, &scratch);
    applyBaseColumnInserts(event, &changes);
    applyBaseRowChanges(event, triples.rowMoves, &changes, &scratch);
    std::pmr::vector<tukt::CellRange> updated(&scratch);
    applyBaseCellUpdates(event, &updated);
    for (const tukt::CellRange &range : updated) {
        changes.add(range);
    }
    flushDirtyCells(&changes);
    inEvent.release();

    tukt::TableEventBuilder out(event.version, &scratch);
    buildTranslatedEvent(&out, event, baseColumnsAtMoves);
    changes.collectUpdates(&out.cellUpdates);
    tukt::TableEvent translated;
    out.event(&translated);
    d_basePending = false;
    emitProcessEvent(translated);
}

}  // namespace tuzw
