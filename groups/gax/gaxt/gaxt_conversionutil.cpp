/*
 * Moves capability entries and cache options between script values and native structs. Reads go
 * through a zuku::Reader whose temporaries live in a local arena, and a ConversionException ends
 * the read and becomes an error datum in the caller's result. Fields are assigned one by one as
 * they are read, so a failure leaves the earlier ones changed. The way back builds an owned map
 * that the caller must destroy.
 */
#include <gaxt_conversionutil.h>

#include <zuku_callutil.h>
#include <zuku_reader.h>
#include <zukt_conversionexception.h>

#include <kemma_localsequentialallocator.h>

#include <kemd_datum.h>
#include <kemd_datummapowningkeysbuilder.h>
#include <kemd_manageddatum.h>
#include <kyrma_defaultallocator.h>

namespace gaxt {

CapabilityEntry::CapabilityEntry(kyrma::Allocator *allocator)
: name(kyrma::DefaultAllocator::orDefault(allocator))
, owner(kyrma::DefaultAllocator::orDefault(allocator))
{
}

void CacheOptions::fromValue(kemd::ManagedDatum *result,
                             const kemd::Datum  &value)
{
    // No path is passed, so errors name the value from the root. Members missing in the script
    // value keep what this object held.
    ConversionUtil::cacheOptionsFromScript(result, this, value);
}

int ConversionUtil::capabilityFromScript(kemd::ManagedDatum *result,
                                         kyrma::Allocator   *allocator,
                                         CapabilityEntry    *entry,
                                         const kemd::Datum  &value)
{
    // A reader never frees what it allocates: give it an arena.
    kemma::LocalSequentialAllocator<512> arena(allocator);
    try {
        const zuku::Reader reader(&arena, value);
        // assign copies the text into the entry's own string, so nothing in the entry depends on
        // the arena once it is gone.
        entry->name.assign(reader.property("name").asString());
        entry->owner.assign(reader.property("owner").asString());
        entry->deprecationDate = reader.property("deprecationDate").asDate();
    }
    catch (const zukt::ConversionException &exception) {
        // Only conversion errors become a result; other exceptions, such as a failed allocation,
        // pass on to the caller.
        zuku::CallUtil::setConversionErrorDatum(result, exception);
        return -1;
    }
    return 0;
}

int ConversionUtil::capabilityToDatum(kemd::Datum           *result,
                                      kyrma::Allocator      *allocator,
                                      const CapabilityEntry &entry)
{
    // Resolved once, so that the map and both string copies share the one allocator with which the
    // caller destroys them.
    allocator = kyrma::DefaultAllocator::orDefault(allocator);
    kemd::DatumMapOwningKeysBuilder builder(3, 32, allocator);
    builder.pushBack("name", kemd::Datum::copyString(entry.name, allocator));
    builder.pushBack("owner", kemd::Datum::copyString(entry.owner, allocator));
    builder.pushBack("deprecationDate",
                     kemd::Datum::createDate(entry.deprecationDate));
    *result = builder.commit();
    return 0;
}

void ConversionUtil::cacheOptionsFromScript(kemd::ManagedDatum     *result,
                                            CacheOptions           *options,
                                            const kemd::Datum      &value,
                                            const meft::ObjectPath *path)
{
    kemma::LocalSequentialAllocator<512> arena(result->allocator());
    try {
        const zuku::Reader reader(&arena, value, path);
        // A required read of an absent member would fail, so presence is tested first. With
        // {"overwrite": true, "expiration": "x"} overwrite is already true when the read of
        // expiration fails. Nothing is returned; the caller learns of the failure from the result
        // alone.
        if (reader.hasProperty("useUserCache")) {
            options->useUserCache = reader.property("useUserCache").asBool();
        }
        if (reader.hasProperty("overwrite")) {
            options->overwrite = reader.property("overwrite").asBool();
        }
        if (reader.hasProperty("expiration")) {
            options->expiration = reader.property("expiration").asInt();
        }
    }
    catch (const zukt::ConversionException &exception) {
        zuku::CallUtil::setConversionErrorDatum(result, exception);
    }
}

}  // namespace gaxt
