/*
 * Runs a TLS connection over an asynchronous network channel by moving bytes through four blobs.
 * Cipher text goes into `d_networkIn`, the library reads it through a blob BIO, and the plain
 * bytes land in `d_plainIn` for the queued reads; written data waits in `d_plainOut`, is encrypted
 * into `d_networkOut` and then handed to the network. The constructor arms the read that drives
 * the handshake, after which the user's reads take over. A recursive lock and a closed flag,
 * shared with the network callbacks, guard this state; the lock is released around read and
 * handshake callbacks.
 */
#include <nirssl_sslasyncchannel.h>

#include <nirssl_sslcertutil.h>

#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kuqmt_channelstatus.h>
#include <kuwb_blobutil.h>
#include <kyrma_defaultallocator.h>
#include <kyrmt_mutex.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>

namespace nirssl {
namespace {

KIVL_LOG_SET_CATEGORY("nirssl.SslAsyncChannel");

// Slot under which a connection stores its channel; -1 until `setAsyncChannelIndex` has run.
std::atomic<int> s_asyncChannelIndex{-1};

// --- the "blob" BIO method: the BIO's data is the blob it serves ---

const int k_BLOB_BIO_TYPE = 0x0462;

// The blob grows as needed, so a write takes all bytes and does not ask for a retry. `flush` and
// `handshake` rely on this: encrypted output gathers in the blob until `flushNetwork` sends it.
int blobWrite(BIO *bio, const char *bytes, int length)
{
    BIO_clear_retry_flags(bio);
    kuwb::Blob *blob = static_cast<kuwb::Blob *>(BIO_get_data(bio));
    if (!blob || length < 0) {
        return -1;
    }
    kuwb::BlobUtil::appendBytes(blob, bytes, length);
    return length;
}

int blobRead(BIO *bio, char *buffer, int size)
{
    BIO_clear_retry_flags(bio);
    kuwb::Blob *blob = static_cast<kuwb::Blob *>(BIO_get_data(bio));
    const int   count = blob ? std::min(std::max(size, 0), blob->length()) : 0;
    // An empty blob means that nothing has arrived yet, not that the stream has ended. The retry
    // flag makes the library report SSL_ERROR_WANT_READ, which `handshake` and `decrypt` take as
    // waiting for the network; without it this would count as a failure.
    if (0 == count) {
        BIO_set_retry_read(bio);
        return -1;
    }
    kuwb::BlobUtil::copyOut(buffer, *blob, count);
    // What was copied is taken out, so the blob holds just the unread bytes: with 10 in it, reads
    // of 8 return 8, then 2, then -1 with a retry.
    kuwb::BlobUtil::erase(blob, 0, count);
    return count;
}

int blobPuts(BIO *bio, const char *text)
{
    return blobWrite(bio, text, static_cast<int>(std::strlen(text)));
}

int blobGets(BIO *bio, char *buffer, int size)
{
    if (size <= 0) {
        return 0;
    }
    // One byte is kept for the terminator. A size of 1 gives an empty string and 0; a failed read
    // also leaves an empty string but returns -1.
    const int count = size > 1 ? blobRead(bio, buffer, size - 1) : 0;
    buffer[std::max(count, 0)] = '\0';
    return count;
}

long blobControl(BIO *bio, int command, long number, void *)
{
    kuwb::Blob *blob = static_cast<kuwb::Blob *>(BIO_get_data(bio));
    switch (command) {
      case BIO_CTRL_GET_CLOSE:
        return BIO_get_shutdown(bio);
      case BIO_CTRL_SET_CLOSE:
        BIO_set_shutdown(bio, static_cast<int>(number));
        return 1;
      // There is nothing to flush, but the answer has to be 1: the library takes a result of 0 or
      // less as output that is still stuck.
      case BIO_CTRL_FLUSH:
        return 1;
      case BIO_CTRL_PENDING:
      case BIO_CTRL_WPENDING:
        return blob ? blob->length() : 0;
      default:
        return 0;
    }
}

int blobCreate(BIO *bio)
{
    BIO_set_init(bio, 1);
    // A new BIO has no blob until `newBlobBio` sets one; until then reads and writes fail with -1.
    BIO_set_data(bio, nullptr);
    BIO_clear_flags(bio, ~0);
    return 1;
}

// The blob belongs to the channel, so it is left alone here.
int blobDestroy(BIO *bio)
{
    return bio ? 1 : 0;
}

BIO_METHOD *blobMethod()
{
    // Built once, on first use, and kept for the life of the process, since the BIOs refer to it.
    // If the creation fails, the null stays and each later channel fails in its constructor.
    static BIO_METHOD *method = [] {
        BIO_METHOD *m = BIO_meth_new(k_BLOB_BIO_TYPE, "blob");
        if (m) {
            BIO_meth_set_write(m, &blobWrite);
            BIO_meth_set_read(m, &blobRead);
            BIO_meth_set_puts(m, &blobPuts);
            BIO_meth_set_gets(m, &blobGets);
            BIO_meth_set_ctrl(m, &blobControl);
            BIO_meth_set_create(m, &blobCreate);
            BIO_meth_set_destroy(m, &blobDestroy);
        }
        return m;
    }();
    return method;
}

BIO *newBlobBio(kuwb::Blob *blob)
{
    BIO_METHOD *method = blobMethod();
    BIO        *bio    = method ? BIO_new(method) : nullptr;
    if (bio) {
        BIO_set_data(bio, blob);
    }
    return bio;
}

std::string errorText(unsigned long code)
{
    char text[256];
    // This variant cuts a long text to the buffer and terminates it.
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

}  // close unnamed namespace

// The lock and the closed flag, shared with the network channel's callbacks
// so that they outlive the channel.
struct SslAsyncChannel::Shared {
    kyrmt::Mutex d_lock;
    bool         d_closed = false;
};

// Holds the recursive lock; `unlock` and `lock` around user callbacks.
class SslAsyncChannel::Guard {
  public:
    explicit Guard(kyrmt::Mutex *mutex) : d_mutex_p(mutex) { d_mutex_p->lock(); }
    ~Guard()
    {
        // After an `unlock` without a matching `lock`, as before a last callback, the destructor
        // must not release the mutex a second time.
        if (d_held) {
            d_mutex_p->unlock();
        }
    }
    void unlock()
    {
        d_mutex_p->unlock();
        d_held = false;
    }
    void lock()
    {
        d_mutex_p->lock();
        d_held = true;
    }

