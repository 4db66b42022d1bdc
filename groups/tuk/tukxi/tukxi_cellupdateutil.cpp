#include <tukxi_cellupdateutil.h>

#include <tukxi_cellupdateset.h>

#include <kemma_localsequentialallocator.h>
#include <kyrma_defaultallocator.h>

#include <algorithm>
#include <bit>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tukxi {
namespace {

// Below this many rectangles the set (or the band) is as quick.
const std::size_t k_DENSE_FROM = 16;

// The words of the bit map that a rectangle may cost, on average.
const std::int64_t k_DENSE_WORDS_PER_RECTANGLE = 8;

typedef std::uint64_t Word;

// The rectangles that the bucket pass of `sortByRowStart` takes, in room
// on the stack: fewer sort as quickly by comparisons, more by digits
// through a buffer of their own (`sortByDigits`).
const std::size_t k_RADIX_FROM = 32;
const std::size_t k_RADIX_TO   = 512;

// The most buckets the one counting pass of `sortByRowStart` takes: its
// counts stay in the first cache lines.
const int k_MAX_BUCKET_BITS = 10;

// The most starts a bucket may take for the insertion pass to stay short.
const std::uint32_t k_BUCKET_MOST = 16;

// The rectangles from which `sortByRowStart` sorts by digits of the starts
// through a buffer: a comparison sort of thousands of scattered starts
// mispredicts about one branch in two.
const std::size_t k_DIGITS_FROM = k_RADIX_TO + 1;
static_assert(k_DIGITS_FROM <= k_RADIX_TO + 1, "the bucket pass's buffer takes the rest");

// The digit of a pass of `sortByDigits`: its counts stay in the first
// cache lines.
const int k_DIGIT_BITS = 11;

// `value` with the sign bit flipped, whose order as an unsigned number is
// the values'.
std::uint32_t orderKey(int value)
{
    return std::uint32_t(value) ^ 0x80000000u;
}

// The start of `rectangle` as an `orderKey`.
std::uint32_t startKey(const tukt::CellRange &rectangle)
{
    return orderKey(rectangle.rowStart);
}

// Sorts `r` stably by `key(rectangle)` (an unsigned 64-bit number) in passes
// of a counting sort, lowest digit first, through a buffer; a digit in
// which every key agrees takes no pass.
template <class KEY>
void sortByDigits(std::pmr::vector<tukt::CellRange> *r, const KEY &key)
{
    const std::size_t n   = r->size();
    std::uint64_t     all = ~std::uint64_t(0), any = 0;
    for (std::size_t i = 0; i < n; ++i) {
        all &= key((*r)[i]);
        any |= key((*r)[i]);
    }
    const std::uint64_t               differ = all ^ any;
    const std::uint64_t               mask   = (std::uint64_t(1) << k_DIGIT_BITS) - 1;
    std::pmr::vector<tukt::CellRange> buffer(n, r->get_allocator());
    tukt::CellRange                  *from = r->data();
    tukt::CellRange                  *to   = buffer.data();
    std::uint32_t                     counts[std::size_t(1) << k_DIGIT_BITS];
    for (int shift = 0; shift < 64; shift += k_DIGIT_BITS) {
        if (!((differ >> shift) & mask)) {
            continue;
        }
        std::fill(std::begin(counts), std::end(counts), 0u);
        for (std::size_t i = 0; i < n; ++i) {
            ++counts[(key(from[i]) >> shift) & mask];
        }
        std::uint32_t next = 0;
        for (std::uint32_t &count : counts) {
            const std::uint32_t here = count;
            count                    = next;
            next += here;
        }
        for (std::size_t i = 0; i < n; ++i) {
            to[counts[(key(from[i]) >> shift) & mask]++] = from[i];
        }
        std::swap(from, to);
    }
    if (from != r->data()) {
        std::copy(from, from + n, r->data());
    }
}

// Sorts `r` by row start.  Up to `k_RADIX_TO` rectangles: one counting
// pass over the highest bits in which the starts differ, about two buckets
// a rectangle, leaves each start among the few of its bucket, which an
// insertion pass then orders.  The scattered writes of a transaction come
// in random order, whose comparisons mostly mispredict; at these sizes
// passes over every digit of the starts cost more than the one.  More go
// by digits (`sortByDigits`).
void sortByRowStart(std::pmr::vector<tukt::CellRange> *r)
{
    const std::size_t n          = r->size();
    const auto        byComparing = [r] {
        std::sort(r->begin(), r->end(),
                  [](const tukt::CellRange &a, const tukt::CellRange &b) {
                      return a.rowStart < b.rowStart;
                  });
    };
    if (n < k_RADIX_FROM) {
        byComparing();
        return;
    }
    if (n >= k_DIGITS_FROM) {
        sortByDigits(r, [](const tukt::CellRange &rectangle) {
            return std::uint64_t(startKey(rectangle));
        });
        return;
    }
    // The bits in which the starts differ, found in one pass: those above
    // (the high ones of a table's rows) are all alike.  The keys have the
    // sign bit flipped, so that their order is the starts'.
    std::uint32_t all = ~std::uint32_t(0), any = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t key = std::uint32_t((*r)[i].rowStart);
        all &= key;
        any |= key;
    }
    const int bits = int(std::bit_width(all ^ any));
    if (bits == 0) {
        return;  // one start for all: the order stands
    }
    const int bucketBits =
        std::min({bits, k_MAX_BUCKET_BITS, int(std::bit_width(n - 1)) + 1});
    const int           shift = bits - bucketBits;
    const std::uint32_t mask  = (std::uint32_t(1) << bucketBits) - 1;
    std::uint32_t       counts[1u << k_MAX_BUCKET_BITS];
    std::fill(counts, counts + mask + 1, 0u);
    tukt::CellRange *const from = r->data();
    const auto bucket = [shift, mask](const tukt::CellRange &rectangle) {
        return (startKey(rectangle) >> shift) & mask;
    };
    for (std::size_t i = 0; i < n; ++i) {
        ++counts[bucket(from[i])];
    }
    std::uint32_t next = 0, largest = 0;
    for (std::uint32_t b = 0; b <= mask; ++b) {
        const std::uint32_t here = counts[b];
        counts[b]                = next;
        next += here;
        largest = std::max(largest, here);
    }
    if (largest > k_BUCKET_MOST) {
        // Starts crowded in a few buckets (a cluster and a far outlier):
        // the insertion pass would cost a move per pair of them.
        byComparing();
        return;
    }
    // Raw room: each slot is written before it is read, and a rectangle's
    // zero fields would fill all of it (8 KB) at every sort.
    alignas(tukt::CellRange) unsigned char room[sizeof(tukt::CellRange) * k_RADIX_TO];
    tukt::CellRange *const buffer = reinterpret_cast<tukt::CellRange *>(room);
    for (std::size_t i = 0; i < n; ++i) {
        buffer[counts[bucket(from[i])]++] = from[i];
    }
    // Back in place, each start moved down past the larger ones of its
    // bucket (the buckets before hold only smaller ones).
    for (std::size_t i = 0; i < n; ++i) {
        const tukt::CellRange rectangle = buffer[i];
        std::size_t           j         = i;
        while (j > 0 && from[j - 1].rowStart > rectangle.rowStart) {
            from[j] = from[j - 1];
            --j;
        }
        from[j] = rectangle;
    }
}

