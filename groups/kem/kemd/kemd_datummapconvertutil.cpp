/*
 * Converts both ways between a MAP datum and a managed map, deep copying the values. One direction
 * updates the target slot by slot, so earlier entries survive a failure; the other builds a
 * complete new map and replaces the result last.
 */
#include <kemd_datummapconvertutil.h>

#include <kemd_datummapowningkeysbuilder.h>

#include <kyrs_assert.h>

#include <climits>
#include <cstddef>

namespace kemd {

void DatumMapConvertUtil::toManagedMap(ManagedMap *result, const Datum &map)
{
    KYRS_ASSERT(map.type() == Datum::e_MAP);
    // Still needed after the assertion, which may return or be compiled out.
    if (map.type() != Datum::e_MAP) {
        return;
    }
    for (const DatumMapEntry &entry : map.theMap()) {
        ManagedMap::iterator slot    = result->find(entry.key());
        const bool           created = slot == result->end();
        if (created) {
            slot = result->try_emplace(std::pmr::string(entry.key(),
                                                        result->get_allocator()))
                       .first;
        }
        try {
            slot->second.assign(entry.value());
        }
        catch (...) {
            // Only a slot made in this pass is erased; one that was there before keeps its place
            // and value.
            if (created) {
                result->erase(slot);
            }
            throw;
        }
    }
}

void DatumMapConvertUtil::fromManagedMap(ManagedDatum     *result,
                                         const ManagedMap &map)
{
    kyrma::Allocator *const allocator = result->allocator();
    std::size_t             keyBytes  = 0;
    for (const auto &[key, value] : map) {
        keyBytes += key.size();
    }
    // Room for everything at once; the builder grows from there if the
    // sizes do not fit its counters.
    DatumMapOwningKeysBuilder builder(
        map.size() <= std::size_t(INT_MAX) ? int(map.size()) : 0,
        keyBytes <= std::size_t(INT_MAX) ? int(keyBytes) : 0, allocator);
    for (const auto &[key, value] : map) {
        const Datum copy = Datum::clone(value.datum(), allocator);
        // Until pushBack succeeds the copy belongs to this loop and is destroyed here; the
        // builder's destructor releases the entries it already took.
        try {
            builder.pushBack(key, copy);
        }
        catch (...) {
            Datum::destroy(copy, allocator);
            throw;
        }
    }
    result->adopt(builder.commit());
}

}  // namespace kemd
