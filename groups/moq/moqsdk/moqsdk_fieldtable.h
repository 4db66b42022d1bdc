#ifndef INCLUDED_MOQSDK_FIELDTABLE
#define INCLUDED_MOQSDK_FIELDTABLE

// A model's fields by name: each name's message id and column index.  The
// names live in a node-based hash table whose iteration order is the order
// `renumber` gives the indexes in (what a field change has always assigned,
// and so what the messages carry); a flat open-addressing index beside it,
// slots holding a hash and pointers into the stable nodes, answers `find`,
// which a publisher calls once per field of every update, without the
// table's string hash, bucket division and node walk.
//
// Thread safety: const functions from any number of threads; a table is
// built by one thread and then shared read-only.
//
//   moqsdk::FieldTable table;
//   table.emplace("price", {1, 0});
//   const moqsdk::ModelFieldInfo *price = table.find("price");

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace moqsdk {

struct ModelFieldInfo {
    std::int32_t id    = 0;   // what message columns carry; never reused
    std::int32_t index = 0;   // position 0..n-1
};

// Looks names up without building a string, and always by hash (the
// standard hash of strings is scanned linearly in small tables).
struct ModelFieldNameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const noexcept
    {
        return std::hash<std::string_view>()(name);
    }
};

class FieldTable {
  public:
    typedef std::unordered_map<std::string, ModelFieldInfo, ModelFieldNameHash, std::equal_to<>>
                                  Map;
    typedef Map::const_iterator   const_iterator;

    // An empty table whose map starts with room for `buckets` names.
    explicit FieldTable(std::size_t buckets = 0);

    // The same names in the same order, with an index of its own.
    FieldTable(const FieldTable &original);
    FieldTable(FieldTable &&original) noexcept;
    FieldTable &operator=(const FieldTable &rhs);
    FieldTable &operator=(FieldTable &&rhs) noexcept;

    // The entry of `name`; null when there is none.
    const ModelFieldInfo *find(std::string_view name) const
    {
        if (d_slots.empty()) {
            return nullptr;
        }
        const std::uint64_t hash = hashOf(name);
        for (std::size_t at = hash & d_mask;; at = (at + 1) & d_mask) {
            const Slot &slot = d_slots[at];
            if (!slot.entry) {
                return nullptr;
            }
            if (slot.hash == hash && sameName(slot.entry->first, name)) {
                return &slot.entry->second;
            }
        }
    }

    // The entry of `name`, which must be there (std::out_of_range if not,
    // as a map's).
    const ModelFieldInfo &at(std::string_view name) const;

    std::size_t count(std::string_view name) const { return find(name) ? 1 : 0; }
    std::size_t size() const { return d_map.size(); }

    // The entries in the map's order.
    const_iterator begin() const { return d_map.begin(); }
    const_iterator end() const { return d_map.end(); }

    // Adds `name` with `info` unless it is there; whether it was added.
    bool emplace(const std::string &name, const ModelFieldInfo &info);

    // Removes `name` when it is there.
    void erase(std::string_view name);

    // Gives every entry its position in the map's order as its index and
    // appends the ids to `*ids` in that order.
    void renumber(std::vector<int> *ids);

    // The hash the index files `name` under (any fixed mix would do; this
    // one reads short names in one or two words).
    static std::uint64_t hashOf(std::string_view name)
    {
        const char   *bytes = name.data();
        std::size_t   left  = name.size();
        std::uint64_t hash  = 0x9E3779B97F4A7C15ull ^ left;
        for (; left >= 8; left -= 8, bytes += 8) {
            std::uint64_t word;
            std::memcpy(&word, bytes, 8);
            hash = (hash ^ word) * 0xFF51AFD7ED558CCDull;
            hash ^= hash >> 32;
        }
        std::uint64_t tail = 0;
        for (std::size_t i = 0; i < left; ++i) {
            tail |= std::uint64_t(static_cast<unsigned char>(bytes[i])) << (8 * i);
        }
        hash = (hash ^ tail) * 0xC4CEB9FE1A85EC53ull;
        return hash ^ (hash >> 29);
    }

  private:
    // Whether `a` and `b` hold the same bytes, compared inline: names are
    // short, and a library call costs more than the comparison.
    static bool sameName(std::string_view a, std::string_view b)
    {
        if (a.size() != b.size()) {
            return false;
        }
        const char *x = a.data();
        const char *y = b.data();
        std::size_t n = a.size();
        for (; n >= 8; n -= 8, x += 8, y += 8) {
            std::uint64_t u, v;
            std::memcpy(&u, x, 8);
            std::memcpy(&v, y, 8);
            if (u != v) {
                return false;
            }
        }
        for (; n > 0; --n) {
            if (*x++ != *y++) {
                return false;
            }
        }
        return true;
    }

    struct Slot {
        std::uint64_t          hash  = 0;
        const Map::value_type *entry = nullptr;   // null: free
    };

    // Files `entry` in the index, which has a free slot.
    void insertSlot(const Map::value_type *entry);

    // The index made again for the map's entries.
    void rebuild();

    Map               d_map;
    std::vector<Slot> d_slots;     // a power of two, at most half used
    std::size_t       d_mask = 0;  // d_slots.size() - 1
};

}  // namespace moqsdk

#endif