bool byRowAndColumn(const tukt::CellRange &a, const tukt::CellRange &b)
{
    return a.rowStart != b.rowStart ? a.rowStart < b.rowStart
                                    : a.columnStart < b.columnStart;
}

// Sorts `*cells` by row, then column, in no order of their own.
void sortByRowAndColumnAtOnce(std::pmr::vector<tukt::CellRange> *cells)
{
    if (cells->size() < k_DIGITS_FROM) {
        std::sort(cells->begin(), cells->end(), byRowAndColumn);
        return;
    }
    sortByDigits(cells, [](const tukt::CellRange &rectangle) {
        return std::uint64_t(startKey(rectangle)) << 32 | orderKey(rectangle.columnStart);
    });
}

// Sorts `*cells` by row, then column: by merging where they come in a few
// ascending runs (a translation lists a base's rectangles, then the cells
// they invalidate, each in order), else at once.
void sortByRowAndColumn(std::pmr::vector<tukt::CellRange> *cells)
{
    const std::size_t k_MAX_RUNS   = 4;
    const std::size_t k_MERGE_FROM = 32;  // fewer sort as fast, with no buffer
    if (cells->size() < k_MERGE_FROM) {
        if (!std::is_sorted(cells->begin(), cells->end(), byRowAndColumn)) {
            std::sort(cells->begin(), cells->end(), byRowAndColumn);
        }
        return;
    }
    std::size_t starts[k_MAX_RUNS + 1];
    std::size_t runs = 1;
    starts[0]        = 0;
    for (std::size_t i = 1; i < cells->size(); ++i) {
        if (byRowAndColumn((*cells)[i], (*cells)[i - 1])) {
            if (runs == k_MAX_RUNS) {
                sortByRowAndColumnAtOnce(cells);
                return;
            }
            starts[runs++] = i;
        }
    }
    if (runs == 1) {
        return;
    }
    starts[runs] = cells->size();
    std::pmr::vector<tukt::CellRange> merged(cells->size(), tukt::CellRange{},
                                             cells->get_allocator());
    for (std::size_t run = 1; run < runs; ++run) {
        // [0, starts[run]) is merged already; fold the next run in.
        const auto end = std::merge(cells->begin(), cells->begin() + starts[run],
                                    cells->begin() + starts[run],
                                    cells->begin() + starts[run + 1], merged.begin(),
                                    byRowAndColumn);
        std::copy(merged.begin(), end, cells->begin());
    }
}

// Sets the bits [first, last) of the row at `row`.
void setBits(Word *row, int first, int last)
{
    while (first < last) {
        const int  word  = first / 64;
        const int  stop  = std::min(last, (word + 1) * 64);
        const int  width = stop - first;
        const Word mask  = width == 64 ? ~Word(0)
                                       : ((Word(1) << width) - 1) << (first % 64);
        row[word] |= mask;
        first = stop;
    }
}

bool bitOf(const Word *row, int bit)
{
    return (row[bit / 64] >> (bit % 64)) & 1;
}

// The first bit at or after `from` that is `value` in the row of `words`
// words, or `words * 64` when there is none.
int nextBit(const Word *row, int words, int from, bool value)
{
    int word = from / 64;
    if (word >= words) {
        return words * 64;
    }
    Word bits = (value ? row[word] : ~row[word]) & (~Word(0) << (from % 64));
    while (bits == 0) {
        if (++word == words) {
            return words * 64;
        }
        bits = value ? row[word] : ~row[word];
    }
    return word * 64 + std::countr_zero(bits);
}

// Whether the bits [first, last) of the row are a whole run of it: all
// set, with the bits beside them clear.
bool isRun(const Word *row, int words, int first, int last)
{
    if (first > 0 && bitOf(row, first - 1)) {
        return false;
    }
    if (last < words * 64 && bitOf(row, last)) {
        return false;
    }
    return nextBit(row, words, first, false) >= last;
}

// Of the `rows` words at `map`: the runs of set bits, the most rectangles
// they can start, and the union of the words, whose highest bit bounds
// the rows' width.  The bits are counted by halving, not by
// `std::popcount`, a call where the target has no instruction for it.
struct RowsSummary {
    std::size_t runs    = 0;
    Word        columns = 0;
};

