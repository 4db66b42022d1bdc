#ifndef INCLUDED_RYHQIV_ARRAYRANGE
#define INCLUDED_RYHQIV_ARRAYRANGE

// A window of rows of an array source (ryhqiv_arraysource.h) seen as a
// `ryhzx::Range`: the formula compiler's form of a cell range whose ends
// name one source, and of a whole column.  The window is [start, start +
// length), or [start, end of the source) when open.  The range listens to
// its source and marks its formula's node dirty when a change touches the
// window.
//
// A sticky range follows its rows: insertions before it move it, inside it
// (at its start included) grow it, removals before it move it and inside it
// shrink it; removing its first or its last row kills it (size 0, every
// element an error).  A plain range stays where it is and is marked dirty
// by every insertion or removal before its end and by every move across
// it, since what it shows shifts.  Moves leave either kind of window where
// it is.  An element outside the window, or of a range whose source is
// gone, reads as an error value without details.
//
// Thread safety: one thread, the worksheet's.
//
//   std::shared_ptr<ryhqiv::ArrayRange> column = ryhqiv::makeArrayRange(
//                  source, 0, std::nullopt, runtime.allocatorStore(), owner, false);
//   for (unsigned i = 0; i < column->size(); ++i) { column->element(&v, a, i); }

#include <ryhqiv_arraysource.h>

#include <ryhzx_range.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace ryhzx {
class AllocatorStore;
class Global;
}

namespace ryhqiv {

class ArrayRange final : public ryhzx::Range, public ArraySource_Listener {
  public:
    // The window of `source` from `start`, of `length` rows (none: open);
    // marks `node` (may be null) dirty; reads previous values when
    // `previous`.
    ArrayRange(ArraySource                 *source,
               std::uint32_t                start,
               std::optional<std::uint32_t> length,
               bool                         sticky,
               ryhzx::Global               *node,
               bool                         previous);
    ArrayRange(const ArrayRange &)            = delete;
    ArrayRange &operator=(const ArrayRange &) = delete;

    // Stops listening while the source lives.
    ~ArrayRange() override;

    // The window's rows that the source holds: the length when it holds
    // them all, else what it holds from `start` on (0 without a source).
    unsigned size() const override;

    // Row `start + index` of the source, or an error value without details.
    void element(ryhzx::Value *result, kyrma::Allocator *allocator,
                 unsigned index) override;

    void valuesChanged(ArraySource *, std::uint32_t first, std::uint32_t count) override;
    void sourceDestroyed(ArraySource *) override;
    void rowsInserted(ArraySource *, std::uint32_t position, std::uint32_t count) override;
    bool rowsRemoved(ArraySource *, std::uint32_t position, std::uint32_t count) override;
    void rowsMoved(ArraySource  *,
                   std::uint32_t from,
                   std::uint32_t count,
                   std::uint32_t to,
                   std::uint32_t firstAffected,
                   std::uint32_t affectedCount) override;

    ArraySource  *source() const { return d_source_p; }
    std::uint32_t start() const { return d_start; }
    std::uint32_t length() const { return d_length; }
    bool          isOpen() const { return d_open; }
    bool          isSticky() const { return d_sticky; }

  private:
    void markDirty();

    // One past the window's last row (64 bits: no wrap).
    std::uint64_t windowEnd() const;

    bool            d_sticky;
    bool            d_open;
    std::uint32_t   d_start;
    std::uint32_t   d_length;
    ArraySource    *d_source_p;
    ryhzx::Global *d_node_p;
    bool            d_previous;
};

// A plain range over `source` from `start`, of `length` rows or open, in
// `store`'s shared pool.
std::shared_ptr<ArrayRange> makeArrayRange(ArraySource                 *source,
                                           std::uint32_t                start,
                                           std::optional<std::uint32_t> length,
                                           ryhzx::AllocatorStore       *store,
                                           ryhzx::Global               *node,
                                           bool                         previous);

// A sticky, bounded range.
std::shared_ptr<ArrayRange> makeStickyArrayRange(ArraySource            *source,
                                                 std::uint32_t           start,
                                                 std::uint32_t           length,
                                                 ryhzx::AllocatorStore *store,
                                                 ryhzx::Global          *node,
                                                 bool                    previous);

}  // namespace ryhqiv

#endif
