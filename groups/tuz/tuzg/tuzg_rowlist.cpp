#include <tuzg_rowlist.h>

#include <tuzg_bucketrow.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>
#include <unordered_set>
#include <utility>

namespace tuzg {

namespace {

// Room for `more` blocks in `chunks`, grown as an insert grows it, made
// before an edit links any row to a new block.
void reserveChunks(std::pmr::vector<RowListChunk *> *chunks, std::size_t more)
{
    const std::size_t needed = chunks->size() + more;
    if (needed > chunks->capacity()) {
        chunks->reserve(std::max(needed, 2 * chunks->capacity()));
    }
}

// Inserts shorter than this go row by row.
constexpr int k_BULK = 16;

// Labels lie in (0, k_LABEL_END); appended rows step by k_APPEND_STEP, and
// a renumbering leaves at least k_MIN_GAP between neighbours.
constexpr std::uint64_t k_LABEL_END   = std::uint64_t(1) << 63;
constexpr std::uint64_t k_APPEND_STEP = std::uint64_t(1) << 32;
constexpr std::uint64_t k_MIN_GAP     = 1024;

// Renumbered runs longer than this refresh whole own lists instead of
// looking up each row's copy.
constexpr int k_REFRESH_LISTS = 256;

int &cachedIndex(BucketRow *row, RowList::Kind kind)
{
    return kind == RowList::k_BASE ? row->d_baseRow : row->d_position;
}

unsigned &cachedEpoch(BucketRow *row, RowList::Kind kind)
{
    return kind == RowList::k_BASE ? row->d_baseEpoch : row->d_positionEpoch;
}

// The group starts of every list of one group: the first group starts at
// row 0, the padding past every index.
constexpr int k_MAX = std::numeric_limits<int>::max();
alignas(64) constexpr int k_ONE_GROUP[16] = {
    0, k_MAX, k_MAX, k_MAX, k_MAX, k_MAX, k_MAX, k_MAX,
    k_MAX, k_MAX, k_MAX, k_MAX, k_MAX, k_MAX, k_MAX, k_MAX};

// The bytes a cache line holds, as the look-aheads step through memory.
constexpr std::size_t k_LINE = 64;

// The most rows whose own blocks `prefetchPlaces` asks for whole.
constexpr int k_WHOLE_BLOCKS = 128;

// Asks for every line that starts in the `count` entries at `entries`: an
// erase or an insert shifts them all.
void prefetchEntries(const RowListEntry *entries, std::size_t count)
{
    const char *from = reinterpret_cast<const char *>(entries);
    const char *to   = reinterpret_cast<const char *>(entries + count);
    for (const char *line = from; line < to; line += k_LINE) {
        __builtin_prefetch(line);
    }
}

// Asks for the lines of the block starts [from, to).
void prefetchStarts(const int *from, const int *to)
{
    const char *end = reinterpret_cast<const char *>(to);
    for (const char *line = reinterpret_cast<const char *>(from); line < end; line += k_LINE) {
        __builtin_prefetch(line);
    }
}

// The slot `lowerBoundByGuess` starts its walk from (its lines are the
// ones to ask for ahead), `count` - 1 when the label is past the last.
std::size_t guessedSlot(const std::uint64_t *labels, std::size_t count, std::uint64_t label)
{
    if (count < 2 || label <= labels[0]) {
        return 0;
    }
    if (label > labels[count - 1]) {
        return count - 1;
    }
    const double share = double(label - labels[0]) / double(labels[count - 1] - labels[0]);
    return std::clamp<std::size_t>(std::size_t(share * double(count - 1) + 0.5), 1, count - 1);
}

// Steps a guessed place walks before the search falls back to halving.
constexpr int k_WALK = 8;

// The first of the `count` ascending labels at `labels` not below
// `label` (`count` when none).  The last labels of a list's blocks spread
// about evenly over their range (a bucket's rows are a scattering of the
// base rows, whose labels step evenly): the place is guessed from the
// ends and walked to, reading a line or two where halving reads one line
// after another; a guess far off falls back to halving.
std::size_t lowerBoundByGuess(const std::uint64_t *labels, std::size_t count,
                              std::uint64_t label)
{
    if (count == 0 || label <= labels[0]) {
        return 0;
    }
    if (label > labels[count - 1]) {
        return count;
    }
    // From here labels[0] < label <= labels[count - 1]: the place is in
    // [1, count - 1], and so is every slot the walk visits.
    std::size_t slot = guessedSlot(labels, count, label);
    for (int step = 0; step < k_WALK; ++step) {
        if (labels[slot - 1] >= label) {
            --slot;
        }
        else if (labels[slot] < label) {
            ++slot;
        }
        else {
            return slot;
        }
    }
    return std::size_t(std::lower_bound(labels, labels + count, label) - labels);
}

// The entry of `row` among the `count` entries at `entries`, whose labels
// ascend, or null when it is not where its label puts it.  The labels are
// spread about evenly (appends and renumberings step evenly, a row put
// between two takes the middle): the slot is guessed from the labels at
// the ends and walked to from there, a few neighbouring lines where a
// search would wait on one line after another.
const RowListEntry *findByLabel(const RowListEntry *entries, int count, const BucketRow *row)
{
    const std::uint64_t label = row->d_label;
    if (count == 0 || label < entries[0].d_label || label > entries[count - 1].d_label) {
        return nullptr;
    }
    const std::uint64_t low  = entries[0].d_label;
    const std::uint64_t high = entries[count - 1].d_label;
    int                 slot = 0;
    if (high > low) {
        slot = int(double(label - low) / double(high - low) * double(count - 1) + 0.5);
        slot = std::clamp(slot, 0, count - 1);
    }
    while (slot + 1 < count && entries[slot].d_label < label) {
        ++slot;
    }
    while (slot > 0 && entries[slot].d_label > label) {
        --slot;
    }
    return entries[slot].d_row == row ? entries + slot : nullptr;
}

}  // namespace

// ---- RowListEntries

static_assert(std::is_trivially_copyable_v<RowListEntry>);

RowListEntries::RowListEntries(kyrma::Allocator *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{}

RowListEntries::~RowListEntries()
{
    if (d_buffer) {
        d_allocator_p->deallocate(d_buffer);
    }
}

void RowListEntries::relocate(int capacity, int head, int gap)
{
    const std::size_t entry = sizeof(RowListEntry);
    const int         front = gap < 0 ? d_size : gap;
    const int         back  = d_size - front;
    const int         skip  = gap < 0 ? 0 : 1;
    if (capacity > d_capacity) {
        auto *buffer = static_cast<RowListEntry *>(
            d_allocator_p->allocate(std::size_t(capacity) * entry));
        if (d_size > 0) {
            std::memcpy(buffer + head, d_buffer + d_head, std::size_t(front) * entry);
            std::memcpy(buffer + head + front + skip, d_buffer + d_head + front,
                        std::size_t(back) * entry);
        }
        if (d_buffer) {
            d_allocator_p->deallocate(d_buffer);
        }
        d_buffer   = buffer;
        d_capacity = capacity;
        d_head     = head;
        return;
    }
    // In place: the part that moves up goes first, so that neither part
    // overwrites rows of the other not yet moved.
    RowListEntry *from = d_buffer + d_head;
    RowListEntry *to   = d_buffer + head;
    if (head >= d_head) {
        std::memmove(to + front + skip, from + front, std::size_t(back) * entry);
        std::memmove(to, from, std::size_t(front) * entry);
    }
    else {
        std::memmove(to, from, std::size_t(front) * entry);
        std::memmove(to + front + skip, from + front, std::size_t(back) * entry);
    }
    d_head = head;
}

void RowListEntries::reserve(int count)
{
    if (count > d_capacity) {
        relocate(count, 0, -1);
    }
}

void RowListEntries::insertWithoutRoom(int slot, const RowListEntry &entry)
{
    const int  back  = d_size - slot;
    const bool ahead = slot < back;  // the rows before are fewer
    const int  room  = d_capacity - d_size;
    if (room >= std::max(2, d_size / 4)) {
        // The room is all on the other side: shared out again, so that
        // the next edits here shift the short side too.
        relocate(d_capacity, (room - 1) / 2, slot);
    }
    else if (ahead ? tailRoom() > 0 : headRoom() > 0) {
        if (ahead) {
            shift(d_buffer + d_head + slot + 1, d_buffer + d_head + slot, back);
        }
        else {
            shift(d_buffer + d_head - 1, d_buffer + d_head, slot);
            --d_head;
        }
    }
    else {
        // Grown rows that were appended keep their room at the end, where
        // the next ones go.
        const int capacity = std::max(8, 2 * d_capacity);
        relocate(capacity, back == 0 ? 0 : (capacity - d_size - 1) / 2, slot);
    }
    d_buffer[d_head + slot] = entry;
    ++d_size;
}

void RowListEntries::append(const RowListEntry *from, const RowListEntry *to)
{
    const int count = int(to - from);
    if (tailRoom() < count) {
        relocate(std::max(d_capacity - d_size >= count ? d_capacity : 2 * d_capacity,
                          d_size + count),
                 0, -1);
    }
    if (count > 0) {
        std::memcpy(d_buffer + d_head + d_size, from, std::size_t(count) * sizeof(RowListEntry));
    }
    d_size += count;
}

void RowListEntries::assign(const RowListEntry *from, const RowListEntry *to)
{
    d_size = 0;
    d_head = 0;
    append(from, to);
}

// ---- RowList

RowList::RowList(Kind kind, kyrma::Allocator *basicAllocator)
: d_kind(kind)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_chunks(d_allocator_p)
, d_groupStarts(d_allocator_p)
, d_blockStarts(d_allocator_p)
, d_startsValid(false)
, d_lastLabels(d_allocator_p)
, d_lastLabelsValid(false)
, d_lastBlocks(d_allocator_p)
, d_size(0)
, d_epoch(1)
, d_cursorChunk(-1)
, d_cursorFirst(0)
, d_cursorEnd(0)
, d_base_p(nullptr)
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
    void         *memory = d_allocator_p->allocate(sizeof(RowListChunk));
    RowListChunk *chunk  = new (memory) RowListChunk(this, index, d_allocator_p);
    // Room for a few rows: small buckets grow without moving them.
    try {
        chunk->d_entries.reserve(8);
    }
    catch (...) {
        deleteChunk(chunk);
        throw;
    }
    return chunk;
}

void RowList::deleteChunk(RowListChunk *chunk)
{
    chunk->~RowListChunk();
    d_allocator_p->deallocate(chunk);
}

void RowList::rebuildStarts() const
{
    const int n      = int(d_chunks.size());
    const int groups = (n + k_GROUP - 1) / k_GROUP;
    // The last group keeps only its blocks' starts: a list of a few blocks
    // holds a few ints, not a group's four lines.
    d_blockStarts.assign(std::size_t(n), std::numeric_limits<int>::max());
    // A list of one group reads the shared line of one group's starts: most
    // lists of a view are that short, and a line each would take memory
    // from the allocator's pools for nothing.
    if (groups <= 1) {
        d_groupStarts.clear();
    }
    else {
        d_groupStarts.assign(std::size_t((groups + k_GROUP_PAD - 1) / k_GROUP_PAD * k_GROUP_PAD),
                             std::numeric_limits<int>::max());
    }
    int total = 0;
    for (int g = 0; g < groups; ++g) {
        if (groups > 1) {
            d_groupStarts[std::size_t(g)] = total;
        }
        const int end = std::min(n, (g + 1) * k_GROUP);
        int       rows = 0;
        for (int i = g * k_GROUP; i < end; ++i) {
            d_blockStarts[std::size_t(i)] = rows;
            rows += int(d_chunks[std::size_t(i)]->d_entries.size());
        }
        total += rows;
    }
    d_startsValid = true;
}

const int *RowList::groupStarts() const
{
    static_assert(sizeof k_ONE_GROUP / sizeof k_ONE_GROUP[0] == std::size_t(k_GROUP_PAD));
    return d_groupStarts.empty() ? k_ONE_GROUP : d_groupStarts.data();
}

int RowList::paddedGroups() const
{
    return d_groupStarts.empty() ? k_GROUP_PAD : int(d_groupStarts.size());
}

void RowList::addToStarts(int chunk, int delta)
{
    if (!d_startsValid) {
        return;
    }
    const int n = int(d_chunks.size());
    if (chunk + 1 == n) {
        return;  // no start after the last block's
    }
    const int group  = chunk / k_GROUP;
    const int end    = std::min(n, (group + 1) * k_GROUP);
    const int groups = (n + k_GROUP - 1) / k_GROUP;
    int      *blocks = d_blockStarts.data();
    for (int i = chunk + 1; i < end; ++i) {
        blocks[i] += delta;
    }
    int *starts = d_groupStarts.data();
    for (int g = group + 1; g < groups; ++g) {
        starts[g] += delta;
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
    if (!d_startsValid) {
        rebuildStarts();
    }
    return groupStarts()[std::size_t(chunk / k_GROUP)] + d_blockStarts[std::size_t(chunk)];
}

int RowList::locate(int index, int *first) const
{
    const int n = int(d_chunks.size());
    if (n == 1) {
        *first = 0;
        return 0;
    }
    // The cursor's bounds are kept beside it: an index far from it reads
    // no block on the way to the search.
    if (d_cursorChunk >= 0 && d_cursorChunk < n) {
        const int start = d_cursorFirst;
        const int end   = d_cursorEnd;
        if (index >= start && index < end) {
            *first = start;
            return d_cursorChunk;
        }
        if (index >= end && index < end + maxChunk() && d_cursorChunk + 1 < n) {
            const int next = end + int(d_chunks[d_cursorChunk + 1]->d_entries.size());
            if (index < next) {
                d_cursorChunk += 1;
                d_cursorFirst = end;
                d_cursorEnd   = next;
                *first        = end;
                return d_cursorChunk;
            }
        }
    }
    const int position = searchStarts(index, first);
    d_cursorChunk      = position;
    d_cursorFirst      = *first;
    d_cursorEnd        = d_cursorFirst + int(d_chunks[position]->d_entries.size());
    return position;
}

int RowList::searchStarts(int index, int *first) const
{
    if (!d_startsValid) {
        rebuildStarts();
    }
    // The last group, then the last block in it, whose start is not past
    // `index`: the starts not past it are counted (the first is 0, the
    // padding past every index).
    const int *starts = groupStarts();
    const int  padded = paddedGroups();
    int        group  = 0;
    if (padded == k_GROUP_PAD && starts[1] > index) {
        group = 0;  // one group, or the index in the first
    }
    else if (padded <= k_SCAN_GROUPS) {
        int count = 0;
        for (int g = 0; g < padded; ++g) {
            count += starts[g] <= index;
        }
        group = count - 1;
    }
    else {
        group = guessGroup(starts, index);
    }
    const int  within = index - starts[group];
    const int *blocks = d_blockStarts.data() + std::size_t(group) * k_GROUP;
    // Only the starts of blocks (the last group holds no padding).
    const int  kept   = std::min(k_GROUP, int(d_chunks.size()) - group * k_GROUP);
    int        count  = 0;
    if (kept == k_GROUP) {
        // A whole group: a count of known length, unrolled.
        for (int i = 0; i < k_GROUP; ++i) {
            count += blocks[i] <= within;
        }
    }
    else {
        for (int i = 0; i < kept; ++i) {
            count += blocks[i] <= within;
        }
    }
    *first = starts[group] + blocks[count - 1];
    return group * k_GROUP + count - 1;
}

int RowList::guessGroup(const int *starts, int index) const
{
    // Groups hold about as many rows each (their blocks fill alike): the
    // group is guessed from the index's share of the rows and walked to,
    // a line or two where a count reads every start; a guess far off
    // falls back to halving.
    const int groups = (int(d_chunks.size()) + k_GROUP - 1) / k_GROUP;
    int       group  = std::min(groups - 1, int(std::int64_t(index) * groups / d_size));
    for (int step = 0; step < k_GUESS_WALK; ++step) {
        if (starts[group] > index) {
            --group;
        }
        else if (group + 1 < groups && starts[group + 1] <= index) {
            ++group;
        }
        else {
            return group;
        }
    }
    return int(std::upper_bound(starts, starts + groups, index) - starts) - 1;
}

void RowList::prefetchShift(int chunk, int slot) const
{
    // The shorter side of the slot moves, with the free slot beside it.
    const RowListEntries &entries = d_chunks[std::size_t(chunk)]->d_entries;
    const RowListEntry   *rows    = entries.data();
    const int             size    = int(entries.size());
    const bool            ahead   = slot < size - slot;
    prefetchEntries(ahead ? rows - (entries.headRoom() > 0 ? 1 : 0) : rows + slot,
                    std::size_t(ahead ? slot + 2 : size - slot + 1));
    if (d_lastLabelsValid) {
        __builtin_prefetch(&d_lastLabels[std::size_t(chunk)]);
        __builtin_prefetch(&d_lastBlocks[std::size_t(chunk)]);
    }
    // The edit adds to the starts after its block, in its group.
    if (d_startsValid) {
        const int *blocks = d_blockStarts.data();
        prefetchStarts(blocks + chunk, blocks + chunk / k_GROUP * k_GROUP + k_GROUP);
    }
}

void RowList::rowsAt(const int *indexes, int count, BucketRow **rows, bool edits) const
{
    if (count < k_BATCH || d_chunks.size() < 2) {
        for (int i = 0; i < count; ++i) {
            rows[i] = (*this)[indexes[i]];
        }
        return;
    }
    // Three sweeps, each asking for the memory the next one reads: the
    // blocks (found from the kept starts alone), then their entries, then
    // the rows.  The misses of many look-ups overlap.
    std::pmr::vector<std::pair<int, int>> places(d_allocator_p);
    places.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        int       first = 0;
        const int chunk = searchStarts(indexes[i], &first);
        places.emplace_back(chunk, indexes[i] - first);
        __builtin_prefetch(d_chunks[chunk]);
    }
    for (const auto &[chunk, slot] : places) {
        __builtin_prefetch(&d_chunks[chunk]->d_entries[std::size_t(slot)]);
        if (edits) {
            prefetchShift(chunk, slot);
        }
    }
    for (int i = 0; i < count; ++i) {
        rows[i] = d_chunks[places[i].first]->d_entries[std::size_t(places[i].second)].d_row;
    }
}

void RowList::prefetchPlaces(BucketRow *const *rows, int count, Kind kind)
{
    for (int i = 0; i < count; ++i) {
        __builtin_prefetch(rows[i]);
        __builtin_prefetch(reinterpret_cast<const char *>(rows[i]) + sizeof(BucketRow) - 1);
    }
    for (int i = 0; i < count; ++i) {
        if (const RowListChunk *chunk = kind == k_BASE ? rows[i]->d_baseChunk
                                                       : rows[i]->d_ownChunk) {
            __builtin_prefetch(chunk);
        }
    }
    // The list's edit count, which tells whether the row's kept index is
    // current.
    for (int i = 0; i < count; ++i) {
        if (const RowListChunk *chunk = kind == k_BASE ? rows[i]->d_baseChunk
                                                       : rows[i]->d_ownChunk) {
            __builtin_prefetch(&chunk->d_list_p->d_epoch);
        }
    }
    // A row whose kept index is current is found without its block; the
    // others' search by label starts in the block's middle.  An own list's
    // block is halved, a dependent line at each step: for a few rows all
    // of its lines are asked for (a thousand blocks' lines asked for at
    // once would push out the first before they are read).
    const bool whole = kind == k_OWN && count <= k_WHOLE_BLOCKS;
    for (int i = 0; i < count; ++i) {
        const RowListChunk *chunk = kind == k_BASE ? rows[i]->d_baseChunk
                                                   : rows[i]->d_ownChunk;
        if (!chunk || cachedEpoch(rows[i], kind) == chunk->d_list_p->d_epoch) {
            continue;
        }
        const RowListEntry *entries = chunk->d_entries.data();
        if (whole) {
            prefetchEntries(entries, chunk->d_entries.size());
        }
        else {
            __builtin_prefetch(entries + chunk->d_entries.size() / 2);
        }
        // The search reads the list's cursor and starts.
        __builtin_prefetch(chunk->d_list_p);
    }
}

void RowList::prefetchErases(BucketRow *const *rows, int count, Kind kind)
{
    for (int i = 0; i < count; ++i) {
        if (const RowListChunk *chunk = kind == k_BASE ? rows[i]->d_baseChunk
                                                       : rows[i]->d_ownChunk) {
            __builtin_prefetch(chunk);
            __builtin_prefetch(chunk->d_list_p);
        }
    }
    for (int i = 0; i < count; ++i) {
        const RowListChunk *chunk = kind == k_BASE ? rows[i]->d_baseChunk
                                                   : rows[i]->d_ownChunk;
        if (!chunk) {
            continue;
        }
        const RowList *list = chunk->d_list_p;
        __builtin_prefetch(&list->d_epoch);
        if (list->d_startsValid
            && std::size_t(chunk->d_index) < list->d_blockStarts.size()) {
            // The erase adds to the starts after its block.
            __builtin_prefetch(list->groupStarts());
            const int *blocks = list->d_blockStarts.data();
            const int  group  = chunk->d_index / k_GROUP * k_GROUP;
            prefetchStarts(blocks + chunk->d_index, blocks + group + k_GROUP);
        }
        if (std::size_t(chunk->d_index) < list->d_chunks.size()) {
            __builtin_prefetch(&list->d_chunks[std::size_t(chunk->d_index)]);
        }
        // The erase shifts every entry after the row's: the whole block.
        prefetchEntries(chunk->d_entries.data(), chunk->d_entries.size());
    }
}

BucketRow *RowList::operator[](int index) const
{
    int       first = 0;
    const int chunk = locate(index, &first);
    return d_chunks[chunk]->d_entries[index - first].d_row;
}

BucketRow *RowList::front() const
{
    return d_chunks.front()->d_entries.front().d_row;
}

BucketRow *RowList::back() const
{
    return d_chunks.back()->d_entries.back().d_row;
}

std::uint64_t RowList::backLabel() const
{
    if (lastLabelsKept()) {
        return d_lastLabels.back();
    }
    return d_chunks.back()->d_entries.back().d_label;
}

bool RowList::lastLabelsKept() const
{
    if (d_chunks.size() < 2) {
        return false;
    }
    if (!d_lastLabelsValid) {
        d_lastLabels.clear();
        d_lastLabels.reserve(d_chunks.size());
        d_lastBlocks.clear();
        d_lastBlocks.reserve(d_chunks.size());
        for (const RowListChunk *chunk : d_chunks) {
            d_lastLabels.push_back(chunk->d_entries.back().d_label);
            d_lastBlocks.emplace_back(chunk->d_entries.data(), int(chunk->d_entries.size()));
        }
        d_lastLabelsValid = true;
    }
    return true;
}

void RowList::noteLastLabel(int chunk)
{
    if (d_lastLabelsValid) {
        const RowListEntries &entries = d_chunks[chunk]->d_entries;
        d_lastLabels[std::size_t(chunk)] = entries.back().d_label;
        d_lastBlocks[std::size_t(chunk)] = {entries.data(), int(entries.size())};
    }
}

RowListEntry RowList::entryFor(BucketRow *row)
{
    RowListEntry entry{row, row->d_label};
    if (d_kind == k_OWN && row->d_baseChunk) {
        d_base_p = row->d_baseChunk->d_list_p;
        if (row->d_baseEpoch == d_base_p->epoch()) {
            entry.d_baseIndex = row->d_baseRow;
            entry.d_baseEpoch = row->d_baseEpoch;
        }
    }
    return entry;
}

BucketRow *RowList::rowAndBaseIndex(int index, int *baseIndex) const
{
    int           first = 0;
    const int     chunk = locate(index, &first);
    RowListEntry &entry = d_chunks[chunk]->d_entries[index - first];
    if (d_base_p && entry.d_baseEpoch == d_base_p->epoch()) {
        *baseIndex = entry.d_baseIndex;
        return entry.d_row;
    }
    *baseIndex = entry.d_row->baseRow();
    if (d_base_p && entry.d_row->d_baseChunk) {
        entry.d_baseIndex = *baseIndex;
        entry.d_baseEpoch = d_base_p->epoch();
    }
    return entry.d_row;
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
    // Both kinds are in label order (an own list whose rows are in a base
    // list): the block is searched by label, and read through only when
    // the row is not where its label puts it.  An own list's small block
    // is halved from its middle, which the look-aheads ask for
    // (`prefetchPlaces`); the base list's long one is entered where the
    // label points.
    const RowListEntry *entries = chunk->d_entries.data();
    const int           count   = int(chunk->d_entries.size());
    const RowListEntry *slot    = nullptr;
    if (d_kind == k_BASE) {
        slot = findByLabel(entries, count, row);
    }
    else if (d_base_p && row->d_baseChunk) {
        slot = std::lower_bound(entries, entries + count, row->d_label,
                                [](const RowListEntry &e, std::uint64_t label) {
                                    return e.d_label < label;
                                });
        if (slot == entries + count || slot->d_row != row) {
            slot = nullptr;
        }
    }
    if (!slot) {
        slot = std::find_if(entries, entries + count,
                            [row](const RowListEntry &e) { return e.d_row == row; });
    }
    const int first = prefix(chunk->d_index);
    const int index = first + int(slot - entries);
    // The cursor on the block found: an edit at the index (a row found
    // and then taken out) finds its block without a second search.
    d_cursorChunk = chunk->d_index;
    d_cursorFirst = first;
    d_cursorEnd   = first + int(chunk->d_entries.size());
    cachedIndex(mutableRow, d_kind) = index;
    cachedEpoch(mutableRow, d_kind) = d_epoch;
    return index;
}

bool RowList::before(const BucketRow *a, const BucketRow *b) const
{
    return a->d_label < b->d_label;
}

int RowList::lowerBoundLabel(std::uint64_t label) const
{
    if (lastLabelsKept()) {
        // The first block whose last label is not below `label`.
        const int chunk =
            int(lowerBoundByGuess(d_lastLabels.data(), d_lastLabels.size(), label));
        if (chunk == int(d_chunks.size())) {
            return d_size;
        }
        // The block's entries as noted beside its last label: the search
        // reads no block header.
        const auto [entries, count] = d_lastBlocks[std::size_t(chunk)];
        const RowListEntry *slot    = std::lower_bound(
            entries, entries + count, label,
            [](const RowListEntry &e, std::uint64_t l) { return e.d_label < l; });
        return prefix(chunk) + int(slot - entries);
    }
    return lowerBoundEntry(
        [label](const RowListEntry &entry) { return entry.d_label < label; });
}

int RowList::insertByLabel(BucketRow *row)
{
    const std::uint64_t label = row->d_label;
    if (d_size == 0 || backLabel() < label) {
        const int index = d_size;
        insert(index, row);
        return index;
    }
    if (!lastLabelsKept()) {
        // One block: the insert reads no starts.
        const int index = lowerBoundLabel(label);
        insert(index, row);
        return index;
    }
    // The label is not past the last one: some block's last label is not
    // below it.
    const int chunk = int(lowerBoundByGuess(d_lastLabels.data(), d_lastLabels.size(), label));
    const auto [entries, count] = d_lastBlocks[std::size_t(chunk)];
    const RowListEntry *slot    = std::lower_bound(
        entries, entries + count, label,
        [](const RowListEntry &e, std::uint64_t l) { return e.d_label < l; });
    const int first = prefix(chunk);
    // The cursor on the block found: the insert finds it there without a
    // second search.
    d_cursorChunk = chunk;
    d_cursorFirst = first;
    d_cursorEnd   = first + count;
    const int index = first + int(slot - entries);
    insert(index, row);
    return index;
}

void RowList::prefetchInsertByLabel(std::uint64_t label, PrefetchStep step) const
{
    // Without the kept last labels (one block, or blocks just changed) the
    // insert's reads are few or are a rebuild: nothing leads the way.
    if (!d_lastLabelsValid || d_chunks.size() < 2) {
        return;
    }
    const std::uint64_t *labels = d_lastLabels.data();
    const std::size_t    count  = d_lastLabels.size();
    if (step == k_LABELS) {
        // The ends, from which the search guesses its place.
        __builtin_prefetch(labels);
        __builtin_prefetch(labels + count - 1);
        // The block's first index is read from the kept starts.
        if (d_startsValid) {
            __builtin_prefetch(groupStarts());
        }
        return;
    }
    if (step == k_BLOCK) {
        // The guessed block and its neighbours' labels, where the search
        // walks.
        const std::size_t guess = guessedSlot(labels, count, label);
        __builtin_prefetch(labels + guess - (guess > 0 ? 1 : 0));
        __builtin_prefetch(labels + std::min(count - 1, guess + 1));
        __builtin_prefetch(&d_lastBlocks[guess]);
        __builtin_prefetch(&d_chunks[guess]);
        if (d_startsValid && guess < d_blockStarts.size()) {
            const int *blocks = d_blockStarts.data();
            prefetchStarts(blocks + guess, blocks + guess / k_GROUP * k_GROUP + k_GROUP);
        }
        return;
    }
    // The block a search by label ends in: past the last label, the last
    // block, which an append writes.
    const std::size_t chunk = std::min(count - 1, lowerBoundByGuess(labels, count, label));
    // The insert edits the block's entries through its header.
    __builtin_prefetch(d_chunks[chunk]);
    const auto [entries, size] = d_lastBlocks[chunk];
    prefetchEntries(entries, std::size_t(size));
    if (size > 0) {
        __builtin_prefetch(entries + size - 1);
    }
}

void RowList::cacheIndexes()
{
    int index = 0;
    for (RowListChunk *chunk : d_chunks) {
        for (const RowListEntry &entry : chunk->d_entries) {
            cachedIndex(entry.d_row, d_kind) = index++;
            cachedEpoch(entry.d_row, d_kind) = d_epoch;
        }
    }
}

void RowList::renumberFrom(int chunk)
{
    for (int i = std::max(0, chunk); i < int(d_chunks.size()); ++i) {
        d_chunks[i]->d_index = i;
    }
    d_startsValid     = false;
    d_lastLabelsValid = false;
    d_cursorChunk     = -1;
}

void RowList::split(int chunk, int offset)
{
    RowListChunk   *from    = d_chunks[chunk];
    RowListEntries &entries = from->d_entries;
    if (offset < 0) {
        offset = int(entries.size()) / 2;
    }
    // Every request first: once rows move to the new chunk, nothing fails.
    reserveChunks(&d_chunks, 1);
    RowListChunk *to = newChunk(chunk + 1);
    try {
        to->d_entries.assign(entries.begin() + offset, entries.end());
    }
    catch (...) {
        deleteChunk(to);
        throw;
    }
    entries.erase(offset, int(entries.size()) - offset);
    for (const RowListEntry &entry : to->d_entries) {
        link(entry.d_row) = to;
    }
    d_chunks.insert(d_chunks.begin() + chunk + 1, to);
    renumberFrom(chunk + 1);
}

void RowList::insert(int index, BucketRow *row)
{
    ++d_epoch;
    if (d_chunks.empty()) {
        d_chunks.push_back(newChunk(0));
        d_startsValid     = false;
        d_lastLabelsValid = false;
    }
    int chunk = 0;
    int first = 0;
    if (index >= d_size) {
        chunk = int(d_chunks.size()) - 1;
        // Appended rows fill a block as a bulk insert does, leaving room
        // for rows put between them later.
        if (int(d_chunks[chunk]->d_entries.size()) >= fillChunk()) {
            d_chunks.push_back(newChunk(chunk + 1));
            d_startsValid = false;
            ++chunk;
            // The kept last labels grow by the new block (noted once it
            // holds the row), not read again from every block: appends
            // to a long list would otherwise read them all per block.
            if (d_lastLabelsValid && int(d_lastLabels.size()) == chunk) {
                d_lastLabels.push_back(0);
                d_lastBlocks.emplace_back(nullptr, 0);
            }
            else {
                d_lastLabelsValid = false;
            }
        }
        first = d_size - int(d_chunks[chunk]->d_entries.size());
        index = d_size;
    }
    else {
        chunk = locate(index, &first);
    }
    RowListChunk *target = d_chunks[chunk];
    target->d_entries.insert(index - first, entryFor(row));
    // The new row's index holds until the next edit (labels and splits
    // move no index): its first reader need not search for it.
    link(row)                = target;
    cachedIndex(row, d_kind) = index;
    cachedEpoch(row, d_kind) = d_epoch;
    ++d_size;
    addToStarts(chunk, 1);
    if (d_cursorChunk > chunk) {
        ++d_cursorFirst;
    }
    if (d_cursorChunk >= chunk) {
        ++d_cursorEnd;
    }
    if (d_kind == k_BASE && labelInPlace(chunk, index - first)) {
        noteLastLabel(chunk);
        if (int(target->d_entries.size()) > maxChunk()) {
            split(chunk, -1);
        }
        return;
    }
    noteLastLabel(chunk);
    if (int(target->d_entries.size()) > maxChunk()) {
        split(chunk, -1);
    }
    if (d_kind == k_BASE) {
        label(index, 1);
    }
}

bool RowList::labelInPlace(int chunk, int slot)
{
    // The neighbours of a new row are mostly in its own block.
    const RowListEntries &entries = d_chunks[chunk]->d_entries;
    std::uint64_t         low     = 0;
    std::uint64_t         high    = k_LABEL_END;
    if (slot > 0) {
        low = entries[slot - 1].d_label;
    }
    else if (chunk > 0) {
        low = d_chunks[chunk - 1]->d_entries.back().d_label;
    }
    if (slot + 1 < int(entries.size())) {
        high = entries[slot + 1].d_label;
    }
    else if (chunk + 1 < int(d_chunks.size())) {
        high = d_chunks[chunk + 1]->d_entries.front().d_label;
    }
    std::uint64_t label = 0;
    if (high == k_LABEL_END && high - low > 2 * k_APPEND_STEP) {
        label = low + k_APPEND_STEP;
    }
    else if (high - low >= 2) {
        label = low + (high - low) / 2;
    }
    else {
        return false;
    }
    RowListEntry &entry = d_chunks[chunk]->d_entries[slot];
    entry.d_label       = label;
    entry.d_row->d_label = label;
    return true;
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
    // Every request first: the new blocks are made and their room taken
    // before any row is linked to one, so that a failure leaves the list
    // as it was.
    std::pmr::vector<RowListChunk *> fresh(d_allocator_p);
    try {
        fresh.reserve(std::size_t((count + fillChunk() - 1) / fillChunk()));
        reserveChunks(&d_chunks, fresh.capacity());
        for (int i = 0; i < count; i += fillChunk()) {
            fresh.push_back(newChunk(0));
            // Room for every row the block may hold before it splits.
            fresh.back()->d_entries.reserve(std::size_t(maxChunk()) + 1);
        }
    }
    catch (...) {
        for (RowListChunk *chunk : fresh) {
            deleteChunk(chunk);
        }
        throw;
    }
    for (int i = 0, c = 0; i < count; i += fillChunk(), ++c) {
        RowListChunk *chunk = fresh[std::size_t(c)];
        const int     end   = std::min(count, i + fillChunk());
        for (int r = i; r < end; ++r) {
            // The new rows' indexes are known: they hold until the next edit.
            chunk->d_entries.push_back(entryFor(rows[r]));
            link(rows[r])                = chunk;
            cachedIndex(rows[r], d_kind) = index + r;
            cachedEpoch(rows[r], d_kind) = d_epoch;
        }
    }
    d_chunks.insert(d_chunks.begin() + at, fresh.begin(), fresh.end());
    d_size += count;
    renumberFrom(at);
    if (d_kind == k_BASE) {
        label(index, count);
    }
}

void RowList::tidy(int chunk)
{
    RowListChunk *target = d_chunks[chunk];
    if (target->d_entries.empty()) {
        deleteChunk(target);
        d_chunks.erase(d_chunks.begin() + chunk);
        renumberFrom(chunk);
        return;
    }
    if (int(target->d_entries.size()) >= maxChunk() / 4 || d_chunks.size() < 2) {
        return;
    }
    // Join with the smaller neighbour when both fit in half a block.
    const int next   = chunk + 1 < int(d_chunks.size()) ? chunk + 1 : -1;
    const int before = chunk - 1;
    int       other  = next;
    if (other < 0
        || (before >= 0
            && d_chunks[before]->d_entries.size() < d_chunks[next]->d_entries.size())) {
        other = before;
    }
    const int low  = std::min(chunk, other);
    const int high = std::max(chunk, other);
    if (int(d_chunks[low]->d_entries.size() + d_chunks[high]->d_entries.size())
        > maxChunk() / 2) {
        return;
    }
    RowListChunk *keep = d_chunks[low];
    RowListChunk *gone = d_chunks[high];
    for (const RowListEntry &entry : gone->d_entries) {
        link(entry.d_row) = keep;
    }
    keep->d_entries.append(gone->d_entries.begin(), gone->d_entries.end());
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
    BucketRow    *row    = target->d_entries[index - first].d_row;
    target->d_entries.erase(index - first);
    link(row)                = nullptr;
    cachedEpoch(row, d_kind) = 0;
    --d_size;
    addToStarts(chunk, -1);
    if (d_cursorChunk > chunk) {
        --d_cursorFirst;
    }
    if (d_cursorChunk >= chunk) {
        --d_cursorEnd;
    }
    if (!target->d_entries.empty()) {
        noteLastLabel(chunk);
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
        RowListEntries &entries = d_chunks[chunk]->d_entries;
        const int       take    = std::min(left, int(entries.size()) - from);
        for (int i = from; i < from + take; ++i) {
            link(entries[i].d_row)                = nullptr;
            cachedEpoch(entries[i].d_row, d_kind) = 0;
        }
        entries.erase(from, take);
        left -= take;
        ++chunk;
        from = 0;
    }
    d_size -= count;
    // Drop the emptied blocks.
    std::pmr::vector<RowListChunk *> kept(d_allocator_p);
    kept.reserve(d_chunks.size());
    for (RowListChunk *c : d_chunks) {
        if (c->d_entries.empty()) {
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
        for (const RowListEntry &entry : chunk->d_entries) {
            link(entry.d_row)                = nullptr;
            cachedEpoch(entry.d_row, d_kind) = 0;
        }
        deleteChunk(chunk);
    }
    d_chunks.clear();
    d_size = 0;
    renumberFrom(0);
}

// ---- labels

RowListEntry &RowList::entryAt(int index)
{
    int       first = 0;
    const int chunk = locate(index, &first);
    return d_chunks[chunk]->d_entries[index - first];
}

std::uint64_t RowList::labelAt(int index) const
{
    if (index < 0) {
        return 0;
    }
    if (index >= d_size) {
        return k_LABEL_END;
    }
    int       first = 0;
    const int chunk = locate(index, &first);
    return d_chunks[chunk]->d_entries[index - first].d_label;
}

void RowList::label(int index, int count)
{
    const std::uint64_t low  = labelAt(index - 1);
    const std::uint64_t high = labelAt(index + count);
    const std::uint64_t room = high - low;
    if (high == k_LABEL_END && room / std::uint64_t(count + 1) > k_APPEND_STEP) {
        // Appended rows step evenly, keeping room for more.
        relabel(index, count, low, low + k_APPEND_STEP * std::uint64_t(count + 1));
        return;
    }
    if (room / std::uint64_t(count + 1) >= 1) {
        relabel(index, count, low, high);
        return;
    }
    // No room: number a wider run around the rows again, doubling it until
    // its neighbours leave room enough.
    int first = index;
    int last  = index + count;
    for (int width = std::max(count, 32);; width *= 2) {
        first                     = std::max(0, index - width);
        last                      = std::min(d_size, index + count + width);
        const std::uint64_t below = labelAt(first - 1);
        const std::uint64_t above = labelAt(last);
        if ((above - below) / std::uint64_t(last - first + 1) >= k_MIN_GAP
            || (first == 0 && last == d_size)) {
            relabel(first, last - first, below, above);
            return;
        }
    }
}

void RowList::relabel(int first, int count, std::uint64_t low, std::uint64_t high)
{
    if (count <= 0) {
        return;
    }
    const std::uint64_t step = std::max<std::uint64_t>(1, (high - low) / std::uint64_t(count + 1));
    d_lastLabelsValid = false;
    std::pmr::unordered_set<RowList *> lists(d_allocator_p);
    int       start = 0;
    int       chunk = locate(first, &start);
    int       slot  = first - start;
    for (int k = 0; k < count; ++k) {
        if (slot == int(d_chunks[chunk]->d_entries.size())) {
            ++chunk;
            slot = 0;
        }
        RowListEntry &entry  = d_chunks[chunk]->d_entries[slot++];
        entry.d_label        = low + step * std::uint64_t(k + 1);
        BucketRow *row       = entry.d_row;
        row->d_label         = entry.d_label;
        RowListChunk *copies = row->d_ownChunk;
        if (!copies) {
            continue;
        }
        if (count > k_REFRESH_LISTS) {
            lists.insert(copies->d_list_p);
            continue;
        }
        copies->d_list_p->forgetLastLabels();
        for (RowListEntry &copy : copies->d_entries) {
            if (copy.d_row == row) {
                copy.d_label = row->d_label;
                break;
            }
        }
    }
    for (RowList *list : lists) {
        list->forgetLastLabels();
        for (RowListChunk *c : list->d_chunks) {
            for (RowListEntry &copy : c->d_entries) {
                copy.d_label = copy.d_row->d_label;
            }
        }
    }
}

}  // namespace tuzg
