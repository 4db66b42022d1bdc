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
// during a notification is replaced by the shared do-nothing listener
// (`ArraySourceNullListener::instance`) and the placeholders are dropped
// when the outermost notification ends; a listener added during one is
// told from the next one on.  A listener that answers `rowsRemoved` with
// true asks to be dropped (it follows rows that are gone).
//
// Thread safety: one thread, the worksheet's.
//
//   class Column : public ryhqiv::ArraySource { ...
//       void addListener(Listener *l) override { d_listeners.add(l); }
//   };
//   d_listeners.rowsInserted(this, 3, 2);   // rows 3 and 4 are new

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

// Slots: [0] destructor, [1] `valuesChanged`, [2] `sourceDestroyed`, [3]
// `rowsInserted`, [4] `rowsRemoved`, [5] `rowsMoved`.
class ArraySource_Listener {
  public:
    virtual ~ArraySource_Listener();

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
};

// Slots: [0] destructor, [1] `size`, [2] `value`, [3] `addListener`, [4]
// `removeListener`.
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
};

// Does nothing and answers false: the placeholder of removed listeners.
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

// The listeners of one source, in the order they were added.
class ArraySourceListeners {
  public:
    typedef ArraySource_Listener Listener;

    explicit ArraySourceListeners(kyrma::Allocator *basicAllocator = nullptr);
    ArraySourceListeners(const ArraySourceListeners &)            = delete;
    ArraySourceListeners &operator=(const ArraySourceListeners &) = delete;

    // Appends `listener` unless it is there.
    void add(Listener *listener);

    // Takes `listener` out (during a notification: replaces it by the
    // placeholder); nothing when it is not there.
    void remove(Listener *listener);

    bool contains(const Listener *listener) const;

    // The listeners present, placeholders not counted.
    std::size_t size() const { return d_listeners.size() - d_placeholders; }

    // Tell each listener present when the notification starts.
    void valuesChanged(ArraySource *source, std::uint32_t first, std::uint32_t count);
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
    // Calls `notify(listener, index)` for each entry present at the start;
    // the outermost notification drops the placeholders at its end.
    template <class NOTIFY>
    void notifyEach(NOTIFY notify);

    void replace(std::size_t index);

    std::pmr::vector<Listener *> d_listeners;
    std::size_t                  d_placeholders;
    unsigned                     d_depth;
};

}  // namespace ryhqiv

#endif
