// Every reader of host documents over one fuzzed payload: the first byte
// picks the payload's content type (BSON, JSON, a BSON type with a
// parameter, or one that is neither) and whether a second payload follows;
// the rest is the payload.  Besides surviving, the readers must agree with
// each other: what decodes as BSON encodes to bytes that decode and encode
// to the same bytes again; a reader that succeeds saw a map (or, for the
// events and lists, an array); a state report that succeeds has a known
// state; every event comes from an element of the batch; and the URL
// encoding keeps only unreserved bytes and decodes back to its input.

#include <laze_hudmessageutil.h>
#include <lazu_bundlemessages.h>
#include <lazu_cacheservicemessages.h>
#include <lazu_clockmessageutil.h>
#include <lazu_envinfomessages.h>
#include <lazu_filetransfermessages.h>
#include <lazu_processlaunchermessages.h>
#include <lazu_stdmessageutil.h>
#include <lazu_subscriptionmessages.h>

#include <lazca_cacheitemmetadata.h>

#include <hudt_message.h>
#include <mefbsn_bsontodatum.h>
#include <meft_subscriptionevent.h>

#include <fuzz_input.h>
#include <fuzz_quietlogging.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fuzz_host_messages {

namespace {

// The low two bits of the input's first byte index this table, so it needs exactly four entries.
// The bit of value 4 asks for the second payload: a first byte of 6 gives "application/bson; v=1"
// and a second payload.
const char *const k_TYPES[] = {"application/bson", "application/json",
                               "application/bson; v=1", "text/plain"};

std::string bytesOf(const kuwb::Blob &blob)
{
    // Flattening the blob lets two blobs compare by content, however their bytes are split over
    // buffers.
    std::string out;
    kuwb::BlobUtil::copyToString(&out, blob);
    return out;
}

// encode(decode(x)) is a fixed point of decode-then-encode.
void checkBsonRoundTrip(const kemd::ManagedDatum &decoded,
                        kuwb::BlobBufferFactory  *factory)
{
    // The received bytes are not compared with the encoder's output, since a sender may have
    // written the same document differently. Only bytes this encoder wrote itself have to come out
    // the same the second time.
    kuwb::Blob first(factory);
    FUZZ_CHECK(laze::HudMessageUtil::storeDatum(&first, nullptr, decoded.datum(),
                                                700) == 0);
    kemd::ManagedDatum again;
    int                format = 0;
    FUZZ_CHECK(laze::HudMessageUtil::loadDatum(&again, &format, first,
                                               "application/bson") == 0);
    FUZZ_CHECK(format == 700);
    kuwb::Blob second(factory);
    laze::HudMessageUtil::storeDatum(&second, nullptr, again.datum(), 700);
    FUZZ_CHECK(bytesOf(first) == bytesOf(second));
}

// Lower-case digits are refused on purpose: an escape such as "%2f" fails the check in
// checkUrlEncode, "%2F" passes.
bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// Decodes the result with a small decoder of its own, so that a lossy or ambiguous encoding shows
// up as a difference from the input. For "a%20b", the '%' at index 1 yields byte 32, the index
// moves to 3, and the loop's own increment lands on 'b'.
void checkUrlEncode(const std::string &url)
{
    std::string encoded;
    lazu::FileTransferMessages::urlEncode(&encoded, url);
    std::string decoded;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        const char c = encoded[i];
        if (c == '%') {
            // Both digits must exist before they are read: for "%4" alone, 0 + 2 < 2 is false and
            // the check fails here.
            FUZZ_CHECK(i + 2 < encoded.size());
            FUZZ_CHECK(isHex(encoded[i + 1]) && isHex(encoded[i + 2]));
            // The digits were checked above, so std::stoi cannot throw. The cast keeps the byte
            // for values over 127, such as "FF".
            decoded.push_back(static_cast<char>(
                std::stoi(encoded.substr(i + 1, 2), nullptr, 16)));
            i += 2;
            continue;
        }
        const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                                c == '_' || c == '~';
        FUZZ_CHECK(unreserved);
        decoded.push_back(c);
    }
    FUZZ_CHECK(decoded == url);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_quietlogging::start();
    if (size > (1u << 20)) {
        return 0;
    }
    FuzzInput         in(data, size);
    const int         choice = in.takeByte();
    const std::string body   = in.takeRest();
    const char       *type   = k_TYPES[choice & 3];

    kuwb::PooledBlobBufferFactory factory(13);  // values straddle buffers
    hudt::Message                 message;
    laze::HudMessageUtil::addPayload(&message, body, &factory, nullptr, type);
    if (choice & 4) {
        laze::HudMessageUtil::addPayload(&message, "second", &factory, nullptr,
                                         "raw");
    }

