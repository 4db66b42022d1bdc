#ifndef INCLUDED_NIRSSL_SSLASYNCCHANNEL
#define INCLUDED_NIRSSL_SSLASYNCCHANNEL

// A TLS endpoint that looks to its user like any asynchronous channel of the
// classic transport and runs over another one, the network channel, which
// carries the ciphertext.  The library runs entirely in memory: the
// ciphertext it writes and reads lives in blobs reached through the "blob"
// BIO method of this component.  The session factory makes one channel per
// network channel, installs the client certificate and a cached session,
// calls `handshake` once, and is told the handshake's result through the
// handshake callback; the user then reads and writes plaintext blobs.
//
// Read callbacks get state 0 (data), 2 (the peer closed TLS), 3 (TLS error
// while decrypting), 4 (cancelled by `cancelRead`) or the network
// channel's own failure state.  The plaintext of the records before a close
// or a failed record is delivered first, to the reads it satisfies; the
// state 2 or 3 then goes to the first read left waiting, or to the next one
// made.
//
// The process-wide application-data index, under which every connection
// points back to its channel, is reserved once by the program entry after
// `nirssl::SslUtil::initialize`.
//
// Thread safety: every operation from any thread, under one recursive lock
// that callbacks of the network channel share; user callbacks (reads, the
// handshake callback) run without it and may call back into the channel.
// The lock and the closed flag live in a state that the network channel's
// callbacks share, so a callback that arrives after `close` or destruction
// finds the flag and touches nothing else.
//
//   nirssl::SslUtil::initialize();
//   if (0 != nirssl::SslAsyncChannel::setAsyncChannelIndex()) { return -1; }
//   ...
//   nirssl::SslAsyncChannel channel(network, context, 1, onHandshake, {}, 0,
//                                   nirssl::PeerAddressKey(), &buffers, "", false);
//   channel.handshake();

#include <nirssl_sslcontext.h>
#include <nirssl_sslutil.h>

#include <kemt_datetime.h>
#include <kuqmt_asyncchannel.h>
#include <kuwb_blob.h>
#include <kyrs_timeinterval.h>

#include <openssl/types.h>

#include <deque>
#include <functional>
#include <memory>
#include <memory_resource>
#include <string_view>

namespace kyrma { class Allocator; }
namespace kuwb { class BlobBufferFactory; }

namespace nirssl {

class SslAsyncChannel : public kuqmt_AsyncChannel {
  public:
    // (status, channel): 0 success, 1 failure; told at most once.
    typedef std::function<void(int, SslAsyncChannel *)> HandshakeCallback;

    // (preverify ok, store context) -> ok: the peer check of a connection.
    typedef std::function<int(int, X509_STORE_CTX *)> VerifyCheck;

    enum Mode { e_CONNECT = 1, e_ACCEPT = 2 };

    // A channel over `network` (not owned; it must outlive every call into
    // it, which ends with `close`) with a connection made from `context`;
    // arms the network read of the handshake.  `verifyMode` is the library's
    // verification bits; `serverName` is sent when `sendServerName`.
    SslAsyncChannel(kuqmt_AsyncChannel          *network,
                    std::shared_ptr<SslContext>  context,
                    int                          mode,
                    const HandshakeCallback     &handshakeCallback,
                    const VerifyCheck           &verifyCheck,
                    int                          verifyMode,
                    const PeerAddressKey        &peer,
                    kuwb::BlobBufferFactory     *bufferFactory,
                    std::string_view             serverName,
                    bool                         sendServerName,
                    kyrma::Allocator            *basicAllocator = nullptr);

    SslAsyncChannel(const SslAsyncChannel &) = delete;
    SslAsyncChannel &operator=(const SslAsyncChannel &) = delete;

    // Closes as `close` does and frees the connection; the network channel
    // is not destroyed.
    ~SslAsyncChannel() override;

    // --- kuqmt_AsyncChannel ---
    int  read(int numBytes, const BlobBasedReadCallback &callback) override;
    int  read(int numBytes, const ReadCallback &callback) override;  // -1
    int  timedRead(int                          numBytes,
                   const kyrs::TimeInterval    &timeout,
                   const BlobBasedReadCallback &callback) override;
    int  timedRead(int                       numBytes,
                   const kyrs::TimeInterval &timeout,
                   const ReadCallback       &callback) override;  // -1
    int  write(const kuqmt_DataMsg &data, int highWaterMark, void *unused) override;  // -1
    int  write(const kuqmt_DataMsg &data, void *unused) override;                     // -1
    int  write(const std::shared_ptr<kuwb::Blob> &data, int highWaterMark) override;  // -1