RowsSummary summarize(const Word *map, std::int64_t rows)
{
    RowsSummary summary;
    for (std::int64_t row = 0; row < rows; ++row) {
        Word starts = map[row] & ~(map[row] << 1);
        starts      = starts - ((starts >> 1) & 0x5555555555555555u);
        starts      = (starts & 0x3333333333333333u) + ((starts >> 2) & 0x3333333333333333u);
        starts      = (starts + (starts >> 4)) & 0x0f0f0f0f0f0f0f0fu;
        summary.runs += std::size_t((starts * 0x0101010101010101u) >> 56);
        summary.columns |= map[row];
    }
    return summary;
}

// The bits of `bits` that end a run, shifted down one, of the runs that
// are whole runs of `above` too, from the starts both rows share: the
// carry of a shared start stops just past the run's end in each row, so
// the two stop at one place exactly when the runs are equal.  A run
// reaching the top carries out of the word instead, in both rows alike.
Word runsLikeAbove(Word bits, Word above, Word shared)
{
    Word       bitsCarried, aboveCarried;
    const bool bitsOut  = __builtin_add_overflow(bits, shared, &bitsCarried);
    const bool aboveOut = __builtin_add_overflow(above, shared, &aboveCarried);
    const Word stops    = bitsCarried & ~bits & aboveCarried & ~above;
    return (stops >> 1) | (Word(bitsOut && aboveOut) << 63);
}

// The rows [`top`, `top` + `count`) of `map`, each of at most `WIDTH`
// bits, side by side in one word, the first lowest.
template <int WIDTH>
Word gatherRows(const Word *map, std::int64_t top, int count)
{
    Word group = 0;
    for (int k = 0; k < count; ++k) {
        group |= map[top + k] << (k * WIDTH);
    }
    return group;
}

// The bits of every other row of `WIDTH` bits in a word, from the first.
template <int WIDTH>
constexpr Word evenRows()
{
    Word mask = 0;
    for (int at = 0; at < 64; at += 2 * WIDTH) {
        mask |= (~Word(0) >> (64 - WIDTH)) << at;
    }
    return mask;
}

// The rectangles of the runs of the `rows` words at `map`, one word a
// row, each of at most `WIDTH` bits (8, 16, 32 or 64), written from
// `made` on; returns the end of those written.  A row's runs are read off
// its starts and ends, a bit each, lowest first; a run that is a whole
// run of the row above too grows its rectangle, another starts one.
// Narrower rows are read 64 / `WIDTH` to a word, side by side, their runs
// in one pass: a narrow table's rows have few runs each, their count
// unknown to the branch predictor past a small map, and one pass a word
// mispredicts its end once where a pass a row would once a row.  The runs
// like the row above are found once for every other row and once for the
// rows between: the carry of a run through a row's last bit then stops in
// the empty row beside it, where its end is read as at a word's top.
template <int WIDTH>
tukt::CellRange *writeRuns(tukt::CellRange *made,
                           const Word      *map,
                           std::int64_t     rows,
                           int              rowFirst,
                           int              columnFirst)
{
    constexpr int  k_ROWS   = 64 / WIDTH;
    constexpr Word k_FIRSTS = ~Word(0) / (~Word(0) >> (64 - WIDTH));  // bit 0 of each row
    constexpr Word k_LASTS  = k_FIRSTS << (WIDTH - 1);
    constexpr Word k_EVEN   = evenRows<WIDTH>();
    // `open[c]`: the rectangle of the run at column c of the row above;
    // read only for a run that is one of that row's.
    tukt::CellRange *open[WIDTH];
    Word             lastRow = 0;  // the row above the word's first, in its low bits
    for (std::int64_t top = 0; top < rows; top += k_ROWS) {
        const Word group = rows - top >= k_ROWS
                               ? gatherRows<WIDTH>(map, top, k_ROWS)
                               : gatherRows<WIDTH>(map, top, int(rows - top));
        Word above = lastRow;
        if constexpr (k_ROWS > 1) {
            above |= group << WIDTH;
        }
        const Word groupStarts = group & ~((group << 1) & ~k_FIRSTS);
        const Word aboveStarts = above & ~((above << 1) & ~k_FIRSTS);
        const Word shared      = groupStarts & aboveStarts;
        Word       likeAbove   = 0;
        if (shared != 0) {
            likeAbove = runsLikeAbove(group & k_EVEN, above & k_EVEN, shared & k_EVEN);
            if constexpr (k_ROWS > 1) {
                likeAbove |= runsLikeAbove(group & ~k_EVEN, above & ~k_EVEN, shared & ~k_EVEN);
            }
        }
        lastRow = group >> (64 - WIDTH);
        Word starts = groupStarts;
        Word ends   = group & ~((group >> 1) & ~k_LASTS);
        // A run's end follows its start: `ends` is not 0 while `starts`
        // is not, and its count needs no case for 0.
        while (starts != 0) {
            const int start = __builtin_ctzll(starts);
            const int end   = __builtin_ctzll(ends);
            starts &= starts - 1;
            ends &= ends - 1;
            const int column = start % WIDTH;
            if ((likeAbove >> end) & 1) {
                ++open[column]->rowCount;
                continue;
            }
            open[column]      = made;
            made->rowStart    = rowFirst + int(top) + start / WIDTH;
            made->rowCount    = 1;
            made->columnStart = columnFirst + column;
            made->columnCount = end - start + 1;
            ++made;
        }
    }
    return made;
}

