#ifndef INCLUDED_RYHZX_GLOBAL
#define INCLUDED_RYHZX_GLOBAL

// The protocol of every object whose value a worksheet runtime computes and
// caches (formulas, formula cells, column formula cells, worksheet columns),
// and the tombstone that lets others hold one weakly.
//
// The order of the virtual operations is binding: [0] destructor, [1]
// `markDirty`, [2] `value`, [3] `previousValue`, [4] `weakReference`.
//
// A `WeakReferenceTombstone` is a shared cell holding a pointer to its
// object; the object clears it in its destructor before dropping its own
// reference, so holders of the cell see that the object is gone.
//
// Thread safety: one thread (the runtime's).
//
//   std::shared_ptr<ryhzx::WeakReferenceTombstone<ryhzx::Global>> weak =
//                                                   formula->weakReference();
//   if (ryhzx::Global *alive = weak->get()) { alive->markDirty(); }

#include <ryhzx_value.h>

#include <memory>

namespace kyrma {
class Allocator;
}

namespace ryhzx {

template <class TYPE>
class WeakReferenceTombstone {
  public:
    explicit WeakReferenceTombstone(TYPE *object) noexcept : d_object_p(object)
    {
    }

    // The object, or null once it is gone.
    TYPE *get() const noexcept { return d_object_p; }

    // Marks the object gone (its destructor calls this).
    void clear() noexcept { d_object_p = nullptr; }

  private:
    TYPE *d_object_p;
};

class Global {
  public:
    // [0]
    virtual ~Global();

    // [1] Marks the cached value stale and passes the change on; nothing
    // when it is already stale.
    virtual void markDirty() = 0;

    // [2] The current value, recomputed first when stale; `allocator`
    // serves the computation's temporaries.
    virtual ryhzx::Value value(kyrma::Allocator *allocator) = 0;

    // [3] Brings the value up to date, then returns the value it had before
    // its last recomputation.
    virtual ryhzx::Value previousValue(kyrma::Allocator *allocator) = 0;

    // [4] The object's tombstone.
    virtual std::shared_ptr<WeakReferenceTombstone<Global>> weakReference() = 0;
};

}  // namespace ryhzx

#endif
