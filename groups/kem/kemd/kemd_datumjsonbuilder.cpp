#include <kemd_datumjsonbuilder.h>

#include <kemd_datummapowningkeysbuilder.h>

#include <algorithm>
#include <cstring>

namespace kemd {
namespace {

std::uint32_t hashKey(const char *bytes, std::size_t length)
{
    std::uint64_t hash = 0x9E3779B97F4A7C15ULL ^ length;
    for (; length >= 8; bytes += 8, length -= 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes, 8);
        hash = (hash ^ word) * 0xFF51AFD7ED558CCDULL;
        hash ^= hash >> 32;
    }
    if (length) {
        // The last 1 to 7 bytes in fixed-size loads (two overlapping ones
        // from 4 bytes on): a copy of variable length is a library call.
        std::uint64_t word;
        if (length >= 4) {
            std::uint32_t low, high;
            std::memcpy(&low, bytes, 4);
            std::memcpy(&high, bytes + length - 4, 4);
            word = low | std::uint64_t(high) << 32;
        }
        else {
            word = std::uint64_t(static_cast<unsigned char>(bytes[0]))
                 | std::uint64_t(static_cast<unsigned char>(
                       bytes[length / 2])) << 8
                 | std::uint64_t(static_cast<unsigned char>(
                       bytes[length - 1])) << 16;
        }
        hash = (hash ^ word) * 0xC4CEB9FE1A85EC53ULL;
        hash ^= hash >> 29;
    }
    return std::uint32_t(hash ^ hash >> 32);
}

// Whether the names `a` and `b` are equal, without a library call for
// the short ones.
inline bool sameName(std::string_view a, std::string_view b)
{
    const std::size_t length = a.size();
    if (length != b.size()) {
        return false;
    }
    const char *x = a.data(), *y = b.data();
    if (length >= 8 && length <= 16) {
        std::uint64_t x0, x1, y0, y1;
        std::memcpy(&x0, x, 8);
        std::memcpy(&y0, y, 8);
        std::memcpy(&x1, x + length - 8, 8);
        std::memcpy(&y1, y + length - 8, 8);
        return ((x0 ^ y0) | (x1 ^ y1)) == 0;
    }
    if (length >= 4 && length < 8) {
        std::uint32_t x0, x1, y0, y1;
        std::memcpy(&x0, x, 4);
        std::memcpy(&y0, y, 4);
        std::memcpy(&x1, x + length - 4, 4);
        std::memcpy(&y1, y + length - 4, 4);
        return ((x0 ^ y0) | (x1 ^ y1)) == 0;
    }
    if (length < 4) {
        for (std::size_t i = 0; i < length; ++i) {
            if (x[i] != y[i]) {
                return false;
            }
        }
        return true;
    }
    return 0 == std::memcmp(x, y, length);
}

// A number from 0 to 63 that depends on the length and the bytes of the
// name `key` (its first and last four, or all of a shorter one): equal
// names get equal numbers.
inline unsigned nameFilterBit(std::string_view key)
{
    const std::size_t length = key.size();
    const char       *bytes  = key.data();
    std::uint32_t     word   = std::uint32_t(length);
    if (length >= 4) {
        std::uint32_t head, tail;
        std::memcpy(&head, bytes, 4);
        std::memcpy(&tail, bytes + length - 4, 4);
        word ^= head ^ (tail << 7 | tail >> 25);
    }
    else if (length > 0) {
        word ^= std::uint32_t(static_cast<unsigned char>(bytes[0])) << 8
              | std::uint32_t(static_cast<unsigned char>(bytes[length / 2]))
                    << 16
              | std::uint32_t(static_cast<unsigned char>(bytes[length - 1]))
                    << 24;
    }
    return (word * 0x9E3779B1u) >> 26;
}

// Copies `length` bytes from `from` to `to` (not overlapping).  The names
// of a small object and the elements of a small array are a few dozen
// bytes: up to 64 of them move in fixed-size (overlapping) pieces, which
// costs less than the library call a copy of variable length is.
inline void copyFewBytes(void *to, const void *from, std::size_t length)
{
    char       *out = static_cast<char *>(to);
    const char *in  = static_cast<const char *>(from);
    if (length <= 16) {
        DatumBlockUtil::copyBytes(out, in, length);
        return;
    }
    if (length > 64) {
        std::memcpy(out, in, length);
        return;
    }
    // 17 to 64 bytes: the first and last 16, or 32, overlapping.
    char head[32], tail[32];
    if (length <= 32) {
        std::memcpy(head, in, 16);
        std::memcpy(tail, in + length - 16, 16);
        std::memcpy(out, head, 16);
        std::memcpy(out + length - 16, tail, 16);
    }
    else {
        std::memcpy(head, in, 32);
        std::memcpy(tail, in + length - 32, 32);
        std::memcpy(out, head, 32);
        std::memcpy(out + length - 32, tail, 32);
    }
}

}  // namespace

DatumJsonBuilder::DatumJsonBuilder(kyrma::Allocator          *resultAllocator,
                                   std::pmr::memory_resource *scratch)
: d_values(scratch)
, d_nameBytes(scratch)
, d_names(scratch)
, d_table(scratch)
, d_allocator_p(resultAllocator)
{
    d_nameBytes.resize(512);
}

