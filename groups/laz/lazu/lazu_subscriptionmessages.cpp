/*
 * Builds the command documents of a subscription session and reads the event batches that come
 * back. Each build method assembles a kemd map in a stack arena, gives it to a ManagedDatum and
 * passes it to one helper that adds it to the message as BSON. Reading goes the other way: the
 * first payload is converted to an array, and each element is checked and turned into an event on
 * its own. No state is kept between calls.
 */
#include <lazu_subscriptionmessages.h>

#include <laze_hudmessageutil.h>

#include <hudt_message.h>
#include <mefbsn_bsontodatum.h>
#include <meft_subscriptionevent.h>
#include <meft_subscriptionidentity.h>

#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kivl_log.h>
#include <kivl_logstream.h>

namespace lazu {

namespace {

KIVL_LOG_SET_CATEGORY("lazu.SubscriptionMessages");

// Every command goes through here, which keeps the encoding the same for all of them. The document
// has to stay alive until this returns.
void append(hudt::Message           *message,
            const kemd::Datum       &document,
            kuwb::BlobBufferFactory *factory)
{
    laze::HudMessageUtil::addPayload(message, document, factory,
                                     laze::HudMessageUtil::e_BSON);
}

// Passing no allocator works with a bare reference because msgTypeName returns string literals,
// which outlive any document.
kemd::Datum msgType(int code)
{
    return kemd::Datum::createStringRef(SubscriptionMessages::msgTypeName(code),
                                        nullptr);
}

// Appends the event `element` describes to `*events`; false when it is
// not a valid event.
bool readEvent(SubscriptionMessages::Events *events,
               kyrma::Allocator             *allocator,
               const kemd::Datum            &element)
{
    // All the required fields are checked before an event is built, so a rejected element leaves
    // *events as it was.
    if (element.type() != kemd::Datum::e_MAP) {
        return false;
    }
    const kemd::DatumMapRef fields = element.theMap();
    const kemd::Datum      *id     = fields.find("subscriptionId");
    const kemd::Datum      *type   = fields.find("eventType");
    const kemd::Datum      *data   = fields.find("data");
    // The integer types must match exactly: an "eventType" held as a plain INTEGER is rejected
    // even when its value is right. "data" must just be present, so an explicit null is accepted.
    if (!id || id->type() != kemd::Datum::e_INTEGER64 || !type ||
        type->type() != kemd::Datum::e_INTEGER64 || !data) {
        return false;
    }
    meft::SubscriptionEvent event(allocator);
    event.setSubscriptionId(id->theInteger64());
    // Going through uint32_t keeps the low 32 bits: 4294967297, which is 2^32 + 1, becomes 1.
    event.setEventType(static_cast<int>(
        static_cast<std::uint32_t>(type->theInteger64())));
    // The event must not depend on the decoded batch, which parseEvents destroys when it returns.
    event.setValue(*data);
    const kemd::Datum *info = fields.find("info");
    // An "info" of another type is left out without rejecting the event.
    if (info && info->type() == kemd::Datum::e_MAP) {
        event.setInfo(*info);
    }
    events->push_back(std::move(event));
    return true;
}

}  // namespace

// Takes an int so that codes outside the enum can be asked for too. The result is never null and
// needs no freeing.
const char *SubscriptionMessages::msgTypeName(int code)
{
    switch (code) {
      case e_START:
        return "STRT";
      case e_SUBSCRIBE:
        return "SUBS";
      case e_RESUBSCRIBE:
        return "RSUB";
      case e_CANCEL:
        return "CNCL";
      case e_CANCEL_ALL:
        return "CNCA";
      default:
        return "----";
    }
}

void SubscriptionMessages::buildStartMessage(hudt::Message           *message,
                                             std::string_view         sessionTag,
                                             kuwb::BlobBufferFactory *factory)
{
    kemma::LocalSequentialAllocator<256> arena;
    kemd::DatumMapBuilder                builder(2, &arena);
    builder.pushBack("msgtype", msgType(e_START));
    // The document is encoded before this method returns, so the characters of sessionTag need to
    // stay valid just for the call.
    builder.pushBack("sessionTag",
                     kemd::Datum::createStringRef(sessionTag, &arena));
    // Declared after the arena, so it is destroyed first, while the memory it uses still exists.
    // The other build methods rely on the same order.
    kemd::ManagedDatum document(&arena);
    document.adopt(builder.commit());
    append(message, document.datum(), factory);
}

void SubscriptionMessages::buildSubscribeMessage(
                                         int                      code,
                                         hudt::Message           *message,
                                         const Identities        &identities,
                                         kuwb::BlobBufferFactory *factory)
{
    kemma::LocalSequentialAllocator<2048> arena;
    // Ends up holding either the array of identity maps or a single error, and is released into
    // the document below in both cases.
    kemd::ManagedDatum                    list(&arena);
    {
        kemd::DatumArrayBuilder builder(static_cast<int>(identities.size()),
                                        &arena);
        kemd::ManagedDatum      converted(&arena);
        for (const meft::SubscriptionIdentity &identity : identities) {
            identity.toDatum(&converted);
            // A failed conversion arrives as an error datum in place of a map. The first one ends
            // the loop, so later identities are not converted.
            if (converted.datum().type() == kemd::Datum::e_ERROR) {
                list.adopt(converted.release());
                break;
            }
            // Releasing hands the map to the builder and leaves `converted` free for the next
            // identity; without it the map would have two owners.
            const kemd::Datum value = converted.release();
            builder.append(&value, 1);
        }
        // The type of `list` tells how the loop ended. If the second of three identities fails,
        // the builder holds the first map, `list` holds the second's error and the third was not
        // tried.
        if (list.datum().type() == kemd::Datum::e_ERROR) {
            // The builder's elements go with it; the error replaces them.
            kemd::ManagedDatum discarded(&arena);
            discarded.adopt(builder.commit());
        }
        else {
            list.adopt(builder.commit());
        }
    }
    kemd::DatumMapBuilder builder(2, &arena);
    // The code is written as given, so keeping it to the two subscribe codes is up to the caller.
    builder.pushBack("msgtype", msgType(code));
    builder.pushBack("subscriptions", list.release());
    kemd::ManagedDatum document(&arena);
    document.adopt(builder.commit());
    append(message, document.datum(), factory);
}

void SubscriptionMessages::buildCancelMessage(
                                     hudt::Message                   *message,
                                     const std::vector<std::int64_t> &ids,
                                     kuwb::BlobBufferFactory         *factory)
{
    kemma::LocalSequentialAllocator<2048> arena;
    kemd::DatumArrayBuilder               list(static_cast<int>(ids.size()),
                                               &arena);
    // Ids are neither sorted nor checked for duplicates, and an empty vector gives an empty array.
    for (const std::int64_t id : ids) {
        const kemd::Datum value = kemd::Datum::createInteger64(id, &arena);
        list.append(&value, 1);
    }
    kemd::DatumMapBuilder builder(3, &arena);
    // Created as a 64-bit integer although the value is 0, because the type is part of the
    // document's format.
    builder.pushBack("groupId", kemd::Datum::createInteger64(0, &arena));
    builder.pushBack("msgtype", msgType(e_CANCEL));
    builder.pushBack("subscriptionIds", list.commit());
    kemd::ManagedDatum document(&arena);
    document.adopt(builder.commit());
    append(message, document.datum(), factory);
}

void SubscriptionMessages::buildCancelAllMessage(
                                          hudt::Message           *message,
                                          kuwb::BlobBufferFactory *factory)
{
    kemma::LocalSequentialAllocator<2048> arena;
    kemd::DatumMapBuilder                 builder(2, &arena);
    builder.pushBack("groupId", kemd::Datum::createInteger64(0, &arena));
    builder.pushBack("msgtype", msgType(e_CANCEL_ALL));
    kemd::ManagedDatum document(&arena);
    document.adopt(builder.commit());
    append(message, document.datum(), factory);
}

bool SubscriptionMessages::parseEvents(Events              *events,
                                       kyrma::Allocator    *allocator,
                                       const hudt::Message &message)
{
    // The batch is BSON whatever its content type says.
    kemma::LocalSequentialAllocator<1024> arena;
    mefbsn::BsonSpecialTypeList           specials(&arena);
    kemd::ManagedDatum                    batch(&arena);
    // The order of the tests matters: front() needs a payload to exist, and the root type means
    // something just after a successful conversion. All three failures share one message and leave
    // *events untouched.
    if (message.payload().empty() ||
        !mefbsn::BsonToDatum::convert(&batch, &specials,
                                      message.payload().front().data()) ||
        batch.datum().type() != kemd::Datum::e_ARRAY) {
        KIVL_LOG_ERROR << "error parsing bson";
        return false;
    }
    const kemd::DatumArrayRef elements = batch.datum().theArray();
    // A bad element costs its own event and nothing more. Events are added after those already in
    // the vector, in batch order, so their positions need not match the elements' indexes.
    for (int i = 0; i < elements.length(); ++i) {
        if (!readEvent(events, allocator, elements[i])) {
            KIVL_LOG_WARN << "error parsing sub event";
        }
    }
    return true;
}

}  // namespace lazu