// `CellUpdateUtil::appendBitMapRuns` of a map of one word a row.  `*out`
// is grown at once by the most rectangles the runs can start and cut to
// those made: a rectangle costs no check of the vector's room, and stays
// where it is while the rows below grow it.  Rows of a narrow table are
// read several to a word.
void appendOneWordRuns(std::pmr::vector<tukt::CellRange> *out,
                       const Word                        *map,
                       std::int64_t                       rows,
                       int                                rowFirst,
                       int                                columnFirst)
{
    const RowsSummary summary = summarize(map, rows);
    const std::size_t kept    = out->size();
    out->resize(kept + summary.runs);
    tukt::CellRange *const first = out->data() + kept;
    tukt::CellRange       *made;
    if (summary.columns >> 8 == 0) {
        made = writeRuns<8>(first, map, rows, rowFirst, columnFirst);
    }
    else if (summary.columns >> 16 == 0) {
        made = writeRuns<16>(first, map, rows, rowFirst, columnFirst);
    }
    else if (summary.columns >> 32 == 0) {
        made = writeRuns<32>(first, map, rows, rowFirst, columnFirst);
    }
    else {
        made = writeRuns<64>(first, map, rows, rowFirst, columnFirst);
    }
    out->resize(kept + std::size_t(made - first));
}

// The words of row bits that `unionByRowBits` takes on the stack (16 KiB):
// enough for a thousand scattered writes over the rows of a table of 10^5,
// which a sort by digits would otherwise take.
const std::int64_t k_ROW_BITS_WORDS = 2048;

// The runs of the rows set in `map` (a bit a row from `first`, with an
// empty word on either side), written over the rectangles at `r` in row
// order (their rows only: the columns are those of all), from the words
// marked in the `usedWords` words at `used`; returns how many.  At most one
// run a rectangle.  A word's run starts are its ones whose row before is
// empty, its run ends those whose row after is; the word's neighbours give
// the rows past its edges.  Starts and ends come in row order and pair in
// turn, so each end closes the oldest run still open (a word of ones
// throughout has neither).  With `ONES`, every rectangle is one row: a run
// of one written over one keeps its count.
template <bool ONES>
[[gnu::always_inline]] inline std::size_t writeRowRuns(tukt::CellRange    *r,
                                                       const Word         *map,
                                                       const Word         *used,
                                                       std::int64_t        usedWords,
                                                       std::int64_t        first)
{
    std::size_t kept   = 0;  // the runs started
    std::size_t closed = 0;  // of them, those ended
    for (std::int64_t u = 0; u < usedWords; ++u) {
        for (Word marks = used[u]; marks != 0; marks &= marks - 1) {
            const std::int64_t w      = u * 64 + std::countr_zero(marks);
            const Word         bits   = map[w];
            const int          at     = int(first + w * 64);
            Word               starts = bits & ~(bits << 1 | map[w - 1] >> 63);
            Word               ends   = bits & ~(bits >> 1 | map[w + 1] << 63);
            if (starts == bits && ends == bits) {
                // Rows alone (the usual scattered writes), none open
                // before: each a run of one, in one loop.
                for (; starts != 0; starts &= starts - 1) {
                    r[kept].rowStart = at + std::countr_zero(starts);
                    if constexpr (!ONES) {
                        r[kept].rowCount = 1;
                    }
                    ++kept;
                }
                closed = kept;
                continue;
            }
            for (; starts != 0; starts &= starts - 1) {
                r[kept++].rowStart = at + std::countr_zero(starts);
            }
            for (; ends != 0; ends &= ends - 1) {
                tukt::CellRange &run = r[closed++];
                run.rowCount         = at + std::countr_zero(ends) + 1 - run.rowStart;
            }
        }
    }
    return kept;
}

// Replaces the rectangles of one column range (each with rows), whose rows
// lie in [`first`, `last`), by the union of their rows in runs, in row
// order, through a bit a row, and returns true; false, changing nothing,
// when the span costs more words than a few a rectangle.  Rows written
// close together in any order need no sort.  With `SINGLE`, every
// rectangle is one row (the usual transaction of scattered writes): its
// bit is set without a look at its height.
template <bool SINGLE>
bool unionByRowBits(std::pmr::vector<tukt::CellRange> *rectangles,
                    std::int64_t                       first,
                    std::int64_t                       last)
{
    std::pmr::vector<tukt::CellRange> &r     = *rectangles;
    const std::int64_t                 words = (last - first + 63) / 64;
    if (words > k_ROW_BITS_WORDS
        || words > k_DENSE_WORDS_PER_RECTANGLE * std::int64_t(r.size())) {
        return false;
    }
    // `used`: a bit a word of the map that is read.  Rows sparser than a
    // rectangle a word mark the words they set, so that the empty ones are
    // passed over without a look (whether each is empty would mispredict
    // about one in two); denser ones read every word.  The map has an
    // empty word on either side, read as the neighbours of its ends.
    Word               edged[k_ROW_BITS_WORDS + 2];
    Word *const        map = edged + 1;
    Word               used[k_ROW_BITS_WORDS / 64];
    const std::int64_t usedWords = (words + 63) / 64;
    const bool         sparse    = words > std::int64_t(r.size());
    std::fill(edged, edged + words + 2, Word(0));
    std::fill(used, used + usedWords, Word(0));
    if (!sparse) {
        setBits(used, 0, int(words));
    }
    for (const tukt::CellRange &rectangle : r) {
        // The offsets are not negative: unsigned, they shift and mask.
        const unsigned top = unsigned(rectangle.rowStart - first);
        if (SINGLE || rectangle.rowCount == 1) {
            map[top / 64] |= Word(1) << (top % 64);
            if (sparse) {
                used[top / 4096] |= Word(1) << (top / 64 % 64);
            }
        }
        else {
            setBits(map, int(top), int(top) + rectangle.rowCount);
            if (sparse) {
                setBits(used, int(top / 64), int((top + rectangle.rowCount - 1) / 64 + 1));
            }
        }
    }
    r.resize(writeRowRuns<SINGLE>(r.data(), map, used, usedWords, first));
    return true;
}

// What `unionRowsAtTheirBits` found.
enum class RowBand { e_OTHER, e_APART, e_JOINED, e_PAST };

