#ifndef INCLUDED_GAXHUD_TESTINTERFACE
#define INCLUDED_GAXHUD_TESTINTERFACE

// Fakes of the network interface for the tests of the script network
// adapters and of whatever defines them for an application.  Every fake
// writes what it is asked into one shared `TestNetworkLog`, one line per
// call, so a test compares the whole conversation at once:
//   "<name> response <message>[ final]", "<name> close[ <message>]",
//   "<name> message <message>", "register <url>[ priority <n>]",
//   "unregister <url> <service>", "requester", "send <url>"
// where a message prints as "o[<type>=<text> ...] p[<type>=<text> ...]" and
// a service as "s1", "s2", ... in the order the interface first saw them.
//
// `TestRequestContext` and `TestServerSession` behave as the network's
// own: a closed context ignores responses and closes, a final response
// closes it, `cancel` ends it as the client's cancel does.
// `TestInterface` records registrations (keeping the services) and calls a
// registered service's four operations from a thread of its own, as the
// router does, returning once that call has returned.
//
// Thread safety: every fake guards itself with a mutex.
//
//   gaxhud::TestNetworkLog log;
//   gaxhud::TestInterface  network(&log);
//   auto context = std::make_shared<gaxhud::TestRequestContext>(&log, "r1");
//   network.handleRequest(0, context, "local://svc/a", message);

#include <hudp_interface.h>
#include <hudp_requestcontext.h>
#include <hudp_requester.h>
#include <hudp_serversession.h>
#include <hudt_correlator.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace hudt {
class Message;
}

namespace gaxhud {

class TestNetworkLog {
  public:
    void add(const std::string &line);

    std::vector<std::string> lines() const;

    // The lines joined with "\n".
    std::string text() const;

    void clear();

    // "o[...] p[...]" for `message` (see above).
    static std::string describe(const hudt::Message &message);

  private:
    mutable std::mutex       d_mutex;
    std::vector<std::string> d_lines;
};

class TestServerSession : public hudp::ServerSession {
  public:
    TestServerSession(TestNetworkLog *log, std::string_view name);

    void             close(const hudt::Message &message) override;
    void             close() override;
    void             sendMessage(const hudt::Message &message) override;
    void             setCorrelator(const hudt::Correlator &correlator) override;
    hudt::Correlator correlator() override;
    bool             isClosed() override;

  private:
    mutable std::mutex d_mutex;
    TestNetworkLog    *d_log_p;
    std::string        d_name;
    hudt::Correlator   d_correlator;
    bool               d_closed = false;
};

class TestRequestContext : public hudp::RequestContext {
  public:
    // A context named `name` that arrived on `session` (may be null).
    TestRequestContext(TestNetworkLog                             *log,
                       std::string_view                            name,
                       std::shared_ptr<hudp::ServerSession> session = nullptr);

    void setCorrelator(const hudt::Correlator &correlator) override;
    void sendResponse(const hudt::Message &message, bool isFinal) override;
    void close(const hudt::Message &message) override;
    void close() override;
    hudt::Correlator                     correlator() override;
    bool                                 isCanceled() override;
    std::shared_ptr<hudp::ServerSession> serverSession() override;

    // Ends the request as the client's cancel does (nothing is logged).
    void cancel();

  private:
    mutable std::mutex                   d_mutex;
    TestNetworkLog                      *d_log_p;
    std::string                          d_name;
    std::shared_ptr<hudp::ServerSession> d_session;
    hudt::Correlator                     d_correlator;
    bool                                 d_closed = false;
};

// Takes every request ("send <url>"), keeping its correlator in the list
// given (the native copies of outstanding requests); opens no session.
class TestRequester : public hudp::Requester {
  public:
    TestRequester(TestNetworkLog *log, std::vector<hudt::Correlator> *sent);

    void cancelRequest(const hudt::Correlator &correlator) override;
    int  openSession(kyrma::ManagedPtr<hudp::ClientSession> *result,
                     const hudt::Correlator                 &correlator,
                     std::string_view                        url) override;
    int  sendRequest(std::string_view url, const hudt::Request &request) override;

  private:
    TestNetworkLog                *d_log_p;
    std::vector<hudt::Correlator> *d_sent_p;
};

class TestInterface : public hudp::Interface {
  public:
    explicit TestInterface(TestNetworkLog *log);

    // A `TestRequester`, or null while `setRefuseRequesters(true)`.
    kyrma::ManagedPtr<hudp::Requester> createRequester(
                                      const EventCallback &callback) override;
    int registerService(std::string_view                 url,
                        kyrma::ManagedPtr<hudp::Service> service) override;
    int registerService(std::string_view                 url,
                        kyrma::ManagedPtr<hudp::Service> service,
                        const hudt::RegistrationOptions &options) override;
    int unregisterService(hudp::Service *service, std::string_view url) override;

    // What the next registrations and unregistrations answer (0 at first).
    void setRegisterResult(int rc) { d_registerResult = rc; }
    void setUnregisterResult(int rc) { d_unregisterResult = rc; }
    void setRefuseRequesters(bool refuse) { d_refuseRequesters = refuse; }

    // The service registered `index`-th (from 0; registrations refused
    // included), kept by the interface.
    std::shared_ptr<hudp::Service> service(int index) const;
    int numServices() const;

    // The callback of the last requester made.
    EventCallback lastCallback() const;

    // The correlators of the requests the requesters took (script thread).
    std::vector<hudt::Correlator> &sent() { return d_sent; }

    // The four operations of `service`, each called from a new thread; the
    // call has returned when these do.
    int  openSession(const std::shared_ptr<hudp::Service>       &service,
                     std::string_view                            url,
                     const std::shared_ptr<hudp::ServerSession> &session);
    int  handleRequest(const std::shared_ptr<hudp::Service>        &service,
                       const std::shared_ptr<hudp::RequestContext> &context,
                       std::string_view                             url,
                       const hudt::Message                         &message);
    void sessionClosed(const std::shared_ptr<hudp::Service>       &service,
                       const std::shared_ptr<hudp::ServerSession> &session);
    void requestCanceled(const std::shared_ptr<hudp::Service>        &service,
                         const std::shared_ptr<hudp::RequestContext> &context);

  private:
    // "s<n>" for `service`, numbering it on first sight.
    std::string nameOf(const hudp::Service *service);

    mutable std::mutex                          d_mutex;
    TestNetworkLog                             *d_log_p;
    std::vector<std::shared_ptr<hudp::Service>> d_services;
    std::map<const hudp::Service *, int>        d_names;
    EventCallback                               d_callback;
    std::vector<hudt::Correlator>               d_sent;
    int                                         d_registerResult   = 0;
    int                                         d_unregisterResult = 0;
    bool                                        d_refuseRequesters = false;
};

}  // namespace gaxhud

#endif
