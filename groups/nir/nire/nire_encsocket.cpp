/*
 * Carries queued reads and writes over a wrapped socket, with one RC4 stream per direction. The
 * constructor asks for the connect block, whose completion builds both ciphers and starts the
 * waiting requests. From then on each direction has at most one wrapped operation outstanding:
 * startReading and handleRead fill d_plaintextIn, while startWriting and handleWrite work off the
 * head of the write queue. A completion locks the shared flag and tests closed before it uses the
 * socket pointer, since the object may be gone by then. markClosed ends both directions and
 * answers what is still queued.
 */
#include <nire_encsocket.h>

#include <nire_evpdecrypter.h>
#include <nire_evpencrypter.h>

#include <epht_encryptionscheme.h>
#include <ephn_socketutil.h>
#include <mefp_eventdispatcher.h>

#include <kivl_logstream.h>
#include <kuwb_blobbuffer.h>
#include <kuwb_blobutil.h>
#include <kyrma_defaultallocator.h>

#include <openssl/crypto.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace nire {

namespace {

KIVL_LOG_SET_CATEGORY("nire.EncSocket");

typedef std::unique_lock<kyrmt::Mutex> Lock;

// An RC4 scheme over the key held in `field`; the temporary copy is wiped.
epht::EncryptionScheme rc4Scheme(const unsigned char *field,
                                 kyrma::Allocator    *allocator)
{
    std::vector<unsigned char> key(EncSocket::k_KEY_LENGTH);
    EncSocket::extractKey(key.data(), field);
    epht::EncryptionScheme scheme(epht::EncryptionScheme::k_RC4, key, {},
                                  allocator);
    OPENSSL_cleanse(key.data(), key.size());
    return scheme;
}

}  // namespace

