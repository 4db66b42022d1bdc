/*
 * Builds the BSON requests for cache items and cache management and reads the item reply. The two
 * builders work alike: they push fields into a map on a local arena, hand the map to a
 * `ManagedDatum` and encode it into the message. The parser works in stages, from payload to map,
 * to the success flag, to the required texts and then the optional numbers, and it stops at the
 * first stage that fails or has nothing more to read. A caller therefore has to look at both the
 * return value and `*success` before using the item.
 */
#include <lazu_cacheservicemessages.h>

#include <laze_hudmessageutil.h>
#include <lazt_datumutil.h>

#include <lazca_cacheitemoptions.h>

#include <hudt_message.h>

#include <kemd_datum.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>

namespace lazu {

void CacheServiceMessages::buildItemRequest(
                                      hudt::Message                 *message,
                                      std::string_view               cacheId,
                                      const lazca::CacheItemOptions &options,
                                      std::string_view               key,
                                      std::string_view               action,
                                      kuwb::BlobBufferFactory       *factory)
{
    // The arena comes first so that it outlives the builder and the document, which both allocate
    // from it.
    kemma::LocalSequentialAllocator<512> arena;
    // Five entries is the full set; without an expiration only four are pushed.
    kemd::DatumMapBuilder                builder(5, &arena);
    builder.pushBack("action", kemd::Datum::createStringRef(action, &arena));
    builder.pushBack("cacheId", kemd::Datum::createStringRef(cacheId, &arena));
    // An unset expiration leaves the key out altogether instead of sending a placeholder value, so
    // the receiver can tell "none given" from any number.
    if (options.expiration) {
        // Written as a 64-bit integer without scaling or clamping, so negative values and values
        // beyond 32 bits go out as given.
        builder.pushBack("expiration",
                         kemd::Datum::createInteger64(*options.expiration,
                                                      &arena));
    }
    builder.pushBack("key", kemd::Datum::createStringRef(key, &arena));
    builder.pushBack("overwrite",
                     kemd::Datum::createBoolean(options.overwrite));
    kemd::ManagedDatum document(&arena);
    document.adopt(builder.commit());
    laze::HudMessageUtil::addPayload(message, document.datum(), factory,
                                     laze::HudMessageUtil::e_BSON);
}

void CacheServiceMessages::buildManagementCommand(
                                          hudt::Message           *message,
                                          std::string_view         command,
                                          std::string_view         cacheId,
                                          std::string_view         key,
                                          kuwb::BlobBufferFactory *factory)
{
    kemma::LocalSequentialAllocator<256> arena;
    kemd::DatumMapBuilder                builder(3, &arena);
    builder.pushBack("cacheId", kemd::Datum::createStringRef(cacheId, &arena));
    // The command text is passed on unchecked; keeping to the commands the service knows is up to
    // the caller.
    builder.pushBack("command", kemd::Datum::createStringRef(command, &arena));
    builder.pushBack("key", kemd::Datum::createStringRef(key, &arena));
    kemd::ManagedDatum document(&arena);
    document.adopt(builder.commit());
    laze::HudMessageUtil::addPayload(message, document.datum(), factory,
                                     laze::HudMessageUtil::e_BSON);
}

bool CacheServiceMessages::parseItemResponse(bool                *success,
                                             ItemResponse        *result,
                                             const hudt::Message &message)
{
    // An empty message has to be turned away here because `front` below needs at least one
    // payload.
    if (message.payload().empty()) {
        return false;
    }
    kemma::LocalSequentialAllocator<512> arena;
    kemd::ManagedDatum                   reply(&arena);
    const hudt::MessageElement          &payload = message.payload().front();
    // The payload's own type string selects the decoding, so the reply need not use the BSON of
    // the requests. Only the first payload is read.
    if (laze::HudMessageUtil::loadDatum(&reply, nullptr, payload.data(),
                                        payload.type()) != 0 ||
        reply.datum().type() != kemd::Datum::e_MAP) {
        return false;
    }
    const kemd::DatumMapRef fields = reply.datum().theMap();
    if (!lazt::DatumUtil::getBool(fields, "success", success)) {
        return false;
    }
    // A refusal is a valid reply, hence true. `*result` is not touched, so a reused item still
    // holds the fields of an earlier reply.
    if (!*success) {
        return true;
    }
    // The texts are read in turn, so a reply with a file but no cipher key returns false after
    // `result->file` has already been set.
    if (!lazt::DatumUtil::getString(fields, "file", &result->file) ||
        !lazt::DatumUtil::getString(fields, "cipherKey", &result->cipherKey)) {
        return false;
    }
    // The fallback is written explicitly because the caller may pass a used item: with a crc of 5
    // left from before, a reply without a crc must give -1, not 5. The two reads below follow the
    // same rule.
    if (!lazt::DatumUtil::getInt64(fields, "crc", &result->crc)) {
        result->crc = -1;
    }
    if (!lazt::DatumUtil::getInt(fields, "fmHandle", &result->fmHandle)) {
        result->fmHandle = -1;
    }
    if (!lazt::DatumUtil::getInt(fields, "pid", &result->pid)) {
        result->pid = -1;
    }
    return true;
}

}  // namespace lazu
