#ifndef INCLUDED_RYHQIV_ARRAYSOURCE
#define INCLUDED_RYHQIV_ARRAYSOURCE

// Indexed sequences of values that formulas read (worksheet columns, table
// columns): the source protocol `ArraySource`, the protocol of those who
// listen to it (`ArraySource_Listener`: values changed, rows inserted,
// removed or moved, the source destroyed), the change set that tells
// whether a change touches a window of rows, and `ArraySourceListeners`,
// the listener list a source keeps.
//
// A listener list may change while it is being told: a listener removed
// during a notification is not told any more, and a listener added during
// one is told from the next one on.  A listener that throws does not stop
// the notification: the others are told as they would have been, then the
// first exception goes on to the caller (`NotificationFailure`), so that
// no reader is left stale by another's failure.  A listener that answers
// `rowsRemoved` with true asks to be dropped (it follows rows that are
// gone).
//
// A listener that reacts to value changes of one element only names it
// (`watchElement`); the list then tells it of the value changes that
// include that element and skips it for the others, so that a change of
// one element costs what its own readers cost, not what the source's
// readers together cost.  Listeners are told in the order they were added
// either way.
//
// Thread safety: one thread, the worksheet's.
//
//   class Column : public ryhqiv::ArraySource { ...
//       void addListener(Listener *l) override { d_listeners.add(l); }
//   };
//   d_listeners.rowsInserted(this, 3, 2);   // rows 3 and 4 are new

#include <ryhqiv_notificationfailure.h>

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <vector>

namespace kyrma {
class Allocator;
}
namespace ryhzx {
class Value;
}

namespace ryhqiv {

class ArraySource;
class ArraySourceListeners;

// The elements [first, first + count): one of the runs of a value change
// told together.
struct ArraySourceRows {
    std::uint32_t first;
    std::uint32_t count;
};

// Who hears that the runs of a value change told together were told, one
// at a time: `told(context, run)` once each run's listeners were told; or,
// without `told`, the size of `*measured` then written at `sizes[run]`.
// That form calls nothing: a listener that marks many runs may keep what it
// read across them.
struct ArraySourceRowsTold {
    void (*told)(void *context, std::size_t run)   = nullptr;
    void                                  *context  = nullptr;
    std::uint32_t                         *sizes    = nullptr;
    const std::pmr::vector<std::uint64_t> *measured = nullptr;

    void tell(std::size_t run) const
    {
        if (told) {
            told(context, run);
        }
        else {
            sizes[run] = std::uint32_t(measured->size());
        }
    }
};

// Slots: [0] destructor, [1] `valuesChanged`, [2] `sourceDestroyed`, [3]
// `rowsInserted`, [4] `rowsRemoved`, [5] `rowsMoved`, [6] `valuesChangedRows`.
class ArraySource_Listener {
  public:
    virtual ~ArraySource_Listener();

    // The element whose value changes this listener reacts to, or null
    // when any value change may concern it.
    const std::uint32_t *watchedElement() const { return d_watched_p; }

    // Elements [first, first + count) have new values.
    virtual void valuesChanged(ArraySource *source, std::uint32_t first,
                               std::uint32_t count) = 0;

    // `source` is going away: it must not be used again.
    virtual void sourceDestroyed(ArraySource *source) = 0;

    // `count` rows were inserted at `position`.
    virtual void rowsInserted(ArraySource *source, std::uint32_t position,
                              std::uint32_t count) = 0;

    // The rows [position, position + count) were removed; true asks the
    // source to drop this listener.
    virtual bool rowsRemoved(ArraySource *source, std::uint32_t position,
                             std::uint32_t count) = 0;

    // The `count` rows at `from` moved to start at `to`; the rows
    // [firstAffected, firstAffected + affectedCount) changed index.
    virtual void rowsMoved(ArraySource  *source,
                           std::uint32_t from,
                           std::uint32_t count,
                           std::uint32_t to,
                           std::uint32_t firstAffected,
                           std::uint32_t affectedCount) = 0;

    // `valuesChanged` of each of the runs `rows[0 .. count)` in turn,
    // `list.runTold(i)` after run i, stopping when it answers false; the
    // number of runs told.  The list asks this only of its one listener
    // when that one hears every value change: a run of writes then costs
    // one call, not one per run.  A run whose telling throws is given to
    // `list.keepFailure()` and the next run is told: the list throws it
    // once every run is told.
    virtual std::size_t valuesChangedRows(ArraySource           *source,
                                          const ArraySourceRows *rows,
                                          std::size_t            count,
                                          ArraySourceListeners  &list);