// The rows that `unionRowsAtTheirBits` maps at their own bits (a table's
// first 2^17), and the fewest rectangles it takes: its map is filled whole,
// which many rectangles pay for.
const std::uint32_t k_OWN_BITS_ROWS = std::uint32_t(k_ROW_BITS_WORDS) * 64;
const std::size_t   k_OWN_BITS_FROM = 512;
static_assert((k_OWN_BITS_ROWS & (k_OWN_BITS_ROWS - 1)) == 0, "the rows' bound is a power of 2");

// `normalizeOneRowBand`'s checking pass and its union by row bits in one
// pass, each row's bit at its own row (so that the span need not be known
// first), for rectangles of one row whose columns are those of the first:
// `e_OTHER` when some rectangle differs, `e_APART` when each starts past
// the row after the one before (both changing nothing), `e_PAST` (changing
// nothing) when a row lies outside [0, `k_OWN_BITS_ROWS`), else `e_JOINED`
// with the rectangles replaced by the union of their rows in runs, in row
// order.
RowBand unionRowsAtTheirBits(std::pmr::vector<tukt::CellRange> *rectangles)
{
    std::pmr::vector<tukt::CellRange> &r           = *rectangles;
    const unsigned                     columnStart = unsigned(r[0].columnStart);
    const unsigned                     columnCount = unsigned(r[0].columnCount);
    Word                               edged[k_ROW_BITS_WORDS + 2];
    Word *const                        map = edged + 1;
    Word                               used[k_ROW_BITS_WORDS / 64];
    std::fill(std::begin(edged), std::end(edged), Word(0));
    std::fill(std::begin(used), std::end(used), Word(0));
    bool         apart    = true;
    std::int64_t previous = std::int64_t(r[0].rowStart) - 2;
#if defined(__SSE2__)
    // A rectangle's fields that must agree compared in one step: its four
    // words against (any, 1, the columns), the first lane ignored.
    static_assert(sizeof(tukt::CellRange) == 16, "a rectangle is four words");
    const __m128i agreed  = _mm_set_epi32(int(columnCount), int(columnStart), 1, 0);
    __m128i       differs = _mm_setzero_si128();
#else
    unsigned other = 0;
#endif
    for (const tukt::CellRange &rectangle : r) {
#if defined(__SSE2__)
        const __m128i fields =
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(&rectangle));
        differs            = _mm_or_si128(differs, _mm_xor_si128(fields, agreed));
        const unsigned row = unsigned(_mm_cvtsi128_si32(fields));
#else
        const unsigned row = unsigned(rectangle.rowStart);
        other |= (unsigned(rectangle.rowCount) ^ 1u)
                 | (unsigned(rectangle.columnStart) ^ columnStart)
                 | (unsigned(rectangle.columnCount) ^ columnCount);
#endif
        if (row >= k_OWN_BITS_ROWS) [[unlikely]] {
            return RowBand::e_PAST;   // only the map was written
        }
        apart &= int(row) > previous + 1;
        previous = int(row);
        map[row / 64] |= Word(1) << (row % 64);
        used[row / 4096] |= Word(1) << (row / 64 % 64);
    }
#if defined(__SSE2__)
    // Lanes 1 to 3 all equal: the first lane (the rows) aside.
    const unsigned other =
        unsigned(_mm_movemask_epi8(_mm_cmpeq_epi32(differs, _mm_setzero_si128())) ^ 0xffff)
        & 0xfff0u;
#endif
    if (other != 0) {
        return RowBand::e_OTHER;
    }
    if (apart) {
        return RowBand::e_APART;
    }
    r.resize(writeRowRuns<true>(r.data(), map, used, k_ROW_BITS_WORDS / 64, 0));
    return RowBand::e_JOINED;
}

// Whether every rectangle is one row of at least one cell.
bool singleRows(const std::pmr::vector<tukt::CellRange> &rectangles)
{
    for (const tukt::CellRange &rectangle : rectangles) {
        if (rectangle.rowCount != 1 || rectangle.columnCount <= 0) {
            return false;
        }
    }
    return true;
}

// Sorts the `n` keys at `keys` (at most `k_RADIX_TO`), each below
// 2^`bits`: as `sortByRowStart` sorts rectangles, a counting pass over
// the high bits then an insertion pass, but four bytes a key move, and
// the buckets' starts are summed over the buckets used alone (a bit a
// bucket), so that about four buckets a key cost no more than two: the
// insertion pass then moves fewer.
void sortRowKeys(std::uint32_t *keys, std::size_t n, int bits)
{
    if (n < k_RADIX_FROM || bits == 0) {
        std::sort(keys, keys + n);
        return;
    }
    const int bucketBits =
        std::min({bits, k_MAX_BUCKET_BITS, int(std::bit_width(n - 1)) + 2});
    const int           shift   = bits - bucketBits;
    const std::uint32_t buckets = std::uint32_t(1) << bucketBits;
    std::uint32_t       counts[1u << k_MAX_BUCKET_BITS];
    Word                used[(1u << k_MAX_BUCKET_BITS) / 64] = {};
    std::fill(counts, counts + buckets, 0u);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t bucket = keys[i] >> shift;
        ++counts[bucket];
        used[bucket / 64] |= Word(1) << (bucket % 64);
    }
    std::uint32_t next = 0, largest = 0;
    for (std::uint32_t w = 0; w < (buckets + 63) / 64; ++w) {
        for (Word marks = used[w]; marks != 0; marks &= marks - 1) {
            const std::uint32_t bucket = w * 64 + std::uint32_t(std::countr_zero(marks));
            const std::uint32_t here   = counts[bucket];
            counts[bucket]             = next;
            next += here;
            largest = std::max(largest, here);
        }
    }
    if (largest > k_BUCKET_MOST) {
        std::sort(keys, keys + n);  // crowded: see `sortByRowStart`
        return;
    }
    std::uint32_t buffer[k_RADIX_TO];
    for (std::size_t i = 0; i < n; ++i) {
        buffer[counts[keys[i] >> shift]++] = keys[i];
    }
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t key = buffer[i];
        std::size_t         j   = i;
        while (j > 0 && keys[j - 1] > key) {
            keys[j] = keys[j - 1];
            --j;
        }
        keys[j] = key;
    }
}