    // Plaintext write (the mark is ignored): 0 once the handshake is done;
    // before it -1, yet the bytes are kept and sent when it completes; -1
    // and nothing kept after `close`.
    int  write(const kuwb::Blob &data, int highWaterMark) override;
    int  setSocketOption(int option, int level, int value) override;
    void cancelRead() override;
    void close() override;
    kuqso_IPv4Address localAddress() const override;
    kuqso_IPv4Address peerAddress() const override;

    // Marks the channel closed without a word to the network channel, which
    // may be gone already (its owner stopped); queued reads are dropped
    // uncalled and the network channel's later callbacks do nothing.
    void abandon();

    // --- set-up by the session factory ---

    // One handshake step: 0 while it goes on or when it is done, -1 on
    // failure (logged, and the key's cached session forgotten).
    int handshake();

    // Uses the first certificate of `certificateText` and the first key of
    // `keyText` on the connection; 0 (also for an empty certificate text)
    // or -1 with the cause logged.
    int useCertificateAndKey(std::string_view certificateText, std::string_view keyText);

    // Offers the cached session of (peer key, client certificate) when both
    // are set; 0, or -1 when the library refuses the session.
    int tryResumeSession();

    // --- what the handshake learnt of the peer ---
    std::pmr::string peerCommonName() const;
    kemt::Datetime   peerExpiry() const;
    bool             isHandshakeDone() const;

    // Reserves the library's application-data index of connections, named
    // "SslAsyncChannel", for the process; 0, or -1 with ERROR "Failed to get
    // index for SSL application specific data".
    static int setAsyncChannelIndex();

    // The index kept by `setAsyncChannelIndex`; -1 before it succeeded.
    static int asyncChannelIndex();

    // A BIO of the "blob" method over `blob` (which must outlive it): writes
    // append to the blob, reads take from its front.
    static BioPtr createBlobBio(kuwb::Blob *blob);

    // Logs `tag` as the whole text of an INFO record of "ZIDEV.DIAGNOSTICS".
    static void logDiagnostic(const char *tag);

  private:
    struct Shared;
    class Guard;
    struct ReadRequest {
        int                   d_numBytes;
        BlobBasedReadCallback d_callback;
        kyrs::TimeInterval    d_timeout;
        unsigned              d_serial;
    };

    // Entered with `guard` holding the lock once, after the closed check.
    void handshakeReadCallback(Guard &guard, int state, int *numNeeded, kuwb::Blob *data);
    void readCallback(Guard &guard, int state, int *numNeeded, kuwb::Blob *data,
                      int channelId);
    int  readFromNetwork(const kyrs::TimeInterval &timeout);
    int  decrypt(int wanted);
    void drainPending();
    bool deliverReads();
    void reportReadEnd(Guard &guard, int channelId);
    void flush();
    void flushNetwork();
    void closeChannel();
    void logHandshakeFailure(int error);
    void logSslError(int error);
    void reportHandshake(int status);
    static int verifyCallback(int preverifyOk, X509_STORE_CTX *store);

    kyrma::Allocator           *d_allocator_p;
    kuqmt_AsyncChannel         *d_network_p;
    std::shared_ptr<SslContext> d_context;
    SslPtr                      d_connection;
    kuwb::BlobBufferFactory    *d_bufferFactory_p;
    kuwb::Blob                  d_networkOut;
    kuwb::Blob                  d_networkIn;
    kuwb::Blob                  d_plainOut;
    kuwb::Blob                  d_plainIn;
    HandshakeCallback           d_handshakeCallback;
    bool                        d_handshakeDone = false;
    bool                        d_handshakeReported = false;
    std::shared_ptr<Shared>     d_shared;  // the lock and the closed flag
    std::pmr::deque<ReadRequest> d_readQueue;
    unsigned                    d_nextSerial = 0;
    int                         d_cancelCount = 0;
    // The state of the end of the peer's data (2 closed, 3 a record that
    // did not decrypt), once decrypting has met it; 0 before.
    int                         d_readEnd = 0;
    PeerAddressKey              d_peer;
    std::pmr::string            d_clientCertificate;
    VerifyCheck                 d_verifyCheck;
    std::pmr::string            d_peerCommonName;
    kemt::Datetime              d_peerExpiry;
    bool                        d_resumeAttempted = false;
};

}  // namespace nirssl

#endif
