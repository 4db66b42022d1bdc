#ifndef INCLUDED_KEMD_DATUMBLOCKUTIL
#define INCLUDED_KEMD_DATUMBLOCKUTIL

// The layout of the composite datum blocks, in one place for the code that
// fills them (the array and map builders, cloning):
// - an ARRAY block is a header slot of one `Datum`, whose first 32 bits are
//   the length n (signed), then capacity c >= n element slots; slots past
//   the length hold zero bits.  Size (c + 1) * sizeof(Datum).
// - a MAP block is a header of one `DatumMapEntry` (signed 32-bit size n at
//   byte 0, sorted flag at byte 4, owns-keys flag at byte 5, the rest
//   zero), then c >= n entries.  A map that owns its keys continues with a
//   key area of k bytes holding the keys back to back; its block is the
//   header, the entries and the key area, rounded up to a multiple of 8.
//   A plain map block is (c + 1) * sizeof(DatumMapEntry).
// `kemd::Datum::theArray`, `kemd::Datum::theMap` and `kemd::Datum::destroy`
// read the same layout.
//
// Requires: blocks passed in were made by these functions (or have this
// layout).  Thread safety: stateless; a block is filled by one thread.
//
//   void *block = kemd::DatumBlockUtil::allocateArrayBlock(2, allocator);
//   kemd::DatumBlockUtil::arrayElements(block)[0] = value;  // ... then
//   kemd::DatumBlockUtil::setArrayLength(block, 1);

#include <kemd_datum.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kyrma {
class Allocator;
}

namespace kemd {

struct DatumBlockUtil {
    // One block of `size` (> 0) bytes from `allocator` (null: the default
    // allocator); a null result from the allocator becomes `std::bad_alloc`.
    static void *allocate(std::size_t size, kyrma::Allocator *allocator);

    // The capacity that the builders grow to for a request of `required`
    // slots or bytes: `current` (1 when it is 0) doubled until it is at
    // least `required`.  Throws `std::bad_alloc` past 2^31 - 1.
    static int grownCapacity(int current, std::int64_t required);

    // Copies `length` bytes from `from` to `to` (not overlapping).  Names
    // and short strings are a few bytes: up to 16 of them move in two
    // fixed-size (overlapping) loads and stores, which costs less than
    // the library call that a copy of variable length is.
    static void copyBytes(char *to, const char *from, std::size_t length)
    {
        if (length >= 8 && length <= 16) {
            std::uint64_t head, tail;
            std::memcpy(&head, from, 8);
            std::memcpy(&tail, from + length - 8, 8);
            std::memcpy(to, &head, 8);
            std::memcpy(to + length - 8, &tail, 8);
        }
        else if (length >= 4 && length < 8) {
            std::uint32_t head, tail;
            std::memcpy(&head, from, 4);
            std::memcpy(&tail, from + length - 4, 4);
            std::memcpy(to, &head, 4);
            std::memcpy(to + length - 4, &tail, 4);
        }
        else if (length > 0 && length < 4) {
            const char first = from[0], middle = from[length / 2],
                       last = from[length - 1];
            to[0]          = first;
            to[length / 2] = middle;
            to[length - 1] = last;
        }
        else if (length > 16) {
            std::memcpy(to, from, length);
        }
    }

    // Arrays

    static std::size_t arrayBlockSize(int capacity)
    {
        return (std::size_t(capacity) + 1) * sizeof(Datum);
    }

    // A zero-filled block for `capacity` elements, length 0.
    static void *allocateArrayBlock(int capacity, kyrma::Allocator *allocator);

    static Datum *arrayElements(void *block)
    {
        return static_cast<Datum *>(block) + 1;
    }

    static std::int32_t arrayLength(const void *block)
    {
        std::int32_t length;
        std::memcpy(&length, block, sizeof length);
        return length;
    }

    static void setArrayLength(void *block, std::int32_t length)
    {
        std::memcpy(block, &length, sizeof length);
    }

    // The ARRAY datum owning `block` (null: the empty array).
    static Datum arrayDatum(void *block)
    {
        return Datum::fromRepresentation(Datum::tagWord(Datum::e_KIND_ARRAY),
                                         block);
    }

    // Maps

    static std::size_t mapBlockSize(int capacity)
    {
        return (std::size_t(capacity) + 1) * sizeof(DatumMapEntry);
    }

    static std::size_t owningKeysMapBlockSize(int capacity, int keyCapacity)
    {
        return (mapBlockSize(capacity) + std::size_t(keyCapacity) + 7)
               & ~std::size_t(7);
    }

    // A block of `size` bytes whose header says: no entries, not sorted,
    // and `ownsKeys`.
    static void *allocateMapBlock(std::size_t       size,
                                  bool              ownsKeys,
                                  kyrma::Allocator *allocator);

    static DatumMapEntry *mapEntries(void *block)
    {
        return static_cast<DatumMapEntry *>(block) + 1;
    }

    // The key area of an owning-keys block with room for `capacity`
    // entries.
    static char *keyArea(void *block, int capacity)
    {
        return reinterpret_cast<char *>(mapEntries(block) + capacity);
    }

    static std::int32_t mapSize(const void *block)
    {
        std::int32_t size;
        std::memcpy(&size, block, sizeof size);
        return size;
    }

    static void setMapSize(void *block, std::int32_t size)
    {
        std::memcpy(block, &size, sizeof size);
    }

    static void setMapSorted(void *block, bool sorted)
    {
        static_cast<unsigned char *>(block)[4] = sorted;
    }

    // Sorts the entries of the map block `block` by key (byte order; the
    // order of equal keys is unspecified) and marks it sorted; does
    // nothing for null.
    static void sortMap(void *block);

    // The MAP datum owning `block` (null: the empty map), of extended kind
    // 1 when `ownsKeys`, else 0.
    static Datum mapDatum(void *block, bool ownsKeys)
    {
        return Datum::fromRepresentation(
            Datum::extendedWord(ownsKeys ? Datum::e_EXT_MAP_OWNING_KEYS
                                         : Datum::e_EXT_MAP,
                                0),
            block);
    }
};

}  // namespace kemd

#endif