// Replaces the rectangles of one column range, each of one row, whose rows
// lie in [`first`, `last`), by the union of their rows in runs, in row
// order: as `sortByRowStart` and the joining pass after it would, from the
// rows alone, sorted as offsets from `first` (`sortRowKeys`).  At most
// `k_RADIX_TO` rectangles.
void unionSingleRows(std::pmr::vector<tukt::CellRange> *rectangles,
                     std::int64_t                       first,
                     std::int64_t                       last)
{
    std::pmr::vector<tukt::CellRange> &r = *rectangles;
    const std::size_t                  n = r.size();
    const int columnStart = r[0].columnStart, columnCount = r[0].columnCount;
    std::uint32_t keys[k_RADIX_TO];
    for (std::size_t i = 0; i < n; ++i) {
        keys[i] = std::uint32_t(r[i].rowStart - first);
    }
    sortRowKeys(keys, n, int(std::bit_width(std::uint64_t(last - first - 1))));
    std::size_t  kept  = 0;
    std::int64_t start = keys[0], end = start + 1;
    const auto   emit  = [&] {
        r[kept].rowStart    = int(first + start);
        r[kept].rowCount    = int(end - start);
        r[kept].columnStart = columnStart;
        r[kept].columnCount = columnCount;
        ++kept;
    };
    for (std::size_t i = 1; i < n; ++i) {
        const std::int64_t key = keys[i];
        if (key <= end) {
            end = std::max(end, key + 1);
        }
        else {
            emit();
            start = key;
            end   = key + 1;
        }
    }
    emit();
    r.resize(kept);
}

}  // namespace

bool CellUpdateUtil::normalizeColumnBand(std::pmr::vector<tukt::CellRange> *rectangles)
{
    std::pmr::vector<tukt::CellRange> &r = *rectangles;
    const int columnStart = r[0].columnStart, columnCount = r[0].columnCount;
    if (columnCount <= 0) {
        return false;
    }
    // One pass without branches on the data: whether every rectangle has
    // the columns and rows, whether they come sorted (mostly they do),
    // whether any reaches the next one, and the rows' span (for the union
    // of rows that do not come sorted).
    bool         other = false, unsorted = false, joins = false;
    int          previous    = r[0].rowStart;
    std::int64_t previousEnd = std::int64_t(previous) - 1;
    std::int64_t first = previous, last = previous;
    for (const tukt::CellRange &rectangle : r) {
        other |= (rectangle.columnStart != columnStart)
                 | (rectangle.columnCount != columnCount) | (rectangle.rowCount <= 0);
        unsorted |= rectangle.rowStart < previous;
        joins |= rectangle.rowStart <= previousEnd;
        previous    = rectangle.rowStart;
        previousEnd = std::int64_t(rectangle.rowStart) + rectangle.rowCount;
        first       = std::min<std::int64_t>(first, rectangle.rowStart);
        last        = std::max(last, previousEnd);
    }
    if (other) {
        return false;
    }
    if (!unsorted && !joins) {
        return true;  // in order and apart: the union already
    }
    // One column range throughout: the rows' union in runs, as the set's
    // bands of equal columns join.
    if (unsorted) {
        if (unionByRowBits<false>(&r, first, last)) {
            return true;
        }
        if (r.size() <= k_RADIX_TO && singleRows(r)) {
            // Single rows far apart (a transaction's scattered writes):
            // four bytes a row to sort, not a rectangle.  Asked only here:
            // the pass above is every event's.
            unionSingleRows(&r, first, last);
            return true;
        }
        sortByRowStart(&r);
    }
    // The rectangle being grown is kept in registers, not read back.
    int         start = r[0].rowStart;
    int         end   = start + r[0].rowCount;
    std::size_t kept  = 0;
    for (std::size_t i = 1; i < r.size(); ++i) {
        const int rowStart = r[i].rowStart, rowEnd = rowStart + r[i].rowCount;
        if (rowStart <= end) {
            end = std::max(end, rowEnd);
        }
        else {
            r[kept].rowStart = start;
            r[kept].rowCount = end - start;
            ++kept;
            start = rowStart;
            end   = rowEnd;
        }
    }
    r[kept].rowStart = start;
    r[kept].rowCount = end - start;
    r.resize(kept + 1);
    return true;
}

