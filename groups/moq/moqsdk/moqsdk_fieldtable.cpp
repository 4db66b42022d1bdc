/*
 * Keeps a node-based map and a flat index of pointers to its nodes in step. Whatever changes the
 * set of names must refile the index, by `insertSlot` for one entry or `rebuild` for all of them.
 */
#include <moqsdk_fieldtable.h>

#include <stdexcept>
#include <utility>

namespace moqsdk {

FieldTable::FieldTable(std::size_t buckets)
: d_map(buckets)
{
}

FieldTable::FieldTable(const FieldTable &original)
: d_map(original.d_map)
{
    // The copied map has nodes of its own, so the index must point to those and not to the
    // original's.
    rebuild();
}

// The nodes move with the map, so the slots' pointers stay right.
FieldTable::FieldTable(FieldTable &&original) noexcept
: d_map(std::move(original.d_map))
, d_slots(std::move(original.d_slots))
, d_mask(std::exchange(original.d_mask, 0))
{
    // A moved-from map has unspecified contents; clearing it makes the source a proper empty
    // table.
    original.d_map.clear();
    original.d_slots.clear();
}

FieldTable &FieldTable::operator=(const FieldTable &rhs)
{
    if (this != &rhs) {
        d_map = rhs.d_map;
        rebuild();
    }
    return *this;
}

FieldTable &FieldTable::operator=(FieldTable &&rhs) noexcept
{
    if (this != &rhs) {
        d_map   = std::move(rhs.d_map);
        d_slots = std::move(rhs.d_slots);
        d_mask  = std::exchange(rhs.d_mask, 0);
        rhs.d_map.clear();
        rhs.d_slots.clear();
    }
    return *this;
}

const ModelFieldInfo &FieldTable::at(std::string_view name) const
{
    if (const ModelFieldInfo *info = find(name)) {
        return *info;
    }
    throw std::out_of_range("FieldTable::at: no such field");
}

bool FieldTable::emplace(const std::string &name, const ModelFieldInfo &info)
{
    const auto [it, added] = d_map.emplace(name, info);
    if (!added) {
        return false;
    }
    // With 8 slots the fourth name is filed directly; the fifth gives 10 > 8 and `rebuild` goes to
    // 16. The first name finds no slots and so also rebuilds.
    if (2 * d_map.size() > d_slots.size()) {
        rebuild();   // files the new entry with the others
    }
    else {
        insertSlot(&*it);
    }
    return true;
}

void FieldTable::erase(std::string_view name)
{
    const auto it = d_map.find(name);
    if (it == d_map.end()) {
        return;
    }
    d_map.erase(it);
    rebuild();   // open addressing: refiling is simpler than a tombstone
}

void FieldTable::renumber(std::vector<int> *ids)
{
    // Names and nodes stay put, so the index needs no refiling.
    for (auto &[name, info] : d_map) {
        info.index = std::int32_t(ids->size());
        ids->push_back(info.id);
    }
}

void FieldTable::insertSlot(const Map::value_type *entry)
{
    const std::uint64_t hash = hashOf(entry->first);
    std::size_t         at   = hash & d_mask;
    // Ends because at least half the slots are free.
    while (d_slots[at].entry) {
        at = (at + 1) & d_mask;
    }
    d_slots[at] = Slot{hash, entry};
}

void FieldTable::rebuild()
{
    std::size_t size = 8;
    while (size < 2 * d_map.size()) {
        size *= 2;
    }
    d_slots.assign(size, Slot());
    d_mask = size - 1;
    for (const Map::value_type &entry : d_map) {
        insertSlot(&entry);
    }
}

}  // namespace moqsdk
