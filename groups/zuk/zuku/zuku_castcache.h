#ifndef INCLUDED_ZUKU_CASTCACHE
#define INCLUDED_ZUKU_CASTCACHE

// `dynamic_cast` from a polymorphic base to a class, remembered per thread
// for the last object layout it saw.  The result of such a cast depends only
// on the object's dynamic type and on which of its SOURCE subobjects the
// pointer addresses (its distance from the complete object): when both are
// those of the previous call, the target is the same distance from the
// complete object as it was then, and no type hierarchy is searched.  A
// native method resolving its 'this' object casts the same layout call
// after call.
//
// Requires: SOURCE is polymorphic.  Gives exactly what `dynamic_cast` gives
// (null for null, for another class, for an ambiguous or hidden base).
// Each thread keeps its own entry per (TARGET, SOURCE).
//
//   Table *table = zuku::CastCache::cast<Table>(object->hostedObject());

#include <cstddef>
#include <typeinfo>

namespace zuku {

struct CastCache {
    template <class TARGET, class SOURCE>
    static TARGET *cast(SOURCE *source);
};

// ============================================================================
//                           template definitions
// ============================================================================

template <class TARGET, class SOURCE>
TARGET *CastCache::cast(SOURCE *source)
{
    if (!source) {
        return nullptr;
    }
    // The last layout seen: the dynamic type (by its type_info's address,
    // so that a second type_info of one type is only a miss), the source's
    // distance from the complete object, and where the target was.
    struct Entry {
        const std::type_info *type;
        std::ptrdiff_t        sourceOffset;
        std::ptrdiff_t        targetOffset;
        bool                  found;
    };
    static thread_local Entry t_last = {nullptr, 0, 0, false};

    const std::type_info &type = typeid(*source);
    char *complete = static_cast<char *>(
        const_cast<void *>(dynamic_cast<const volatile void *>(source)));
    const std::ptrdiff_t sourceOffset =
        reinterpret_cast<char *>(const_cast<void *>(
            static_cast<const volatile void *>(source))) - complete;
    if (t_last.type == &type && t_last.sourceOffset == sourceOffset) {
        return t_last.found
                   ? reinterpret_cast<TARGET *>(complete + t_last.targetOffset)
                   : nullptr;
    }
    TARGET *target = dynamic_cast<TARGET *>(source);
    t_last.type         = &type;
    t_last.sourceOffset = sourceOffset;
    t_last.found        = target != nullptr;
    t_last.targetOffset =
        target ? reinterpret_cast<char *>(const_cast<void *>(
                     static_cast<const volatile void *>(target))) - complete
               : 0;
    return target;
}

}  // namespace zuku

#endif