bool CellUpdateUtil::normalizeOneRowBand(std::pmr::vector<tukt::CellRange> *rectangles)
{
    std::pmr::vector<tukt::CellRange> &r = *rectangles;
    const std::size_t                  n = r.size();
    if (n < 2 || r[0].rowCount != 1 || r[0].columnCount <= 0) {
        return false;
    }
    if (n >= k_OWN_BITS_FROM) {
        // Many rectangles (a transaction's scattered writes) within the
        // table's first rows: checked and joined in one pass.
        switch (unionRowsAtTheirBits(rectangles)) {
          case RowBand::e_OTHER:
            return false;
          case RowBand::e_APART:
          case RowBand::e_JOINED:
            return true;
          case RowBand::e_PAST:
            break;
        }
    }
    // One pass without branches on the data, lighter than the band's:
    // whether every rectangle is one row of the first one's columns,
    // whether each starts past the row after the one before (then they
    // are the union already), and the rows' span.
    // The fields that must agree are told apart by their bits: ones left
    // in `other` after the pass mean some rectangle differs.
    const unsigned columnStart = unsigned(r[0].columnStart);
    const unsigned columnCount = unsigned(r[0].columnCount);
    unsigned       other       = 0;
    bool           apart       = true;
    std::int64_t   previous    = std::int64_t(r[0].rowStart) - 2;
    int            first = r[0].rowStart, last = r[0].rowStart;
    for (const tukt::CellRange &rectangle : r) {
        other |= (unsigned(rectangle.rowCount) ^ 1u)
                 | (unsigned(rectangle.columnStart) ^ columnStart)
                 | (unsigned(rectangle.columnCount) ^ columnCount);
        apart &= rectangle.rowStart > previous + 1;
        previous = rectangle.rowStart;
        first    = std::min(first, rectangle.rowStart);
        last     = std::max(last, rectangle.rowStart);
    }
    if (other != 0) {
        return false;
    }
    if (apart) {
        return true;
    }
    // The union of the rows in runs is the same whatever their order:
    // through row bits, or their rows sorted.
    const std::int64_t end = std::int64_t(last) + 1;
    if (unionByRowBits<true>(&r, first, end)) {
        return true;
    }
    if (n <= k_RADIX_TO) {
        unionSingleRows(&r, first, end);
        return true;
    }
    return false;
}

bool CellUpdateUtil::normalizeDense(std::pmr::vector<tukt::CellRange> *rectangles,
                                    kyrma::Allocator *basicAllocator)
{
    std::pmr::vector<tukt::CellRange> &r = *rectangles;
    if (r.size() < k_DENSE_FROM) {
        return false;
    }
    int  rowFirst = 0, rowLast = 0, columnFirst = 0, columnLast = 0;
    bool any = false;
    for (const tukt::CellRange &rectangle : r) {
        if (rectangle.rowCount <= 0 || rectangle.columnCount <= 0) {
            continue;
        }
        const int rowEnd    = rectangle.rowStart + rectangle.rowCount;
        const int columnEnd = rectangle.columnStart + rectangle.columnCount;
        rowFirst    = any ? std::min(rowFirst, rectangle.rowStart) : rectangle.rowStart;
        rowLast     = any ? std::max(rowLast, rowEnd) : rowEnd;
        columnFirst = any ? std::min(columnFirst, rectangle.columnStart)
                          : rectangle.columnStart;
        columnLast  = any ? std::max(columnLast, columnEnd) : columnEnd;
        any = true;
    }
    if (!any) {
        return false;
    }
    return normalizeDenseInBox(rectangles,
                               tukt::CellRange{rowFirst, rowLast - rowFirst, columnFirst,
                                               columnLast - columnFirst},
                               basicAllocator);
}

bool CellUpdateUtil::normalizeDenseInBox(std::pmr::vector<tukt::CellRange> *rectangles,
                                         const tukt::CellRange             &box,
                                         kyrma::Allocator                  *basicAllocator)
{
    std::pmr::vector<tukt::CellRange> &r = *rectangles;
    if (r.size() < k_DENSE_FROM || box.rowCount <= 0 || box.columnCount <= 0) {
        return false;
    }
    const int rowFirst = box.rowStart, columnFirst = box.columnStart;
    // The map is zeroed and read once, and each rectangle sets its rows:
    // both must stay within a few words per rectangle.
    const int          words   = (box.columnCount + 63) / 64;
    const std::int64_t rows    = box.rowCount;
    const std::int64_t budget  = k_DENSE_WORDS_PER_RECTANGLE * std::int64_t(r.size());
    std::int64_t       rowsSet = 0;
    if (rows * words > budget) {
        return false;
    }
    kemma::LocalSequentialAllocator<4096> scratch(
        kyrma::DefaultAllocator::orDefault(basicAllocator));
    std::pmr::vector<Word> map(std::size_t(rows * words), 0, &scratch);
    // Scattered cells of a map larger than the core's cache miss it each:
    // the word of a rectangle some places ahead is asked for while this
    // one is set.  A smaller map asks for none.
    const std::int64_t k_CACHED_WORDS = 1 << 15;
    const std::size_t  ahead = rows * words > k_CACHED_WORDS ? 16 : r.size();
    for (std::size_t i = 0; i < r.size(); ++i) {
        if (i + ahead < r.size()) {
            const std::int64_t next = std::int64_t(r[i + ahead].rowStart) - rowFirst;
            if (next >= 0 && next < rows) {
                __builtin_prefetch(map.data() + std::size_t(next) * words, 1);
            }
        }
        const tukt::CellRange &rectangle = r[i];
        if (rectangle.rowCount <= 0 || rectangle.columnCount <= 0) {
            continue;
        }
        const int first = rectangle.columnStart - columnFirst;
        const int top   = rectangle.rowStart - rowFirst;
        if (top < 0 || first < 0 || top + std::int64_t(rectangle.rowCount) > rows
            || first + rectangle.columnCount > box.columnCount) {
            return false;  // outside the box: only the map was written
        }
        if (rectangle.rowCount == 1 && rectangle.columnCount == 1) {
            // Most are single cells: one bit, no loop.
            map[std::size_t(top) * words + first / 64] |= Word(1) << (first % 64);
            continue;
        }
        // A rectangle of many rows costs a word a row: within the budget.
        rowsSet += rectangle.rowCount;
        if (rowsSet * words > 2 * budget) {
            return false;  // only the map was written
        }
        const int last = first + rectangle.columnCount;
        for (int row = rectangle.rowStart; row < rectangle.rowStart + rectangle.rowCount;
             ++row) {
            setBits(&map[std::size_t(row - rowFirst) * words], first, last);
        }
    }
    r.clear();
    appendBitMapRuns(&r, map.data(), rows, words, rowFirst, columnFirst, basicAllocator);
    return true;
}

