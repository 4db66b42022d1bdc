#include <larfts_putsession.h>

#include <larfts_sessiontable.h>

#include <lazu_filetransfermessages.h>

#include <hudp_clientsession.h>
#include <hudt_event.h>
#include <hudt_request.h>

#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kuwb_blobutil.h>

namespace larfts {

namespace {

KIVL_LOG_SET_CATEGORY("larfts.put");

typedef lazu::FileTransferMessages Messages;

}  // namespace

PutSession::PutSession(kuwb::BlobBufferFactory     *factory,
                       std::string_view             url,
                       const lazp::TransferOptions &options)
: d_factory_p(factory)
, d_sendBuffer(factory)
, d_url(url)
, d_options(options)
{
}

PutSession::~PutSession() = default;

void PutSession::setSession(const std::weak_ptr<SessionTable> &table,
                            const hudp::ClientSession         *session)
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    d_table     = table;
    d_session_p = session;
}

std::shared_ptr<hudp::ClientSession> PutSession::session()
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    const std::shared_ptr<SessionTable> table = d_table.lock();
    return table && d_session_p ? table->find(d_session_p) : nullptr;
}

PutSession::WriteCallback PutSession::takePending()
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    WriteCallback                  callback;
    callback.swap(d_pending);
    return callback;
}

void PutSession::failPending(std::string_view message)
{
    // A failed write is told once: a further answer must not call it again.
    WriteCallback callback;
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
        if (!d_pendingFailed) {
            callback = d_pending;
        }
        d_pendingFailed = d_pendingFailed || d_pending;
    }
    if (callback) {
        callback(-1, message);
    }
}

int PutSession::write(const kuwb::Blob &data, bool eof, const WriteCallback &callback)
{
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
        if (d_eof || d_pending || !callback) {
            return -1;
        }
    }
    const std::shared_ptr<hudp::ClientSession> current = session();
    if (!current) {
        callback(-1, "transfer session closed by server");
        return -1;
    }
    kuwb::BlobUtil::append(&d_sendBuffer, data);
    d_eof = eof;
    if (d_nextCorrelator == 1) {
        {
            kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
            d_pending = callback;
        }
        sendPutFile(current.get());
        return 0;
    }
    if (d_sendBuffer.length() >= k_PACKET_SIZE || d_eof) {
        {
            kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
            d_pending = callback;
        }
        sendPacket(current.get());
        return 0;
    }
    callback(0, "keep writing!!");
    return 0;
}

void PutSession::send(hudp::ClientSession *session, hudt::Request *request)
{
    request->correlator = hudt::Correlator(std::int64_t(d_nextCorrelator++));
    session->sendRequest(*request);
}

void PutSession::sendPutFile(hudp::ClientSession *session)
{
    Messages::SessionMessage command;
    command.command  = Messages::e_PUT_FILE;
    command.url      = d_url;
    command.fileSize = d_options.fileSize;
    hudt::Request request;
    Messages::buildSessionMessage(&request.message, command, d_factory_p);
    send(session, &request);
}

void PutSession::sendPacket(hudp::ClientSession *session)
{
    // Whole buffers from the front, until the packet is big enough.
    int length = 0;
    for (int i = 0; i < d_sendBuffer.numDataBuffers() && length < k_PACKET_SIZE; ++i) {
        length += d_sendBuffer.buffer(i).size();
    }
    length = std::min(length, d_sendBuffer.length());
    kuwb::Blob packet(d_factory_p);
    kuwb::BlobUtil::append(&packet, d_sendBuffer, 0, length);
    kuwb::BlobUtil::erase(&d_sendBuffer, 0, length);
    const bool eof = d_eof && d_sendBuffer.length() == 0;

    Messages::SessionMessage command;
    command.command = Messages::e_PUT_PACKET;
    command.url     = d_url;
    command.eof     = eof;
    hudt::Request request;
    Messages::buildSessionMessage(&request.message, command, d_factory_p);
    request.message.payload().emplace_back("application/octet-stream", packet);
    KIVL_LOG_INFO << "PUT packet: wrote " << packet.length()
                  << "bytes into send-blob, eof=" << (eof ? "true" : "false");
    send(session, &request);
}

void PutSession::failBadResponse(hudp::ClientSession *session)
{
    failPending("got bad response from server");
    if (session) {
        session->close();
        if (const std::shared_ptr<SessionTable> table = d_table.lock()) {
            table->remove(session);
        }
    }
}

void PutSession::onMessage(const hudt::Event &event)
{
    bool failed;
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
        failed = d_pendingFailed;
    }
    // A write that failed was answered: a further answer to its request is
    // not the final one and must not complete the write a second time.
    if (failed || !event.isFinal || !event.correlator.isInteger()
        || event.correlator.integer() != d_nextCorrelator - 1) {
        KIVL_LOG_ERROR << "bad put response!!";
        failBadResponse(event.session);
        return;
    }
    Messages::PutResponse response;
    if (!Messages::parsePutResponse(&response, event.message)) {
        KIVL_LOG_ERROR << "response parsing failed";
        failBadResponse(event.session);
        return;
    }
    if (response.error) {
        KIVL_LOG_INFO << "transfer error: " << response.errorDescription;
        failPending("server reported error");
        return;
    }
    KIVL_LOG_TRACE << "response error-free " << response.errorDescription;
    if (d_sendBuffer.length() >= k_PACKET_SIZE || (d_eof && d_sendBuffer.length() > 0)) {
        sendPacket(event.session);  // the write stays pending
        return;
    }
    const WriteCallback callback = takePending();
    if (callback) {
        callback(0, d_eof ? "transfer complete!!" : "keep writing!");
    }
}

void PutSession::onSessionClosed(const hudt::Event &)
{
    KIVL_LOG_TRACE << "session got closed from server";
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
        d_session_p = nullptr;
    }
    failPending("transfer session closed by server");
}

}  // namespace larfts
