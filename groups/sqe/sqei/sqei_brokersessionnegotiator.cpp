/*
 * Runs the client side of a connect handshake with a broker and then ties the resulting channel to
 * a BrokerSession. The negotiator sends its stored ConnectRequest, decodes the reply into
 * d_connectResponse and reports the outcome through the completion callback. createAppSession
 * later hands that same stored response to the broker session together with the channel, so it has
 * to follow a successful negotiation. From then on the wrapper forwards incoming packets to the
 * broker session, and its destruction signals that the channel is down.
 */
#include <sqei_brokersessionnegotiator.h>

#include <sqei_brokersession.h>

#include <sqep_brokermsgenum.h>
#include <sqep_channelutil.h>
#include <sqep_packetheader.h>

#include <moxs_persistentsession.h>
#include <moxsc_status.h>

#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kyrma_defaultallocator.h>
#include <kyrs_assert.h>

#include <sstream>

namespace sqei {

KIVL_LOG_SET_CATEGORY("SQE.I.SESSION");

namespace {

namespace msg = sqep_brokermsg;

// Caps how many subscriptions are written to the log for one connect response.
const int k_LIST_LIMIT = 20;

}  // namespace

BrokerChannelSessionWrapper::BrokerChannelSessionWrapper(
    BrokerSession           *brokerSession,
    moxs::PersistentSession *session)
: d_brokerSession_p(brokerSession)
, d_session_p(session)
{
}

BrokerChannelSessionWrapper::~BrokerChannelSessionWrapper()
{
    // Pairs with the channelUp() call in createAppSession. The broker session is held by raw
    // pointer and must outlive this wrapper.
    d_brokerSession_p->channelDown();
}

void BrokerChannelSessionWrapper::onMessage(const kuwb::Blob &packet)
{
    d_brokerSession_p->processPacket(packet);
}

// The broker session pointer starts out null and must be set before createAppSession runs;
// onResponse tolerates it being null.
BrokerSessionNegotiator::BrokerSessionNegotiator(
    kuwb::BlobBufferFactory              *blobBufferFactory,
    const sqep_brokermsg::ConnectRequest &request,
    const RefusedCallback                &connectionRefused,
    kyrma::Allocator                     *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_brokerSession_p(nullptr)
, d_connectionRefused(connectionRefused)
, d_blobBufferFactory_p(blobBufferFactory)
, d_connectRequest(request, d_allocator_p)
, d_connectResponse(d_allocator_p)
, d_responseTimeout(20, 0)
{
}

// Returns 0 once the request is written and the read is accepted; the handshake result itself
// arrives through done. On the -1 paths this method does not call done, so the caller must handle
// the return value as well.
int BrokerSessionNegotiator::negotiate(moxs::PersistentSession *session,
                                       const Completion        &done)
{
    kuwb::Blob packet(d_blobBufferFactory_p, d_allocator_p);
    const int  rc = sqep::ChannelUtil::encode(
        &packet, d_connectRequest,
        sqep::PacketHeader(sqep::PacketType::e_CONNECT_REQ));
    if (0 != rc) {
        KIVL_LOG_ERROR << "Failed to format ConnectRequest message "
                       << "[rc:" << rc << "]";
        return -1;
    }
    moxsc::Status status;
    session->write(&status, packet);
    if (!status.isSuccess()) {
        KIVL_LOG_ERROR << "Failed send the ClientConnectRequest message "
                       << status;
        return -1;
    }
    moxsc::Status readStatus;
    session->negotiate(
        &readStatus, d_responseTimeout, sqep::PacketHeader::k_SIZE,
        [this, done](const kuwb::Blob &response) {
            return onResponse(response, done);
        },
        [this, done](const moxsc::Status &error) { onReadError(error, done); });
    if (!readStatus.isSuccess()) {
        KIVL_LOG_ERROR << "Failed reading the ConnectResponse message "
                       << readStatus;
        return -1;
    }
    return 0;
}

// Every path returns false, on success too, so the outcome is conveyed only by the value given to
// done.
bool BrokerSessionNegotiator::onResponse(const kuwb::Blob &packet,
                                         const Completion &done)
{
    sqep::PacketHeader header;
    // The type is checked only after decoding succeeds, because header is not meaningful before
    // that. A well-formed packet of another type is rejected here as well.
    if (0 != sqep::ChannelUtil::decode(&d_connectResponse, &header, packet,
                                       d_allocator_p) ||
        sqep::PacketType::e_CONNECT_RSP != header.type()) {
        const int length = packet.length();
        std::ostringstream dump;
        // Bounds the dump: a 5000-byte packet logs its full length but only its first 1024 bytes.
        kuwb::BlobUtil::hexDump(dump, packet, 0, length < 1024 ? length : 1024);
        KIVL_LOG_ERROR << "Connect response packet decode error ["
                       << "length: " << length << "]\n"
                       << dump.str();
        done(false);
        return false;
    }
    {
        // The subscriptions of a persistent state print as a short list.
        msg::ConnectResponse shown(d_connectResponse, d_allocator_p);
        std::ostringstream   text;
        if (shown.persistentState()) {
            shown.persistentState()->subscriptions().clear();
        }
        text << shown;
        if (d_connectResponse.persistentState()) {
            // Read from the stored response, since the list in the printed copy has just been
            // cleared. With 23 subscriptions, 20 are printed, followed by a note of 3 more items.
            const auto &list = d_connectResponse.persistentState()
                                   ->subscriptions();
            const int   n    = int(list.size());
            for (int i = 0; i < n && i < k_LIST_LIMIT; ++i) {
                text << "\n    [subscriptionId: " << list[i].subscriptionId()
                     << ", topic: " << list[i].topic() << "]";
            }
            if (n > k_LIST_LIMIT) {
                text << "    [ ... " << (n - k_LIST_LIMIT) << " more items.]";
            }
        }
        KIVL_LOG_INFO << "Received connect response from broker: "
                      << text.str();
    }
    const msg::ErrorInfo &result = d_connectResponse.result();
    if (msg::ErrorClass::e_SUCCESS != result.errorClass()) {
        KIVL_LOG_ERROR << "Error while negotiating connection to broker: "
                       << result;
        // Completion is signalled before the refusal notifications. Since members and result, a
        // reference into d_connectResponse, are still used afterwards, done must not destroy the
        // negotiator.
        done(false);
        if (msg::ErrorClass::e_CONNECTION_REFUSED == result.errorClass()) {
            if (d_brokerSession_p) {
                d_brokerSession_p->connectionRefused(result);
            }
            if (d_connectionRefused) {
                d_connectionRefused();
            }
        }
        return false;
    }
    done(true);
    return false;
}

void BrokerSessionNegotiator::onReadError(const moxsc::Status &status,
                                          const Completion    &done)
{
    KIVL_LOG_ERROR << "Read error while negotiating with broker: [" << status
                   << "]";
    done(false);
}

void BrokerSessionNegotiator::createAppSession(
    kyrma::ManagedPtr<moxs::PersistentAppSession> *result,
    moxs::PersistentSession                       *session,
    kyrma::Allocator                              *allocator)
{
    KYRS_ASSERT_OPT(d_brokerSession_p && "d_brokerSession_p");
    if (!d_brokerSession_p) {
        return;
    }
    *result = kyrma::ManagedPtrUtil::make<BrokerChannelSessionWrapper>(
        allocator, d_brokerSession_p, session);
    // Comes after the wrapper is built, so the object that will report channelDown() already
    // exists when the broker session learns of the channel.
    d_brokerSession_p->channelUp(session->sharedChannel(), d_connectResponse);
}

}  // namespace sqei
