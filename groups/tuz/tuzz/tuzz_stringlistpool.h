#ifndef INCLUDED_TUZZ_STRINGLISTPOOL
#define INCLUDED_TUZZ_STRINGLISTPOOL

// Interned lists of byte strings, as the real-time subscription managers
// keep the options and the field names of their topics.
//
// `StringList` holds its strings in one block: (count + 1) 32-bit offsets,
// then the bytes without terminators; string i spans from offset i to
// offset i + 1, both counted from the start of the block, so the count is
// the first offset / 4 - 1.  The empty list holds no block.  Lists are
// ordered string by string, each string by unsigned bytes, a prefix before
// a longer one; the empty list comes first.  Copying copies the block into
// the destination's allocator.
//
// `StringListPool` keeps one element per distinct list with a reference
// count: `intern` returns the equal element (inserting a copy made with the
// pool's allocator when there is none) and takes a reference; `release`
// drops one, and the last erases the element.  Elements do not move while
// they live, so callers keep plain pointers to them.
//
// Thread safety: values; one thread at a time.
//
//   tuzz::StringListPool pool(allocator);
//   std::string_view names[] = {"ASK", "BID"};
//   const tuzz::StringList *fields =
//       pool.intern(tuzz::StringList(names, 2, &scratch));
//   ...; pool.release(fields);

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory_resource>
#include <string_view>

namespace kyrma {
class Allocator;
}

namespace tuzz {

class StringList {
  public:
    // The empty list, copies later made with `basicAllocator` (null: the
    // default allocator).
    explicit StringList(kyrma::Allocator *basicAllocator = nullptr);

    // The `count` strings at `strings`, in order, in one block of
    // `basicAllocator` (null: the default allocator).
    StringList(const std::string_view *strings,
               std::size_t             count,
               kyrma::Allocator       *basicAllocator = nullptr);

    // `list` with `string` inserted before position `index` (at most its
    // size).
    StringList(const StringList &list,
               std::size_t       index,
               std::string_view  string,
               kyrma::Allocator *basicAllocator = nullptr);

    StringList(const StringList &original,
               kyrma::Allocator *basicAllocator = nullptr);
    StringList(StringList &&original) noexcept;
    StringList &operator=(const StringList &rhs);
    StringList &operator=(StringList &&rhs);
    ~StringList();

    std::size_t size() const
    {
        return d_block_p ? offset(0) / 4 - 1 : 0;
    }
    bool empty() const { return d_block_p == nullptr; }

    // Requires `index < size()`.
    std::string_view operator[](std::size_t index) const
    {
        return std::string_view(d_block_p + offset(index),
                                offset(index + 1) - offset(index));
    }

    // The block (null for the empty list) and its size in bytes.
    const char *block() const { return d_block_p; }
    std::size_t blockSize() const { return d_block_p ? offset(size()) : 0; }

    kyrma::Allocator *allocator() const { return d_allocator_p; }

    // The position of the first string not below `string` (as in
    // `std::lower_bound`; requires the strings in ascending byte order).
    std::size_t lowerBound(std::string_view string) const;

    // -1, 0 or 1 as `lhs` orders before, equal to or after `rhs`.
    static int compare(const StringList &lhs, const StringList &rhs);

  private:
    std::uint32_t offset(std::size_t index) const
    {
        std::uint32_t value;
        std::memcpy(&value, d_block_p + 4 * index, 4);
        return value;
    }
    void          assignBlock(const char *block, std::size_t size);

    char             *d_block_p;
    kyrma::Allocator *d_allocator_p;
};

inline bool operator==(const StringList &lhs, const StringList &rhs)
{
    return StringList::compare(lhs, rhs) == 0;
}
inline bool operator<(const StringList &lhs, const StringList &rhs)
{
    return StringList::compare(lhs, rhs) < 0;
}

class StringListPool {
  public:
    // An empty pool whose elements come from `basicAllocator` (null: the
    // default allocator).
    explicit StringListPool(kyrma::Allocator *basicAllocator = nullptr);
    StringListPool(const StringListPool &)            = delete;
    StringListPool &operator=(const StringListPool &) = delete;

    // Requires: every reference released.
    ~StringListPool();

    // The element equal to `list`, with one reference more.
    const StringList *intern(const StringList &list);

    // Takes one reference more on `element`, of this pool.
    void addReference(const StringList *element);

    // Drops one reference on `element`, of this pool; the last erases it.
    void release(const StringList *element);

    // The number of distinct lists, and the references on `list`'s element
    // (0 when there is none).
    std::size_t size() const { return d_elements.size(); }
    int         numReferences(const StringList &list) const;

  private:
    typedef std::pmr::map<StringList, int> Elements;

    kyrma::Allocator *d_allocator_p;
    Elements          d_elements;
};

}  // namespace tuzz

#endif