EncSocket::EncSocket(ephn::Socket     *socket,
                     std::string_view  name,
                     kyrma::Allocator *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_closedFlag(std::allocate_shared<ClosedFlag>(
      std::pmr::polymorphic_allocator<ClosedFlag>(d_allocator_p)))
, d_socket_p(socket)
, d_readQueue(d_allocator_p)
, d_writeQueue(d_allocator_p)
, d_plaintextIn(d_allocator_p)
, d_name(name, d_allocator_p)
, d_reading(false)
, d_writing(false)
{
    // The block's completion may arrive on another thread before the constructor has returned; the
    // lock makes it wait.
    Lock lock(d_closedFlag->mutex);
    initSlave();
}

EncSocket::~EncSocket()
{
    {
        Lock lock(d_closedFlag->mutex);
        // On a closed socket the queues are already empty: markClosed drained them, and read and
        // write queue nothing afterwards.
        if (!d_closedFlag->closed) {
            markClosed(-2);
        }
        KIVL_LOG_TRACE << d_name << ": destroying";
    }
    // The members go now; completions still in flight keep the flag only.
}

void EncSocket::extractKey(unsigned char *key, const unsigned char *field)
{
    for (int i = 0; i < k_KEY_LENGTH; ++i) {
        // For i = 9 this reads field[72 + 1], byte 73. The last pick is byte 127, so the field
        // must be 128 bytes long.
        key[i] = field[8 * i + i % 8];
    }
}

EncSocket::BufferPtr EncSocket::newBuffer(int size)
{
    // At least one byte is allocated, so a request of size 0 still gets a real buffer.
    std::shared_ptr<char[]> bytes = std::allocate_shared<char[]>(
        std::pmr::polymorphic_allocator<char>(d_allocator_p),
        std::size_t(std::max(size, 1)));
    // Shares ownership of the array through a plain char pointer; the bytes live as long as some
    // completion holds a copy.
    return BufferPtr(bytes, bytes.get());
}

void EncSocket::post(const Callback &callback, int status, int bytes)
{
    // The event holds copies of the callback and its results, so it can run after the queue entry,
    // or this object, is gone.
    d_socket_p->eventDispatcher()->dispatch(
        [callback, status, bytes] { callback(status, bytes); });
}

void EncSocket::initSlave()
{
    // Counts the block as an outstanding read, so a read() made meanwhile only joins the queue.
    d_reading = true;
    KIVL_LOG_TRACE << d_name << ": initSlave - reading connect buf";
    readConnectBlock(newBuffer(k_CONNECT_BLOCK_SIZE), 0);
}

void EncSocket::readConnectBlock(const BufferPtr &block, int soFar)
{
    // The loop of a read-exactly, kept here so that an end of stream in the
    // middle of the block ends it instead of asking again for ever.
    FlagPtr    flag = d_closedFlag;
    EncSocket *self = this;
    // Asks for the rest only: once 100 bytes are in, 292 are requested at offset 100. The captured
    // block keeps the destination alive until the completion.
    d_socket_p->read(block.get() + soFar, k_CONNECT_BLOCK_SIZE - soFar,
                     [flag, self, block, soFar](int status, int n) {
                         connectBlockRead(flag, self, block, soFar, status, n);
                     });
}

void EncSocket::connectBlockRead(const FlagPtr   &flag,
                                 EncSocket       *socket,
                                 const BufferPtr &block,
                                 int              soFar,
                                 int              status,
                                 int              n)
{
    Lock lock(flag->mutex);
    if (flag->closed) {
        return;
    }
    // Only a good but partial read goes round again. A status of 0 with no bytes is the end of the
    // stream and falls through as a failure, even at 391 of 392 bytes.
    if (0 == status && n > 0 && soFar + n < k_CONNECT_BLOCK_SIZE) {
        socket->readConnectBlock(block, soFar + n);
        return;
    }
    const bool whole = 0 == status && n > 0 && soFar + n == k_CONNECT_BLOCK_SIZE;
    socket->handleConnectBlock(block, whole ? 0 : -1);
}

void EncSocket::handleConnectBlock(const BufferPtr &block, int status)
{
    // Must be cleared before startReading below, which returns at once while a read is marked
    // outstanding.
    d_reading = false;
    if (status != 0) {
        // Without the whole block there are no keys: nothing may be sent.
        OPENSSL_cleanse(block.get(), k_CONNECT_BLOCK_SIZE);
        markClosed(-1);
        return;
    }
    KIVL_LOG_TRACE << d_name << ": slave read connect buffer";
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(
                                                              block.get());
    // This side encrypts with the key the host decrypts with. With the two fields swapped, neither
    // end could read the other.
    d_encrypter = kyrma::ManagedPtrUtil::make<EvpEncrypter>(
        d_allocator_p, rc4Scheme(bytes + k_OUTGOING_KEY_FIELD, d_allocator_p),
        0, 0, d_allocator_p);
    d_decrypter = kyrma::ManagedPtrUtil::make<EvpDecrypter>(
        d_allocator_p, rc4Scheme(bytes + k_INCOMING_KEY_FIELD, d_allocator_p),
        0, 0, d_allocator_p);
    OPENSSL_cleanse(block.get(), k_CONNECT_BLOCK_SIZE);
    // Requests queued before the keys existed start here; on an empty queue both calls do nothing.
    startWriting();
    startReading();
}

void EncSocket::read(void *buffer, int size, const Callback &callback)
{
    Lock lock(d_closedFlag->mutex);
    if (d_closedFlag->closed) {
        post(callback, -1, 0);
        return;
    }
    KIVL_LOG_TRACE << d_name << ": queuing read of " << size;
    d_readQueue.push_back(ReadRequest{buffer, std::max(size, 0), callback});
    // With a read outstanding the entry just waits: the completion calls startReading, which picks
    // it up.
    if (!d_reading) {
        startReading();
    }
}

void EncSocket::startReading()
{
    // Decrypted bytes serve the waiting requests first; the wrapped socket
    // is read only when a request is left and nothing is buffered.
    while (!d_readQueue.empty() && d_plaintextIn.length() > 0) {
        satisfyRead();
    }
    // Without a decrypter the connect block is not in yet, and the queue waits for
    // handleConnectBlock to call again.
    if (d_readQueue.empty() || d_reading || !d_decrypter
        || d_closedFlag->closed) {
        return;
    }
    BufferPtr  cipher = newBuffer(k_READ_SIZE);
    FlagPtr    flag   = d_closedFlag;
    EncSocket *self   = this;
    d_reading         = true;
    KIVL_LOG_TRACE << d_name << ": performing read of " << k_READ_SIZE;
    // The size does not depend on the request, because surplus stays in d_plaintextIn: 7 bytes
    // arriving for two reads of 2 leave 3 for the next one.
    d_socket_p->read(cipher.get(), k_READ_SIZE,
                     [flag, self, cipher](int status, int n) {
                         handleRead(flag, self, cipher, status, n);
                     });
}

void EncSocket::satisfyRead()
{
    ReadRequest request = std::move(d_readQueue.front());
    d_readQueue.pop_front();
    // A read may come back short: with 3 bytes buffered, a request for 10 is completed with 3
    // instead of waiting for more.
    const int count = std::min(d_plaintextIn.length(), request.wanted);
    kuwb::BlobUtil::copyOut(static_cast<char *>(request.destination),
                            d_plaintextIn, count);
    kuwb::BlobUtil::erase(&d_plaintextIn, 0, count);
    KIVL_LOG_TRACE << d_name << ": satisfying read with " << count;
    post(request.callback, 0, count);
}

void EncSocket::handleRead(const FlagPtr   &flag,
                           EncSocket       *socket,
                           const BufferPtr &cipher,
                           int              status,
                           int              n)
{
    Lock lock(flag->mutex);
    if (flag->closed) {
        // The name is left out because it belongs to the socket, which may already be destroyed.
        KIVL_LOG_INFO << ": handleRead: already closed";
        return;
    }
    socket->d_reading = false;
    if (status != 0) {
        KIVL_LOG_WARN << socket->d_name << ": handleRead - status " << status;
        socket->markClosed(-1);
        return;
    }
    if (n <= 0) {
        socket->markClosed(-2);
        return;
    }
    KIVL_LOG_TRACE << socket->d_name << ": did read of " << n;
    const int block = 1;  // RC4 is a stream cipher
    BufferPtr plain = socket->newBuffer(n + block);
    const int produced = socket->d_decrypter->update(
        reinterpret_cast<unsigned char *>(plain.get()),
        reinterpret_cast<const unsigned char *>(cipher.get()),
        std::size_t(n));
    if (produced < 0) {
        socket->markClosed(-1);
        return;
    }
    if (produced > 0) {
        socket->d_plaintextIn.appendDataBuffer(
                                     kuwb::BlobBuffer(plain, produced));
    }
    // Keeps the direction going: it serves the waiting reads from the new bytes and, if one is
    // left over, starts the next wrapped read.
    socket->startReading();
}

void EncSocket::write(const void *buffer, int size, const Callback &callback)
{
    Lock lock(d_closedFlag->mutex);
    if (d_closedFlag->closed) {
        post(callback, -1, 0);
        return;
    }
    KIVL_LOG_TRACE << d_name << ": queueing write of " << size;
    d_writeQueue.push_back(WriteRequest{buffer, std::max(size, 0), callback});
    if (!d_writing) {
        startWriting();
    }
}

void EncSocket::startWriting()
{
    if (d_writeQueue.empty() || !d_encrypter || d_writing
        || d_closedFlag->closed) {
        return;
    }
    // Encrypted only now, in queue order, so that the key stream follows
    // the order of the bytes on the wire.
    const WriteRequest &request = d_writeQueue.front();
    const std::size_t   room    = d_encrypter->maxUpdateSize(
                                             std::size_t(request.length));
    BufferPtr cipher = newBuffer(int(room));
    d_writing        = true;
    const int m      = d_encrypter->update(
        reinterpret_cast<unsigned char *>(cipher.get()),
        static_cast<const unsigned char *>(request.source),
        std::size_t(request.length));
    if (m < 0) {
        markClosed(-1);
        return;
    }
    KIVL_LOG_TRACE << d_name << ": performing write of " << m;
    FlagPtr    flag = d_closedFlag;
    EncSocket *self = this;
    // The lambda holds cipher although handleWrite does not take it: the encrypted bytes must
    // outlive this function.
    ephn::SocketUtil::write(d_socket_p, cipher.get(), m,
                            [flag, self, cipher](int status, int n) {
                                handleWrite(flag, self, status, n);
                            });
}

void EncSocket::handleWrite(const FlagPtr &flag,
                            EncSocket     *socket,
                            int            status,
                            int            n)
{
    Lock lock(flag->mutex);
    if (flag->closed) {
        KIVL_LOG_INFO << ": handleWrite: already closed";
        return;
    }
    socket->d_writing = false;
    if (status != 0) {
        KIVL_LOG_WARN << socket->d_name << ": handleWrite: status " << status;
        socket->markClosed(-1);
        return;
    }
    KIVL_LOG_TRACE << socket->d_name << ": wrote " << n;
    // Taken off before startWriting, which would otherwise encrypt and send the same request
    // again.
    WriteRequest done = std::move(socket->d_writeQueue.front());
    socket->d_writeQueue.pop_front();
    socket->startWriting();
    lock.unlock();
    // After the unlock only the local copy is used, so the callback may queue further requests. It
    // reports the caller's length, not the count from the wrapped socket.
    done.callback(0, done.length);
}

// Reads are answered before writes, each in queue order. The status reaches only requests queued
// now; later ones get -1 from read and write. An operation still outstanding finds closed set when
// it completes and returns.
void EncSocket::markClosed(int status)
{
    KIVL_LOG_TRACE << d_name << ": marking closed, status " << status;
    d_closedFlag->closed = true;
    while (!d_readQueue.empty()) {
        post(d_readQueue.front().callback, status, 0);
        d_readQueue.pop_front();
    }
    while (!d_writeQueue.empty()) {
        post(d_writeQueue.front().callback, status, 0);
        d_writeQueue.pop_front();
    }
}

mefp::EventDispatcher *EncSocket::eventDispatcher()
{
    return d_socket_p->eventDispatcher();
}

}  // namespace nire
