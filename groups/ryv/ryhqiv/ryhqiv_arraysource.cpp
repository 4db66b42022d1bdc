#include <ryhqiv_arraysource.h>

#include <ryhzx_value.h>

#include <kemma_localsequentialallocator.h>
#include <kyrma_defaultallocator.h>

#include <algorithm>
#include <functional>
#include <new>
#include <unordered_map>

namespace ryhqiv {

ArraySource_Listener::~ArraySource_Listener() = default;

std::size_t ArraySource_Listener::valuesChangedRows(ArraySource           *source,
                                                    const ArraySourceRows *rows,
                                                    std::size_t            count,
                                                    ArraySourceListeners  &list)
{
    for (std::size_t i = 0; i < count; ++i) {
        try {
            valuesChanged(source, rows[i].first, rows[i].count);
        }
        catch (...) {
            list.keepFailure();
        }
        if (!list.runTold(i)) {
            return i + 1;
        }
    }
    return count;
}

ArraySource::~ArraySource() = default;

bool ArraySource::number(double           *number,
                         ryhzx::Value     *result,
                         kyrma::Allocator *allocator,
                         std::uint32_t     index,
                         bool              previous)
{
    value(result, allocator, index, previous);
    if (result->kind() != ryhzx::Value::e_NUMBER) {
        return false;
    }
    *number = result->number();
    return true;
}

bool ArraySource::readAhead(ArraySourceAhead *,
                            double           *,
                            std::uint8_t     *,
                            std::uint32_t,
                            std::uint32_t,
                            bool)
{
    return false;
}

bool ArraySource::readAheadAt(ArraySourceAhead    *,
                              double              *,
                              std::uint8_t        *,
                              const std::uint32_t *,
                              std::uint32_t,
                              bool)
{
    return false;
}

bool ArraySource::keepCells(ArraySourceCells *, bool)
{
    return false;
}

ArraySourceChangeSet::~ArraySourceChangeSet() = default;

                        // -----------------------
                        // ArraySourceNullListener
                        // -----------------------

ArraySource_Listener *ArraySourceNullListener::instance()
{
    static ArraySourceNullListener s_instance;
    return &s_instance;
}

void ArraySourceNullListener::valuesChanged(ArraySource *, std::uint32_t, std::uint32_t)
{
}

void ArraySourceNullListener::sourceDestroyed(ArraySource *)
{
}

void ArraySourceNullListener::rowsInserted(ArraySource *, std::uint32_t, std::uint32_t)
{
}

bool ArraySourceNullListener::rowsRemoved(ArraySource *, std::uint32_t, std::uint32_t)
{
    return false;
}

void ArraySourceNullListener::rowsMoved(ArraySource *, std::uint32_t, std::uint32_t,
                                        std::uint32_t, std::uint32_t, std::uint32_t)
{
}

                        // --------------------
                        // ArraySourceListeners
                        // --------------------

// Where the entries are: each listener's position, and for value changes
// the positions by watched element (chains in ascending order) beside the
// positions of the listeners that watch none.  Structural notifications
// may move watched elements, so they make the element index stale; it is
// rebuilt by the next value change that runs outside any notification.
//
// The positions by listener are a chained map: an insertion whose
// allocation throws leaves it as it was, where an open-addressing table of
// Abseil's takes the larger capacity before it has its memory and is left
// corrupt.  It is asked only as listeners come and go.
struct ArraySourceListeners::Index {
    typedef std::pmr::polymorphic_allocator<std::pair<const Listener *const, std::uint32_t>>
        MapAllocator;
    typedef std::unordered_map<const Listener *, std::uint32_t,
                               std::hash<const Listener *>,
                               std::equal_to<const Listener *>, MapAllocator>
        Positions;

    static constexpr std::uint32_t k_NONE = 0xffffffffu;

    explicit Index(kyrma::Allocator *allocator)
    : positions(MapAllocator(allocator))
    , broad(allocator)
    , heads(allocator)
    , tails(allocator)
    , next(allocator)
    {
    }

    // Files the entry at `position`, `listener`, under its element.
    void file(std::uint32_t position, const Listener *listener, std::size_t present)
    {
        next.resize(std::size_t(position) + 1, k_NONE);
        const std::uint32_t *element = listener->watchedElement();
        if (!element || !reach(*element, present)) {
            broad.push_back(position);
            return;
        }
        const std::uint32_t at = *element;
        if (heads[at] == k_NONE) {
            heads[at] = position;
        }
        else {
            next[tails[at]] = position;
        }
        tails[at] = position;
    }

