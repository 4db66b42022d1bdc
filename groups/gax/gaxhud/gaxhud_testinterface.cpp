/*
 * Turns whatever reaches the fakes into text in one shared log, which a test can compare as a
 * whole. The session, context, requester and interface hold a plain pointer to that log, so it
 * must outlive them. Where a fake locks its own mutex, it does so before the log locks its own;
 * the log never calls back into a fake, so that order cannot reverse. The interface also plays the
 * network: it keeps the services registered with it and runs their operations on a short-lived
 * thread, blocking the caller until that thread is done.
 */
#include <gaxhud_testinterface.h>

#include <hudp_clientsession.h>
#include <hudp_service.h>
#include <hudt_message.h>
#include <hudt_registrationoptions.h>
#include <hudt_request.h>

#include <kuwb_blobutil.h>
#include <kyrma_sharedptrutil.h>

#include <thread>
#include <utility>

namespace gaxhud {
namespace {

// An element without bytes still prints its type and the equals sign, so the text is non-empty
// after the first element and the emptiness test puts spaces only between elements: types a and b
// holding 1 and 2 give "a=1 b=2".
std::string describeElements(const hudt::Message::Elements &elements)
{
    std::string text;
    for (const hudt::MessageElement &element : elements) {
        std::string bytes;
        kuwb::BlobUtil::copyToString(&bytes, element.data());
        text += (text.empty() ? "" : " ") + std::string(element.type()) + "=" +
                bytes;
    }
    return text;
}

// Runs `call` on a thread of its own and waits for it.
template <class CALL>
void onNetworkThread(CALL &&call)
{
    // The callables passed below capture by reference. That works because join returns before the
    // caller's locals go, and it also makes a result written on the thread visible here. An
    // exception escaping the call ends the process through std::terminate instead of reaching the
    // test.
    std::thread network(std::forward<CALL>(call));
    network.join();
}

}  // namespace

// ---- TestNetworkLog

void TestNetworkLog::add(const std::string &line)
{
    std::lock_guard<std::mutex> lock(d_mutex);
    d_lines.push_back(line);
}

// Returns a copy taken under the lock, so the caller can walk it while other threads go on adding.
std::vector<std::string> TestNetworkLog::lines() const
{
    std::lock_guard<std::mutex> lock(d_mutex);
    return d_lines;
}

std::string TestNetworkLog::text() const
{
    std::string result;
    // Takes its lines from lines() without locking here: the mutex is not recursive, so holding it
    // across that call would deadlock.
    for (const std::string &line : lines()) {
        result += (result.empty() ? "" : "\n") + line;
    }
    return result;
}

void TestNetworkLog::clear()
{
    std::lock_guard<std::mutex> lock(d_mutex);
    d_lines.clear();
}

std::string TestNetworkLog::describe(const hudt::Message &message)
{
    return "o[" + describeElements(message.options()) + "] p[" +
           describeElements(message.payload()) + "]";
}

// ---- TestServerSession

TestServerSession::TestServerSession(TestNetworkLog *log, std::string_view name)
: d_log_p(log)
, d_name(name)
{
}

// Does not look at whether the session is closed already, so unlike a request context it logs
// repeated closes too.
void TestServerSession::close(const hudt::Message &message)
{
    std::lock_guard<std::mutex> lock(d_mutex);
    d_closed = true;
    d_log_p->add(d_name + " close " + TestNetworkLog::describe(message));
}

void TestServerSession::close()
{
    std::lock_guard<std::mutex> lock(d_mutex);
    d_closed = true;
    d_log_p->add(d_name + " close");
}

void TestServerSession::sendMessage(const hudt::Message &message)
{
    // Needs no lock of its own, because d_name is not changed after construction and the log
    // guards itself. A message sent after a close is logged as well.
    d_log_p->add(d_name + " message " + TestNetworkLog::describe(message));
}

void TestServerSession::setCorrelator(const hudt::Correlator &correlator)
{
    std::lock_guard<std::mutex> lock(d_mutex);
    d_correlator = correlator;
}

hudt::Correlator TestServerSession::correlator()
{
    std::lock_guard<std::mutex> lock(d_mutex);
    return d_correlator;
}

bool TestServerSession::isClosed()
{
    std::lock_guard<std::mutex> lock(d_mutex);
    return d_closed;
}

// ---- TestRequestContext

TestRequestContext::TestRequestContext(
                                 TestNetworkLog                      *log,
                                 std::string_view                     name,
                                 std::shared_ptr<hudp::ServerSession> session)
: d_log_p(log)
, d_name(name)
, d_session(std::move(session))
{
}

void TestRequestContext::setCorrelator(const hudt::Correlator &correlator)
{
    std::lock_guard<std::mutex> lock(d_mutex);
    d_correlator = correlator;
}

void TestRequestContext::sendResponse(const hudt::Message &message,
                                      bool                 isFinal)
{
    // The check, the change of state and the log line share one lock, so when two threads race to
    // end the request only the first leaves a line.
    std::lock_guard<std::mutex> lock(d_mutex);
    if (d_closed) {
        return;
    }
    // d_closed is false at this point, so a non-final response keeps the context open for more.
    d_closed = isFinal;
    d_log_p->add(d_name + " response " + TestNetworkLog::describe(message) +
                 (isFinal ? " final" : ""));
}

void TestRequestContext::close(const hudt::Message &message)
{
    std::lock_guard<std::mutex> lock(d_mutex);
    if (d_closed) {
        return;
    }
    d_closed = true;
    d_log_p->add(d_name + " close " + TestNetworkLog::describe(message));
}

void TestRequestContext::close()
{
    std::lock_guard<std::mutex> lock(d_mutex);
    if (d_closed) {
        return;
    }
    d_closed = true;
    d_log_p->add(d_name + " close");
}

hudt::Correlator TestRequestContext::correlator()
{
    std::lock_guard<std::mutex> lock(d_mutex);
    return d_correlator;
}

// True after any end of the request, be it a final response, a close or a cancel, since they share
// one flag.
bool TestRequestContext::isCanceled()
{
    std::lock_guard<std::mutex> lock(d_mutex);
    return d_closed;
}

std::shared_ptr<hudp::ServerSession> TestRequestContext::serverSession()
{
    return d_session;
}

void TestRequestContext::cancel()
{
    std::lock_guard<std::mutex> lock(d_mutex);
    d_closed = true;
}

// ---- TestRequester

TestRequester::TestRequester(TestNetworkLog                *log,
                             std::vector<hudt::Correlator> *sent)
: d_log_p(log)
, d_sent_p(sent)
{
}

// Neither logs nor removes anything: the correlator stays in the list of sent ones.
void TestRequester::cancelRequest(const hudt::Correlator &) {}

int TestRequester::openSession(kyrma::ManagedPtr<hudp::ClientSession> *,
                               const hudt::Correlator &,
                               std::string_view)
{
    return -1;
}

// Appends to a list the requester does not own. For requesters made by TestInterface that is the
// interface's d_sent, so they must not be used after the interface is gone.
int TestRequester::sendRequest(std::string_view url, const hudt::Request &request)
{
    d_log_p->add("send " + std::string(url));
    d_sent_p->push_back(request.correlator);
    return 0;
}

// ---- TestInterface

TestInterface::TestInterface(TestNetworkLog *log)
: d_log_p(log)
{
}

kyrma::ManagedPtr<hudp::Requester> TestInterface::createRequester(
                                                 const EventCallback &callback)
{
    std::lock_guard<std::mutex> lock(d_mutex);
    // Logged before the refusal is decided, so a refused attempt shows up too. A refusal also
    // leaves the callback of the last granted requester in place.
    d_log_p->add("requester");
    if (d_refuseRequesters) {
        return nullptr;
    }
    d_callback = callback;
    return kyrma::ManagedPtrUtil::make<TestRequester>(nullptr, d_log_p,
                                                      &d_sent);
}

int TestInterface::registerService(std::string_view                 url,
                                   kyrma::ManagedPtr<hudp::Service> service)
{
    std::lock_guard<std::mutex> lock(d_mutex);
    d_log_p->add("register " + std::string(url));
    d_services.push_back(kyrma::SharedPtrUtil::toShared(std::move(service)));
    // Called only to number the service now, so that names follow the order of registration: with
    // two services registered, unregistering the second first still logs "s2".
    nameOf(d_services.back().get());
    return d_registerResult;
}

int TestInterface::registerService(std::string_view                 url,
                                   kyrma::ManagedPtr<hudp::Service> service,
                                   const hudt::RegistrationOptions &options)
{
    std::lock_guard<std::mutex> lock(d_mutex);
    d_log_p->add("register " + std::string(url) + " priority " +
                 std::to_string(options.priority));
    d_services.push_back(kyrma::SharedPtrUtil::toShared(std::move(service)));
    nameOf(d_services.back().get());
    return d_registerResult;
}

int TestInterface::unregisterService(hudp::Service *service,
                                     std::string_view url)
{
    std::lock_guard<std::mutex> lock(d_mutex);
    // The service stays in d_services, so indexes passed to service() do not shift. One that was
    // never registered gets the next free number here.
    d_log_p->add("unregister " + std::string(url) + " " + nameOf(service));
    return d_unregisterResult;
}

std::shared_ptr<hudp::Service> TestInterface::service(int index) const
{
    std::lock_guard<std::mutex> lock(d_mutex);
    // at() throws std::out_of_range for an index past the end; a negative one converts to a huge
    // unsigned value and throws as well.
    return d_services.at(index);
}

int TestInterface::numServices() const
{
    std::lock_guard<std::mutex> lock(d_mutex);
    return static_cast<int>(d_services.size());
}

hudp::Interface::EventCallback TestInterface::lastCallback() const
{
    std::lock_guard<std::mutex> lock(d_mutex);
    return d_callback;
}

// The caller must hold d_mutex, since this reads and changes d_names without locking.
std::string TestInterface::nameOf(const hudp::Service *service)
{
    // emplace leaves an existing entry alone, so a known service keeps its number and the value
    // computed here is dropped. With two names in the map, a new service becomes "s3".
    const auto inserted =
        d_names.emplace(service, static_cast<int>(d_names.size()) + 1);
    return "s" + std::to_string(inserted.first->second);
}

int TestInterface::openSession(const std::shared_ptr<hudp::Service>       &service,
                               std::string_view                            url,
                               const std::shared_ptr<hudp::ServerSession> &session)
{
    int rc = 0;
    // d_mutex is not held during the call, so a service may register, unregister or ask for a
    // requester from inside it without deadlocking. The same goes for the three operations below.
    onNetworkThread([&] {
        rc = service->openSession(url, kyrma::SharedPtrUtil::toManaged(session));
    });
    return rc;
}

int TestInterface::handleRequest(
                         const std::shared_ptr<hudp::Service>        &service,
                         const std::shared_ptr<hudp::RequestContext> &context,
                         std::string_view                             url,
                         const hudt::Message                         &message)
{
    int rc = 0;
    onNetworkThread([&] {
        rc = service->handleRequest(kyrma::SharedPtrUtil::toManaged(context),
                                    url, message);
    });
    return rc;
}

void TestInterface::sessionClosed(
                          const std::shared_ptr<hudp::Service>       &service,
                          const std::shared_ptr<hudp::ServerSession> &session)
{
    onNetworkThread([&] {
        service->sessionClosed(kyrma::SharedPtrUtil::toManaged(session));
    });
}

void TestInterface::requestCanceled(
                         const std::shared_ptr<hudp::Service>        &service,
                         const std::shared_ptr<hudp::RequestContext> &context)
{
    onNetworkThread([&] {
        service->requestCanceled(kyrma::SharedPtrUtil::toManaged(context));
    });
}

}  // namespace gaxhud
