/*
 * Translates between a RouterCommand and a complete message, with the selection id deciding the
 * message's shape through a URL table. Encoding goes inside out: the command becomes BER bytes,
 * these become a payload, and the payload goes into a REQUEST or a RESPONSE. Decoding finds the
 * first payload and reads the command back from its content.
 */
#include <wybi_commandutil.h>

#include <wybi_routercommand.h>

#include <wybp_contenttypeutil.h>
#include <wybp_messageheader.h>
#include <wybp_messageutil.h>
#include <wybp_payloaditerator.h>

#include <kofber_berdecoder.h>
#include <kofber_berencoder.h>

#include <kuwb_blob.h>
#include <kuwb_inblobstreambuf.h>
#include <kuwb_outblobstreambuf.h>

#include <kemma_localsequentialallocator.h>
#include <moxu_blobposition.h>

namespace wybi {
namespace {

// Indexed by selection id, so the order must follow RouterCommand's numbering. The null entries at
// 3, 5 and 6 are the answers, which have no URL.
const char *const k_URLS[RouterCommand::k_NUM_SELECTIONS] = {
    ".logon",
    ".logoff",
    ".registerAsUrlHandler",
    nullptr,
    ".unregisterAsUrlHandler",
    nullptr,
    nullptr,
    ".registerAsRemoteHandler",
    ".updateUrlHandlerPriority",
    ".setMaxOutstandingRequests",
    ".setHealthStatusEnablement",
    ".getHealthStatus",
    ".setHealthStatus",
    ".disconnect"};

const std::string_view k_ANSWERED[] = {
    ".logon",
    ".registerAsUrlHandler",
    ".unregisterAsUrlHandler",
    ".updateUrlHandlerPriority",
    ".setMaxOutstandingRequests",
    ".setHealthStatusEnablement"};

}  // namespace

int CommandUtil::encodeCommand(kuwb::Blob              *out,
                               kuwb::BlobBufferFactory *factory,
                               std::uint32_t            sessionId,
                               std::uint32_t            requestId,
                               const RouterCommand     &command)
{
    // Declared before the blobs that allocate from it, so that it outlives them.
    kemma::LocalSequentialAllocator<1024> arena;
    kuwb::Blob                            encoded(factory, &arena);
    {
        // The block ends the stream buffer's life before `encoded` is read as a payload.
        kuwb::OutBlobStreamBuf streamBuf(&encoded);
        kofber::BerEncoder     encoder(nullptr, &arena);
        const int              r = encoder.encode(&streamBuf, command);
        // Both signs map to negative codes that stay apart: r = 1 gives -101, r = -1 gives -12.
        if (r > 0) {
            return -1 - 100 * r;
        }
        if (r < 0) {
            return r * 10 - 2;
        }
    }
    kuwb::Blob payloads(factory, &arena);
    int        rc = wybp::MessageUtil::appendPayload(
        &payloads, wybp::ContentTypeUtil::e_BER, encoded);
    if (rc != 0) {
        return rc * 10 - 3;
    }
    const kuwb::Blob none;
    // Null for an answer and also for the undefined selection -1, so both take the RESPONSE path.
    const char      *url = commandUrl(command.selectionId());
    if (url) {
        rc = wybp::MessageUtil::buildMessage(
            out, wybp::MessageHeader::e_REQUEST, sessionId, requestId, url, 0,
            0, none, payloads);
        return rc == 0 ? 0 : rc * 10 - 5;
    }
    rc = wybp::MessageUtil::buildResponse(out, sessionId, requestId, 0, none,
                                          payloads);
    return rc == 0 ? 0 : rc * 10 - 4;
}

int CommandUtil::decodeCommand(RouterCommand *out, const kuwb::Blob &message)
{
    wybp::PayloadIterator it;
    const int             rc = it.init(message);
    if (rc != 0) {
        return rc * 10 - 1;
    }
    if (!it.hasCurrent()) {
        return -2;
    }
    kemma::LocalSequentialAllocator<256> arena;
    kuwb::Blob                           content(&arena);
    moxu::BlobPositionUtil::append(&content, message, it.contentPosition(),
                                   it.contentLength());
    // Reset comes after the payload checks: when these fail, `*out` keeps its old value. Without
    // it, a command encoded with no selection would leave the previous selection standing.
    out->reset();
    kuwb::InBlobStreamBuf streamBuf(&content);
    kofber::BerDecoder    decoder(nullptr, &arena);
    const int             r = decoder.decode(&streamBuf, out);
    if (r > 0) {
        return -2 - 100 * r;
    }
    return r < 0 ? r * 10 - 3 : 0;
}

bool CommandUtil::isAnsweredCommand(std::string_view url)
{
    for (std::string_view answered : k_ANSWERED) {
        if (url == answered) {
            return true;
        }
    }
    return false;
}

const char *CommandUtil::commandUrl(int selectionId)
{
    // The range check comes first because -1, the undefined selection, would index before the
    // table.
    return selectionId >= 0 && selectionId < RouterCommand::k_NUM_SELECTIONS
               ? k_URLS[selectionId]
               : nullptr;
}

}  // namespace wybi
