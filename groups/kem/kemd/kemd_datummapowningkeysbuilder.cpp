/*
 * Grows one block that holds a map's entries with the copied key bytes behind them. An append
 * works out the entry count and the key bytes in use, moves to a larger block when either runs
 * short, then writes key, entry and size in that order. The used key bytes are not stored but read
 * off the last entry, so entries must stay in append order until the block is handed out.
 * Committing clears the builder, which leaves its destructor nothing to destroy.
 */
#include <kemd_datummapowningkeysbuilder.h>

#include <kemd_datumblockutil.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <cstring>

namespace kemd {

DatumMapOwningKeysBuilder::DatumMapOwningKeysBuilder(
                                            int               mapCapacity,
                                            int               keyCapacity,
                                            kyrma::Allocator *basicAllocator)
: d_entries_p(nullptr)
, d_block_p(nullptr)
, d_keys_p(nullptr)
, d_mapCapacity(mapCapacity > 0 ? mapCapacity : 0)
, d_keyCapacity(keyCapacity > 0 ? keyCapacity : 0)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
    // With one capacity zero nothing is allocated yet; the other is still
    // where growth starts from.
    if (d_mapCapacity > 0 && d_keyCapacity > 0) {
        regrow(d_mapCapacity, d_keyCapacity);
    }
}

DatumMapOwningKeysBuilder::~DatumMapOwningKeysBuilder()
{
    if (d_block_p) {
        // Wrapping the block as an owning map datum lets one destroy call release the values along
        // with the block.
        Datum::destroy(DatumBlockUtil::mapDatum(d_block_p, true),
                       d_allocator_p);
    }
}

int DatumMapOwningKeysBuilder::size() const
{
    return d_block_p ? DatumBlockUtil::mapSize(d_block_p) : 0;
}

int DatumMapOwningKeysBuilder::keyBytesUsed() const
{
    const int size = this->size();
    if (size == 0) {
        return 0;
    }
    // Even an empty key points into the key area, so the end of the last key is the end of the
    // used bytes: after "a" and "cd" the last key starts at offset 1 and ends at 3.
    const std::string_view lastKey = d_entries_p[size - 1].key();
    return int(lastKey.data() + lastKey.size() - d_keys_p);
}

void DatumMapOwningKeysBuilder::regrow(int mapCapacity, int keyCapacity)
{
    // The new block is complete before the old one goes, so a failure
    // leaves the builder as it was.
    void *block = DatumBlockUtil::allocateMapBlock(
        DatumBlockUtil::owningKeysMapBlockSize(mapCapacity, keyCapacity), true,
        d_allocator_p);
    DatumMapEntry *entries = DatumBlockUtil::mapEntries(block);
    char          *keys    = DatumBlockUtil::keyArea(block, mapCapacity);
    const int      size    = this->size();
    if (d_block_p) {
        // The keys lie back to back in entry order: one copy moves them,
        // and each entry is re-pointed at the same offset.
        std::memcpy(keys, d_keys_p, std::size_t(keyBytesUsed()));
        for (int i = 0; i < size; ++i) {
            const std::string_view key = d_entries_p[i].key();
            entries[i] = DatumMapEntry(
                std::string_view(keys + (key.data() - d_keys_p), key.size()),
                d_entries_p[i].value());
        }
        // Only the old block is freed: the values now belong to the copied entries, and destroying
        // them here would leave those dangling.
        d_allocator_p->deallocate(d_block_p);
    }
    DatumBlockUtil::setMapSize(block, size);
    d_block_p     = block;
    d_entries_p   = entries;
    d_keys_p      = keys;
    d_mapCapacity = mapCapacity;
    d_keyCapacity = keyCapacity;
}

void DatumMapOwningKeysBuilder::pushBack(std::string_view key,
                                         const Datum     &value)
{
    const int size = this->size();
    const int used = keyBytesUsed();
    // When the block has room, growth would keep both capacities: skip it.
    if (!d_block_p || size >= d_mapCapacity
        || std::int64_t(used) + std::int64_t(key.size()) > d_keyCapacity) {
        const int mapCapacity = DatumBlockUtil::grownCapacity(
                                      d_mapCapacity, std::int64_t(size) + 1);
        const int keyCapacity = DatumBlockUtil::grownCapacity(
            d_keyCapacity, std::int64_t(used) + std::int64_t(key.size()));
        if (!d_block_p || mapCapacity != d_mapCapacity
            || keyCapacity != d_keyCapacity) {
            regrow(mapCapacity, keyCapacity);
        }
    }
    char *copy = d_keys_p + used;
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!key.empty()) {
        std::memcpy(copy, key.data(), key.size());
    }
    d_entries_p[size] = DatumMapEntry(std::string_view(copy, key.size()),
                                      value);
    DatumBlockUtil::setMapSize(d_block_p, size + 1);
}

Datum DatumMapOwningKeysBuilder::commit()
{
    const Datum result = DatumBlockUtil::mapDatum(d_block_p, true);
    // The null block tells the destructor that the values have a new owner. The capacities fall to
    // 0, not back to the constructor's, so a reused builder grows from nothing.
    d_entries_p        = nullptr;
    d_block_p          = nullptr;
    d_keys_p           = nullptr;
    d_mapCapacity      = 0;
    d_keyCapacity      = 0;
    return result;
}

Datum DatumMapOwningKeysBuilder::sortAndCommit()
{
    // Sorting has to be the last step, since `keyBytesUsed` and `regrow` count on append order.
    DatumBlockUtil::sortMap(d_block_p);
    return commit();
}

}  // namespace kemd
