#include <laze_hudmessageutil.h>

#include <hudt_message.h>
#include <hudt_messageelement.h>

#include <mefbsn_bsontodatum.h>
#include <mefbsn_bsonutil.h>
#include <wybp_payloaditerator.h>

#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_datummapowningkeysbuilder.h>
#include <kemd_datumjsonutil.h>
#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_outblobstreambuf.h>
#include <kyrma_defaultallocator.h>
#include <moxu_blobposition.h>

#include <ostream>
#include <vector>

namespace laze {

namespace {

const char k_BSON_TYPE[] = "application/bson";
const char k_JSON_TYPE[] = "application/json";

// Whether `contentType` names BSON: the subtype of the part before the
// first ';' is exactly "bson".  Anything unparsable is JSON.
bool isBson(std::string_view contentType)
{
    std::string subtype;
    return mefbsn::BsonUtil::parseContentType(nullptr, &subtype,
                                              contentType) == 0 &&
           subtype == "bson";
}

// Writes `datum` into `*blob`; the format is known to be valid.
void encode(kuwb::Blob *blob, const kemd::Datum &datum, int format)
{
    if (format == HudMessageUtil::e_BSON) {
        mefbsn::BsonUtil::serialize(blob, datum);
        return;
    }
    kuwb::OutBlobStreamBuf buffer(blob);
    std::ostream           stream(&buffer);
    // A value JSON cannot write leaves what was written: the host sees a
    // truncated document and answers with its own error.
    kemd::DatumJsonUtil::encode(stream, datum);
    stream.flush();
}

template <class STRING>
int store(kuwb::Blob        *blob,
          STRING            *contentType,
          const kemd::Datum &datum,
          int                format)
{
    if (format != HudMessageUtil::e_BSON && format != HudMessageUtil::e_JSON) {
        return -1;
    }
    encode(blob, datum, format);
    if (contentType) {
        contentType->assign(HudMessageUtil::contentType(format));
    }
    return 0;
}

// A deep copy of `value` in `allocator` in which every special binary (a
// USERDEFINED pointing at a record of the BSON decoder) is BINARY holding
// its payload bytes, read from `blob`.  The records live only as long as
// one decoding: a pointer into them would outlive its pointee, and an
// address is no value two decodings of the same bytes could agree on.
kemd::Datum copySpecials(const kemd::Datum &value,
                         const kuwb::Blob  &blob,
                         kyrma::Allocator  *allocator)
{
    switch (value.type()) {
      case kemd::Datum::e_USERDEFINED: {
        if (value.theUdt().type() != mefbsn::BsonSpecialType::k_USER_TYPE) {
            break;
        }
        const auto *special = static_cast<const mefbsn::BsonSpecialType *>(
            value.theUdt().data());
        std::vector<char> bytes(static_cast<std::size_t>(special->length));
        if (!bytes.empty()) {
            kuwb::BlobUtil::copyOut(bytes.data(), blob, special->offset,
                                    special->length);
        }
        return kemd::Datum::copyBinary(bytes.data(), special->length,
                                       allocator);
      }
      case kemd::Datum::e_ARRAY: {
        const kemd::DatumArrayRef array = value.theArray();
        // Room for every element up front: appending never allocates, so
        // no element copy can be lost between its making and its append.
        kemd::DatumArrayBuilder builder(array.length(), allocator);
        for (const kemd::Datum &element : array) {
            const kemd::Datum copy = copySpecials(element, blob, allocator);
            builder.append(&copy, 1);
        }
        return builder.commit();
      }
      case kemd::Datum::e_MAP: {
        const kemd::DatumMapRef map = value.theMap();
        int keyBytes = 0;
        for (const kemd::DatumMapEntry &entry : map) {
            keyBytes += static_cast<int>(entry.key().size());
        }
        kemd::DatumMapOwningKeysBuilder builder(map.size(), keyBytes,
                                                allocator);
        for (const kemd::DatumMapEntry &entry : map) {
            const kemd::Datum copy =
                copySpecials(entry.value(), blob, allocator);
            builder.pushBack(entry.key(), copy);
        }
        return builder.commit();
      }
      default:
        break;
    }
    return kemd::Datum::clone(value, allocator);
}

int decodeJson(kemd::ManagedDatum *result, const kuwb::Blob &blob)
{
    if (blob.numDataBuffers() <= 1) {
        const std::string_view text =
            blob.length() == 0
                ? std::string_view()
                : std::string_view(blob.buffer(0).data(),
                                   static_cast<std::size_t>(blob.length()));
        return kemd::DatumJsonUtil::decodeFromString(result, text);
    }
    std::string text;
    kuwb::BlobUtil::copyToString(&text, blob);
    return kemd::DatumJsonUtil::decodeFromString(result, text);
}

}  // namespace

std::string_view HudMessageUtil::contentType(int format)
{
    switch (format) {
      case e_BSON:
        return k_BSON_TYPE;
      case e_JSON:
        return k_JSON_TYPE;
      default:
        return std::string_view();
    }
}

int HudMessageUtil::storeDatum(kuwb::Blob        *blob,
                               std::string       *contentType,
                               const kemd::Datum &datum,
                               int                format)
{
    return store(blob, contentType, datum, format);
}

int HudMessageUtil::storeDatum(kuwb::Blob        *blob,
                               std::pmr::string  *contentType,
                               const kemd::Datum &datum,
                               int                format)
{
    return store(blob, contentType, datum, format);
}

int HudMessageUtil::storeDatum(kuwb::Blob        *blob,
                               std::nullptr_t,
                               const kemd::Datum &datum,
                               int                format)
{
    return store(blob, static_cast<std::string *>(nullptr), datum, format);
}

void HudMessageUtil::addPayload(hudt::Message           *message,
                                const kemd::Datum       &datum,
                                kuwb::BlobBufferFactory *factory,
                                int                      format,
                                kyrma::Allocator        *allocator)
{
    kuwb::Blob       blob(factory, allocator);
    std::pmr::string type(kyrma::DefaultAllocator::orDefault(allocator));
    // An unknown format still appends its (empty) payload: the payload
    // count stays what the caller's protocol expects.
    storeDatum(&blob, &type, datum, format);
    message->payload().emplace_back(type, blob);
}

void HudMessageUtil::addPayload(hudt::Message           *message,
                                std::string_view         bytes,
                                kuwb::BlobBufferFactory *factory,
                                kyrma::Allocator        *allocator,
                                std::string_view         contentType)
{
    kuwb::Blob blob(factory, allocator);
    kuwb::BlobUtil::appendBytes(&blob, bytes.data(),
                                static_cast<int>(bytes.size()));
    message->payload().emplace_back(contentType, blob);
}

int HudMessageUtil::loadDatum(kemd::ManagedDatum *result,
                              int                *format,
                              const kuwb::Blob   &blob,
                              std::string_view    contentType)
{
    if (isBson(contentType)) {
        // Special binaries (none in host documents) come out of the
        // decoder as user-defined values pointing into this list.
        mefbsn::BsonSpecialTypeList specials(result->allocator());
        const bool converted =
            mefbsn::BsonToDatum::convert(result, &specials, blob);
        if (!specials.empty()) {
            // The records die with this call: the result keeps their bytes.
            result->adopt(
                copySpecials(result->datum(), blob, result->allocator()));
        }
        if (!converted) {
            return -1;
        }
        if (format) {
            *format = e_BSON;
        }
        return 0;
    }
    if (decodeJson(result, blob) != 0) {
        return -2;
    }
    if (format) {
        *format = e_JSON;
    }
    return 0;
}

bool HudMessageUtil::loadPayload(kemd::ManagedDatum  *result,
                                 const hudt::Message &message,
                                 int                 *format)
{
    KIVL_LOG_SET_CATEGORY("laze.bmu");
    if (message.payload().empty()) {
        KIVL_LOG_ERROR << "response has no payload at " << 0;
        return false;
    }
    const hudt::MessageElement &payload = message.payload().front();
    return loadDatum(result, format, payload.data(), payload.type()) == 0;
}

bool HudMessageUtil::loadPayload(kemd::ManagedDatum    *result,
                                 wybp::PayloadIterator *iterator)
{
    KIVL_LOG_SET_CATEGORY("laze.bmu");
    if (!iterator->hasCurrent() || !iterator->message()) {
        KIVL_LOG_ERROR << "payloadIterator not valid";
        return false;
    }
    char             small[128];
    std::string_view type;
    int              rc = iterator->contentType(&type, small, sizeof small);
    std::vector<char> large;
    if (rc > 0) {
        // A content type longer than the buffer that spans blob buffers:
        // read it whole rather than refuse a well-formed payload.
        large.resize(static_cast<std::size_t>(rc));
        rc = iterator->contentType(&type, large.data(), rc);
    }
    if (rc != 0) {
        KIVL_LOG_ERROR << "loading mime failed";
        return false;
    }
    kuwb::Blob data;
    if (iterator->contentLength() > 0 &&
        moxu::BlobPositionUtil::append(&data, *iterator->message(),
                                       iterator->contentPosition(),
                                       iterator->contentLength()) != 0) {
        KIVL_LOG_ERROR << "payloadIterator not valid";
        return false;
    }
    return loadDatum(result, nullptr, data, type) == 0;
}

void HudMessageUtil::logConversionError(const kemd::Datum &error)
{
    KIVL_LOG_SET_CATEGORY("laze.hudmessageutil");
    KIVL_LOG_WARN << "Error deserializing: " << error;
}

}  // namespace laze