    // Whether element `at` gets a chain of its own (the chains cover the
    // elements up to a few times the number of listeners), growing the
    // chain heads to it.
    bool reach(std::uint32_t at, std::size_t present)
    {
        if (at < heads.size()) {
            return true;
        }
        const std::size_t limit = 4 * present + 64;
        if (at >= limit) {
            return false;
        }
        const std::size_t size = std::min(limit, std::max<std::size_t>(
                                                     std::size_t(at) + 1, 2 * heads.size()));
        // Both take their room first: were only the heads grown, an element
        // between the two sizes would find a head and no tail.
        heads.reserve(size);
        tails.reserve(size);
        heads.resize(size, k_NONE);
        tails.resize(size, k_NONE);
        return true;
    }

    // The positions a value change of one element reaches (the broad ones
    // and the element's chain, ascending) into `out` when they are no
    // more than `k_NEAR`; their number, or more than `k_NEAR` when the
    // change has more elements or reaches more listeners.
    std::size_t reachOne(std::uint32_t *out, std::uint32_t element, std::uint32_t count) const
    {
        if (count != 1 || broad.size() > k_NEAR) {
            return k_NEAR + 1;
        }
        std::uint32_t at = element < heads.size() ? heads[element] : k_NONE;
        std::size_t   n  = 0;
        const auto    put = [&](std::uint32_t position) {
            if (n == k_NEAR) {
                return false;
            }
            out[n++] = position;
            return true;
        };
        for (const std::uint32_t position : broad) {
            for (; at != k_NONE && at < position; at = next[at]) {
                if (!put(at)) {
                    return k_NEAR + 1;
                }
            }
            if (!put(position)) {
                return k_NEAR + 1;
            }
        }
        for (; at != k_NONE; at = next[at]) {
            if (!put(at)) {
                return k_NEAR + 1;
            }
        }
        return n;
    }

    void rebuild(const std::pmr::vector<Listener *> &entries, std::size_t present)
    {
        broad.clear();
        heads.assign(heads.size(), k_NONE);
        tails.assign(tails.size(), k_NONE);
        next.clear();
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (entries[i]) {
                file(std::uint32_t(i), entries[i], present);
            }
        }
        next.resize(entries.size(), k_NONE);
        stale = false;
    }

    Positions                       positions;
    std::pmr::vector<std::uint32_t> broad;
    std::pmr::vector<std::uint32_t> heads;   // first position per element
    std::pmr::vector<std::uint32_t> tails;   // last position per element
    std::pmr::vector<std::uint32_t> next;    // next position of the element
    bool                            stale = false;
};

ArraySourceListeners::ArraySourceListeners(kyrma::Allocator *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_entries(d_allocator_p)
, d_holes(0)
, d_depth(0)
, d_index_p(nullptr)
{
    void *memory  = d_allocator_p->allocate(sizeof(Index));
    d_index_p     = ::new (memory) Index(d_allocator_p);
    d_batch.stale = &d_index_p->stale;
}

ArraySourceListeners::~ArraySourceListeners()
{
    d_index_p->~Index();
    d_allocator_p->deallocate(d_index_p);
}

std::size_t ArraySourceListeners::size() const
{
    return d_entries.size() - d_holes;
}

void ArraySourceListeners::add(Listener *listener)
{
    const auto inserted =
        d_index_p->positions.emplace(listener, std::uint32_t(d_entries.size()));
    if (!inserted.second) {
        return;
    }
    // A listener that cannot be listed whole is not listed at all: its
    // owner, whose construction then fails, never removes it.
    try {
        d_entries.push_back(listener);
        if (!d_index_p->stale) {
            d_index_p->file(std::uint32_t(d_entries.size() - 1), listener, size());
        }
    }
    catch (...) {
        if (d_entries.size() > inserted.first->second) {
            d_entries.pop_back();
        }
        d_index_p->positions.erase(inserted.first);
        throw;
    }
}

bool ArraySourceListeners::contains(const Listener *listener) const
{
    return d_index_p->positions.contains(listener);
}

void ArraySourceListeners::vacate(std::uint32_t position)
{
    d_index_p->positions.erase(d_entries[position]);
    d_entries[position] = nullptr;
    ++d_holes;
}

void ArraySourceListeners::compactIfSparse()
{
    if (d_depth || d_holes < 32 || d_holes * 2 < d_entries.size()) {
        return;
    }
    std::size_t kept = 0;
    for (Listener *listener : d_entries) {
        if (listener) {
            d_index_p->positions[listener] = std::uint32_t(kept);
            d_entries[kept++]              = listener;
        }
    }
    d_entries.resize(kept);
    d_holes           = 0;
    d_index_p->stale = true;
}

void ArraySourceListeners::remove(Listener *listener)
{
    const auto found = d_index_p->positions.find(listener);
    if (found == d_index_p->positions.end()
        || listener == ArraySourceNullListener::instance()) {
        return;
    }
    vacate(found->second);
    compactIfSparse();
}

// The outermost notification compacts the list when it ends: holes made
// meanwhile stay until no walk over the entries runs.  Without a new hole
// (the count unchanged) there is nothing to check: the list was compacted
// as far as it needed when its last hole was made.
struct ArraySourceListeners::NotificationDepth {
    ArraySourceListeners *d_list_p;
    std::size_t           d_holes;

    explicit NotificationDepth(ArraySourceListeners *list)
    : d_list_p(list)
    , d_holes(list->d_holes)
    {
        ++list->d_depth;
    }
    NotificationDepth(const NotificationDepth &)            = delete;
    NotificationDepth &operator=(const NotificationDepth &) = delete;
    ~NotificationDepth()
    {
        --d_list_p->d_depth;
        if (d_list_p->d_holes != d_holes) {
            d_list_p->compactIfSparse();
        }
    }
};

template <class NOTIFY>
void ArraySourceListeners::notifyAt(const std::uint32_t *positions,
                                    std::size_t          count,
                                    NOTIFY               notify)
{
    const NotificationDepth depth(this);
    NotificationFailure     failure;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t position = positions[i];
        if (position < d_entries.size() && d_entries[position]) {
            try {
                notify(d_entries[position], position);
            }
            catch (...) {
                failure.keep();
            }
        }
    }
    failure.throwIfAny();
}

