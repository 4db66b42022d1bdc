#ifndef INCLUDED_WYBHUD_SERVICEHANDLER
#define INCLUDED_WYBHUD_SERVICEHANDLER

// Connects one registered `hudp::Service` to the router.  The handler owns
// a command mediator between the router and itself: its logon, its domain
// announcements (one `RegisterAsUrlHandler` per domain, with its priority)
// and every answer of its contexts go through the mediator, so the router
// knows the mediator as the sender and delivers the service's requests,
// cancels and answers to it, which passes them here.  Link mediators (one
// per remote router) receive copies of the announcements.
//
// Received messages are queued to the executor and handled there one at a
// time, in arrival order: REQUESTs open server sessions (the service may
// refuse: the client gets SESSION_CLOSED) and become request contexts
// handed to the service; CANCEL_REQUESTs cancel requests or close
// sessions; RESPONSEs are router-command answers.  The destructor
// invalidates the queued jobs (they drop their messages; without an
// executor, it waits for a message being handled and later ones are
// dropped), closes every context and logs off ("ServiceHandler
// destructor").
//
// Thread safety: `handleMessage` from any thread; registration,
// `addMediator` and `statistics` from one thread at a time (the interface
// core's lock).  The handler's lock guards the contexts; it is held while
// the service's `openSession`, `requestCanceled` and `sessionClosed` run,
// and released before `handleRequest`.  Lock order: a context's lock, then
// the handler's.  The handler must not be destroyed on the executor's
// thread inside one of its own jobs (nor, without an executor, inside its
// own handling of a message).
//
//   wybhud::ServiceHandler handler(&router, &factory, executor,
//                                  "Servicehandler (hv://svc)", std::move(service));
//   handler.registerDomain("hv://svc", hudt::RegistrationOptions());

#include <wybhud_contexttable.h>
#include <wybhud_jobgate.h>
#include <wybhud_serviceinfo.h>

#include <hudt_registrationoptions.h>

#include <wybi_commandmediator.h>
#include <wybip_wybhandler.h>

#include <kyrma_managedptr.h>
#include <kyrmt_job.h>
#include <kyrmt_mutex.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory_resource>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace hudp {
class Service;
}
namespace kuwb {
class Blob;
class BlobBufferFactory;
}
namespace wybi {
class RouterCommand;
}
namespace wybp {
struct MessageHeader;
}

namespace wybhud {

class UserMessageContext;

class ServiceHandler : public wybip::WybHandler {
  public:
    // Runs a job on the executor's thread.  The job is handed over: an
    // executor that queues it moves it, and a job moves without an
    // allocation (an executor written for function wrappers still works,
    // at the price of the wrapper).
    typedef std::function<void(kyrmt::Job &&)> Executor;

    // Logs on through its mediator.  Without an executor, received messages
    // are handled at once on the delivering thread.
    ServiceHandler(wybip::WybHandler               *router,
                   kuwb::BlobBufferFactory         *factory,
                   const Executor                  &executor,
                   std::string_view                 name,
                   kyrma::ManagedPtr<hudp::Service> service,
                   kyrma::Allocator                *allocator = nullptr);
    ServiceHandler(const ServiceHandler &)            = delete;
    ServiceHandler &operator=(const ServiceHandler &) = delete;
    ~ServiceHandler() override;

    // Announces the domain `url` with `options.priority`; a domain already
    // registered is only warned about.
    void registerDomain(std::string_view url, const hudt::RegistrationOptions &options);

    // Withdraws `url` when it is registered; otherwise nothing.
    void unregisterDomain(std::string_view url);

    int numDomains() const { return static_cast<int>(d_domains.size()); }

    // Adds a link mediator (not owned) and announces every domain through it.
    void addMediator(wybi::CommandMediator *mediator);

    // Forgets a link mediator, which is no longer used afterwards.
    void removeMediator(wybi::CommandMediator *mediator);

    // Queues `message` for the executor; 0.
    int handleMessage(wybip::WybHandler *source, kuwb::Blob *message) override;
    using wybip::WybHandler::handleMessage;

    const char *name() const override { return d_name.c_str(); }

    // The service's address, as the interface core knows it.
    hudp::Service *service() const { return d_service->get(); }

    // The handler's name with its open sessions and requests.
    void statistics(ServiceInfo *result) const;

    // The embedded mediator: what the router knows as this handler.
    wybi::CommandMediator *mediator() { return &d_mediator; }

  private:
    struct MessageJob;

    typedef ContextTable<std::shared_ptr<UserMessageContext>> Contexts;
    typedef Contexts::Key                                     Key;

    void process(const kuwb::Blob &message);
    void handleRequest(const wybp::MessageHeader &header, const kuwb::Blob &message);
    int  openSession(std::shared_ptr<UserMessageContext> *refused,
                     const wybp::MessageHeader           &header);   // under the lock
    bool createRequestContext(std::shared_ptr<UserMessageContext>       *context,
                              std::string_view                          *url,
                              const wybp::MessageHeader                 &header,
                              const std::shared_ptr<UserMessageContext> &session);   // locked
    // Closes `context` if it is still the open one under `key`.
    void closeIfOpen(const Key &key, const UserMessageContext *context);
    // Under the lock, on a job: erases the entry of the request closed
    // within its own job, if any, moving its reference to `*reaped` so that
    // the context is freed outside the lock.
    void reapClosedInJob(std::shared_ptr<UserMessageContext> *reaped);
    // The close of request (0, `requestId`): erases its entry.
    void requestClosed(std::uint32_t sessionId, std::uint32_t requestId);
    void handleCancel(const wybp::MessageHeader &header);
    void handleCommandResponse(const wybp::MessageHeader &header, const kuwb::Blob &message);
    void closeSessionRequests(std::uint32_t sessionId);
    void sendCommand(wybip::WybHandler *through, const wybi::RouterCommand &command);
    void sendCancelResponse(std::uint32_t sessionId, std::uint32_t requestId, int status);

    kyrma::Allocator                                       *d_allocator_p;
    Executor                                                d_executor;
    std::shared_ptr<kyrma::ManagedPtr<hudp::Service>>       d_service;
    wybi::CommandMediator                                   d_mediator;
    kuwb::BlobBufferFactory                                *d_factory_p;
    wybip::WybHandler                                      *d_router_p;
    Contexts                                                d_contexts;   // under `d_lock`
    JobGate                                                 d_gate;   // the jobs borrow it
    std::string                                             d_name;
    std::map<std::string, int, std::less<>>                 d_domains;
    std::set<wybi::CommandMediator *>                       d_mediators;
    mutable kyrmt::Mutex                                    d_lock;
    // A sessionless request closed within its own job, on the job's thread
    // (0: none), whose entry stays until the next job's locked look-up.
    // Only jobs touch it, and they run one at a time.
    std::uint32_t                                           d_closedInJob = 0;
    kyrmt::Mutex                                            d_inlineJobLock;   // no executor
};

}  // namespace wybhud

#endif