  protected:
    // Declares that `valuesChanged` does nothing unless the changed rows
    // include `*element` (read again after each structural notification:
    // the listener may follow its row there).  Call before listening.
    void watchElement(const std::uint32_t *element) { d_watched_p = element; }

  private:
    const std::uint32_t *d_watched_p = nullptr;
};

// What keeps the elements a source read ahead what its reads give: every
// word at `words` still holding the value in `seen`.  A read answered from
// them is counted on `*reads` (when set) as the source counts its reads.
struct ArraySourceAhead {
    static constexpr std::size_t k_WORDS = 3;

    const std::uint64_t *words[k_WORDS] = {};
    std::uint64_t        seen[k_WORDS]  = {};
    std::int64_t        *reads          = nullptr;

    // Whether the elements are still current (read per cell: inline, and
    // one branch: every word is set, so all are looked at).
    bool current() const
    {
        return ((*words[0] ^ seen[0]) | (*words[1] ^ seen[1]) | (*words[2] ^ seen[2])) == 0;
    }
    // Whether `other` watches the same words and counts on the same counter.
    bool sameAs(const ArraySourceAhead &other) const
    {
        return words[0] == other.words[0] && words[1] == other.words[1]
               && words[2] == other.words[2] && reads == other.reads;
    }
};

// Where a source keeps its elements, for a reader that reads one when it
// is asked (not ahead): element i, for i below `size`, is the datum at
// `first` plus i * `stride` bytes, whose word, when it is an untagged
// double, is the number `number` would give (any other word is read the
// usual way).  Valid while `keep` is current; a read taken from there is
// counted on `*keep.reads` (when set) as the source counts its reads.
struct ArraySourceCells {
    const char      *first  = nullptr;
    std::size_t      stride = 0;
    std::uint32_t    size   = 0;
    ArraySourceAhead keep;
};

// Slots: [0] destructor, [1] `size`, [2] `value`, [3] `addListener`, [4]
// `removeListener`, [5] `number`, [6] `readAhead`, [7] `readAheadAt`, [8]
// `keepCells`.
class ArraySource {
  public:
    virtual ~ArraySource();

    virtual std::uint32_t size() const = 0;

    // Element `index` (below `size()`) into `*result`, or its value before
    // its last evaluation when `previous`; `allocator` serves temporaries.
    virtual void value(ryhzx::Value     *result,
                       kyrma::Allocator *allocator,
                       std::uint32_t     index,
                       bool              previous) = 0;

    virtual void addListener(ArraySource_Listener *listener)    = 0;
    virtual void removeListener(ArraySource_Listener *listener) = 0;

    // The one read of `value`, for readers that want numbers: true with
    // `*number` the element when it is a number (`*result` then unspecified),
    // else false with `*result` the element.  A source that keeps plain
    // numbers answers without making a value.
    virtual bool number(double           *number,
                        ryhzx::Value     *result,
                        kyrma::Allocator *allocator,
                        std::uint32_t     index,
                        bool              previous);

    // Reads the elements [first, first + count) (below `size()`) ahead of
    // their readers, with no effect anyone can see: `isNumber[i]` 1 when
    // element first + i is a number, else 0, `numbers[i]` then that number,
    // as `number` would give them, and `*state` what keeps them so.  False
    // when the source cannot read ahead (nothing filled), by default.
    virtual bool readAhead(ArraySourceAhead *state,
                           double           *numbers,
                           std::uint8_t     *isNumber,
                           std::uint32_t     first,
                           std::uint32_t     count,
                           bool              previous);

    // `readAhead` of the `count` elements at `indexes` (each below
    // `size()`, in any order), element `indexes[i]` into `numbers[i]` and
    // `isNumber[i]`.  False, nothing filled, by default.
    virtual bool readAheadAt(ArraySourceAhead    *state,
                             double              *numbers,
                             std::uint8_t        *isNumber,
                             const std::uint32_t *indexes,
                             std::uint32_t        count,
                             bool                 previous);

