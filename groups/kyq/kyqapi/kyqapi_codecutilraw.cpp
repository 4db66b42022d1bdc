/*
 * Routes an aggregate to the BER, XML, JSON or KONX codec and reports the outcomes in one form.
 * encode and decode first reject unsupported types, then wrap the aggregate's data as a codec
 * value and switch on the type. BER, XML and JSON failures pass the codec's result and messages to
 * fail(), which both logs them and fills the caller's description. KONX has no messages; its
 * stream object carries an error state that is checked once at the end.
 */
#include <kyqapi_codecutilraw.h>

#include <kyqapi_codecoptions.h>
#include <kyqapi_encodingtype.h>
#include <kyqapi_konxutil.h>

#include <kezm_aggregate.h>
#include <kezm_codecvalue.h>

#include <kofber_berdecoder.h>
#include <kofber_berencoder.h>
#include <kofber_codectype.h>
#include <kofjsn_decoder.h>
#include <kofjsn_encoder.h>
#include <kofxml_decoder.h>
#include <kofxml_decodercontexts.h>
#include <kofxml_minireader.h>

#include <konx_instream.h>
#include <konx_outstream.h>

#include <kivl_log.h>
#include <kivl_logstream.h>

#include <string>

namespace kyqapi {
namespace {

KIVL_LOG_SET_CATEGORY("KYQAPI.CODECUTILRAW");

const char k_UNSUPPORTED[] = "Unsupported encoding type";

int unsupported(std::pmr::string *errorDescription, int encodingType)
{
    KIVL_LOG_INFO << k_UNSUPPORTED << ": " << encodingType;
    *errorDescription = k_UNSUPPORTED;
    return 1;
}

// Both switches rely on this check: they treat whatever has no case of its own as KONX. A type
// added here needs a case in encode and in decode, or it would be handled as KONX.
bool isSupported(int encodingType)
{
    return encodingType == EncodingType::e_XML
        || encodingType == EncodingType::e_BER
        || encodingType == EncodingType::e_KONX
        || encodingType == EncodingType::e_JSON;
}

// The KONX version every encode writes.
constexpr int k_KONX_VERSION = 3;

}  // namespace

int CodecUtilRaw::fail(std::pmr::string *errorDescription,
                       int               result,
                       std::string_view  prefix,
                       std::string_view  details)
{
    // The text is complete before the description is overwritten, and the log and the caller get
    // the same characters.
    std::string text(prefix);
    text.append(details);
    KIVL_LOG_INFO << text;
    errorDescription->assign(text.data(), text.size());
    return result;
}

int CodecUtilRaw::encode(std::pmr::string     *errorDescription,
                         std::streambuf       *streamBuffer,
                         const kezm_Aggregate &aggregate,
                         int                   encodingType,
                         const CodecOptions   &options)
{
    if (!isSupported(encodingType)) {
        return unsupported(errorDescription, encodingType);
    }
    const kezm_CodecValue value(aggregate.rawData());
    switch (encodingType) {
      case EncodingType::e_BER: {
        kofber::BerEncoder encoder(&options.berEncoderOptions());
        const int          rc = encoder.encode(streamBuffer, value);
        if (rc != 0) {
            // loggedMessages() is read while the local encoder still exists, and fail() copies the
            // text before this scope ends.
            return fail(errorDescription, rc, "BER encoder failed: ",
                        encoder.loggedMessages());
        }
        return 0;
      }
      case EncodingType::e_XML:
        return encodeXml(errorDescription, streamBuffer, value,
                         options.xmlEncoderOptions());
      case EncodingType::e_JSON: {
        kofjsn::Encoder encoder;
        const int       rc = encoder.encode(streamBuffer, value,
                                            &options.jsonEncoderOptions());
        if (rc != 0) {
            return fail(errorDescription, rc, "JSON encoder failed: ",
                        encoder.loggedMessages());
        }
        return 0;
      }
      default: {   // KONX
        konx::OutStream out(streamBuffer);
        out.putInt8(k_KONX_VERSION);
        // The result is not tested here; a failed write leaves `out` invalid, and the single check
        // below catches it along with a failed version byte.
        KonxUtil::putAggregate(&out, aggregate, k_KONX_VERSION);
        // Like the other encoders, leave the bytes committed.
        if (out.isValid() && streamBuffer->pubsync() != 0) {
            // A failed flush is turned into the stream's own error state, so it takes the same
            // failure path as a failed write. The flush is skipped when the stream is already
            // invalid.
            out.invalidate();
        }
        if (!out.isValid()) {
            return fail(errorDescription, 1, "KONX encoder failed");
        }
        return 0;
      }
    }
}

int CodecUtilRaw::decode(std::pmr::string     *errorDescription,
                         std::streambuf       *streamBuffer,
                         const kezm_Aggregate &aggregate,
                         int                   encodingType,
                         const CodecOptions   &options)
{
    if (!isSupported(encodingType)) {
        return unsupported(errorDescription, encodingType);
    }
    // The aggregate is const, yet decoding fills it: the value refers to the aggregate's data, and
    // the decoders write through it.
    kezm_CodecValue value(aggregate.rawData());
    switch (encodingType) {
      case EncodingType::e_BER: {
        kofber::BerDecoder decoder(&options.berDecoderOptions());
        const int          rc = decoder.decode(streamBuffer, &value);
        if (rc != 0) {
            return fail(errorDescription, rc, "BER decoder failed: ",
                        decoder.loggedMessages());
        }
        return 0;
      }
      case EncodingType::e_XML: {
        kofxml::MiniReader reader;
        kofxml::Decoder    decoder(&options.xmlDecoderOptions(), &reader);
        // The reset comes before any input is read, so it takes place even when the document then
        // turns out to be unreadable.
        kofber::CodecTypeUtil::reset(&value);
        int rc = decoder.decodeStream(streamBuffer);
        // The root element is decoded only after the stream was opened successfully; `rc` keeps
        // the result of the step that failed.
        if (rc == 0) {
            rc = kofxml::DecoderDispatch::decodeRootElement(&value,
                                                            &decoder);
        }
        // Copied before the reader is closed, because the text is needed afterwards for the
        // failure report. The reader is closed on success and on failure alike.
        const std::string messages(decoder.loggedMessages());
        reader.close();
        if (rc != 0) {
            return fail(errorDescription, rc, "XML decoder failed: ",
                        messages);
        }
        return 0;
      }
      case EncodingType::e_JSON: {
        kofjsn::Decoder decoder;
        const int       rc = decoder.decode(streamBuffer, &value,
                                            &options.jsonDecoderOptions());
        if (rc != 0) {
            return fail(errorDescription, rc, "JSON decoder failed: ",
                        decoder.loggedMessages());
        }
        return 0;
      }
      default: {   // KONX
        konx::InStream in(streamBuffer);
        unsigned char  version = 0;
        // With no input the version byte cannot be read, so the aggregate is left alone and the
        // invalid stream gives the failure below. An unknown version is passed on and must make
        // getAggregate invalidate the stream, as versions 0 and 4 do.
        if (in.getUint8(version).isValid()) {
            KonxUtil::getAggregate(&in, aggregate, version);
        }
        if (!in.isValid()) {
            return fail(errorDescription, 1, "KONX decoder failed");
        }
        return 0;
      }
    }
}

}  // namespace kyqapi
