#ifndef INCLUDED_RYHZX_WORKSHEETSHAREDREP
#define INCLUDED_RYHZX_WORKSHEETSHAREDREP

// The counted representation behind worksheet texts and the strings of
// formula parse trees: {count, owner word, data, length}.  The owner word is
// 0 for a static record (never counted, never freed: the empty text is
// one), otherwise a pointer whose two low bits say what it is: tag 0 a
// `kyrma::Allocator` that allocated the bytes and the record, tag 1 the
// `ryhzx::RuntimeStringStore` that made it.  A new record has count 0; each
// holder adds one and releases one, and the last release frees it through
// its owner.  The bytes never change and end with a zero byte.
//
// `WorksheetSharedRepPtr` holds one counted reference; `WorksheetSharedRepArray`
// a leading one and a vector of them.
//
// Requires: one thread per record (the count is a plain integer).
//
//   ryhzx::WorksheetSharedRepPtr text(store->createString("abc", 3));
//   ryhzx::WorksheetSharedRepPtr copy = text;    // count 2
//   // both gone: the store frees the record

#include <ryhzx_stringstore.h>

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <string_view>
#include <vector>

namespace ryhzx {

struct WorksheetSharedRep {
    static constexpr std::uintptr_t k_TAG_MASK      = 3;
    static constexpr std::uintptr_t k_ALLOCATOR_TAG = 0;
    static constexpr std::uintptr_t k_STORE_TAG     = 1;

    std::int32_t   d_count;
    std::uintptr_t d_owner;
    const char    *d_data_p;
    std::int32_t   d_length;

    // The static record of the empty text, shared by every store.
    static WorksheetSharedRep *empty() noexcept { return &s_empty; }

    // The owner words of a record owned by `allocator` and by `store`.
    static std::uintptr_t ownerWord(kyrma::Allocator *allocator) noexcept
    {
        return reinterpret_cast<std::uintptr_t>(allocator) | k_ALLOCATOR_TAG;
    }
    static std::uintptr_t ownerWord(ryhzx::RuntimeStringStore *store) noexcept
    {
        return reinterpret_cast<std::uintptr_t>(store) | k_STORE_TAG;
    }

    // Adds a holder to `rep` unless it is static.
    static void acquire(WorksheetSharedRep *rep) noexcept
    {
        if (rep->d_owner) {
            ++rep->d_count;
        }
    }

    // Drops a holder of `rep` unless it is static; the last one frees it
    // through its owner.
    static void release(WorksheetSharedRep *rep)
    {
        if (rep->d_owner && --rep->d_count == 0) {
            destroy(rep);
        }
    }

    // Frees `rep` through its owner, whatever its count.
    static void destroy(WorksheetSharedRep *rep)
    {
        const std::uintptr_t owner = rep->d_owner & ~k_TAG_MASK;
        if ((rep->d_owner & k_TAG_MASK) == k_STORE_TAG) {
            reinterpret_cast<ryhzx::RuntimeStringStore *>(owner)
                ->releaseString(rep);
        }
        else {
            ryhzx::AllocatorStringStore(
                reinterpret_cast<kyrma::Allocator *>(owner))
                .releaseString(rep);
        }
    }

    static WorksheetSharedRep s_empty;
};

inline WorksheetSharedRep WorksheetSharedRep::s_empty = {0, 0, "", 0};

// One counted reference to a representation (the static empty text by
// default).  Copies share it; the last holder frees it.
class WorksheetSharedRepPtr {
  public:
    WorksheetSharedRepPtr() noexcept : d_rep_p(WorksheetSharedRep::empty()) {}

    // Holds `rep` (null: the empty text), adding one to its count.
    explicit WorksheetSharedRepPtr(WorksheetSharedRep *rep) noexcept
    : d_rep_p(rep ? rep : WorksheetSharedRep::empty())
    {
        WorksheetSharedRep::acquire(d_rep_p);
    }

    WorksheetSharedRepPtr(const WorksheetSharedRepPtr &original) noexcept
    : d_rep_p(original.d_rep_p)
    {
        WorksheetSharedRep::acquire(d_rep_p);
    }

    WorksheetSharedRepPtr(WorksheetSharedRepPtr &&original) noexcept
    : d_rep_p(original.d_rep_p)
    {
        original.d_rep_p = WorksheetSharedRep::empty();
    }

    WorksheetSharedRepPtr &operator=(const WorksheetSharedRepPtr &rhs)
    {
        reset(rhs.d_rep_p);
        return *this;
    }

    WorksheetSharedRepPtr &operator=(WorksheetSharedRepPtr &&rhs)
    {
        if (this != &rhs) {
            WorksheetSharedRep *old = d_rep_p;
            d_rep_p                 = rhs.d_rep_p;
            rhs.d_rep_p             = WorksheetSharedRep::empty();
            WorksheetSharedRep::release(old);
        }
        return *this;
    }

    ~WorksheetSharedRepPtr() { WorksheetSharedRep::release(d_rep_p); }

    // Holds `rep` (null: the empty text) instead: the new one is counted
    // before the old one is released, so holding the same one again is safe.
    void reset(WorksheetSharedRep *rep)
    {
        if (!rep) {
            rep = WorksheetSharedRep::empty();
        }
        WorksheetSharedRep::acquire(rep);
        WorksheetSharedRep *old = d_rep_p;
        d_rep_p                 = rep;
        WorksheetSharedRep::release(old);
    }

    WorksheetSharedRep *rep() const noexcept { return d_rep_p; }
    const char *data() const noexcept { return d_rep_p->d_data_p; }
    std::size_t length() const noexcept
    {
        return std::size_t(d_rep_p->d_length);
    }
    bool empty() const noexcept { return d_rep_p->d_length == 0; }
    std::string_view view() const noexcept
    {
        return std::string_view(data(), length());
    }

  private:
    WorksheetSharedRep *d_rep_p;
};

// A leading representation and a vector of them, as the parse tree keeps a
// name with its parts; destruction releases the leading one, then the
// elements in order, then the vector's storage.
class WorksheetSharedRepArray {
  public:
    explicit WorksheetSharedRepArray(kyrma::Allocator *basicAllocator = nullptr);
    WorksheetSharedRepArray(const WorksheetSharedRepArray &)            = delete;
    WorksheetSharedRepArray &operator=(const WorksheetSharedRepArray &) = delete;
    ~WorksheetSharedRepArray();

    WorksheetSharedRepPtr &leading() { return d_leading; }
    const WorksheetSharedRepPtr &leading() const { return d_leading; }

    std::pmr::vector<WorksheetSharedRepPtr> &elements() { return d_elements; }
    const std::pmr::vector<WorksheetSharedRepPtr> &elements() const
    {
        return d_elements;
    }

  private:
    WorksheetSharedRepPtr                   d_leading;
    std::pmr::vector<WorksheetSharedRepPtr> d_elements;
};

}  // namespace ryhzx

#endif