    // Where the elements are kept now (see `ArraySourceCells`), with no
    // effect anyone can see: true with `*cells` set; false when the source
    // keeps them no such way now, by default.
    virtual bool keepCells(ArraySourceCells *cells, bool previous);
};

// Does nothing and answers false.
class ArraySourceNullListener final : public ArraySource_Listener {
  public:
    // The one shared instance.
    static ArraySource_Listener *instance();

    void valuesChanged(ArraySource *, std::uint32_t, std::uint32_t) override;
    void sourceDestroyed(ArraySource *) override;
    void rowsInserted(ArraySource *, std::uint32_t, std::uint32_t) override;
    bool rowsRemoved(ArraySource *, std::uint32_t, std::uint32_t) override;
    void rowsMoved(ArraySource *, std::uint32_t, std::uint32_t, std::uint32_t,
                   std::uint32_t, std::uint32_t) override;
};

// Slots: [0] destructor, [1] `intersects`.
class ArraySourceChangeSet {
  public:
    virtual ~ArraySourceChangeSet();

    // Whether the change touches the rows [start, start + length).
    virtual bool intersects(std::uint32_t start, std::uint32_t length) const = 0;
};

// The rows [first, end).
class SimpleArraySourceChangeSet final : public ArraySourceChangeSet {
  public:
    SimpleArraySourceChangeSet(std::uint64_t first, std::uint64_t end)
    : d_first(first)
    , d_end(end)
    {
    }

    bool intersects(std::uint32_t start, std::uint32_t length) const override
    {
        return start < d_end && d_first < std::uint64_t(start) + length;
    }

  private:
    std::uint64_t d_first;
    std::uint64_t d_end;
};

// The listeners of one source, in the order they were added.  Adding,
// finding and removing a listener take constant time on average; a value
// change of a few elements tells the listeners that watch those elements
// and those that watch none, without visiting the others.
class ArraySourceListeners {
  public:
    typedef ArraySource_Listener Listener;

    explicit ArraySourceListeners(kyrma::Allocator *basicAllocator = nullptr);
    ArraySourceListeners(const ArraySourceListeners &)            = delete;
    ArraySourceListeners &operator=(const ArraySourceListeners &) = delete;
    ~ArraySourceListeners();

    // Appends `listener` unless it is there.
    void add(Listener *listener);

    // Takes `listener` out; nothing when it is not there.
    void remove(Listener *listener);

    bool contains(const Listener *listener) const;

    // The listeners present.
    std::size_t size() const;
    // Whether any listener is present (inline: asked per marked cell).
    bool any() const { return d_entries.size() != d_holes; }

    // Tell each listener present when the notification starts.  A list
    // with nobody in it is passed over inline: a worksheet column marks its
    // cells one row at a time, and most have no listeners of their own.
    void valuesChanged(ArraySource *source, std::uint32_t first, std::uint32_t count)
    {
        if (d_entries.size() != d_holes) {
            tellValuesChanged(source, first, count);
        }
    }
    // `valuesChanged` of each of the runs `rows[0 .. count)` in turn, then
    // `after` (when given) of that run.  The one listener present, when it
    // hears every value change, is told the runs in one call for as long
    // as no listener comes or goes.
    void valuesChangedRows(ArraySource               *source,
                           const ArraySourceRows     *rows,
                           std::size_t                count,
                           const ArraySourceRowsTold *after = nullptr);

    // The listener told the runs together by `valuesChangedRows` told the
    // `run`-th of them: its `after` hears that; whether it may go on (the
    // listeners and their index are as they were when it began).  Inline:
    // asked once per run.
    bool runTold(std::size_t run)
    {
        if (d_batch.after) {
            d_batch.after->tell(d_batch.first + run);
        }
        return listenersAsBegun();
    }

    // Keeps the exception being handled, thrown by the telling of a run
    // that the listener told the runs together goes on from: the list
    // throws the first one kept once every run is told.
    // (Outside such a telling the exception goes on at once.)
    void keepFailure()
    {
        if (!d_batch.failure) {
            throw;
        }
        d_batch.failure->keep();
    }
    // `keepFailure` of the exception `failure` keeps, if any.
    void keepFailure(const NotificationFailure &failure)
    {
        if (!d_batch.failure) {
            failure.throwIfAny();
            return;
        }
        d_batch.failure->keep(failure);
    }

