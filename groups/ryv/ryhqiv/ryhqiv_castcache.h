#ifndef INCLUDED_RYHQIV_CASTCACHE
#define INCLUDED_RYHQIV_CASTCACHE

// `CastCache::cast<TO>(object)` is `dynamic_cast<TO *>(object)`, answered
// from memory after the first cast from an object of the same type.  The
// formula compiler tests every name it resolves for the protocols its
// object implements (ryhqiv_formulacompiler.h) and the parser its string
// store for a runtime; a `dynamic_cast` across a class hierarchy walks the
// type information and compares type names, a few hundred instructions
// each time, for an answer that depends only on the object's type.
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
//   auto *source = ryhqiv::CastCache::cast<ryhqiv::ArraySource>(variable);

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#if !defined(__GXX_ABI_VERSION)
#error "ryhqiv_castcache.h relies on the Itanium C++ ABI"
#endif

namespace ryhqiv {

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
    static_assert(std::is_polymorphic_v<FROM>, "casts from polymorphic types only");
    static_assert(!std::is_const_v<FROM> && !std::is_const_v<TO>,
                  "casts between non-const pointers only");
    if (!object) {
        return nullptr;
    }
    const void *table;
    std::memcpy(&table, static_cast<const void *>(object), sizeof table);
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(table);
    Entry &entry = entries<TO, FROM>()[((address >> 3) ^ (address >> 7)) % k_ENTRIES];
    char  *start = reinterpret_cast<char *>(object);
    if (entry.table == table) {
        return entry.found
                   ? std::launder(reinterpret_cast<TO *>(start + entry.displacement))
                   : nullptr;
    }
    TO *result         = dynamic_cast<TO *>(object);
    entry.table        = table;
    entry.found        = result != nullptr;
    entry.displacement = result ? reinterpret_cast<char *>(result) - start : 0;
    return result;
}

}  // namespace ryhqiv

#endif
