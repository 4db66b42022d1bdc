/*
 * Opens one client session for each download or upload and routes its network events back to the
 * object that runs the transfer. The link between them is the session's correlator, which holds a
 * shared pointer to the GetSession or PutSession. The client sessions are kept in a table that
 * those objects are told about as well. A copy has no such object: its single request carries a
 * callback that sorts the replies. connect has to come before get, put and transfer, since it
 * creates the requesters they use.
 */
#include <larfts_filetransferservice.h>

#include <larfts_getsession.h>
#include <larfts_putsession.h>
#include <larfts_sessiontable.h>

#include <lazu_filetransfermessages.h>
#include <lazu_stdmessageutil.h>

#include <ephb_simplerequester.h>

#include <hudp_clientsession.h>
#include <hudp_interface.h>
#include <hudp_requester.h>
#include <hudt_event.h>
#include <hudt_request.h>

#include <kyrma_defaultallocator.h>

#include <string>

namespace larfts {

namespace {

const char k_GET[]      = "local://ftsget/?url=";
const char k_PUT[]      = "local://ftsput/?url=";
const char k_TRANSFER[] = "local://transfers/x";

std::string serviceUrl(const char *prefix, std::string_view url)
{
    std::string encoded;
    // Encoding keeps the characters of the file's URL from being taken for parts of the service
    // URL: "a/b c" is appended as "a%2Fb%20c".
    lazu::FileTransferMessages::urlEncode(&encoded, url);
    return prefix + encoded;
}

// Opens a session to `url` whose correlator holds `object`, keeps it in
// `table` and tells `object` about it.
template <class SESSION>
void openSession(hudp::Requester                     *requester,
                 const std::shared_ptr<SessionTable> &table,
                 const std::shared_ptr<SESSION>      &object,
                 const std::string                   &url)
{
    kyrma::ManagedPtr<hudp::ClientSession> opened;
    // The pointer to void drops the type but shares the ownership, so the object lives on while
    // the correlator holds it, even when the caller has let go of the reader or writer. route has
    // to cast back to the same type.
    requester->openSession(&opened, hudt::Correlator(std::shared_ptr<void>(object)), url);
    hudp::ClientSession *raw    = opened.get();
    // The ManagedPtr moves into a shared holder, and the aliasing shared_ptr below points at the
    // session while it owns the holder. The session thus goes with the last such pointer, through
    // the ManagedPtr's own way of destroying it.
    auto                 holder = std::make_shared<kyrma::ManagedPtr<hudp::ClientSession>>(
        std::move(opened));
    // The table owns the session before the object gets the raw pointer to it.
    table->add(std::shared_ptr<hudp::ClientSession>(holder, raw));
    object->setSession(table, raw);
}

}  // namespace

// The handlers capture this, so the service has to stay at its address while they can be called.
// In each handler the first function takes messages and the second the closing of a session.
FileTransferService::FileTransferService(kuwb::BlobBufferFactory *factory,
                                         kyrma::Allocator        *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_factory_p(factory)
, d_sessions(std::make_shared<SessionTable>())
, d_getHandler([this](const hudt::Event &event) { route<GetSession>(event, false); },
               [this](const hudt::Event &event) { route<GetSession>(event, true); },
               ephb::SimpleHudEventHandler::EventFunction(),
               d_allocator_p)
, d_putHandler([this](const hudt::Event &event) { route<PutSession>(event, false); },
               [this](const hudt::Event &event) { route<PutSession>(event, true); },
               ephb::SimpleHudEventHandler::EventFunction(),
               d_allocator_p)
{
}

FileTransferService::~FileTransferService()
{
    // The requesters go first because their events lead to route, which dereferences d_sessions.
    d_putRequester.reset();
    d_getRequester.reset();
    d_simpleRequester.reset();
    d_sessions.reset();
}

void FileTransferService::connect(hudp::Interface *interface)
{
    // The handler decides the type route casts to, so a requester and its handler must match.
    d_getRequester    = interface->createRequester(d_getHandler.callback());
    d_putRequester    = interface->createRequester(d_putHandler.callback());
    d_simpleRequester = std::make_unique<ephb::SimpleRequester>(interface, d_factory_p,
                                                                d_allocator_p);
}

template <class SESSION>
void FileTransferService::route(const hudt::Event &event, bool closed)
{
    // The cast below needs an object; an event without one has no addressee and is dropped.
    if (!event.session || !event.session->correlator().isObject()) {
        return;
    }
    // This copy of the pointer keeps the object alive through the call, even if remove destroys
    // the client session together with its correlator.
    const std::shared_ptr<SESSION> session =
        std::static_pointer_cast<SESSION>(event.session->correlator().object());
    if (closed) {
        // Comes before remove, which may destroy the client session that the event still points
        // to.
        session->onSessionClosed(event);
        d_sessions->remove(event.session);
    }
    else {
        session->onMessage(event);
    }
}

int FileTransferService::get(kyrma::ManagedPtr<lazp::FileTransferReader> *reader,
                             std::string_view                             url,
                             const lazp::TransferOptions                 &options)
{
    // The caller's reader and the session's correlator share this one object, so either may go
    // first.
    auto session = std::make_shared<GetSession>(d_factory_p, url, options);
    openSession(d_getRequester.get(), d_sessions, session, serviceUrl(k_GET, url));
    *reader = kyrma::ManagedPtrUtil::share<lazp::FileTransferReader>(session, d_allocator_p);
    return 0;
}

int FileTransferService::put(kyrma::ManagedPtr<lazp::FileTransferWriter> *writer,
                             std::string_view                             url,
                             const lazp::TransferOptions                 &options)
{
    auto session = std::make_shared<PutSession>(d_factory_p, url, options);
    openSession(d_putRequester.get(), d_sessions, session, serviceUrl(k_PUT, url));
    *writer = kyrma::ManagedPtrUtil::share<lazp::FileTransferWriter>(session, d_allocator_p);
    return 0;
}

int FileTransferService::transfer(std::string_view        sourceUrl,
                                  std::string_view        destUrl,
                                  const TransferCallback &onComplete,
                                  const ProgressCallback &onProgress)
{
    hudt::Request request{hudt::Correlator(), hudt::Message(d_allocator_p)};
    lazu::FileTransferMessages::buildTransferRequest(&request.message, sourceUrl, destUrl,
                                                     d_factory_p, d_allocator_p);
    // Both callbacks are captured by value, because replies arrive after transfer has returned and
    // its reference parameters may be gone.
    d_simpleRequester->sendRequest(
        k_TRANSFER, request,
        [onComplete, onProgress](bool success, const hudt::Message &response, bool isFinal) {
            if (!success) {
                if (onComplete) {
                    onComplete(-1, "Request got cancelled");
                }
                return;
            }
            if (isFinal) {
                int         status = 0;
                std::string message;
                if (lazu::StdMessageUtil::parseStatus(&status, &message, response)
                    && onComplete) {
                    onComplete(status, message);
                }
                return;
            }
            int  progress = 0, total = 0;
            bool incremental = false;
            // The listener is tested first, so without one a progress reply is not parsed at all.
            if (onProgress
                && lazu::StdMessageUtil::parseProgress(&progress, &total, &incremental,
                                                       response)) {
                onProgress(progress, total);
            }
        });
    return 0;
}

// Downloads and uploads count together, as both use the one table; transfer adds nothing to it.
int FileTransferService::numSessions() const { return d_sessions->size(); }

}  // namespace larfts
