#ifndef INCLUDED_LAZE_HUDMESSAGEUTIL
#define INCLUDED_LAZE_HUDMESSAGEUTIL

// Documents in network-interface payloads: every exchange with a host
// service carries one map per payload, as BSON ("application/bson", format
// 700) or as compact JSON ("application/json", format 701).  This utility
// writes a datum into a payload and reads a payload back into a datum,
// choosing the decoder by the payload's content type: the text before the
// first ";" split at "/" with a subtype of exactly "bson" is BSON, anything
// else (no "/", an empty text, "text/plain", "x/bsonx") is JSON.
//
// BSON carries a root that is not a map, and a map whose only key is
// empty, as the one entry under the empty key, and gives it back
// unwrapped; bytes after the document fail.  JSON numbers all decode as
// DOUBLE, so readers that demand INTEGER or INTEGER64 accept BSON only.
//
// Decoding failures are results, never exceptions; the texts logged are
// those of each function below.
//
// Thread safety: stateless; any thread.
//
//   laze::HudMessageUtil::addPayload(&message, document, &factory,
//                                    laze::HudMessageUtil::e_BSON, allocator);
//   kemd::ManagedDatum reply(&arena);
//   if (laze::HudMessageUtil::loadPayload(&reply, response)) { ... }

#include <lazt_datumutil.h>

#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>

#include <cstddef>
#include <memory_resource>
#include <string>
#include <string_view>

namespace hudt {
class Message;
}
namespace kemd {
class Datum;
}
namespace kuwb {
class Blob;
class BlobBufferFactory;
}
namespace kyrma {
class Allocator;
}
namespace wybp {
class PayloadIterator;
}

namespace laze {

struct HudMessageUtil {
    // Payload formats, plain integers in every signature.
    enum PayloadFormat { e_BSON = 700, e_JSON = 701 };

    // The content type written for `format`: "application/bson",
    // "application/json", or empty for any other value.
    static std::string_view contentType(int format);

    // Appends `datum` to the data of `*blob` in `format` (BSON: one
    // document; JSON: compact text) and sets `*contentType`, when given,
    // to the format's content type.  Returns 0; -1 with nothing touched
    // for a format other than 700 and 701.  An encoder failure (a value
    // JSON cannot write) is not reported: the text written stays.
    static int storeDatum(kuwb::Blob        *blob,
                          std::string       *contentType,
                          const kemd::Datum &datum,
                          int                format);
    static int storeDatum(kuwb::Blob        *blob,
                          std::pmr::string  *contentType,
                          const kemd::Datum &datum,
                          int                format);
    static int storeDatum(kuwb::Blob        *blob,
                          std::nullptr_t     noContentType,
                          const kemd::Datum &datum,
                          int                format);

    // Appends to `*message` a payload holding `datum` in `format`, in a
    // new blob from `factory`.  For an unknown format the payload is still
    // appended, with no bytes and an empty content type.
    static void addPayload(hudt::Message            *message,
                           const kemd::Datum        &datum,
                           kuwb::BlobBufferFactory  *factory,
                           int                       format,
                           kyrma::Allocator         *allocator = nullptr);

    // Appends to `*message` a payload holding exactly `bytes` under
    // `contentType`.
    static void addPayload(hudt::Message           *message,
                           std::string_view         bytes,
                           kuwb::BlobBufferFactory *factory,
                           kyrma::Allocator        *allocator,
                           std::string_view         contentType);

    // Decodes the data of `blob` with the decoder `contentType` selects
    // (see above) into `*result`.  Returns 0 and sets `*format` (when
    // given) to the decoder used; -1 when BSON decoding failed, -2 when
    // JSON decoding failed, `*format` untouched.  A BSON binary whose
    // subtype has no datum form comes back as BINARY holding its bytes (the
    // subtype is not kept), so the result owns everything it holds.
    static int loadDatum(kemd::ManagedDatum *result,
                         int                *format,
                         const kuwb::Blob   &blob,
                         std::string_view    contentType);

    // Decodes the first payload of `message` with `loadDatum`: true on
    // success.  No payload logs ERROR "response has no payload at 0"
    // ("laze.bmu"); a decode failure logs nothing here.
    static bool loadPayload(kemd::ManagedDatum  *result,
                            const hudt::Message &message,
                            int                 *format = nullptr);

    // Decodes the payload under `*iterator` (positioned on a received
    // routing message) into `*result`: true on success.  An iterator
    // without a current payload logs ERROR "payloadIterator not valid", a
    // content type that cannot be read ERROR "loading mime failed" (both
    // "laze.bmu").
    static bool loadPayload(kemd::ManagedDatum    *result,
                            wybp::PayloadIterator *iterator);

    // Decodes the first payload of `message` (in a 1024-byte arena) and
    // converts it to `*result` with `lazt::DatumUtil::fromDatum`: true on
    // success.  A conversion error logs WARN "Error deserializing: " and
    // the error on one line ("laze.hudmessageutil").
    template <class TYPE>
    static bool loadPayload(TYPE *result, const hudt::Message &message);

    // The same for the payload under `*iterator` (positioned on a received
    // routing message), read where it lies.
    template <class TYPE>
    static bool loadPayload(TYPE *result, wybp::PayloadIterator *iterator);

  private:
    // Converts `document` to `*result`, logging a conversion error.
    template <class TYPE>
    static bool convert(TYPE *result, const kemd::Datum &document);

    // Reports the conversion error `error`.
    static void logConversionError(const kemd::Datum &error);
};

template <class TYPE>
bool HudMessageUtil::loadPayload(TYPE *result, const hudt::Message &message)
{
    kemma::LocalSequentialAllocator<1024> arena;
    kemd::ManagedDatum                    document(&arena);
    if (!loadPayload(&document, message)) {
        return false;
    }
    return convert(result, document.datum());
}

template <class TYPE>
bool HudMessageUtil::loadPayload(TYPE *result, wybp::PayloadIterator *iterator)
{
    kemma::LocalSequentialAllocator<1024> arena;
    kemd::ManagedDatum                    document(&arena);
    if (!loadPayload(&document, iterator)) {
        return false;
    }
    return convert(result, document.datum());
}

template <class TYPE>
bool HudMessageUtil::convert(TYPE *result, const kemd::Datum &document)
{
    kemma::LocalSequentialAllocator<1024> arena;
    kemd::ManagedDatum                    error(&arena);
    if (lazt::DatumUtil::fromDatum(result, document, &error) != 0) {
        logConversionError(error.datum());
        return false;
    }
    return true;
}

}  // namespace laze

#endif
