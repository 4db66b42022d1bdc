#ifndef INCLUDED_LARFTS_PUTSESSION
#define INCLUDED_LARFTS_PUTSESSION

// Writes one file uploaded through the host, on a session to
// "local://ftsput/?url=...": the first `write` sends PutFile with the file
// size; written data collects in a send buffer and goes out as PutPacket
// messages of whole buffers, at least 16384 bytes each except the last,
// which carries eof.  Only the final answer to the request sent last is
// accepted: any other answer ends the session.  Data moves by sharing
// buffers.
//
// Thread safety: one write at a time (a second is refused while one is
// pending); the lock guards the session reference and the pending write.
// Callbacks run on the caller's thread when a write is answered at once,
// else on a delivery thread.
//
//   writer->write(piece, isLast, [](int status, std::string_view message) {});

#include <lazp_filetransferwriter.h>
#include <lazp_transferoptions.h>

#include <kuwb_blob.h>
#include <kyrmt_mutex.h>

#include <memory>
#include <string>

namespace hudp {
class ClientSession;
}
namespace hudt {
struct Event;
struct Request;
}
namespace kuwb {
class BlobBufferFactory;
}

namespace larfts {

class SessionTable;

class PutSession : public lazp::FileTransferWriter {
  public:
    // The smallest packet but the last.
    static constexpr int k_PACKET_SIZE = 16384;

    // Writes `url` with `options`; `factory` (null: none) makes messages.
    PutSession(kuwb::BlobBufferFactory     *factory,
               std::string_view             url,
               const lazp::TransferOptions &options);
    ~PutSession() override;

    // Refers to `session`, held by `table`.
    void setSession(const std::weak_ptr<SessionTable> &table,
                    const hudp::ClientSession         *session);

    // 0 accepted, -1 refused (after eof, with a write pending, without a
    // callback, or when the host closed the session).
    int write(const kuwb::Blob &data, bool eof, const WriteCallback &callback) override;

    // An answer on the session.
    void onMessage(const hudt::Event &event);

    // The host closed the session: a pending write fails.
    void onSessionClosed(const hudt::Event &event);

  private:
    std::shared_ptr<hudp::ClientSession> session();

    // Sends PutFile, or the next packet of the send buffer.
    void sendPutFile(hudp::ClientSession *session);
    void sendPacket(hudp::ClientSession *session);
    void send(hudp::ClientSession *session, hudt::Request *request);

    // Fails the pending write with "got bad response from server" and
    // closes `session`.
    void failBadResponse(hudp::ClientSession *session);

    // Takes the pending write out (empty when none).
    WriteCallback takePending();

    // Calls the pending write with -1 and `message`, once, leaving it
    // stored (the session object then refuses further writes).
    void failPending(std::string_view message);

    kyrmt::Mutex                d_lock;  // the session reference, the pending write
    std::weak_ptr<SessionTable> d_table;
    const hudp::ClientSession  *d_session_p = nullptr;
    WriteCallback               d_pending;
    bool                        d_pendingFailed = false;  // told of a failure
    kuwb::BlobBufferFactory    *d_factory_p;
    kuwb::Blob                  d_sendBuffer;
    bool                        d_eof            = false;
    int                         d_nextCorrelator = 1;
    const std::string           d_url;
    const lazp::TransferOptions d_options;
};

}  // namespace larfts

#endif