  private:
    kyrmt::Mutex *d_mutex_p;
    bool          d_held = true;
};

BioPtr SslAsyncChannel::createBlobBio(kuwb::Blob *blob)
{
    return SslUtil::adopt(newBlobBio(blob));
}

// The local category replaces the one of the file for this record, so that the tag goes to the
// diagnostics log.
void SslAsyncChannel::logDiagnostic(const char *tag)
{
    KIVL_LOG_SET_CATEGORY("ZIDEV.DIAGNOSTICS");
    KIVL_LOG_INFO << tag;
}

SslAsyncChannel::SslAsyncChannel(kuqmt_AsyncChannel          *network,
                                 std::shared_ptr<SslContext>  context,
                                 int                          mode,
                                 const HandshakeCallback     &handshakeCallback,
                                 const VerifyCheck           &verifyCheck,
                                 int                          verifyMode,
                                 const PeerAddressKey        &peer,
                                 kuwb::BlobBufferFactory     *bufferFactory,
                                 std::string_view             serverName,
                                 bool                         sendServerName,
                                 kyrma::Allocator            *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_network_p(network)
, d_context(std::move(context))
, d_bufferFactory_p(bufferFactory)
, d_networkOut(bufferFactory, d_allocator_p)
, d_networkIn(bufferFactory, d_allocator_p)
, d_plainOut(bufferFactory, d_allocator_p)
, d_plainIn(bufferFactory, d_allocator_p)
, d_handshakeCallback(handshakeCallback)
, d_shared(std::allocate_shared<Shared>(std::pmr::polymorphic_allocator<Shared>(d_allocator_p)))
, d_readQueue(d_allocator_p)
, d_peer(peer)
, d_clientCertificate(d_allocator_p)
, d_verifyCheck(verifyCheck)
, d_peerCommonName(d_allocator_p)
{
    KIVL_LOG_INFO << "Channel " << static_cast<const void *>(this) << ": creating";
    d_connection = SslUtil::adopt(SSL_new(d_context->context()));
    // Without a connection the channel still exists but no network read is armed, and `handshake`
    // and `write` return -1.
    if (!d_connection) {
        KIVL_LOG_ERROR << "Channel " << static_cast<const void *>(this)
                       << ": failed to create the TLS connection";
        return;
    }
    BIO *readBio  = newBlobBio(&d_networkIn);
    BIO *writeBio = newBlobBio(&d_networkOut);
    if (!readBio || !writeBio) {
        // Either pointer may be null here, which `BIO_free` accepts.
        BIO_free(readBio);
        BIO_free(writeBio);
        d_connection.reset();
        KIVL_LOG_ERROR << "Channel " << static_cast<const void *>(this)
                       << ": failed to create the blob BIOs";
        return;
    }
    // The connection owns both BIOs from here on and frees them with itself. They point to blobs
    // that are members of this object, so the channel must not move while the connection lives.
    SSL_set_bio(d_connection.get(), readBio, writeBio);
    if (e_ACCEPT == mode) {
        SSL_set_accept_state(d_connection.get());
    }
    else {
        SSL_set_connect_state(d_connection.get());
    }
    // Lets `verifyCallback` find its way back from the connection to this channel. The slot comes
    // from `setAsyncChannelIndex`, which has to run before the first channel is made.
    SSL_set_ex_data(d_connection.get(), asyncChannelIndex(), this);
    SSL_set_verify(d_connection.get(), verifyMode, &verifyCallback);
    if (sendServerName) {
        // The library wants a terminated string, which a string view need not be; it keeps its own
        // copy of the name.
        const std::string name(serverName);
        SSL_set_tlsext_host_name(d_connection.get(), name.c_str());
    }

    // Armed last, once the connection is complete: a network channel may
    // call back at once.
    std::shared_ptr<Shared> shared = d_shared;
    // The callback holds `shared` by value, so the lock and the flag are there even when the
    // channel is gone, and it uses `this` only after seeing that the channel is not closed.
    // `*needed` stays 1 while the handshake wants more bytes, which keeps this one network read
    // going.
    d_network_p->read(1, [this, shared](int state, int *needed, kuwb::Blob *data, int) {
        *needed = 1;
        Guard guard(&shared->d_lock);
        if (shared->d_closed) {
            *needed = 0;
            return;
        }
        handshakeReadCallback(guard, state, needed, data);
    });
}

SslAsyncChannel::~SslAsyncChannel()
{
    KIVL_LOG_INFO << "Channel " << static_cast<const void *>(this) << ": destroying";
    closeChannel();
    Guard guard(&d_shared->d_lock);
    // The connection goes while the blobs its BIOs point to still exist, and before the context it
    // was made from.
    d_connection.reset();
    d_context.reset();
}

// --- reading ---

int SslAsyncChannel::read(int numBytes, const BlobBasedReadCallback &callback)
{
    return timedRead(numBytes, kyrs::TimeInterval(), callback);
}

// Only reads with blob callbacks are served; this form is refused without a log record.
int SslAsyncChannel::read(int, const ReadCallback &)
{
    return -1;
}

int SslAsyncChannel::timedRead(int, const kyrs::TimeInterval &, const ReadCallback &)
{
    KIVL_LOG_SET_CATEGORY("nirssl.SslAsyncChannel.timedRead");
    KIVL_LOG_ERROR << "Not implemented";
    return -1;
}

int SslAsyncChannel::timedRead(int                          numBytes,
                               const kyrs::TimeInterval    &timeout,
                               const BlobBasedReadCallback &callback)
{
    KIVL_LOG_SET_CATEGORY("nirssl.SslAsyncChannel.timedRead");
    // A local copy, because a callback run from here may destroy the channel, while the guard
    // still has to release the lock.
    std::shared_ptr<Shared> shared = d_shared;
    Guard guard(&shared->d_lock);
    if (shared->d_closed) {
        KIVL_LOG_WARN << "Can't read when the channel is closed";
        return -1;
    }
    d_readQueue.push_back(ReadRequest{numBytes, callback, timeout, ++d_nextSerial});
    // An earlier read is still waiting or its callback is running, so that read drives the network
    // and this one is served after it. A read made inside a read callback takes this path too,
    // which keeps `deliverReads` from nesting.
    if (d_readQueue.size() > 1) {
        return 0;
    }
    // Bytes decrypted earlier may already be enough; then the callback runs before this call
    // returns and the network is not asked.
    if (deliverReads()) {
        return 0;
    }
    if (shared->d_closed) {
        return -1;
    }
    if (0 != d_readEnd) {
        reportReadEnd(guard, 0);  // nothing more will come to decrypt
        return 0;
    }
    const int rc = readFromNetwork(timeout);
    if (0 != rc) {
        KIVL_LOG_ERROR << "Error when reading from underlying channel, rc=" << rc;
        return -2;
    }
    return 0;
}

int SslAsyncChannel::readFromNetwork(const kyrs::TimeInterval &timeout)
{
    std::shared_ptr<Shared> shared = d_shared;
    BlobBasedReadCallback callback =
        [this, shared](int state, int *needed, kuwb::Blob *data, int channelId) {
            Guard guard(&shared->d_lock);
            // `cancelRead` has told the waiting reads itself before it cancels the network read,
            // so this notice must not reach them again.
            if (shared->d_closed || kuqmt_AsyncChannel::CANCELED == state) {
                return;
            }
            readCallback(guard, state, needed, data, channelId);
        };
    // An interval of zero stands for no timeout. Either way one byte is asked for: how much cipher
    // text the wanted plain bytes take cannot be known, so whatever arrives is offered to the
    // library.
    if (kyrs::TimeInterval() != timeout) {
        return d_network_p->timedRead(1, timeout, callback);
    }
    return d_network_p->read(1, callback);
}

void SslAsyncChannel::readCallback(Guard      &guard,
                                   int         state,
                                   int        *needed,
                                   kuwb::Blob *data,
                                   int         channelId)
{
    KIVL_LOG_SET_CATEGORY("nirssl.SslAsyncChannel.readCallback");
    std::shared_ptr<Shared> shared = d_shared;
    *needed = 0;
    if (d_readQueue.empty()) {
        return;
    }
    const kyrs::TimeInterval timeout = d_readQueue.front().d_timeout;
    if (0 != state) {
        // Copied under the lock, because the queue may change as soon as it is released. After the
        // call nothing of the channel is touched, since the callback may have destroyed it.
        BlobBasedReadCallback callback = d_readQueue.front().d_callback;
        int count = 0;
        guard.unlock();
        callback(state, &count, &d_plainIn, channelId);
        return;
    }
    // The bytes move over to `d_networkIn` and leave the network's blob, so the network channel
    // does not deliver them again. A partial record waits there for its rest.
    kuwb::BlobUtil::append(&d_networkIn, *data);
    kuwb::BlobUtil::erase(data, 0, data->length());
    // With 100 bytes requested and 40 already decrypted, 60 are still wanted. The floor of 1 keeps
    // the count positive when the data on hand already covers the request.
    const int rc = decrypt(std::max(d_readQueue.front().d_numBytes - d_plainIn.length(), 1));
    if (0 != rc) {
        // Kept in the channel, so that later reads get the same end instead of waiting for a
        // network that has nothing more to give: 2 when the peer ended the stream, 3 after an
        // error.
        d_readEnd = -2 == rc ? 2 : 3;
        reportReadEnd(guard, channelId);
        return;
    }
    // When `deliverReads` returns true the channel may be gone, so the order of this test matters:
    // the queue is looked at only after a false.
    if (!deliverReads() && !shared->d_closed) {
        const kyrs::TimeInterval &next = d_readQueue.front().d_timeout;
        // The standing network read can go on only if neither the read it was made for nor the one
        // now in front has a timeout. Otherwise a new network read is made with the timeout of the
        // front one.
        if (kyrs::TimeInterval() == timeout && kyrs::TimeInterval() == next) {
            *needed = 1;  // the untimed network read goes on
        }
        else {
            const int rc = readFromNetwork(next);
            if (0 != rc) {
                KIVL_LOG_ERROR << "Error when reading from underlying channel, rc=" << rc;
            }
        }
    }
}

void SslAsyncChannel::reportReadEnd(Guard &guard, int channelId)
{
    // The records decrypted before the end are the peer's data like any
    // other: the reads they satisfy get them first.  The end goes to the
    // first read left waiting, or to the next read made.
    if (deliverReads()) {
        return;  // no read left waiting, or closed meanwhile
    }
    BlobBasedReadCallback callback = d_readQueue.front().d_callback;
    const int             state    = d_readEnd;
    int                   count    = 0;
    guard.unlock();
    callback(state, &count, &d_plainIn, channelId);
}

// Decrypts everything that `d_networkIn` allows, not just the wanted bytes, and appends it to
// `d_plainIn`. Returns 0 when the library needs more input, -2 when the peer has ended the stream
// and -1 on an error; bytes decrypted before the end stay in `d_plainIn` in all three cases.
int SslAsyncChannel::decrypt(int wanted)
{
    SSL  *connection = d_connection.get();
    char *area       = nullptr;
    int   areaLength = 0;
    kuwb::BlobUtil::getWritableArea(&area, &areaLength, &d_plainIn, d_bufferFactory_p);
    // `SSL_get_error` also looks at the thread's error queue, so an old entry from another call
    // could turn a plain wait for input into an error.
    ERR_clear_error();
    int result;
    while ((result = SSL_read(connection, area, std::min(areaLength, wanted))) >= 0) {
        if (0 == result) {
            return -2;
        }
        // The library wrote past the blob's length, into its free space; only this makes the bytes
        // part of the content.
        d_plainIn.setLength(d_plainIn.length() + result);
        wanted = std::max(wanted - result, 1);
        // Takes the rest of the record just opened. A record of 1000 bytes read with 60 wanted
        // leaves 940 pending inside the library, where no network event would announce them.
        drainPending();
        kuwb::BlobUtil::getWritableArea(&area, &areaLength, &d_plainIn, d_bufferFactory_p);
        ERR_clear_error();
    }
    const int error = SSL_get_error(connection, result);
    if (SSL_ERROR_WANT_READ == error) {
        flushNetwork();  // the library may have answered something
        return 0;
    }
    logSslError(error);
    return -1;
}

void SslAsyncChannel::drainPending()
{
    SSL *connection = d_connection.get();
    int  pending;
    while ((pending = SSL_pending(connection)) > 0) {
        char *area       = nullptr;
        int   areaLength = 0;
        kuwb::BlobUtil::getWritableArea(&area, &areaLength, &d_plainIn, d_bufferFactory_p);
        const int count = SSL_read(connection, area, std::min(areaLength, pending));
        if (count <= 0) {
            return;
        }
        d_plainIn.setLength(d_plainIn.length() + count);
    }
}

// Serves the queue from the front as long as `d_plainIn` holds enough. Returns false when the
// front read has to wait for more, and true when the queue is empty or the channel was closed
// meanwhile. Called with the lock held and returns with it held.
bool SslAsyncChannel::deliverReads()
{
    std::shared_ptr<Shared> shared = d_shared;
    while (!d_readQueue.empty()) {
        ReadRequest &front = d_readQueue.front();
        if (front.d_numBytes > d_plainIn.length()) {
            return false;
        }
        BlobBasedReadCallback callback = front.d_callback;
        const unsigned        serial   = front.d_serial;
        int                   numBytes = front.d_numBytes;
        // The request stays in front while its callback runs, so a read made inside the callback
        // only queues up and this loop gets to it next.
        shared->d_lock.unlock();
        callback(0, &numBytes, &d_plainIn, 0);
        shared->d_lock.lock();
        // The callback may have closed or destroyed the channel, so from here on only `shared` may
        // be used.
        if (shared->d_closed) {
            return true;
        }
        // The callback may have cancelled its own request.
        if (d_readQueue.empty() || d_readQueue.front().d_serial != serial) {
            continue;
        }
        // The callback leaves in `numBytes` what it needs next. 0 ends the request; 8 keeps it in
        // front, to be called again once `d_plainIn` holds 8 bytes.
        if (numBytes <= 0) {
            d_readQueue.pop_front();
        }
        else {
            d_readQueue.front().d_numBytes = numBytes;
        }
    }
    return true;
}

// --- writing ---

int SslAsyncChannel::write(const kuqmt_DataMsg &, int, void *)
{
    KIVL_LOG_SET_CATEGORY("nirssl.SslAsyncChannel.write3");
    KIVL_LOG_ERROR << "Not implemented";
    return -1;
}

int SslAsyncChannel::write(const kuqmt_DataMsg &, void *)
{
    KIVL_LOG_SET_CATEGORY("nirssl.SslAsyncChannel.write2");
    KIVL_LOG_ERROR << "Not implemented";
    return -1;
}

int SslAsyncChannel::write(const std::shared_ptr<kuwb::Blob> &, int)
{
    KIVL_LOG_SET_CATEGORY("nirssl.SslAsyncChannel.write1");
    KIVL_LOG_ERROR << "Not implemented";
    return -1;
}

int SslAsyncChannel::write(const kuwb::Blob &data, int)
{
    Guard guard(&d_shared->d_lock);
    if (d_shared->d_closed || !d_connection) {
        return -1;
    }
    kuwb::BlobUtil::append(&d_plainOut, data);
    if (!d_handshakeDone) {
        return -1;  // kept: the end of the handshake sends it
    }
    flush();
    return 0;
}

// Encrypts `d_plainOut` buffer by buffer into `d_networkOut` and sends that. With nothing to
// encrypt it still sends what the library wrote on its own, which is how the last handshake
// message and the closing alert get out.
void SslAsyncChannel::flush()
{
    KIVL_LOG_SET_CATEGORY("nirssl.SslAsyncChannel.flush");
    SSL *connection = d_connection.get();
    int  total      = 0;
    bool failed     = false;
    for (int index = 0, offset = 0; !failed && index < d_plainOut.numDataBuffers();) {
        // The last buffer may be filled only in part; the ones before it count with their full
        // size.
        const int size = index + 1 == d_plainOut.numDataBuffers()
                             ? d_plainOut.lastDataBufferLength()
                             : d_plainOut.buffer(index).size();
        if (offset >= size) {
            ++index;
            offset = 0;
            continue;
        }
        ERR_clear_error();
        const int written =
            SSL_write(connection, d_plainOut.buffer(index).data() + offset, size - offset);
        const int error = SSL_get_error(connection, written);
        if (SSL_ERROR_NONE == error) {
            offset += written;
            total += written;
        }
        else if (SSL_ERROR_WANT_READ == error) {
            break;
        }
        else if (SSL_ERROR_WANT_WRITE == error) {
            continue;  // the blob BIO never blocks: the same bytes again
        }
        else {
            if (!d_shared->d_closed) {
                logDiagnostic("HSP_SSL_WRITE_FAILED");
            }
            const unsigned long code = ERR_get_error();
            KIVL_LOG_ERROR << "SSL:WRITE_ERROR: " << error << ", ERR_get_error(): " << code
                           << ", ERR_error_string(): \"" << errorText(code) << '"';
            // The same bytes would fail the same way for ever: give up on
            // the link, as a failed network write does.
            failed = true;
        }
    }
    // Erased once, after the loop, so that the buffer indexes hold while it runs. If buffers of
    // 1000, 1000 and 300 stop after the first, 1000 bytes go and 1300 wait for the next flush.
    kuwb::BlobUtil::erase(&d_plainOut, 0, total);
    flushNetwork();
    // During a close, `closeChannel` closes the network channel itself right after the flush.
    if (failed && !d_shared->d_closed) {
        d_network_p->close();
    }
}

void SslAsyncChannel::flushNetwork()
{
    KIVL_LOG_SET_CATEGORY("nirssl.SslAsyncChannel.flushNetwork");
    if (0 == d_networkOut.length()) {
        return;
    }
    const int rc = d_network_p->write(d_networkOut, INT_MAX);
    if (0 == rc) {
        d_networkOut.removeAll();
        return;
    }
    if (!d_shared->d_closed) {
        logDiagnostic("HSP_SSL_WRITE_FAILED");
        d_network_p->close();
    }
    KIVL_LOG_INFO << "write()'ing to underlying channel failed, rc: " << rc << " ("
                  << kuqmt_ChannelStatus::toAscii(rc) << ")";
}

// --- the handshake ---

int SslAsyncChannel::handshake()
{
    KIVL_LOG_SET_CATEGORY("nirssl.SslAsyncChannel.handshake");
    Guard guard(&d_shared->d_lock);
    if (!d_connection) {
        return -1;
    }
    SSL *connection = d_connection.get();
    ERR_clear_error();
    const int result = SSL_do_handshake(connection);
    if (1 == result) {
        // Sessions are stored under the peer and the client certificate, so a channel without a
        // peer key has nowhere to put one.
        if (!std::holds_alternative<std::monostate>(d_peer)) {
            SslSessionPtr session = SslUtil::adopt(SSL_get1_session(connection));
            if (session) {
                d_context->storeSession(d_peer, d_clientCertificate, std::move(session));
            }
            if (d_resumeAttempted) {
                KIVL_LOG_INFO << (1 == SSL_session_reused(connection)
                                      ? "SSL session reuse succeeded"
                                      : "SSL session reuse failed");
            }
        }
        d_handshakeDone = true;
        flush();
        return 0;
    }
    const int error = SSL_get_error(connection, result);
    if (result < 0 && (SSL_ERROR_WANT_READ == error || SSL_ERROR_WANT_WRITE == error)) {
        // Waiting for the peer makes sense only once the peer has our message, so what the library
        // has written goes out first.
        flushNetwork();
        return 0;
    }
    logHandshakeFailure(error);
    // A later channel to this peer with the same certificate then starts afresh and does not offer
    // the session again.
    d_context->removeSession(d_peer, d_clientCertificate);
    // The alert the library wrote tells the peer why.
    flushNetwork();
    return -1;
}

void SslAsyncChannel::logHandshakeFailure(int error)
{
    KIVL_LOG_SET_CATEGORY("nirssl.SslAsyncChannel.handshake");
    const std::string text = errorText(ERR_get_error());
    KIVL_LOG_ERROR << "SSL Handshake failed: sslError: " << error << ":'" << text << '"';
    logDiagnostic("SSL_HANDSHAKE_FAILED");
}

void SslAsyncChannel::reportHandshake(int status)
{
    HandshakeCallback callback;
    {
        // The flag is set under the lock, so the outcome is reported at most once. The callback is
        // a copy and runs after this block has released the lock, because it may destroy the
        // channel.
        Guard guard(&d_shared->d_lock);
        if (d_handshakeReported) {
            return;
        }
        d_handshakeReported = true;
        callback            = d_handshakeCallback;
    }
    if (callback) {
        callback(status, this);
    }
}

void SslAsyncChannel::handshakeReadCallback(Guard      &guard,
                                            int         state,
                                            int        *needed,
                                            kuwb::Blob *data)
{
    if (0 != state) {
        guard.unlock();
        KIVL_LOG_ERROR << "Channel " << static_cast<const void *>(this) << ": error " << state
                       << " during handshake read";
        *needed = 0;
        reportHandshake(1);
        return;
    }
    kuwb::BlobUtil::append(&d_networkIn, *data);
    kuwb::BlobUtil::erase(data, 0, data->length());
    const int result = handshake();
    if (0 != result) {
        guard.unlock();
        KIVL_LOG_ERROR << "Channel " << static_cast<const void *>(this) << ": error " << result
                       << " during handshake";
        *needed = 0;
        reportHandshake(1);
        return;
    }
    // `*needed` is still the 1 set by the caller, so the network read goes on with the next
    // handshake bytes.
    if (!d_handshakeDone) {
        return;
    }
    // Bytes after the last handshake message stay with the network channel
    // for the first read of the user.  Done before the callback, which may
    // destroy this channel.
    kuwb::BlobUtil::append(data, d_networkIn);
    d_networkIn.removeAll();
    *needed = 0;
    guard.unlock();
    KIVL_LOG_INFO << "Channel " << static_cast<const void *>(this) << ": handshake completed";
    reportHandshake(0);
}

int SslAsyncChannel::useCertificateAndKey(std::string_view certificateText,
                                          std::string_view keyText)
{
    Guard guard(&d_shared->d_lock);
    // Having no certificate is allowed and changes nothing.
    if (certificateText.empty()) {
        return 0;
    }
    if (!d_connection) {
        return -1;
    }
    X509Ptr certificate;
    if (0 != SslCertUtil::readCertificate(&certificate, certificateText.data(),
                                          static_cast<int>(certificateText.size()))) {
        KIVL_LOG_ERROR << "Failed to generate certificate object";
        return -1;
    }
    int rv = SSL_use_certificate(d_connection.get(), certificate.get());
    if (1 != rv) {
        KIVL_LOG_ERROR << "SSL_use_certificate failed, rv " << rv;
        return -1;
    }
    // The text is also half of the key under which sessions are stored and found, so this method
    // has to run before `tryResumeSession`.
    d_clientCertificate.assign(certificateText.data(), certificateText.size());
    EvpPkeyPtr key;
    if (0 != SslCertUtil::readPrivateKey(&key, keyText)) {
        KIVL_LOG_ERROR << "Failed to parse private key";
        return -1;
    }
    // The certificate is set first, so the library can compare the key with it; a key that does
    // not belong to it fails here and not during the handshake.
    rv = SSL_use_PrivateKey(d_connection.get(), key.get());
    if (1 != rv) {
        KIVL_LOG_ERROR << "SSL_use_PrivateKey failed, rv " << rv;
        return -1;
    }
    return 0;
}

// Has to run before `handshake`, since the session is offered in the first message. Having no peer
// key, certificate or stored session is no error: 0 is returned and a full handshake follows.
int SslAsyncChannel::tryResumeSession()
{
    Guard guard(&d_shared->d_lock);
    if (std::holds_alternative<std::monostate>(d_peer) || d_clientCertificate.empty() ||
        !d_connection) {
        return 0;
    }
    SslSessionPtr session = d_context->findSession(d_peer, d_clientCertificate);
    if (!session) {
        return 0;
    }
    if (1 != SSL_set_session(d_connection.get(), session.get())) {
        KIVL_LOG_ERROR << "SSL_set_session failed";
        return -1;
    }
    d_resumeAttempted = true;
    return 0;
}

// The library calls this for the certificates of the peer's chain while `SSL_do_handshake` runs,
// so the lock taken by `handshake` is held and the members can be written. The return value
// decides whether the handshake goes on.
int SslAsyncChannel::verifyCallback(int preverifyOk, X509_STORE_CTX *store)
{
    SSL *connection = static_cast<SSL *>(
        X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    SslAsyncChannel *channel =
        connection ? static_cast<SslAsyncChannel *>(SSL_get_ex_data(connection, asyncChannelIndex()))
                   : nullptr;
    if (!channel) {
        return preverifyOk;
    }
    X509 *certificate = X509_STORE_CTX_get_current_cert(store);
    // Depth 0 is the peer's own certificate; the issuers above it must not overwrite its name and
    // expiry.
    if (0 == X509_STORE_CTX_get_error_depth(store) && certificate) {
        X509_NAME *subject = X509_get_subject_name(certificate);
        const int  index   = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
        if (index < 0) {
            KIVL_LOG_WARN << "peer certificate has no common name";
        }
        else {
            unsigned char *text = nullptr;
            const int      rc   = ASN1_STRING_to_UTF8(
                &text, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
            // Negative is a failed conversion and 0 an empty name; both leave the stored name as
            // it was.
            if (rc < 1) {
                KIVL_LOG_WARN << "failed to generate UTF8 common name string, rc " << rc;
            }
            else {
                channel->d_peerCommonName.assign(reinterpret_cast<const char *>(text),
                                                 static_cast<std::size_t>(rc));
            }
            // The library allocated the text; after a failed conversion it is still null, which is
            // accepted.
            OPENSSL_free(text);
        }
        SslCertUtil::parseCertificateTime(&channel->d_peerExpiry,
                                          X509_get0_notAfter(certificate));
    }
    // If a check is set, its answer replaces the library's verdict, which it gets as its first
    // argument.
    if (channel->d_verifyCheck) {
        return channel->d_verifyCheck(preverifyOk, store);
    }
    return preverifyOk;
}

void SslAsyncChannel::logSslError(int error)
{
    if (SSL_ERROR_SSL == error) {
        BioPtr bio = SslUtil::createEmptyMemoryBio();
        if (bio) {
            // Moves all queued errors of this thread into the text, so the record shows the whole
            // chain and not just the first entry.
            ERR_print_errors(bio.get());
        }
        KIVL_LOG_ERROR << "SSL_ERROR_SSL: error " << SslUtil::memoryBioText(bio.get());
        return;
    }
    if (SSL_ERROR_WANT_READ == error || SSL_ERROR_WANT_WRITE == error) {
        return;
    }
    const unsigned long code = ERR_get_error();
    KIVL_LOG_ERROR << "Unhandled SSL_get_error(): " << error << ", ERR_get_error(): " << code
                   << ", ERR_error_string(): \"" << errorText(code) << '"';
}

// --- the rest of the protocol ---

int SslAsyncChannel::setSocketOption(int option, int level, int value)
{
    return d_network_p->setSocketOption(option, level, value);
}

void SslAsyncChannel::cancelRead()
{
    std::shared_ptr<Shared> shared = d_shared;
    Guard guard(&shared->d_lock);
    if (d_readQueue.empty()) {
        return;
    }
    const int previous = d_cancelCount;
    // Limits the loop to the reads waiting now. With 3 waiting and a callback that makes a new
    // one, 3 are cancelled and the new one stays, and so does the network read.
    d_cancelCount      = static_cast<int>(d_readQueue.size());
    // A callback that cancels again only renews the count, which then covers reads added since;
    // the outer loop does the work, so the calls do not nest.
    if (previous > 0) {
        return;  // a cancellation further up the stack goes on
    }
    while (d_cancelCount > 0 && !d_readQueue.empty()) {
        BlobBasedReadCallback callback = d_readQueue.front().d_callback;
        const unsigned        serial   = d_readQueue.front().d_serial;
        int                   count    = 0;
        guard.unlock();
        callback(kuqmt_AsyncChannel::CANCELED, &count, &d_plainIn, 0);
        guard.lock();
        if (shared->d_closed) {
            return;
        }
        // The callback may have changed the queue; the serial tells whether the front is still the
        // read just cancelled.
        if (!d_readQueue.empty() && d_readQueue.front().d_serial == serial) {
            d_readQueue.pop_front();
        }
        --d_cancelCount;
    }
    d_cancelCount = 0;
    if (d_readQueue.empty()) {
        KIVL_LOG_INFO << "cancelRead: cancelling read on underlying channel";
        d_network_p->cancelRead();
    }
}

void SslAsyncChannel::close()
{
    closeChannel();
}

void SslAsyncChannel::closeChannel()
{
    KIVL_LOG_SET_CATEGORY("nirssl.SslAsyncChannel.closeWithOrWithoutShutdownMsg");
    Guard guard(&d_shared->d_lock);
    if (d_shared->d_closed) {
        return;
    }
    // Set before anything else, so that callbacks arriving from now on turn away and a second
    // close returns at once.
    d_shared->d_closed = true;
    KIVL_LOG_INFO << "Closing SSL channel";
    if (d_connection) {
        ERR_clear_error();
        // Writes the closing alert into `d_networkOut`; the flush below sends it, so it must come
        // before the network channel is closed.
        const int rc = SSL_shutdown(d_connection.get());
        KIVL_LOG_DEBUG << "SSL_shutdown(rc(" << rc << ")).";
        ERR_clear_error();
        flush();
    }
    d_network_p->close();
    d_networkOut.removeAll();
    d_readQueue.clear();
}

// Ends the channel without a closing alert and without closing the network channel. As the flag is
// set, a later `close` or the destructor sends nothing either.
void SslAsyncChannel::abandon()
{
    Guard guard(&d_shared->d_lock);
    d_shared->d_closed = true;
    d_networkOut.removeAll();
    d_readQueue.clear();
}

kuqso_IPv4Address SslAsyncChannel::localAddress() const
{
    return d_network_p->localAddress();
}

kuqso_IPv4Address SslAsyncChannel::peerAddress() const
{
    return d_network_p->peerAddress();
}

std::pmr::string SslAsyncChannel::peerCommonName() const
{
    Guard guard(&d_shared->d_lock);
    // A copy made under the lock, since `verifyCallback` may write the name while the handshake
    // runs on another thread.
    return d_peerCommonName;
}

kemt::Datetime SslAsyncChannel::peerExpiry() const
{
    Guard guard(&d_shared->d_lock);
    return d_peerExpiry;
}

bool SslAsyncChannel::isHandshakeDone() const
{
    Guard guard(&d_shared->d_lock);
    return d_handshakeDone;
}

// Meant to run once, before any channel exists: each call reserves a new slot, and channels that
// stored themselves under the old one would no longer be found.
int SslAsyncChannel::setAsyncChannelIndex()
{
    // The name is only a label for the library's diagnostics.
    static char label[] = "SslAsyncChannel";
    const int   index   = SSL_get_ex_new_index(0, label, nullptr, nullptr, nullptr);
    if (-1 == index) {
        KIVL_LOG_ERROR << "Failed to get index for SSL application specific data";
        return -1;
    }
    s_asyncChannelIndex.store(index);
    return 0;
}

int SslAsyncChannel::asyncChannelIndex()
{
    return s_asyncChannelIndex.load();
}

}  // namespace nirssl
