/*
 * Reads a subscriber's identity from a script object, property by property, and plugs that into
 * the argument conversion. Required properties raise an error when they have the wrong type, while
 * optional ones fall back to a default. The first failure ends the read, so the order of the reads
 * decides which error a script sees.
 */
#include <mejt_subscriptionidentity.h>

#include <mejt_argumentreader.h>

#include <zuku_reader.h>
#include <zukt_conversionexception.h>
#include <zukt_errorcode.h>

#include <meft_credentialstype.h>
#include <meft_objectpath.h>

#include <kemd_datum.h>
#include <kyrma_defaultallocator.h>

#include <kyrma_allocator.h>

#include <new>

namespace mejt {
namespace {

// The integer under `name`, or -1 when it is not an integer.
int optionalInteger(const zuku::Reader &reader, const char *name)
{
    // A wrong type is not an error here: 6.0 held as a double gives -1, just as an absent property
    // does.
    const zuku::Reader value = reader.property(name);
    return value.type() == zuku::Reader::e_INT ? value.asInt() : -1;
}

}  // close unnamed namespace

SubscriptionIdentity SubscriptionIdentity::fromReader(
                                                  const zuku::Reader &reader)
{
    SubscriptionIdentity identity;

    const zuku::Reader credentials = reader.property("credentialsType");
    meft::CredentialsType::Enum type = meft::CredentialsType::e_DESKTOP;
    // `asString` raises for a value that is not a string, so the lookup only sees text. The
    // initial `type` is never returned for unknown text, because the raise below ends the read.
    if (0 != meft::CredentialsType::fromString(&type,
                                               credentials.asString())) {
        zukt::ConversionException::raise(credentials.path(),
                                         zukt::ErrorCode::e_UNEXPECTED_TYPE,
                                         "Invalid 'credentialsType' value",
                                         reader.allocator());
    }
    identity.credentialsType = type;
    // With both properties missing, the error names "serialNumber".
    identity.serialNumber    = reader.property("serialNumber").asInt();
    identity.uuid            = reader.property("uuid").asInt();
    identity.appId           = optionalInteger(reader, "appId");
    identity.asid            = optionalInteger(reader, "asid");
    identity.seatType        = optionalInteger(reader, "seatType");

    const zuku::Reader metering = reader.property("isApiMeteringDisabled");
    // The type is tested before `asBool`, so an integer 1 yields false instead of raising.
    identity.isApiMeteringDisabled =
                 metering.type() == zuku::Reader::e_BOOL && metering.asBool();
    return identity;
}

}  // namespace mejt

namespace zuku {

template <>
mejt::SubscriptionIdentity *
ArgumentConverter<mejt::SubscriptionIdentity>::convert(
                                                void              *storage,
                                                int                index,
                                                const kemd::Datum *argument,
                                                kyrma::Allocator  *allocator)
{
    // The identity is complete before anything is built in `storage`, so a failed read leaves no
    // object there.
    const mejt::SubscriptionIdentity identity = mejt::SubscriptionIdentity::fromReader(
                         mejt::ArgumentReader::read(index, *argument, allocator));
    return new (storage) mejt::SubscriptionIdentity(identity);
}

}  // namespace zuku
