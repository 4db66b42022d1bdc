/*
 * Packs lists of strings into single blocks, compares and searches them, and shares equal lists
 * through a counted map. The constructors that fill a block first delegate to the empty list, so
 * the destructor runs if a later step throws. Copies go through assignBlock; moves take over the
 * block pointer unless an assignment crosses allocators. The pool's map orders its keys with
 * compare, so its lookups go by content, not by address.
 */
#include <tuzz_stringlistpool.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tuzz {

// StringList

StringList::StringList(kyrma::Allocator *basicAllocator)
: d_block_p(nullptr)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

StringList::StringList(const std::string_view *strings,
                       std::size_t             count,
                       kyrma::Allocator       *basicAllocator)
: StringList(basicAllocator)
{
    if (count == 0) {
        return;
    }
    // One offset more than strings, so that the last string has an end too: {"ab", "", "xyz"}
    // needs 4 * 4 + 5 = 21 bytes, with offsets 16, 18, 18 and 21.
    std::size_t size = 4 * (count + 1);
    for (std::size_t i = 0; i < count; ++i) {
        size += strings[i].size();
    }
    // Checked in std::size_t before the narrowing casts below, and before anything is allocated.
    if (size > UINT32_MAX) {
        throw std::length_error("string list longer than 4 GB");
    }
    d_block_p = static_cast<char *>(d_allocator_p->allocate(size));
    std::uint32_t position = std::uint32_t(4 * (count + 1));
    for (std::size_t i = 0; i < count; ++i) {
        std::memcpy(d_block_p + 4 * i, &position, 4);
        // An empty view may hold a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (!strings[i].empty()) {
            std::memcpy(d_block_p + position, strings[i].data(),
                        strings[i].size());
        }
        position += std::uint32_t(strings[i].size());
    }
    std::memcpy(d_block_p + 4 * count, &position, 4);
}

StringList::StringList(const StringList &list,
                       std::size_t       index,
                       std::string_view  string,
                       kyrma::Allocator *basicAllocator)
: StringList(basicAllocator)
{
    const std::size_t count = list.size() + 1;
    // Views into `list`, which outlives this constructor; a small list's
    // views stay on the stack.
    std::string_view  local[16];
    std::pmr::vector<std::string_view> heap(d_allocator_p);
    std::string_view *views = local;
    if (count > 16) {
        heap.resize(count);
        views = heap.data();
    }
    // j stands still where the new string goes in: {"ASK", "BID"} with "BAR" at 1 takes list[0],
    // "BAR", list[1].
    for (std::size_t i = 0, j = 0; i < count; ++i) {
        views[i] = i == index ? string : list[j++];
    }
    *this = StringList(views, count, d_allocator_p);
}

StringList::StringList(const StringList &original,
                       kyrma::Allocator *basicAllocator)
: StringList(basicAllocator)
{
    assignBlock(original.d_block_p, original.blockSize());
}

StringList::StringList(StringList &&original) noexcept
: d_block_p(std::exchange(original.d_block_p, nullptr))
, d_allocator_p(original.d_allocator_p)
{
}

StringList &StringList::operator=(const StringList &rhs)
{
    if (this != &rhs) {
        assignBlock(rhs.d_block_p, rhs.blockSize());
    }
    return *this;
}

StringList &StringList::operator=(StringList &&rhs)
{
    if (this == &rhs) {
        return *this;
    }
    // A block must go back to the allocator it came from, so differing allocators force a copy;
    // rhs then keeps its strings.
    if (d_allocator_p != rhs.d_allocator_p) {
        return *this = static_cast<const StringList &>(rhs);
    }
    d_allocator_p->deallocate(d_block_p);
    d_block_p = std::exchange(rhs.d_block_p, nullptr);
    return *this;
}

StringList::~StringList()
{
    d_allocator_p->deallocate(d_block_p);
}

void StringList::assignBlock(const char *block, std::size_t size)
{
    // The copy is made before the old block is freed, so a throwing allocation leaves the list as
    // it was. Offsets count from the block's start, so the bytes stay valid at a new address.
    char *copy = nullptr;
    if (block) {
        copy = static_cast<char *>(d_allocator_p->allocate(size));
        std::memcpy(copy, block, size);
    }
    d_allocator_p->deallocate(d_block_p);
    d_block_p = copy;
}

std::size_t StringList::lowerBound(std::string_view string) const
{
    // Strings before low are below the argument, those from high on are not. For "BAR" in {"ASK",
    // "BID"}, high drops to 1, then low rises to 1, the result.
    std::size_t low = 0, high = size();
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if ((*this)[middle] < string) {
            low = middle + 1;
        }
        else {
            high = middle;
        }
    }
    return low;
}

int StringList::compare(const StringList &lhs, const StringList &rhs)
{
    if (lhs.d_block_p == rhs.d_block_p) {
        return 0;
    }
    const std::size_t lhsSize = lhs.size(), rhsSize = rhs.size();
    const std::size_t common  = std::min(lhsSize, rhsSize);
    for (std::size_t i = 0; i < common; ++i) {
        // char_traits<char> compares as unsigned bytes, a prefix first.
        const int order = lhs[i].compare(rhs[i]);
        if (order != 0) {
            return order < 0 ? -1 : 1;
        }
    }
    return lhsSize == rhsSize ? 0 : lhsSize < rhsSize ? -1 : 1;
}

// StringListPool

StringListPool::StringListPool(kyrma::Allocator *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_elements(d_allocator_p)
{
}

StringListPool::~StringListPool() = default;

const StringList *StringListPool::intern(const StringList &list)
{
    auto found = d_elements.find(list);
    if (found == d_elements.end()) {
        // The copy is moved into the map with its block and the pool's allocator. It starts at 0
        // because the increment below counts the caller's reference for new and old elements
        // alike.
        found = d_elements.emplace(StringList(list, d_allocator_p), 0).first;
    }
    ++found->second;
    return &found->first;
}

void StringListPool::addReference(const StringList *element)
{
    ++d_elements.find(*element)->second;
}

void StringListPool::release(const StringList *element)
{
    // Once the count reaches 0 the element is destroyed, and every pointer to it dangles, the
    // argument included.
    const auto found = d_elements.find(*element);
    if (found != d_elements.end() && --found->second == 0) {
        d_elements.erase(found);
    }
}

int StringListPool::numReferences(const StringList &list) const
{
    const auto found = d_elements.find(list);
    return found == d_elements.end() ? 0 : found->second;
}

}  // namespace tuzz
