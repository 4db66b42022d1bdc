#ifndef INCLUDED_LARFTS_GETSESSION
#define INCLUDED_LARFTS_GETSESSION

// Reads one file downloaded through the host, on a session to
// "local://ftsget/?url=...": the first `read` sends GetFile, whose answer
// (the file size) triggers GetPacket; packets are asked for until the
// bytes requested are buffered or the host reports the end; later reads
// are served from the buffer or ask for more.  Only the final answer to
// the request sent last is accepted: any other answer ends the session
// ("got bad response from server").  Data moves by sharing buffers.
//
// Thread safety: one read at a time (a second is refused while one is
// outstanding), which keeps the caller and the delivery thread apart; the
// lock guards the session reference.  Callbacks run on the caller's thread
// when a read can be answered at once, else on a delivery thread.
//
//   reader->read(4096, [](const kuwb::Blob &data, bool isFinal, int status,
//                         std::string_view message) { ... });

#include <lazp_filetransferreader.h>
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
}
namespace kuwb {
class BlobBufferFactory;
}

namespace larfts {

class SessionTable;

class GetSession : public lazp::FileTransferReader {
  public:
    // Reads `url` with `options`; `factory` (null: none) backs the buffer.
    GetSession(kuwb::BlobBufferFactory      *factory,
               std::string_view              url,
               const lazp::TransferOptions  &options);
    ~GetSession() override;

    // Refers to `session`, held by `table`.
    void setSession(const std::weak_ptr<SessionTable> &table,
                    const hudp::ClientSession         *session);

    // 0 accepted, -1 refused (see the class comment).
    int read(int maxBytes, const ReadCallback &callback) override;

    // The low 32 bits of the size the host reported, -1 before.
    int fileSize() override;

    // Closes the session.
    void cancel() override;

    std::string url() override;

    // An answer on the session.
    void onMessage(const hudt::Event &event);

    // The host closed the session: a pending read fails.
    void onSessionClosed(const hudt::Event &event);

  private:
    std::shared_ptr<hudp::ClientSession> session();

    // Sends GetFile (first request) or GetPacket on `session`.
    void sendRequest(hudp::ClientSession *session);

    // Fails the pending read with "got bad response from server" and
    // closes `session`.
    void failBadResponse(hudp::ClientSession *session);

    // Calls the pending read with -1 and `message`, once: it stays stored,
    // so that later reads are refused.
    void failPending(const std::string &message);

    // Moves up to `d_requested` bytes out of the buffer to `callback`.
    void deliver(const ReadCallback &callback);

    kyrmt::Mutex                  d_lock;       // the session reference
    std::weak_ptr<SessionTable>   d_table;
    const hudp::ClientSession    *d_session_p = nullptr;
    kuwb::BlobBufferFactory      *d_factory_p;
    kuwb::Blob                    d_buffer;
    bool                          d_eof       = false;
    int                           d_requested = 0;
    ReadCallback                  d_pending;
    bool                          d_pendingFailed = false;  // told of a failure
    int                           d_nextCorrelator = 1;
    const std::string             d_url;
    const lazp::TransferOptions   d_options;
    int                           d_fileSize = -1;
};

}  // namespace larfts

#endif