DatumJsonBuilder::~DatumJsonBuilder()
{
    for (const Datum &value : d_values) {
        Datum::destroy(value, d_allocator_p);
    }
}

void DatumJsonBuilder::growNameArea(std::size_t needed)
{
    d_nameBytes.resize(std::max(2 * d_nameBytes.size(), d_nameLength + needed));
}

bool DatumJsonBuilder::finishArray(std::size_t first)
{
    const std::size_t count = d_values.size() - first;
    if (count > std::size_t(INT_MAX)) {
        return false;
    }
    // Room for the array's own slot, so that placing it cannot fail.
    d_values.reserve(first + 1);
    if (count == 0) {   // an empty array has no block
        d_values.push_back(DatumBlockUtil::arrayDatum(nullptr));
        return true;
    }
    // The block the array builder would make for exactly these elements,
    // filled in one pass: a header slot holding the length, then the
    // elements as they lie on the stack.
    void *block = DatumBlockUtil::allocate(
        DatumBlockUtil::arrayBlockSize(int(count)), d_allocator_p);
    std::memset(block, 0, sizeof(Datum));
    DatumBlockUtil::setArrayLength(block, std::int32_t(count));
    copyFewBytes(DatumBlockUtil::arrayElements(block), d_values.data() + first,
                 count * sizeof(Datum));
    d_values.resize(first);   // the block owns the elements now
    d_values.push_back(DatumBlockUtil::arrayDatum(block));
    return true;
}

bool DatumJsonBuilder::finishObject(const ObjectMark &mark)
{
    const std::size_t first      = mark.firstValue;
    const std::size_t firstName  = mark.firstName;
    const std::size_t firstBytes = mark.firstNameByte;
    const std::size_t count      = d_values.size() - first;
    const std::size_t nameLength = d_nameLength - firstBytes;
    if (count > std::size_t(INT_MAX) || nameLength > std::size_t(INT_MAX)
        || hasRepeatedName(firstName, count)) {
        return false;
    }

    d_values.reserve(first + 1);
    if (count == 0 || nameLength == 0) {   // no block, or no name bytes
        DatumMapOwningKeysBuilder builder(int(count), int(nameLength),
                                          d_allocator_p);
        for (std::size_t i = 0; i < count; ++i) {
            builder.pushBack(nameAt(firstName + i), d_values[first + i]);
            d_values[first + i] = Datum::createNull();
        }
        d_values.resize(first);
        d_names.resize(firstName);
        d_nameLength = firstBytes;
        d_values.push_back(builder.commit());
        return true;
    }
    // The block the map builder would make for exactly these entries and
    // names, filled in one pass: the names lie back to back in the name
    // area already, in entry order, so one copy places them all.
    void *block = DatumBlockUtil::allocateMapBlock(
        DatumBlockUtil::owningKeysMapBlockSize(int(count), int(nameLength)),
        true, d_allocator_p);
    DatumMapEntry *entries = DatumBlockUtil::mapEntries(block);
    char          *names   = DatumBlockUtil::keyArea(block, int(count));
    copyFewBytes(names, d_nameBytes.data() + firstBytes, nameLength);
    for (std::size_t i = 0; i < count; ++i) {
        const NameRef &name = d_names[firstName + i];
        entries[i] = DatumMapEntry(
            std::string_view(names + (name.offset - firstBytes), name.length),
            d_values[first + i]);
    }
    DatumBlockUtil::setMapSize(block, std::int32_t(count));
    // The block owns the values now.
    d_values.resize(first);
    d_names.resize(firstName);
    d_nameLength = firstBytes;
    d_values.push_back(DatumBlockUtil::mapDatum(block, true));
    return true;
}

bool DatumJsonBuilder::hasRepeatedName(std::size_t first, std::size_t count)
{
    // Up to 16 names, a 64-bit filter of one bit per name costs less than
    // filling a table: only a name whose bit is taken already is compared
    // with the names before it.
    if (count <= k_MAX_PAIRWISE_NAMES) {
        std::uint64_t seen = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const std::string_view name = nameAt(first + i);
            const std::uint64_t    bit = std::uint64_t(1)
                                      << nameFilterBit(name);
            if (seen & bit) {
                for (std::size_t j = 0; j < i; ++j) {
                    if (sameName(nameAt(first + j), name)) {
                        return true;
                    }
                }
            }
            seen |= bit;
        }
        return false;
    }
    // An open-addressing set of (hash, index), at most half full.
    std::size_t size = 16;
    while (size < 2 * count) {
        size *= 2;
    }
    const std::uint64_t k_EMPTY = ~std::uint64_t(0);
    d_table.assign(size, k_EMPTY);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view name = nameAt(first + i);
        const std::uint32_t    hash = hashKey(name.data(), name.size());
        std::size_t            slot = hash & (size - 1);
        for (; d_table[slot] != k_EMPTY; slot = (slot + 1) & (size - 1)) {
            const std::uint64_t entry = d_table[slot];
            if (std::uint32_t(entry >> 32) == hash
                && sameName(nameAt(first + std::uint32_t(entry)), name)) {
                return true;
            }
        }
        d_table[slot] = std::uint64_t(hash) << 32 | i;
    }
    return false;
}

}  // namespace kemd
