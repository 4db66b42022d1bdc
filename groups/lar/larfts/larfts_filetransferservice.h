#ifndef INCLUDED_LARFTS_FILETRANSFERSERVICE
#define INCLUDED_LARFTS_FILETRANSFERSERVICE

// The client of the host's file transfers: downloads read through a
// `GetSession` on "local://ftsget/?url=" + the percent-encoded URL,
// uploads written through a `PutSession` on "local://ftsput/?url=" + the
// percent-encoded URL, and copies made by the host on
// "local://transfers/x" with progress reports.  Nothing is sent until the
// first read or write.  Readers and writers still held when the service
// goes refuse further work.
//
// Thread safety: any thread after `connect`; answers arrive on the network
// interface's delivery threads and reach the session object that the
// client session's correlator holds.
//
//   larfts::FileTransferService service(factory);
//   service.connect(interface);
//   kyrma::ManagedPtr<lazp::FileTransferReader> reader;
//   service.get(&reader, "https://server/file.txt", lazp::TransferOptions());

#include <lazp_filetransferservice.h>

#include <ephb_simplehudeventhandler.h>

#include <kyrma_managedptr.h>

#include <memory>

namespace ephb {
class SimpleRequester;
}
namespace hudp {
class Interface;
class Requester;
}
namespace kuwb {
class BlobBufferFactory;
}

namespace larfts {

class SessionTable;

class FileTransferService : public lazp::FileTransferService {
  public:
    // `factory` (not owned) makes every message.
    explicit FileTransferService(kuwb::BlobBufferFactory *factory,
                                 kyrma::Allocator        *basicAllocator = nullptr);

    // Destroys the requesters (their sessions then do nothing), then the
    // sessions.
    ~FileTransferService() override;

    // Creates the two requesters and the simple requester; once.
    void connect(hudp::Interface *interface);

    int get(kyrma::ManagedPtr<lazp::FileTransferReader> *reader,
            std::string_view                             url,
            const lazp::TransferOptions                 &options) override;

    int put(kyrma::ManagedPtr<lazp::FileTransferWriter> *writer,
            std::string_view                             url,
            const lazp::TransferOptions                 &options) override;

    // onComplete gets the host's status reply, or (-1, "Request got
    // cancelled") when the request closes without one; onProgress (may be
    // empty) each progress reply.
    int transfer(std::string_view        sourceUrl,
                 std::string_view        destUrl,
                 const TransferCallback &onComplete,
                 const ProgressCallback &onProgress) override;

    // The client sessions held (for tests).
    int numSessions() const;

  private:
    template <class SESSION>
    void route(const hudt::Event &event, bool closed);

    kyrma::Allocator                       *d_allocator_p;
    kuwb::BlobBufferFactory                *d_factory_p;
    std::shared_ptr<SessionTable>           d_sessions;
    ephb::SimpleHudEventHandler             d_getHandler;
    ephb::SimpleHudEventHandler             d_putHandler;
    std::unique_ptr<ephb::SimpleRequester>  d_simpleRequester;
    kyrma::ManagedPtr<hudp::Requester>      d_getRequester;
    kyrma::ManagedPtr<hudp::Requester>      d_putRequester;
};

}  // namespace larfts

#endif
