#ifndef INCLUDED_KYQAPI_CODECUTILRAW
#define INCLUDED_KYQAPI_CODECUTILRAW

// The codec facade for aggregates: turns a `kezm_Aggregate` into bytes and
// back as XML (1), BER (2), KONX (3) or JSON (5), the encoding-type codes
// of kyqapi::EncodingType.  Each call builds its encoder or decoder on the
// stack, hands it its own block of the caller's `CodecOptions` (KONX takes
// none), and turns a failure into a non-zero result, a one-line error
// description and an INFO record in the log category
// "KYQAPI.CODECUTILRAW", both with the same text:
//
//   - an unsupported encoding type (RAW, KONM, anything else): result 1,
//     "Unsupported encoding type" (the log adds ": " and the number);
//   - a codec failure: the codec's own result, "BER encoder failed: ",
//     "XML decoder failed: " ... followed by the codec's diagnostics;
//   - KONX: result 1, "KONX encoder failed" or "KONX decoder failed".
//
// KONX output is the version byte 3 and the aggregate at version 3; input
// takes its version (1 to 3) from its first byte.  Decoding reads into an
// aggregate already bound to its schema and record; after a failure it
// holds whatever was read before the failure, and callers discard it.
//
// The error description is written only on failure (replaced, not
// appended to).  The script class "CodecUtil" is the caller; its entry
// table lives with that class.
//
// Thread safety: stateless; concurrent calls on different aggregates and
// stream buffers are independent.
//
//   std::pmr::string error;
//   kyqapi::CodecOptions options;
//   if (kyqapi::CodecUtilRaw::encode(&error, &buffer, aggregate,
//                                    kyqapi::EncodingType::e_JSON,
//                                    options)) {
//       raise(error);
//   }

#include <kofxml_encoder.h>

#include <memory_resource>
#include <streambuf>
#include <string>
#include <string_view>

class kezm_Aggregate;

namespace kyqapi {

class CodecOptions;

struct CodecUtilRaw {
    // Writes `aggregate` to `streamBuffer` in `encodingType`: 0, or the
    // failure result with `*errorDescription` set.
    static int encode(std::pmr::string     *errorDescription,
                      std::streambuf       *streamBuffer,
                      const kezm_Aggregate &aggregate,
                      int                   encodingType,
                      const CodecOptions   &options);

    // Reads one value of `encodingType` from `streamBuffer` into
    // `aggregate`: 0, or the failure result with `*errorDescription` set.
    static int decode(std::pmr::string     *errorDescription,
                      std::streambuf       *streamBuffer,
                      const kezm_Aggregate &aggregate,
                      int                   encodingType,
                      const CodecOptions   &options);

    // The XML step for any value of the codec type protocol (a
    // `kofxml::CodecValueRef` among them): the document with `value` as
    // its root, failures described and logged as `encode` does.
    template <class TYPE>
    static int encodeXml(std::pmr::string             *errorDescription,
                         std::streambuf               *streamBuffer,
                         const TYPE                   &value,
                         const kofxml::EncoderOptions &options);

    // Sets `*errorDescription` to `prefix` followed by `details` and logs
    // the same text; returns `result`.
    static int fail(std::pmr::string *errorDescription,
                    int               result,
                    std::string_view  prefix,
                    std::string_view  details = std::string_view());
};

template <class TYPE>
int CodecUtilRaw::encodeXml(std::pmr::string             *errorDescription,
                            std::streambuf               *streamBuffer,
                            const TYPE                   &value,
                            const kofxml::EncoderOptions &options)
{
    kofxml::Encoder encoder(&options);
    const int       rc = encoder.encode(streamBuffer, value);
    if (rc != 0) {
        return fail(errorDescription, rc, "XML encoder failed: ",
                    encoder.loggedMessages());
    }
    return 0;
}

}  // namespace kyqapi

#endif