template <class NOTIFY>
void ArraySourceListeners::notifyEach(NOTIFY notify)
{
    const NotificationDepth depth(this);
    NotificationFailure     failure;
    const std::size_t count = d_entries.size();
    for (std::size_t i = 0; i < count && i < d_entries.size(); ++i) {
        if (Listener *listener = d_entries[i]) {
            try {
                notify(listener, i);
            }
            catch (...) {
                failure.keep();
            }
        }
    }
    failure.throwIfAny();
}

template <class NOTIFY>
void ArraySourceListeners::notifyEachThenThrow(const NotificationFailure &failure,
                                               NOTIFY                     notify)
{
    try {
        notifyEach(notify);
    }
    catch (...) {
        // `failure` came first: it is the one that goes on.
    }
    failure.throwIfAny();
}

void ArraySourceListeners::tellValuesChanged(ArraySource  *source,
                                             std::uint32_t first,
                                             std::uint32_t count)
{
    // One listener that hears every change (a worksheet column's formula
    // reading a base column): told at once, with no frame of the walk's.
    // The walk would tell it alone too, and neither tells one that comes
    // during the call nor compacts a list of one entry.
    const Index &index = *d_index_p;
    if (d_entries.size() == 1 && d_holes == 0 && !index.stale && index.broad.size() == 1) {
        d_entries[0]->valuesChanged(source, first, count);
        return;
    }
    tellValuesChangedInTurn(source, first, count);
}

void ArraySourceListeners::tellValuesChangedInTurn(ArraySource  *source,
                                                   std::uint32_t first,
                                                   std::uint32_t count)
{
    const auto tell = [&](Listener *listener, std::size_t) {
        listener->valuesChanged(source, first, count);
    };
    Index &index = *d_index_p;
    if (index.stale && !d_depth) {
        NotificationFailure failure;
        rebuildIndex(&failure);
        if (failure) {
            // Every listener is told all the same (the index stays stale):
            // a reader left untold would stay stale for good.
            notifyEachThenThrow(failure, tell);
        }
    }
    // Many rows, or an index that structural changes left behind: every
    // listener is asked, as the watched ones would have been.
    if (index.stale || (count > 16 && std::uint64_t(count) * 8 > size())
        || index.broad.size() * 2 > size()) {
        notifyEach(tell);
        return;
    }
    std::uint32_t     near[k_NEAR];
    const std::size_t reached = index.reachOne(near, first, count);
    if (reached <= k_NEAR) {
        notifyAt(near, reached, tell);
        return;
    }
    notifyReached(first, count, tell);
}

void ArraySourceListeners::rebuildIndex(NotificationFailure *failure) noexcept
{
    try {
        d_index_p->rebuild(d_entries, size());
    }
    catch (...) {
        // Marked fresh only at its end, the index is still stale: nobody
        // reads it, and the next notification builds it again.
        failure->keep();
    }
}

ArraySourceListeners::Listener *ArraySourceListeners::soleBroadListener(
    NotificationFailure *failure)
{
    if (size() != 1) {
        return nullptr;
    }
    Index &index = *d_index_p;
    if (index.stale && !d_depth) {
        rebuildIndex(failure);
    }
    // One present and broad: every value change tells it, whatever its
    // elements (see `tellValuesChanged`).
    if (index.stale || index.broad.size() != 1) {
        return nullptr;
    }
    return d_entries[index.broad[0]];
}

