#ifndef INCLUDED_KEMB_CASTCACHE
#define INCLUDED_KEMB_CASTCACHE

// `CastCache::cast<TO>(object)` is `dynamic_cast<TO *>(object)`, answered
// from memory after the first cast from an object of the same type.  A
// `dynamic_cast` across a class hierarchy walks the type information and
// compares type names, a few hundred instructions each time, for an answer
// that depends only on the object's type; hot paths cast the same few types
// call after call (the formula compiler testing each name it resolves for
// the protocols its object implements, a native method resolving its
// 'this' object).
//
// Under the Itanium C++ ABI (GCC and Clang on Linux), the virtual table
// pointer at the start of a polymorphic subobject tells the type of the
// whole object and where the subobject lies in it: every base subobject of
// every class, and a base under construction, has a table of its own.  So
// the answer of every `dynamic_cast` from that subobject is the same: null,
// or the same displacement from the subobject.  Each thread keeps, for each
// pair of types cast, a table of 16 entries from a virtual table to that
// answer (a slot by the table's address; a miss casts and records).
//
// Requires: the code of every type cast from stays loaded while the process
// runs (a virtual table address of an unloaded library, reused by another
// type, would be answered as the first).
//
// Thread safety: the tables are the thread's own.
//
//   auto *source = kemb::CastCache::cast<Protocol>(variable);

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#if !defined(__GXX_ABI_VERSION)
#error "kemb_castcache.h relies on the Itanium C++ ABI"
#endif

namespace kemb {

struct CastCache {
    static constexpr std::size_t k_ENTRIES = 16;

    // `dynamic_cast<TO *>(object)`; null for a null `object`.
    template <class TO, class FROM>
    static TO *cast(FROM *object);

  private:
    struct Entry {
        const void    *table;          // null: unused
        std::ptrdiff_t displacement;   // from the object to the answer
        bool           found;
    };

    // The thread's entries for casts from FROM to TO.
    template <class TO, class FROM>
    static Entry *entries()
    {
        thread_local Entry s_entries[k_ENTRIES];
        return s_entries;
    }
};

template <class TO, class FROM>
TO *CastCache::cast(FROM *object)
{
    // A const source casts to a const target, as `dynamic_cast` requires.
    static_assert(std::is_polymorphic_v<FROM>, "casts from polymorphic types only");
    if (!object) {
        return nullptr;
    }
    const void *const raw = static_cast<const void *>(object);
    const void       *table;
    std::memcpy(&table, raw, sizeof table);
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(table);
    Entry &entry = entries<std::remove_cv_t<TO>, std::remove_cv_t<FROM>>()
        [((address >> 3) ^ (address >> 7)) % k_ENTRIES];
    char *const start = const_cast<char *>(static_cast<const char *>(raw));
    if (entry.table == table) {
        return entry.found
                   ? std::launder(reinterpret_cast<TO *>(start + entry.displacement))
                   : nullptr;
    }
    TO *result         = dynamic_cast<TO *>(object);
    entry.table        = table;
    entry.found        = result != nullptr;
    entry.displacement = result ? static_cast<const char *>(static_cast<const void *>(result))
                                      - static_cast<const char *>(raw)
                                : 0;
    return result;
}

}  // namespace kemb

#endif
