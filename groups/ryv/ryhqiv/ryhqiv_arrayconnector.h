#ifndef INCLUDED_RYHQIV_ARRAYCONNECTOR
#define INCLUDED_RYHQIV_ARRAYCONNECTOR

// The foreign function (ryhzx_foreignfunction.h) through which a compiled
// formula reads one element of an array source (ryhqiv_arraysource.h), and
// the listener that marks the formula's node dirty when that element may
// have changed.
//
// A sticky connector follows its element: rows inserted before it move it
// down without marking anything, rows moved carry it along, and removing
// its row kills it (it reads "destroyed" from then on and asks the source
// to drop it).  A plain connector stays at its position and is marked
// dirty by any structural change at or before it, a move across it
// included.  Both are marked dirty when their element's value changes or
// the source goes away.
//
// Errors (source "array source"): "destroyed" once the source or the
// element is gone, "out of bounds" for an index past the source's end;
// with details as the call context asks, from the connector's allocator
// tagged "errorstack".
//
// `rowsMoved`'s `to` is the first row of the block after the move.
//
// Thread safety: one thread, the worksheet's.
//
//   ryhzee::CompiledExpression read(allocator);
//   ryhqiv::compileStickyConnection(&read, column, 4, runtime.allocatorStore(),
//                                   allocator, owner, false);

#include <ryhqiv_arraysource.h>

#include <ryhzx_foreignfunction.h>

#include <cstdint>

namespace kyrma {
class Allocator;
}
namespace ryhzx {
class AllocatorStore;
class Global;
}
namespace ryhzee {
class CompiledExpression;
}

namespace ryhqiv {

class ArrayConnector final : public ArraySource_Listener,
                             public ryhzx::ForeignFunction {
  public:
    // Listens to `source` for element `index`; marks `node` (may be null)
    // dirty; reads the previous values when `previous`.
    ArrayConnector(ArraySource      *source,
                   std::uint32_t     index,
                   ryhzx::Global    *node,
                   bool              sticky,
                   kyrma::Allocator *allocator,
                   bool              previous);
    ArrayConnector(const ArrayConnector &)            = delete;
    ArrayConnector &operator=(const ArrayConnector &) = delete;

    // Stops listening while the source lives.
    ~ArrayConnector() override;

    // The element (success unless it is an error value), or an error.
    bool call(ryhzx::Value *result, const ryhzx::CallContext &context) override;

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
    std::uint32_t index() const { return d_index; }
    bool          isSticky() const { return d_sticky; }

  private:
    void markDirty();

    ArraySource      *d_source_p;
    std::uint32_t     d_index;
    ryhzx::Global    *d_node_p;
    bool              d_sticky;
    kyrma::Allocator *d_allocator_p;
    bool              d_previous;
};

// The function type of the two connection compilers below, so that a
// caller may choose one by the stickiness it wants.
typedef void ConnectionCompiler(ryhzee::CompiledExpression *result,
                                ArraySource                *source,
                                std::uint32_t               index,
                                ryhzx::AllocatorStore      *store,
                                kyrma::Allocator           *allocator,
                                ryhzx::Global              *node,
                                bool                        previous);

// Makes `*result` a call, without arguments, of a new plain connector to
// element `index` of `source` (shared, in `store`'s shared pool), made in
// `result`'s place with `allocator` and `node` as above.
ConnectionCompiler compileConnection;

// The same with a sticky connector.
ConnectionCompiler compileStickyConnection;

}  // namespace ryhqiv

#endif
