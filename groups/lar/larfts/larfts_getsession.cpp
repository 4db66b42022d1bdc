#include <larfts_getsession.h>

#include <larfts_sessiontable.h>

#include <lazu_filetransfermessages.h>

#include <hudp_clientsession.h>
#include <hudt_event.h>
#include <hudt_request.h>

#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kuwb_blobutil.h>

#include <algorithm>

namespace larfts {

namespace {

KIVL_LOG_SET_CATEGORY("larfts.get");

typedef lazu::FileTransferMessages Messages;

}  // namespace

GetSession::GetSession(kuwb::BlobBufferFactory     *factory,
                       std::string_view             url,
                       const lazp::TransferOptions &options)
: d_factory_p(factory)
, d_buffer(factory)
, d_url(url)
, d_options(options)
{
}

GetSession::~GetSession() = default;

void GetSession::setSession(const std::weak_ptr<SessionTable> &table,
                            const hudp::ClientSession         *session)
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    d_table     = table;
    d_session_p = session;
}

std::shared_ptr<hudp::ClientSession> GetSession::session()
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    const std::shared_ptr<SessionTable> table = d_table.lock();
    return table && d_session_p ? table->find(d_session_p) : nullptr;
}

int GetSession::read(int maxBytes, const ReadCallback &callback)
{
    if (d_pending) {
        KIVL_LOG_ERROR << "There is an outstanding read";
        return -1;
    }
    if (d_eof && d_buffer.length() == 0) {
        return -1;
    }
    if (maxBytes == 0) {
        callback(kuwb::Blob(d_factory_p), false, 0, "keep reading");
        return 0;
    }
    if (!d_eof && d_buffer.length() < maxBytes) {
        const std::shared_ptr<hudp::ClientSession> current = session();
        if (!current || !callback) {
            KIVL_LOG_ERROR << "Can't read, session has been closed";
            return -1;
        }
        d_requested = maxBytes;
        d_pending   = callback;
        sendRequest(current.get());
        return 0;
    }
    d_requested = maxBytes;
    deliver(callback);
    return 0;
}

void GetSession::deliver(const ReadCallback &callback)
{
    const int  n = std::min(d_buffer.length(), d_requested);
    kuwb::Blob piece(d_factory_p);
    kuwb::BlobUtil::append(&piece, d_buffer, 0, n);
    kuwb::BlobUtil::erase(&d_buffer, 0, n);
    const bool isFinal = d_eof && d_buffer.length() == 0;
    if (callback) {
        callback(piece, isFinal, 0, isFinal ? "transfer complete" : "keep reading");
    }
}

void GetSession::sendRequest(hudp::ClientSession *session)
{
    Messages::SessionMessage command;
    command.url = d_url;
    if (d_nextCorrelator == 1) {
        command.command = Messages::e_GET_FILE;
        command.cacheId = std::string(d_options.cacheId);
    }
    else {
        command.command = Messages::e_GET_PACKET;
    }
    hudt::Request request;
    request.correlator = hudt::Correlator(std::int64_t(d_nextCorrelator++));
    Messages::buildSessionMessage(&request.message, command, d_factory_p);
    session->sendRequest(request);
}

void GetSession::failPending(const std::string &message)
{
    // A failed read is told once: a further answer must not call it again.
    if (d_pending && !d_pendingFailed) {
        d_pendingFailed = true;
        d_pending(d_buffer, false, -1, message);
    }
}

void GetSession::failBadResponse(hudp::ClientSession *session)
{
    failPending("got bad response from server");
    if (session) {
        session->close();
        if (const std::shared_ptr<SessionTable> table = d_table.lock()) {
            table->remove(session);
        }
    }
}

void GetSession::onMessage(const hudt::Event &event)
{
    // A read that failed was answered: a further answer to its request is
    // not the final one and must not complete the read a second time.
    if (d_pendingFailed || !event.isFinal || !event.correlator.isInteger()
        || event.correlator.integer() != d_nextCorrelator - 1) {
        KIVL_LOG_ERROR << "bad get response!!";
        failBadResponse(event.session);
        return;
    }
    Messages::GetResponse response;
    if (!Messages::parseGetResponse(&response, event.message, d_nextCorrelator > 2)) {
        KIVL_LOG_ERROR << "response parsing failed";
        failBadResponse(event.session);
        return;
    }
    if (response.fileSize) {
        d_fileSize = int(std::uint32_t(*response.fileSize));
    }
    if (response.error) {
        KIVL_LOG_INFO << "transfer error: " << response.errorDescription;
        failPending("server reported error: " + response.errorDescription);
        return;
    }
    KIVL_LOG_TRACE << "response error-free " << response.errorDescription;
    if (d_nextCorrelator == 2) {
        sendRequest(event.session);  // the size is known: ask for the data
        return;
    }
    if (response.data) {
        kuwb::BlobUtil::append(&d_buffer, *response.data);
    }
    d_eof = response.eof;
    if (!d_eof && d_buffer.length() < d_requested) {
        sendRequest(event.session);
        return;
    }
    ReadCallback callback;
    callback.swap(d_pending);
    deliver(callback);
}

void GetSession::onSessionClosed(const hudt::Event &)
{
    KIVL_LOG_TRACE << "session got closed from server";
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
        d_session_p = nullptr;
    }
    // A read waiting for an answer that cannot come any more fails, as a
    // write does on the upload side.
    if (d_pendingFailed) {
        return;  // already told
    }
    ReadCallback callback;
    callback.swap(d_pending);
    if (callback) {
        callback(kuwb::Blob(d_factory_p), false, -1, "transfer session closed by server");
    }
}

void GetSession::cancel()
{
    KIVL_LOG_TRACE << "session cancelled by user";
    if (const std::shared_ptr<hudp::ClientSession> current = session()) {
        current->close();
        const std::shared_ptr<SessionTable> table = d_table.lock();
        if (table) {
            table->remove(current.get());
        }
    }
}

int GetSession::fileSize() { return d_fileSize; }

std::string GetSession::url() { return d_url; }

}  // namespace larfts
