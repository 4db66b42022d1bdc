/*
 * Keeps a sparse bitmap of marked cells, one bit vector per touched column, and turns it into
 * rectangles. The columns are nodes of a circular doubly linked list around a sentinel, sorted by
 * column number, and d_rowCount bounds the rows of all of them. markRectangle creates and grows
 * nodes, removeRows and removeColumns close the gap left by deleted rows or columns, and
 * toRectangles scans row by row, joining equal runs of neighbouring rows. The sort order matters
 * throughout: the last node gives the highest column.
 */
#include <meft_cellupdatebitmap.h>

#include <kemma_localsequentialallocator.h>
#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <algorithm>
#include <cstring>
#include <memory_resource>
#include <ostream>
#include <vector>

namespace meft {
namespace {

constexpr int k_BITS_PER_WORD = 32;

int wordsFor(int numBits)
{
    // Rounds up to whole words: 32 bits need 1 word, 33 need 2, and 0 need none.
    return (numBits + k_BITS_PER_WORD - 1) / k_BITS_PER_WORD;
}

bool getBit(const std::uint32_t *words, int bit)
{
    // Bit 37 is bit 5 of word 1. There is no bounds check here, so callers keep the index within
    // the allocated words.
    return (words[bit / k_BITS_PER_WORD] >> (bit % k_BITS_PER_WORD)) & 1u;
}

void putBit(std::uint32_t *words, int bit, bool value)
{
    const std::uint32_t mask = 1u << (bit % k_BITS_PER_WORD);
    if (value) {
        words[bit / k_BITS_PER_WORD] |= mask;
    }
    else {
        words[bit / k_BITS_PER_WORD] &= ~mask;
    }
}

}  // close unnamed namespace

std::ostream &operator<<(std::ostream &stream, const CellUpdateRectangle &r)
{
    return stream << '{' << r.rowStart << ", " << r.rowCount << ", "
                  << r.columnStart << ", " << r.columnCount << '}';
}

// d_sentinel is allocated through d_allocator, so d_allocator must be declared before it in the
// class. The sentinel links to itself, which is how an empty list looks.
CellUpdateBitmap::CellUpdateBitmap(kyrma::Allocator *allocator)
: d_allocator(kyrma::DefaultAllocator::orDefault(allocator))
, d_sentinel(static_cast<Node *>(d_allocator->allocate(sizeof(Node))))
, d_numNodes(0)
, d_rowCount(0)
{
    *d_sentinel = Node{d_sentinel, d_sentinel, -1, nullptr, 0, 0};
}

CellUpdateBitmap::~CellUpdateBitmap()
{
    clear();
    d_allocator->deallocate(d_sentinel);
    d_numNodes = -1;
}

void CellUpdateBitmap::freeNode(Node *node)
{
    if (node->words) {
        d_allocator->deallocate(node->words);
    }
    d_allocator->deallocate(node);
}

void CellUpdateBitmap::clear()
{
    Node *node = d_sentinel->next;
    while (node != d_sentinel) {
        // The link is read before the node is freed.
        Node *next = node->next;
        freeNode(node);
        node = next;
    }
    d_sentinel->next = d_sentinel;
    d_sentinel->prev = d_sentinel;
    d_numNodes       = 0;
}

// Stops at the first column not below the wanted one and inserts in front of it, which keeps the
// list sorted: with 2 and 7 present, 5 goes between them. If the scan reaches the sentinel, the
// node becomes the last.
CellUpdateBitmap::Node *CellUpdateBitmap::findOrCreate(int column)
{
    Node *at = d_sentinel->next;
    while (at != d_sentinel && at->column < column) {
        at = at->next;
    }
    if (at != d_sentinel && at->column == column) {
        return at;
    }
    Node *node = static_cast<Node *>(d_allocator->allocate(sizeof(Node)));
    *node      = Node{at->prev, at, column, nullptr, 0, 0};
    at->prev->next = node;
    at->prev       = node;
    ++d_numNodes;
    resize(node, d_rowCount);
    return node;
}

void CellUpdateBitmap::resize(Node *node, int numBits)
{
    const int needed = wordsFor(numBits);
    // Storage only grows; a shorter length keeps its words, so removing rows does not allocate.
    if (needed > node->numWords) {
        auto *words = static_cast<std::uint32_t *>(
            d_allocator->allocate(sizeof(std::uint32_t) * needed));
        std::memset(words, 0, sizeof(std::uint32_t) * needed);
        if (node->words) {
            std::memcpy(words, node->words,
                        sizeof(std::uint32_t) * node->numWords);
            d_allocator->deallocate(node->words);
        }
        node->words    = words;
        node->numWords = needed;
    }
    // Bits past the length are kept 0, so growing exposes only clear rows.
    for (int bit = numBits; bit < node->numBits; ++bit) {
        putBit(node->words, bit, false);
    }
    node->numBits = numBits;
}

// Columns may be shorter than d_rowCount, because marking resizes only the columns it touches;
// rows past a column's end, and columns without a node, read as clear.
bool CellUpdateBitmap::isSet(const Node *node, int row) const
{
    return node && row < node->numBits && getBit(node->words, row);
}

int CellUpdateBitmap::markRectangle(const CellUpdateRectangle &rectangle)
{
    // The sums are made in 64 bits, so the comparison with INT32_MAX sees the true end and not a
    // wrapped one. A rejected rectangle changes nothing.
    const std::int64_t rowEnd =
        static_cast<std::int64_t>(rectangle.rowStart) + rectangle.rowCount;
    const std::int64_t columnEnd =
        static_cast<std::int64_t>(rectangle.columnStart)
        + rectangle.columnCount;
    if (rectangle.rowStart < 0 || rectangle.rowCount < 0
        || rectangle.columnStart < 0 || rectangle.columnCount < 0
        || rowEnd > INT32_MAX || columnEnd > INT32_MAX) {
        return -1;
    }
    d_rowCount = std::max(d_rowCount, static_cast<int>(rowEnd));
    for (std::int64_t column = rectangle.columnStart; column < columnEnd;
         ++column) {
        Node *node = findOrCreate(static_cast<int>(column));
        resize(node, d_rowCount);
        for (int row = rectangle.rowStart; row < rowEnd; ++row) {
            putBit(node->words, row, true);
        }
    }
    return 0;
}

void CellUpdateBitmap::removeRows(const IndexRange &range)
{
    if (range.start < 0 || range.length <= 0 || range.start >= d_rowCount) {
        return;
    }
    for (Node *node = d_sentinel->next; node != d_sentinel;
         node       = node->next) {
        if (node->numBits <= range.start) {
            continue;
        }
        const int end = static_cast<int>(std::min<std::int64_t>(
            static_cast<std::int64_t>(range.start) + range.length,
            node->numBits));
        const int removed = end - range.start;
        // Bits move down in ascending order, so each is read before it is overwritten. With 10
        // bits, start 2 and length 3, bits 5 to 9 move to 2 to 6 and the length becomes 7.
        for (int bit = end; bit < node->numBits; ++bit) {
            putBit(node->words, bit - removed, getBit(node->words, bit));
        }
        resize(node, node->numBits - removed);
    }
    // Only rows that exist are subtracted: with 10 rows, start 8 and length 5, the count drops by
    // 2.
    d_rowCount -= std::min(range.length, d_rowCount - range.start);
}

void CellUpdateBitmap::removeColumns(const IndexRange &range)
{
    if (range.length <= 0) {
        return;
    }
    const std::int64_t end =
        static_cast<std::int64_t>(range.start) + range.length;
    Node *node = d_sentinel->next;
    while (node != d_sentinel) {
        Node *next = node->next;
        // Removing columns 2 and 3 turns column 5 into 3, frees nodes 2 and 3 and leaves column 1
        // alone. Later columns all shift by the same amount, so the order holds.
        if (node->column >= end) {
            node->column -= range.length;
        }
        else if (node->column >= range.start) {
            node->prev->next = node->next;
            node->next->prev = node->prev;
            freeNode(node);
            --d_numNodes;
        }
        node = next;
    }
}

void CellUpdateBitmap::toRectangles(
                            std::vector<CellUpdateRectangle> *result) const
{
    result->clear();
    if (d_numNodes <= 0 || d_rowCount <= 0) {
        return;
    }
    const int numColumns = d_sentinel->prev->column + 1;

    // The nodes by column position, and for each position the rectangle
    // the next row may extend (-1 when none).
    kemma::LocalSequentialAllocator<1024> arena(d_allocator);
    std::pmr::vector<const Node *> nodes(numColumns, nullptr, &arena);
    std::pmr::vector<int>          extendable(numColumns, -1, &arena);
    for (const Node *node = d_sentinel->next; node != d_sentinel;
         node             = node->next) {
        nodes[node->column] = node;
    }

    for (int row = 0; row < d_rowCount; ++row) {
        int open = -1;  // index of the open run's rectangle
        // Ends the open run and compares it with the rectangle that the previous row left at the
        // same first column. Equal start and width extend that one by a row: columns 2 to 4 set in
        // rows 0 and 1 give {0, 2, 2, 3}. A different width starts a new rectangle.
        auto close = [&] {
            CellUpdateRectangle &run   = (*result)[open];
            const int            first = run.columnStart;
            const int            e     = extendable[first];
            const bool           merge =
                e != -1 && (*result)[e].columnStart == run.columnStart
                && (*result)[e].columnCount == run.columnCount;
            // Positions inside the run are reset, so a narrower run starting there in the next row
            // cannot join an older rectangle.
            for (int c = first + 1; c < first + run.columnCount; ++c) {
                extendable[c] = -1;
            }
            if (merge) {
                ++(*result)[e].rowCount;
                // The open run is the last element, as a new one is pushed only after the previous
                // one is closed; erasing it leaves the indexes in extendable valid.
                result->erase(result->begin() + open);
            }
            else {
                extendable[first] = open;
            }
            open = -1;
        };
        for (int column = 0; column < numColumns; ++column) {
            if (isSet(nodes[column], row)) {
                if (open == -1) {
                    result->push_back({row, 1, column, 0});
                    open = static_cast<int>(result->size()) - 1;
                }
                ++(*result)[open].columnCount;
            }
            else {
                if (open != -1) {
                    close();
                }
                // A clear cell breaks the vertical chain, so a run starting here in a later row
                // opens a new rectangle.
                extendable[column] = -1;
            }
        }
        // A run that reaches the last column meets no clear cell and has to be closed here.
        if (open != -1) {
            close();
        }
    }
}

}  // namespace meft
