#ifndef INCLUDED_A_MOXHUD_CHANNELFACTORYSERVICE
#define INCLUDED_A_MOXHUD_CHANNELFACTORYSERVICE

// The server side of `a_moxhud::ChannelFactory`: one service per listener,
// registered at the listener's URL.  Every session is accepted; its first
// request creates a connection record (kept as the session's correlator),
// a server-side channel owning that request's context (peer URI: the URL
// followed by "(n)", n counting this listener's sessions from 1) and the
// listener's CHANNEL_UP (or decoration, then CHANNEL_UP or ACCEPT_FAILED).
// The payloads of every request, the first included, become data of the
// channel on the connection's queue; no request is answered here.
//
// Thread safety: the service operations run on the interface's delivery
// thread; completions and closes on the connection's queue; `shutdown` on
// the thread that stops the factory or releases the listen handle, never
// on a queue thread it would wait for.
//
//   auto service = std::make_shared<ChannelFactory_Service>(factory, handle, url);
//   interface->registerService(url, kyrma::ManagedPtrUtil::share(service));
//   ...  interface->unregisterService(service.get(), url);  service->shutdown();

#include <a_moxhud_channelfactory.h>

#include <hudp_service.h>

#include <kyrmt_mutex.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>

namespace a_moxhud {

class ChannelFactory_Service : public hudp::Service,
                               public std::enable_shared_from_this<ChannelFactory_Service> {
  public:
    ChannelFactory_Service(ChannelFactory                               *factory,
                           const std::shared_ptr<ChannelFactory_Handle> &handle,
                           const std::string                            &url,
                           kyrma::Allocator                             *basicAllocator = nullptr);
    ChannelFactory_Service(const ChannelFactory_Service &)            = delete;
    ChannelFactory_Service &operator=(const ChannelFactory_Service &) = delete;
    ~ChannelFactory_Service() override;

    void requestCanceled(kyrma::ManagedPtr<hudp::RequestContext> context) override;
    void sessionClosed(kyrma::ManagedPtr<hudp::ServerSession> session) override;

    // Accepts every session: 0.
    int openSession(std::string_view url, kyrma::ManagedPtr<hudp::ServerSession> session) override;

    // -1 for a request without session, else 0 (see above).
    int handleRequest(kyrma::ManagedPtr<hudp::RequestContext> context,
                      std::string_view                        url,
                      const hudt::Message                    &message) override;

    // Ends every connection: the network streams at once, the channels on
    // their queues; returns when every close has run.
    void shutdown();

    const std::string &url() const { return d_url; }

    // Accepted connections still open.
    int numConnections() const;

  private:
    typedef std::shared_ptr<ChannelFactory_Connection> ConnectionPtr;

    void accept(kyrma::ManagedPtr<hudp::RequestContext> *context,
                hudp::ServerSession                     *session,
                std::string_view                         url,
                const hudt::Message                     &message);
    void onChannelDecorated(const ConnectionPtr               &connection,
                            const moxsc::Status               &status,
                            kyrma::ManagedPtr<moxsc::Channel> *channel);
    void completeAccept(const ConnectionPtr                   &connection,
                        const moxsc::Status                   &status,
                        const std::shared_ptr<moxsc::Channel> &channel);
    void closeConnection(const ConnectionPtr &connection);
    void postCloseConnection(const ConnectionPtr &connection);

    ChannelFactory                                     *d_factory_p;
    std::shared_ptr<ChannelFactory_Handle>              d_handle;
    std::string                                         d_url;
    std::map<ChannelFactory_Connection *, ConnectionPtr> d_connections;
    mutable kyrmt::Mutex                                d_lock;
    std::atomic<int>                                    d_sessionCounter;
    kyrma::Allocator                                   *d_allocator_p;
};

}  // namespace a_moxhud

#endif
