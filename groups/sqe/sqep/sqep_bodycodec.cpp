#include <sqep_bodycodec.h>

#include <kofber_berdecoder.h>
#include <kofber_berencoder.h>
#include <kuwb_blob.h>
#include <kuwb_inblobstreambuf.h>
#include <kuwb_outblobstreambuf.h>

#include <ios>
#include <string_view>

namespace sqep {
namespace {

void keepText(std::pmr::string *diagnostics, std::string_view text)
{
    if (diagnostics) {
        diagnostics->assign(text.data(), text.size());
    }
}

}  // namespace

kofber::BerEncoderOptions BodyCodec::encoderOptions()
{
    kofber::BerEncoderOptions options;
    options.setEncodeEmptyArrays(true);
    options.setTraceLevel(0);
    options.setKonVersionConformance(10500);
    options.setDatetimeFractionalSecondPrecision(3);
    options.setEncodeDateAndTimeTypesAsBinary(false);
    return options;
}

kofber::BerDecoderOptions BodyCodec::decoderOptions()
{
    kofber::BerDecoderOptions options;
    options.setMaxDepth(32);
    options.setSkipUnknownElements(true);
    options.setTraceLevel(0);
    options.setMaxSequenceSize(8388608);
    return options;
}

// One body written with a fresh encoder and settings record.
template <class TYPE>
int BodyCodec::encode(kuwb::Blob *blob, const TYPE &value,
                      std::pmr::string *diagnostics)
{
    const kofber::BerEncoderOptions options = encoderOptions();
    kofber::BerEncoder              encoder(&options);
    int                             rc = 0;
    {
        kuwb::OutBlobStreamBuf buffer(blob);
        rc = encoder.encode(&buffer, value);
    }
    keepText(diagnostics, encoder.loggedMessages());
    return rc;
}

// One body read with a fresh decoder and settings record.
template <class TYPE>
int BodyCodec::decode(TYPE *value, const kuwb::Blob &blob, int offset,
                      std::pmr::string *diagnostics)
{
    kuwb::InBlobStreamBuf buffer(&blob);
    if (offset < 0
        || buffer.pubseekpos(offset, std::ios_base::in)
               != std::streampos(offset)) {
        value->reset();
        keepText(diagnostics, "ERROR: Body offset beyond the packet data\n");
        return 2;
    }
    const kofber::BerDecoderOptions options = decoderOptions();
    kofber::BerDecoder              decoder(&options);
    const int                       rc = decoder.decode(&buffer, value);
    keepText(diagnostics, decoder.loggedMessages());
    return rc;
}

// The bodies the client writes.
template int BodyCodec::encode(kuwb::Blob *,
                               const sqep_brokermsg::ConnectRequest &,
                               std::pmr::string *);
template int BodyCodec::encode(kuwb::Blob *,
                               const sqep_brokermsg::UnsubscribeRequest &,
                               std::pmr::string *);
template int BodyCodec::encode(kuwb::Blob *,
                               const sqep_brokermsg::Disconnect &,
                               std::pmr::string *);
template int BodyCodec::encode(kuwb::Blob *,
                               const sqep_brokermsg::UrlSubscribeRequest &,
                               std::pmr::string *);
template int BodyCodec::encode(kuwb::Blob *,
                               const sqep_brokermsg::ElectRequest &,
                               std::pmr::string *);
template int BodyCodec::encode(kuwb::Blob *,
                               const sqep_brokermsg::MessageAck &,
                               std::pmr::string *);
template int BodyCodec::encode(kuwb::Blob *,
                               const sqep_brokermsg::ServiceOpenRequest &,
                               std::pmr::string *);

// The bodies the client reads.
template int BodyCodec::decode(sqep_brokermsg::ConnectResponse *,
                               const kuwb::Blob &, int,
                               std::pmr::string *);
template int BodyCodec::decode(sqep_brokermsg::SubscribeResponse *,
                               const kuwb::Blob &, int,
                               std::pmr::string *);
template int BodyCodec::decode(sqep_brokermsg::UnsubscribeResponse *,
                               const kuwb::Blob &, int,
                               std::pmr::string *);
template int BodyCodec::decode(sqep_brokermsg::ClientCommand *,
                               const kuwb::Blob &, int,
                               std::pmr::string *);
template int BodyCodec::decode(sqep_brokermsg::ErrorAdvisory *,
                               const kuwb::Blob &, int,
                               std::pmr::string *);
template int BodyCodec::decode(sqep_brokermsg::ElectResponse *,
                               const kuwb::Blob &, int,
                               std::pmr::string *);
template int BodyCodec::decode(sqep_brokermsg::AckedPublishResponse *,
                               const kuwb::Blob &, int,
                               std::pmr::string *);
template int BodyCodec::decode(sqep_brokermsg::ServiceOpenResponse *,
                               const kuwb::Blob &, int,
                               std::pmr::string *);

}  // namespace sqep
