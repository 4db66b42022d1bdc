#ifndef INCLUDED_NIRE_ENCSOCKET
#define INCLUDED_NIRE_ENCSOCKET

// A byte-stream socket that RC4-encrypts everything written through it and
// decrypts everything read, over another `ephn::Socket`: the encryption of
// the shared-memory link to the host program, of which this side is always
// the slave.
//
// Wire format on the wrapped socket.  First the host sends a 392-byte
// connect block in clear:
//
//   bytes   0-135  not read here
//   bytes 136-263  key field of the host-to-us direction (our decrypter)
//   bytes 264-391  key field of the us-to-host direction (our encrypter)
//
// Each direction's key is 16 bytes, one out of each of its field's sixteen
// consecutive 8-byte groups: key byte i (0 .. 15) is field byte
// 8 * i + (i mod 8), so the picked byte walks along the groups (0, 9, 18,
// ... 63, 64, 73, ... 127).  The host builds its block by the same rule.
// After the block each direction is one continuous RC4 stream (scheme kind
// 3, no initialisation vector); nothing is written before the block is in,
// and no framing is added.  The keys live only in this object's memory.
//
// Statuses of the callbacks: 0 success; -1 a failure of the wrapped socket
// or of the cipher, and every request made after closing; -2 end of stream
// (the wrapped socket delivered 0 bytes) and requests still queued when the
// socket is destroyed.  A closed socket never opens again; the wrapped
// socket is never closed here (its owner does that).
//
// Requires: the wrapped socket outlives this object (its completions may
// arrive after it: they find the shared closed flag set and touch nothing
// else); buffers stay valid until their callbacks have run.
// Thread safety: `read` and `write` from any thread.  One lock, the closed
// flag's, guards everything and is never held while a user callback runs:
// a write's callback runs directly on the completing thread after the lock
// is released, every other callback is posted through the wrapped socket's
// dispatcher (also when a request fails at once).
//
//   nire::EncSocket link(&shmSocket, "SHM_SLAVE-1");
//   link.write(frame, size, onWritten);   // sent once the block is in
//   link.read(buffer, sizeof buffer, onRead);

#include <ephn_socket.h>

#include <kuwb_blob.h>
#include <kyrma_managedptr.h>
#include <kyrmt_mutex.h>

#include <deque>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>

namespace kyrma {
class Allocator;
}

namespace nire {

class EvpDecrypter;
class EvpEncrypter;

class EncSocket : public ephn::Socket {
  public:
    // The lock and the closed state, shared with every operation in flight
    // on the wrapped socket so that a late completion still finds them.
    struct ClosedFlag {
        kyrmt::Mutex mutex;  // recursive, spins 30 tries before blocking
        bool         closed = false;
    };

    static constexpr int k_CONNECT_BLOCK_SIZE = 392;
    static constexpr int k_KEY_LENGTH         = 16;
    static constexpr int k_INCOMING_KEY_FIELD = 136;
    static constexpr int k_OUTGOING_KEY_FIELD = 264;
    static constexpr int k_KEY_FIELD_LENGTH   = 128;
    static constexpr int k_READ_SIZE          = 4096;

    // Wraps `socket` under `name` (the prefix of its log lines) and starts
    // reading the connect block at once.
    EncSocket(ephn::Socket     *socket,
              std::string_view  name,
              kyrma::Allocator *basicAllocator = nullptr);

    // Completes every queued request with (-2, 0) through the dispatcher.
    ~EncSocket() override;

    // Up to `size` plaintext bytes into `buffer`: (0, delivered), at least 1
    // when any was wanted, or (status, 0).
    void read(void *buffer, int size, const Callback &callback) override;

    // Encrypts and sends `size` bytes: (0, size) once all are written.
    void write(const void     *buffer,
               int             size,
               const Callback &callback) override;

    // The wrapped socket's dispatcher.
    mefp::EventDispatcher *eventDispatcher() override;

    // The 16-byte key held in the 128-byte key field at `field` (see the
    // class comment), into `key`.
    static void extractKey(unsigned char *key, const unsigned char *field);

  private:
    struct ReadRequest {
        void    *destination;
        int      wanted;
        Callback callback;
    };
    struct WriteRequest {
        const void *source;
        int         length;
        Callback    callback;
    };
    typedef std::shared_ptr<ClosedFlag> FlagPtr;
    typedef std::shared_ptr<char>       BufferPtr;

    BufferPtr newBuffer(int size);
    void post(const Callback &callback, int status, int bytes);

    // Each runs with the lock held.
    void initSlave();
    void readConnectBlock(const BufferPtr &block, int soFar);
    void handleConnectBlock(const BufferPtr &block, int status);
    void startReading();
    void satisfyRead();
    void startWriting();
    void markClosed(int status);

    // Completions of the wrapped socket: they take the lock themselves.
    static void connectBlockRead(const FlagPtr   &flag,
                                 EncSocket       *socket,
                                 const BufferPtr &block,
                                 int              soFar,
                                 int              status,
                                 int              n);
    static void handleRead(const FlagPtr   &flag,
                           EncSocket       *socket,
                           const BufferPtr &cipher,
                           int              status,
                           int              n);
    static void handleWrite(const FlagPtr   &flag,
                            EncSocket       *socket,
                            int              status,
                            int              n);

    kyrma::Allocator                *d_allocator_p;
    FlagPtr                          d_closedFlag;
    ephn::Socket                    *d_socket_p;
    kyrma::ManagedPtr<EvpEncrypter>  d_encrypter;
    kyrma::ManagedPtr<EvpDecrypter>  d_decrypter;
    std::pmr::deque<ReadRequest>     d_readQueue;
    std::pmr::deque<WriteRequest>    d_writeQueue;
    kuwb::Blob                       d_plaintextIn;
    std::pmr::string                 d_name;
    bool                             d_reading;
    bool                             d_writing;
};

}  // namespace nire

#endif
