#ifndef INCLUDED_WYBHUD_CONTEXTTABLE
#define INCLUDED_WYBHUD_CONTEXTTABLE

// The open contexts of a service handler by (session id, request id), in
// that order for every walk.  A request without a session (session id 0)
// is usually answered within its job and gone again: an ordered map made
// and freed a node, and rebalanced its tree, for each.  Such a request
// takes the slot of its request id (modulo the slot count) instead, when
// that slot is free; every other key, and a sessionless request whose slot
// is taken, lives in the ordered map.  A key is in one of the two at most,
// so a look-up asks the slot first and the map after.  Walks merge the
// slots into the map's order; they are rare (statistics, the handler's end,
// a session's close).
//
// Thread safety: as any value, one thread at a time (the handler's lock).
//
//   wybhud::ContextTable<std::shared_ptr<Context>> table(allocator);
//   if (std::shared_ptr<Context> *entry = table.emplace({0, 7})) {
//       *entry = context;
//   }
//   table.erase({0, 7});

#include <kemma_multipoolallocator.h>
#include <kyrma_defaultallocator.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory_resource>
#include <utility>
#include <vector>

namespace wybhud {

template <class VALUE>
class ContextTable {
  public:
    typedef std::pair<std::uint32_t, std::uint32_t> Key;

    // Slots for sessionless requests (a power of two).
    static constexpr std::size_t k_SLOTS = 256;

    explicit ContextTable(kyrma::Allocator *allocator = nullptr)
    : d_nodes(allocator)
    , d_map(&d_nodes)
    , d_slots(k_SLOTS, kyrma::DefaultAllocator::orDefault(allocator))
    {
    }

    ContextTable(const ContextTable &)            = delete;
    ContextTable &operator=(const ContextTable &) = delete;

    // Adds `key` with a value made by default and returns the value's
    // address (valid until the key is erased); null when `key` is there.
    VALUE *emplace(const Key &key)
    {
        Slot *slot = slotOf(key);
        if (slot && slot->used && slot->requestId == key.second) {
            return nullptr;
        }
        if (!d_map.empty() && d_map.count(key) != 0) {
            return nullptr;
        }
        if (slot && !slot->used) {
            slot->used      = true;
            slot->requestId = key.second;
            return &slot->value;
        }
        return &d_map.emplace(key, VALUE()).first->second;
    }

    // The value of `key`, or null.
    VALUE *find(const Key &key)
    {
        Slot *slot = slotOf(key);
        if (slot && slot->used && slot->requestId == key.second) {
            return &slot->value;
        }
        if (d_map.empty()) {
            return nullptr;
        }
        const auto found = d_map.find(key);
        return found == d_map.end() ? nullptr : &found->second;
    }

    // Removes `key` and its value; whether it was there.
    bool erase(const Key &key)
    {
        Slot *slot = slotOf(key);
        if (slot && slot->used && slot->requestId == key.second) {
            slot->used  = false;
            slot->value = VALUE();
            return true;
        }
        return d_map.erase(key) != 0;
    }

    bool empty() const
    {
        return d_map.empty()
               && std::none_of(d_slots.begin(), d_slots.end(),
                               [](const Slot &slot) { return slot.used; });
    }

    // Calls `visit(key, value)` for every entry whose key is `first` or
    // after, in key order, while it returns true.
    template <class VISIT>
    void forEachFrom(const Key &first, const VISIT &visit) const
    {
        // The slots' keys all have session 0, which comes before every
        // other session: they merge with the map's entries of session 0.
        std::vector<std::pair<Key, const VALUE *>> slotted;
        for (const Slot &slot : d_slots) {
            if (slot.used && Key(0, slot.requestId) >= first) {
                slotted.emplace_back(Key(0, slot.requestId), &slot.value);
            }
        }
        std::sort(slotted.begin(), slotted.end(),
                  [](const auto &a, const auto &b) { return a.first < b.first; });
        auto next = slotted.begin();
        for (auto it = d_map.lower_bound(first); it != d_map.end(); ++it) {
            for (; next != slotted.end() && next->first < it->first; ++next) {
                if (!visit(next->first, *next->second)) {
                    return;
                }
            }
            if (!visit(it->first, it->second)) {
                return;
            }
        }
        for (; next != slotted.end(); ++next) {
            if (!visit(next->first, *next->second)) {
                return;
            }
        }
    }

    // Calls `visit(key, value)` for every entry, in key order.
    template <class VISIT>
    void forEach(const VISIT &visit) const
    {
        forEachFrom(Key(0, 0), [&](const Key &key, const VALUE &value) {
            visit(key, value);
            return true;
        });
    }

  private:
    struct Slot {
        std::uint32_t requestId = 0;
        bool          used      = false;
        VALUE         value{};
    };

    // The slot a sessionless key may take, or null for any other key.
    Slot *slotOf(const Key &key)
    {
        return key.first == 0 ? &d_slots[key.second & (k_SLOTS - 1)] : nullptr;
    }

    // The map's nodes from a pool (a key enters and leaves it every time).
    kemma::MultipoolAllocator d_nodes;
    std::pmr::map<Key, VALUE> d_map;
    std::pmr::vector<Slot>    d_slots;
};

}  // namespace wybhud

#endif