void CellUpdateUtil::appendBitMapRuns(std::pmr::vector<tukt::CellRange> *out,
                                      const std::uint64_t               *map,
                                      std::int64_t                       rows,
                                      int                                words,
                                      int                                rowFirst,
                                      int                                columnFirst,
                                      kyrma::Allocator                  *basicAllocator)
{
    if (words == 1) {
        appendOneWordRuns(out, map, rows, rowFirst, columnFirst);
        return;
    }
    std::pmr::vector<tukt::CellRange> &r = *out;
    // Row by row, each run of a row extends the rectangle of the same run
    // in the row above, else starts one: the set's bands joined as it
    // collects them.  `open[c]`: the rectangle of the run at column c of
    // the row above.
    kemma::LocalSequentialAllocator<4096> scratch(
        kyrma::DefaultAllocator::orDefault(basicAllocator));
    std::pmr::vector<std::size_t> open(std::size_t(words) * 64, 0, &scratch);
    const int width = words * 64;
    for (std::int64_t row = 0; row < rows; ++row) {
        const Word *bits  = &map[std::size_t(row) * words];
        const Word *above = row > 0 ? bits - words : nullptr;
        for (int first = nextBit(bits, words, 0, true); first < width;) {
            const int last = nextBit(bits, words, first, false);
            if (above && isRun(above, words, first, last)) {
                ++r[open[first]].rowCount;
            }
            else {
                open[first] = r.size();
                r.push_back(tukt::CellRange{rowFirst + int(row), 1,
                                            columnFirst + first, last - first});
            }
            first = nextBit(bits, words, last, true);
        }
    }
}

void CellUpdateUtil::normalize(std::pmr::vector<tukt::CellRange> *rectangles,
                               kyrma::Allocator                  *basicAllocator)
{
    if (rectangles->size() < 2) {
        return;
    }
    if (normalizeColumnBand(rectangles)) {
        return;
    }
    if (normalizeDense(rectangles, basicAllocator)) {
        return;
    }
    if (singleRows(*rectangles)) {
        // Cells of one row each spread over many rows (writes across a long
        // table): sorted and joined they give the set's rectangles.
        normalizeRows(rectangles);
        return;
    }
    std::sort(rectangles->begin(), rectangles->end(),
              [](const tukt::CellRange &a, const tukt::CellRange &b) {
                  return a.rowStart < b.rowStart;
              });
    kemma::LocalSequentialAllocator<2048> scratch(basicAllocator);
    CellUpdateSet                         cells(&scratch);
    for (const tukt::CellRange &rectangle : *rectangles) {
        cells.add(rectangle);
    }
    cells.collectUpdates(rectangles);
}

void CellUpdateUtil::normalizeRows(std::pmr::vector<tukt::CellRange> *rectangles)
{
    std::pmr::vector<tukt::CellRange> &r = *rectangles;
    // Ties (equal starts) join below whatever their order.
    sortByRowAndColumn(&r);
    // `owner[i]`: the rectangle that rectangle i was joined to vertically
    // (itself while it stands), so that a third row finds the first.
    // A few on the stack: no allocation for the cells of one small change.
    const std::size_t             k_STACK_OWNERS = 64;
    std::size_t                   stackOwners[k_STACK_OWNERS];
    std::pmr::vector<std::size_t> heapOwners(r.get_allocator());
    if (r.size() > k_STACK_OWNERS) {
        heapOwners.resize(r.size());
    }
    std::size_t *const owner = r.size() > k_STACK_OWNERS ? heapOwners.data() : stackOwners;
    std::size_t previousFirst = 0, previousEnd = 0;  // the row above
    bool        hasPrevious   = false;
    for (std::size_t first = 0; first < r.size();) {
        const int   row = r[first].rowStart;
        std::size_t end = first;
        while (end < r.size() && r[end].rowStart == row) {
            ++end;
        }
        // Within the row: a rectangle reaching the next one joins it.
        for (std::size_t i = first; i + 1 < end; ++i) {
            const int iEnd = r[i].columnStart + r[i].columnCount;
            if (iEnd >= r[i + 1].columnStart) {
                const int nextEnd  = r[i + 1].columnStart + r[i + 1].columnCount;
                r[i + 1].columnStart = r[i].columnStart;
                r[i + 1].columnCount = std::max(iEnd, nextEnd) - r[i].columnStart;
                r[i].columnCount     = 0;
            }
        }
        for (std::size_t i = first; i < end; ++i) {
            owner[i] = i;
        }
        // Down from the row above: equal columns extend that rectangle.
        if (hasPrevious && row == r[previousFirst].rowStart + 1) {
            for (std::size_t i = first; i < end; ++i) {
                if (r[i].columnCount == 0) {
                    continue;
                }
                const auto above = std::lower_bound(
                    r.begin() + previousFirst, r.begin() + previousEnd,
                    r[i].columnStart,
                    [](const tukt::CellRange &a, int column) {
                        return a.columnStart < column;
                    });
                // Dead rectangles of the row above share starts with the
                // live one they joined; the live one comes last.
                auto live = above;
                while (live != r.begin() + previousEnd
                       && live->columnStart == r[i].columnStart
                       && live->columnCount == 0) {
                    ++live;
                }
                if (live == r.begin() + previousEnd
                    || live->columnStart != r[i].columnStart
                    || live->columnCount != r[i].columnCount) {
                    continue;
                }
                const std::size_t target = owner[live - r.begin()];
                ++r[target].rowCount;
                r[i].rowCount = 0;
                owner[i]      = target;
            }
        }
        previousFirst = first;
        previousEnd   = end;
        hasPrevious   = true;
        first         = end;
    }
    r.erase(std::remove_if(r.begin(), r.end(),
                           [](const tukt::CellRange &c) {
                               return c.rowCount == 0 || c.columnCount == 0;
                           }),
            r.end());
}

}  // namespace tukxi