    // Whether `runTold` may call out of the list (a `told` of the runs'
    // teller), after which anything may have changed.
    bool runToldCallsOut() const { return d_batch.after && d_batch.after->told; }
    // What `runTold` reads, for the listener told the runs together that
    // calls nobody between them (while not `runToldCallsOut()`, nothing
    // else changes it): whether the listeners and their index are as they
    // were when it began, and who hears of the runs (null when nobody
    // does) from which of its runs on.
    bool listenersAsBegun() const
    {
        return d_entries.size() == d_batch.entries && d_holes == d_batch.holes
               && !*d_batch.stale;
    }
    const ArraySourceRowsTold *runsAfter() const { return d_batch.after; }
    std::size_t runsFirst() const { return d_batch.first; }

    void rowsInserted(ArraySource *source, std::uint32_t position, std::uint32_t count);

    // Drops the listeners that answer true.
    void rowsRemoved(ArraySource *source, std::uint32_t position, std::uint32_t count);

    void rowsMoved(ArraySource  *source,
                   std::uint32_t from,
                   std::uint32_t count,
                   std::uint32_t to,
                   std::uint32_t firstAffected,
                   std::uint32_t affectedCount);

    // Tells every listener (of a copy of the list) that `source` is being
    // destroyed, then forgets them all.
    void sourceDestroyed(ArraySource *source);

  private:
    struct Index;

    // Marks a notification running for its lifetime (see `compactIfSparse`).
    struct NotificationDepth;

    // Calls `notify(listener, position)` for each entry present at the
    // start; the outermost notification compacts the list at its end.
    template <class NOTIFY>
    void notifyEach(NOTIFY notify);

    // `notifyEach`, then the exception `failure` keeps (one of the
    // listeners' own, coming later, is dropped): the telling of a change
    // whose preparation failed.
    template <class NOTIFY>
    void notifyEachThenThrow(const NotificationFailure &failure, NOTIFY notify);

    // The most listeners a value change of one element gathers without
    // the scratch list.
    static constexpr std::size_t k_NEAR = 16;

    // Calls `notify` for the entries a value change of the elements
    // [first, first + count) reaches, gathered into a scratch list.
    template <class NOTIFY>
    void notifyReached(std::uint32_t first, std::uint32_t count, NOTIFY notify);

    // Calls `notify` for the entries at `positions` (ascending) that are
    // still present.
    template <class NOTIFY>
    void notifyAt(const std::uint32_t *positions, std::size_t count, NOTIFY notify);

    // `valuesChanged` when someone may listen.
    void tellValuesChanged(ArraySource *source, std::uint32_t first, std::uint32_t count);
    // `tellValuesChanged` but for one broad listener alone: through the
    // index, or to every listener.
    [[gnu::noinline]] void tellValuesChangedInTurn(ArraySource  *source,
                                                   std::uint32_t first,
                                                   std::uint32_t count);

    // The one listener present when a value change of any elements tells
    // it (and only it), else null; the index rebuilt first where
    // `tellValuesChanged` would rebuild it (`rebuildIndex`: null when that
    // fails).
    Listener *soleBroadListener(NotificationFailure *failure);

    // Rebuilds the stale index.  A rebuild that cannot allocate leaves it
    // stale, its exception kept in `*failure`: the changes are then told
    // to every listener, as the watched ones would have been.
    void rebuildIndex(NotificationFailure *failure) noexcept;

    // Takes the entry at `position` out (it stays as a hole until the
    // list is compacted).
    void vacate(std::uint32_t position);

    // Drops the holes, when there are many and no notification runs.
    void compactIfSparse();

    kyrma::Allocator            *d_allocator_p;
    std::pmr::vector<Listener *> d_entries;     // holes are null
    std::size_t                  d_holes;
    unsigned                     d_depth;
    Index                       *d_index_p;     // owned
    // The runs told together: where they start in the caller's runs, who
    // hears of each, the entries and holes when the listener was asked, and
    // the index's mark of staleness (read through: the index is private).
    struct Batch {
        std::size_t                first   = 0;
        const ArraySourceRowsTold *after   = nullptr;
        std::size_t                entries = 0;
        std::size_t                holes   = 0;
        const bool                *stale   = nullptr;
        NotificationFailure       *failure = nullptr;
    };
    Batch                        d_batch;
};

}  // namespace ryhqiv

#endif