    kemd::ManagedDatum document;
    int                format = 0;
    // This generic decoding is the reference against which the typed readers below are checked.
    const bool         decoded =
        laze::HudMessageUtil::loadPayload(&document, message, &format);
    if (decoded && format == 700) {
        checkBsonRoundTrip(document, &factory);
    }
    // The type is looked at only after a successful decode; a payload that fails to decode counts
    // as not a map.
    const bool isMap = decoded && document.datum().type() == kemd::Datum::e_MAP;

    int         status = 0, progress = 0, total = 0;
    bool        flag   = false;
    std::string text;
    // The condition holds one way only: a reader may refuse a map that lacks what it needs, but
    // may not accept anything else.
    FUZZ_CHECK(!lazu::StdMessageUtil::parseStatus(&status, &text, message) || isMap);
    FUZZ_CHECK(!lazu::StdMessageUtil::parseProgress(&progress, &total, &flag, message) ||
               isMap);

    std::int64_t time = 0, ticks = 0;
    // Starts outside the accepted values 0 and 1, so a success that leaves it unset fails the
    // check.
    int          updateType = -1;
    if (lazu::ClockMessageUtil::parseClockUpdate(&updateType, &time, &ticks, &text,
                                                 message)) {
        FUZZ_CHECK(isMap && format == 700 && (updateType == 0 || updateType == 1));
    }

    lazu::ProcessLauncherMessages::Status statusMap;
    // Stricter than the checks above: this reader must succeed on every map, whatever its entries,
    // and fail on everything else.
    FUZZ_CHECK((lazu::ProcessLauncherMessages::parseTerminalStatus(message,
                                                                   &statusMap) == 0) ==
               isMap);
    // Entries may be dropped but not invented, so a map of three entries gives at most three
    // statuses.
    FUZZ_CHECK(statusMap.size() <= std::size_t(isMap ? document.datum().theMap().size()
                                                     : 0));
    // -7 is no valid state, which lets the failure branch verify that a refused message leaves the
    // output untouched.
    int                         state = -7, pid = 0;
    std::optional<std::int64_t> exitCode;
    if (lazu::ProcessLauncherMessages::parseProcessState(&state, &pid, &exitCode, &text,
                                                         message) == 0) {
        FUZZ_CHECK(isMap && state >= 0 && state <= 2);
    }
    else {
        FUZZ_CHECK(state == -7);
    }

    lazu::FileTransferMessages::PutResponse put;
    FUZZ_CHECK(!lazu::FileTransferMessages::parsePutResponse(&put, message) || isMap);
    lazu::FileTransferMessages::GetResponse get;
    if (lazu::FileTransferMessages::parseGetResponse(&get, message, true)) {
        // The data pointer must be set exactly when a second payload came along, which the first
        // byte decided.
        FUZZ_CHECK(isMap && (get.data != nullptr) == (message.payload().size() > 1));
    }

    bool                                     success = false;
    lazu::CacheServiceMessages::ItemResponse item;
    if (lazu::CacheServiceMessages::parseItemResponse(&success, &item, message)) {
        FUZZ_CHECK(isMap);
    }
    std::vector<lazca::CacheItemMetadata> items;
    if (laze::HudMessageUtil::loadPayload(&items, message)) {
        // The sizes must be equal, so an element that cannot be converted has to fail the whole
        // read instead of being skipped.
        FUZZ_CHECK(decoded && document.datum().type() == kemd::Datum::e_ARRAY &&
                   items.size() == std::size_t(document.datum().theArray().length()));
    }
    std::vector<std::string> names;
    if (laze::HudMessageUtil::loadPayload(&names, message)) {
        FUZZ_CHECK(decoded && document.datum().type() == kemd::Datum::e_ARRAY &&
                   names.size() == std::size_t(document.datum().theArray().length()));
    }
    FUZZ_CHECK(!lazu::BundleMessages::parseCopyResponse(&success, &text, message) ||
               isMap);

    lazu::EnvInfoMessages::Reply reply;
    FUZZ_CHECK(lazu::EnvInfoMessages::parseReply(&reply, message) == isMap);

    // The events are BSON whatever the content type.
    lazu::SubscriptionMessages::Events events;
    // The reference document cannot serve here, because it was decoded by content type. The first
    // payload's bytes are decoded again directly as BSON, and elements that yield no event are
    // allowed for by the upper bound.
    if (lazu::SubscriptionMessages::parseEvents(&events, nullptr, message)) {
        kemd::ManagedDatum          batch;
        mefbsn::BsonSpecialTypeList specials;
        FUZZ_CHECK(mefbsn::BsonToDatum::convert(&batch, &specials,
                                                message.payload()[0].data()));
        FUZZ_CHECK(batch.datum().type() == kemd::Datum::e_ARRAY);
        FUZZ_CHECK(events.size() <= std::size_t(batch.datum().theArray().length()));
    }

    // Takes at most 256 raw bytes, so zero bytes and values over 127 reach the encoder too; a
    // shorter or empty body is used whole.
    checkUrlEncode(body.substr(0, 256));
    return 0;
}

}  // namespace fuzz_host_messages
