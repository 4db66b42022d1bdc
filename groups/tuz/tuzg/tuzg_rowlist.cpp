#include <tuzg_rowlist.h>

#include <tuzg_bucketrow.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <algorithm>
#include <new>

namespace tuzg {

namespace {

// Blocks filled by a bulk insert: room left for later single inserts.
constexpr int k_FILL_CHUNK = 192;

// Inserts shorter than this go row by row.
constexpr int k_BULK = 16;

int &cachedIndex(BucketRow *row, RowList::Kind kind)
{
    return kind == RowList::k_BASE ? row->d_baseRow : row->d_position;
}

unsigned &cachedEpoch(BucketRow *row, RowList::Kind kind)
{
    return kind == RowList::k_BASE ? row->d_baseEpoch : row->d_positionEpoch;
}

}  // namespace

RowList::RowList(Kind kind, kyrma::Allocator *basicAllocator)
: d_kind(kind)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_chunks(d_allocator_p)
, d_tree(d_allocator_p)
, d_treeValid(false)
, d_size(0)
, d_epoch(1)
, d_cursorChunk(-1)
, d_cursorFirst(0)
{}

RowList::~RowList()
{
    for (RowListChunk *chunk : d_chunks) {
        deleteChunk(chunk);
    }
}

RowList *RowList::listOf(const BucketRow *row, Kind kind)
{
    const RowListChunk *chunk = kind == k_BASE ? row->d_baseChunk : row->d_ownChunk;
    return chunk ? chunk->d_list_p : nullptr;
}

RowListChunk *&RowList::link(BucketRow *row) const
{
    return d_kind == k_BASE ? row->d_baseChunk : row->d_ownChunk;
}

RowListChunk *RowList::newChunk(int index)
{
    void *memory = d_allocator_p->allocate(sizeof(RowListChunk));
    return new (memory) RowListChunk(this, index, d_allocator_p);
}

void RowList::deleteChunk(RowListChunk *chunk)
{
    chunk->~RowListChunk();
    d_allocator_p->deallocate(chunk);
}

void RowList::rebuildTree() const
{
    const int n = int(d_chunks.size());
    d_tree.assign(std::size_t(n) + 1, 0);
    for (int i = 1; i <= n; ++i) {
        d_tree[i] += int(d_chunks[i - 1]->d_rows.size());
        const int parent = i + (i & -i);
        if (parent <= n) {
            d_tree[parent] += d_tree[i];
        }
    }
    d_treeValid = true;
}

void RowList::addToTree(int chunk, int delta)
{
    if (!d_treeValid) {
        return;
    }
    const int n = int(d_chunks.size());
    for (int i = chunk + 1; i <= n; i += i & -i) {
        d_tree[i] += delta;
    }
}

int RowList::prefix(int chunk) const
{
    if (chunk == d_cursorChunk) {
        return d_cursorFirst;
    }
    if (chunk == 0) {
        return 0;
    }
    if (!d_treeValid) {
        rebuildTree();
    }
    int sum = 0;
    for (int i = chunk; i > 0; i -= i & -i) {
        sum += d_tree[i];
    }
    return sum;
}

int RowList::locate(int index, int *first) const
{
    const int n = int(d_chunks.size());
    if (n == 1) {
        *first = 0;
        return 0;
    }
    if (d_cursorChunk >= 0 && d_cursorChunk < n) {
        const int start = d_cursorFirst;
        const int end   = start + int(d_chunks[d_cursorChunk]->d_rows.size());
        if (index >= start && index < end) {
            *first = start;
            return d_cursorChunk;
        }
        if (index >= end && d_cursorChunk + 1 < n
            && index < end + int(d_chunks[d_cursorChunk + 1]->d_rows.size())) {
            d_cursorChunk += 1;
            d_cursorFirst = end;
            *first        = end;
            return d_cursorChunk;
        }
    }
    if (!d_treeValid) {
        rebuildTree();
    }
    // The last block whose rows before it number at most `index`.
    int position  = 0;
    int remaining = index;
    int step      = 1;
    while (step * 2 <= n) {
        step *= 2;
    }
    for (; step > 0; step /= 2) {
        if (position + step <= n && d_tree[position + step] <= remaining) {
            position += step;
            remaining -= d_tree[position];
        }
    }
    d_cursorChunk = position;
    d_cursorFirst = index - remaining;
    *first        = d_cursorFirst;
    return position;
}

BucketRow *RowList::operator[](int index) const
{
    int       first = 0;
    const int chunk = locate(index, &first);
    return d_chunks[chunk]->d_rows[index - first];
}

BucketRow *RowList::front() const
{
    return d_chunks.front()->d_rows.front();
}

BucketRow *RowList::back() const
{
    return d_chunks.back()->d_rows.back();
}

int RowList::indexOf(const BucketRow *row) const
{
    BucketRow    *mutableRow = const_cast<BucketRow *>(row);
    RowListChunk *chunk      = link(mutableRow);
    if (!chunk || chunk->d_list_p != this) {
        return -1;
    }
    if (cachedEpoch(mutableRow, d_kind) == d_epoch) {
        return cachedIndex(mutableRow, d_kind);
    }
    const auto slot  = std::find(chunk->d_rows.begin(), chunk->d_rows.end(), row);
    const int  index = prefix(chunk->d_index) + int(slot - chunk->d_rows.begin());
    cachedIndex(mutableRow, d_kind) = index;
    cachedEpoch(mutableRow, d_kind) = d_epoch;
    return index;
}

bool RowList::before(const BucketRow *a, const BucketRow *b) const
{
    BucketRow          *first  = const_cast<BucketRow *>(a);
    BucketRow          *second = const_cast<BucketRow *>(b);
    const RowListChunk *chunk  = link(first);
    const RowListChunk *other  = link(second);
    if (chunk != other) {
        return chunk->d_index < other->d_index;
    }
    if (cachedEpoch(first, d_kind) == d_epoch && cachedEpoch(second, d_kind) == d_epoch) {
        return cachedIndex(first, d_kind) < cachedIndex(second, d_kind);
    }
    for (const BucketRow *row : chunk->d_rows) {
        if (row == a || row == b) {
            return row == a && a != b;
        }
    }
    return false;
}

void RowList::cacheIndexes()
{
    int index = 0;
    for (RowListChunk *chunk : d_chunks) {
        for (BucketRow *row : chunk->d_rows) {
            cachedIndex(row, d_kind) = index++;
            cachedEpoch(row, d_kind) = d_epoch;
        }
    }
}

void RowList::renumberFrom(int chunk)
{
    for (int i = std::max(0, chunk); i < int(d_chunks.size()); ++i) {
        d_chunks[i]->d_index = i;
    }
    d_treeValid   = false;
    d_cursorChunk = -1;
}

void RowList::split(int chunk, int offset)
{
    RowListChunk                  *from = d_chunks[chunk];
    std::pmr::vector<BucketRow *> &rows = from->d_rows;
    if (offset < 0) {
        offset = int(rows.size()) / 2;
    }
    RowListChunk *to = newChunk(chunk + 1);
    to->d_rows.assign(rows.begin() + offset, rows.end());
    rows.erase(rows.begin() + offset, rows.end());
    for (BucketRow *row : to->d_rows) {
        link(row) = to;
    }
    d_chunks.insert(d_chunks.begin() + chunk + 1, to);
    renumberFrom(chunk + 1);
}

void RowList::insert(int index, BucketRow *row)
{
    ++d_epoch;
    if (d_chunks.empty()) {
        d_chunks.push_back(newChunk(0));
        d_treeValid = false;
    }
    int chunk = 0;
    int first = 0;
    if (index >= d_size) {
        chunk = int(d_chunks.size()) - 1;
        if (int(d_chunks[chunk]->d_rows.size()) >= k_MAX_CHUNK) {
            d_chunks.push_back(newChunk(chunk + 1));
            d_treeValid = false;
            ++chunk;
        }
        first = d_size - int(d_chunks[chunk]->d_rows.size());
        index = d_size;
    }
    else {
        chunk = locate(index, &first);
    }
    RowListChunk *target = d_chunks[chunk];
    target->d_rows.insert(target->d_rows.begin() + (index - first), row);
    link(row)                 = target;
    cachedEpoch(row, d_kind)  = 0;
    ++d_size;
    addToTree(chunk, 1);
    if (d_cursorChunk > chunk) {
        ++d_cursorFirst;
    }
    if (int(target->d_rows.size()) > k_MAX_CHUNK) {
        split(chunk, -1);
    }
}

void RowList::insert(int index, BucketRow *const *rows, int count)
{
    if (count < k_BULK) {
        for (int i = 0; i < count; ++i) {
            insert(index + i, rows[i]);
        }
        return;
    }
    ++d_epoch;
    index = std::clamp(index, 0, d_size);
    // The new blocks go in before block `at`.
    int at = int(d_chunks.size());
    if (index < d_size) {
        int first = 0;
        at        = locate(index, &first);
        if (index > first) {
            split(at, index - first);
            ++at;
        }
    }
    std::pmr::vector<RowListChunk *> fresh(d_allocator_p);
    for (int i = 0; i < count; i += k_FILL_CHUNK) {
        RowListChunk *chunk = newChunk(0);
        const int     end   = std::min(count, i + k_FILL_CHUNK);
        chunk->d_rows.assign(rows + i, rows + end);
        for (BucketRow *row : chunk->d_rows) {
            link(row)                = chunk;
            cachedEpoch(row, d_kind) = 0;
        }
        fresh.push_back(chunk);
    }
    d_chunks.insert(d_chunks.begin() + at, fresh.begin(), fresh.end());
    d_size += count;
    renumberFrom(at);
}

void RowList::tidy(int chunk)
{
    RowListChunk *target = d_chunks[chunk];
    if (target->d_rows.empty()) {
        deleteChunk(target);
        d_chunks.erase(d_chunks.begin() + chunk);
        renumberFrom(chunk);
        return;
    }
    if (int(target->d_rows.size()) >= k_MAX_CHUNK / 4 || d_chunks.size() < 2) {
        return;
    }
    // Join with the smaller neighbour when both fit in half a block.
    const int  next   = chunk + 1 < int(d_chunks.size()) ? chunk + 1 : -1;
    const int  before = chunk - 1;
    int        other  = next;
    if (other < 0
        || (before >= 0
            && d_chunks[before]->d_rows.size() < d_chunks[next]->d_rows.size())) {
        other = before;
    }
    const int low  = std::min(chunk, other);
    const int high = std::max(chunk, other);
    if (int(d_chunks[low]->d_rows.size() + d_chunks[high]->d_rows.size())
        > k_MAX_CHUNK / 2) {
        return;
    }
    RowListChunk *keep = d_chunks[low];
    RowListChunk *gone = d_chunks[high];
    for (BucketRow *row : gone->d_rows) {
        link(row) = keep;
    }
    keep->d_rows.insert(keep->d_rows.end(), gone->d_rows.begin(), gone->d_rows.end());
    deleteChunk(gone);
    d_chunks.erase(d_chunks.begin() + high);
    renumberFrom(high);
}

void RowList::erase(int index)
{
    ++d_epoch;
    int           first  = 0;
    const int     chunk  = locate(index, &first);
    RowListChunk *target = d_chunks[chunk];
    BucketRow    *row    = target->d_rows[index - first];
    target->d_rows.erase(target->d_rows.begin() + (index - first));
    link(row)                = nullptr;
    cachedEpoch(row, d_kind) = 0;
    --d_size;
    addToTree(chunk, -1);
    if (d_cursorChunk > chunk) {
        --d_cursorFirst;
    }
    tidy(chunk);
}

void RowList::erase(int index, int count)
{
    if (count < k_BULK) {
        for (int i = 0; i < count; ++i) {
            erase(index);
        }
        return;
    }
    ++d_epoch;
    int first = 0;
    int chunk = locate(index, &first);
    int from  = index - first;
    int left  = count;
    while (left > 0) {
        std::pmr::vector<BucketRow *> &rows = d_chunks[chunk]->d_rows;
        const int                      take = std::min(left, int(rows.size()) - from);
        for (int i = from; i < from + take; ++i) {
            link(rows[i])                = nullptr;
            cachedEpoch(rows[i], d_kind) = 0;
        }
        rows.erase(rows.begin() + from, rows.begin() + from + take);
        left -= take;
        ++chunk;
        from = 0;
    }
    d_size -= count;
    // Drop the emptied blocks.
    std::pmr::vector<RowListChunk *> kept(d_allocator_p);
    kept.reserve(d_chunks.size());
    for (RowListChunk *c : d_chunks) {
        if (c->d_rows.empty()) {
            deleteChunk(c);
        }
        else {
            kept.push_back(c);
        }
    }
    d_chunks.swap(kept);
    renumberFrom(0);
}

void RowList::clear()
{
    ++d_epoch;
    for (RowListChunk *chunk : d_chunks) {
        for (BucketRow *row : chunk->d_rows) {
            link(row)                = nullptr;
            cachedEpoch(row, d_kind) = 0;
        }
        deleteChunk(chunk);
    }
    d_chunks.clear();
    d_size = 0;
    renumberFrom(0);
}

}  // namespace tuzg
