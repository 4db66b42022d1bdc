#ifndef INCLUDED_TUKT_PACKEDSTRINGLIST
#define INCLUDED_TUKT_PACKEDSTRINGLIST

// An immutable sequence of strings in one allocation: a compact key (the
// real-time subscription managers key their records by lists of names).
// The block holds count + 1 unsigned 32-bit offsets, then the characters:
// offset i is where string i starts within the block (the first is
// 4 * (count + 1)), offset count where the last one ends.  A list whose
// strings are all empty has no block.
//
// Order (`operator<`): a list is not less than itself; when either list has
// no block, a list with fewer strings is less exactly when it has no block,
// otherwise the result is whether the other has one; when both have blocks,
// string by string, each pair by unsigned bytes over the shorter length and
// then the shorter first, and then the shorter list first.
//
// Value semantics (copies take the block as it is into their allocator);
// immutable.  Thread safety: reads from any number of threads.
//
//   const std::string_view names[] = {"BID", "ASK"};
//   tukt::PackedStringList key(names, allocator);
//   std::string_view second = key[1];   // "ASK"

#include <cstdint>
#include <span>
#include <string_view>

namespace kyrma {
class Allocator;
}

namespace tukt {

class PackedStringList {
  public:
    // No strings, on `basicAllocator` (null: the default allocator).
    explicit PackedStringList(kyrma::Allocator *basicAllocator = nullptr);

    // The strings of `strings`, in order.
    explicit PackedStringList(std::span<const std::string_view> strings,
                              kyrma::Allocator *basicAllocator = nullptr);

    // A copy of `original`'s block, on `basicAllocator`.
    PackedStringList(const PackedStringList &original,
                     kyrma::Allocator       *basicAllocator = nullptr);

    PackedStringList &operator=(const PackedStringList &) = delete;

    ~PackedStringList();

    int size() const { return d_count; }

    // String `index`; requires 0 <= index < size().
    std::string_view operator[](int index) const;

    kyrma::Allocator *allocator() const { return d_allocator_p; }

    friend bool operator<(const PackedStringList &lhs,
                          const PackedStringList &rhs);

  private:
    const std::uint32_t *offsets() const
    {
        return static_cast<const std::uint32_t *>(d_block_p);
    }

    // The size of the block in bytes (0 without block).
    std::size_t blockSize() const;

    kyrma::Allocator *d_allocator_p;
    void             *d_block_p;   // null when every string is empty
    int               d_count;
};

}  // namespace tukt

#endif