void ArraySourceListeners::valuesChangedRows(ArraySource               *source,
                                             const ArraySourceRows     *rows,
                                             std::size_t                count,
                                             const ArraySourceRowsTold *after)
{
    NotificationFailure failure;
    std::size_t         told = 0;
    while (told < count) {
        Listener *const one = d_entries.size() != d_holes ? soleBroadListener(&failure) : nullptr;
        if (!one) {
            // Told one run at a time, as `valuesChanged` would.
            try {
                valuesChanged(source, rows[told].first, rows[told].count);
            }
            catch (...) {
                failure.keep();
            }
            if (after) {
                after->tell(told);
            }
            ++told;
            continue;
        }
        // A batch inside a batch (a listener writing back) keeps the
        // outer one's state.
        const Batch             outer = d_batch;
        const NotificationDepth depth(this);
        d_batch = Batch{told, after, d_entries.size(), d_holes, &d_index_p->stale, &failure};
        try {
            told += one->valuesChangedRows(source, rows + told, count - told, *this);
        }
        catch (...) {
            // A listener keeps what its runs throw (`keepFailure`) and goes
            // on: one that throws itself leaves it unknown how many it told.
            d_batch = outer;
            throw;
        }
        d_batch = outer;
    }
    failure.throwIfAny();
}

template <class NOTIFY>
void ArraySourceListeners::notifyReached(std::uint32_t first,
                                         std::uint32_t count,
                                         NOTIFY        notify)
{
    const Index                         &index = *d_index_p;
    kemma::LocalSequentialAllocator<512> scratch(d_allocator_p);
    std::pmr::vector<std::uint32_t>      positions(&scratch);
    try {
        positions.assign(index.broad.begin(), index.broad.end());
        const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t(first) + count,
                                                          index.heads.size());
        bool merge = !positions.empty();
        for (std::uint64_t element = first; element < end; ++element) {
            std::uint32_t at = index.heads[element];
            if (at == Index::k_NONE) {
                continue;
            }
            if (!positions.empty()) {
                merge = true;
            }
            for (; at != Index::k_NONE; at = index.next[at]) {
                positions.push_back(at);
            }
        }
        if (merge) {
            std::sort(positions.begin(), positions.end());
        }
    }
    catch (...) {
        // Gathered in part: every listener is told instead, as the watched
        // ones would have been.
        NotificationFailure failure;
        failure.keep();
        notifyEachThenThrow(failure, notify);
    }
    notifyAt(positions.data(), positions.size(), notify);
}

void ArraySourceListeners::rowsInserted(ArraySource  *source,
                                        std::uint32_t position,
                                        std::uint32_t count)
{
    d_index_p->stale = true;
    notifyEach([&](Listener *listener, std::size_t) {
        listener->rowsInserted(source, position, count);
    });
}

void ArraySourceListeners::rowsRemoved(ArraySource  *source,
                                       std::uint32_t position,
                                       std::uint32_t count)
{
    d_index_p->stale = true;
    notifyEach([&](Listener *listener, std::size_t index) {
        // The list may have been emptied meanwhile (the source destroyed).
        if (listener->rowsRemoved(source, position, count)
            && index < d_entries.size() && d_entries[index] == listener) {
            vacate(std::uint32_t(index));
        }
    });
}

void ArraySourceListeners::rowsMoved(ArraySource  *source,
                                     std::uint32_t from,
                                     std::uint32_t count,
                                     std::uint32_t to,
                                     std::uint32_t firstAffected,
                                     std::uint32_t affectedCount)
{
    d_index_p->stale = true;
    notifyEach([&](Listener *listener, std::size_t) {
        listener->rowsMoved(source, from, count, to, firstAffected, affectedCount);
    });
}

void ArraySourceListeners::sourceDestroyed(ArraySource *source)
{
    // The list is taken whole (which cannot fail, as a copy could before
    // anyone was told): listeners may remove themselves or others meanwhile,
    // and find the list empty.
    std::pmr::vector<Listener *> entries(d_allocator_p);
    entries.swap(d_entries);
    d_holes = 0;
    d_index_p->positions.clear();
    d_index_p->rebuild(d_entries, 0);
    NotificationFailure failure;
    for (Listener *listener : entries) {
        if (!listener) {
            continue;
        }
        try {
            listener->sourceDestroyed(source);
        }
        catch (...) {
            failure.keep();
        }
    }
    failure.throwIfAny();
}

}  // namespace ryhqiv
