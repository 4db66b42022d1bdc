/*
 * Packs strings into one block, an offset table followed by the characters, and reads, copies and
 * orders such blocks. Offsets count from the start of the block, so a copy is a plain memcpy, and
 * the last offset tells the block's size without a separate field. When there are no characters
 * there is no block, and the count alone describes the list; each function that reads the block
 * tests for that first.
 */
#include <tukt_packedstringlist.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <cstring>
#include <new>

namespace tukt {
namespace {

// Turns a null result into an exception, so the constructors never write through a null block.
void *allocateBlock(kyrma::Allocator *allocator, std::size_t size)
{
    void *block = allocator->allocate(size);
    if (!block) {
        throw std::bad_alloc();
    }
    return block;
}

}  // namespace

PackedStringList::PackedStringList(kyrma::Allocator *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_block_p(nullptr)
, d_count(0)
{
}

PackedStringList::PackedStringList(std::span<const std::string_view> strings,
                                   kyrma::Allocator *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_block_p(nullptr)
, d_count(int(strings.size()))
{
    std::size_t total = 0;
    for (std::string_view text : strings) {
        total += text.size();
    }
    // The count is already set, so two empty strings still give a size of 2.
    if (total == 0) {
        return;
    }
    // For "BID", "" and "ASK SIZE" the header is 4 * 4 = 16 and the 11 characters round up to 12,
    // so size is 28 and the offsets are 16, 19, 19 and 27.
    const std::size_t header = 4 * (strings.size() + 1);
    const std::size_t size   = header + ((total + 3) & ~std::size_t(3));
    d_block_p                = allocateBlock(d_allocator_p, size);
    std::uint32_t *offset    = static_cast<std::uint32_t *>(d_block_p);
    char          *bytes     = static_cast<char *>(d_block_p);
    std::uint32_t  position  = std::uint32_t(header);
    for (std::string_view text : strings) {
        *offset++ = position;
        // An empty view may hold a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (!text.empty()) {
            std::memcpy(bytes + position, text.data(), text.size());
        }
        position += std::uint32_t(text.size());
    }
    *offset = position;
    // Clears the 0 to 3 bytes of padding, as copies take the whole block.
    std::memset(bytes + position, 0, size - position);
}

PackedStringList::PackedStringList(const PackedStringList &original,
                                   kyrma::Allocator       *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_block_p(nullptr)
, d_count(original.d_count)
{
    if (original.d_block_p) {
        const std::size_t size = original.blockSize();
        d_block_p              = allocateBlock(d_allocator_p, size);
        std::memcpy(d_block_p, original.d_block_p, size);
    }
}

PackedStringList::~PackedStringList()
{
    if (d_block_p) {
        d_allocator_p->deallocate(d_block_p);
    }
}

std::size_t PackedStringList::blockSize() const
{
    if (!d_block_p) {
        return 0;
    }
    // Gives the size that was allocated, since the header is a multiple of 4: an end offset of 27
    // yields 28.
    return (std::size_t(offsets()[d_count]) + 3) & ~std::size_t(3);
}

std::string_view PackedStringList::operator[](int index) const
{
    if (!d_block_p) {
        return std::string_view();
    }
    const std::uint32_t begin = offsets()[index];
    const std::uint32_t end   = offsets()[index + 1];
    // The view points into the block, so it must not outlive the list.
    return std::string_view(static_cast<const char *>(d_block_p) + begin,
                            end - begin);
}

bool operator<(const PackedStringList &lhs, const PackedStringList &rhs)
{
    if (&lhs == &rhs) {
        return false;
    }
    // Puts lists without a block before those with one, and orders them among themselves by count:
    // {"", ""} is less than {"a"} although it has more strings.
    if (!lhs.d_block_p || !rhs.d_block_p) {
        if (lhs.d_count < rhs.d_count) {
            return !lhs.d_block_p;
        }
        return rhs.d_block_p != nullptr;
    }
    const int common = lhs.d_count < rhs.d_count ? lhs.d_count : rhs.d_count;
    for (int i = 0; i < common; ++i) {
        const int order = lhs[i].compare(rhs[i]);
        if (order != 0) {
            return order < 0;
        }
    }
    return lhs.d_count < rhs.d_count;
}

}  // namespace tukt
