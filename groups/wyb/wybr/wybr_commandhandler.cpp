/*
 * Carries out the commands that clients send to the router: handleCommand() decodes a message,
 * runs the method for its kind and sends back the answer that method left in the Context, if it
 * left one. Each logged-on client has a record with its health state and its remembered
 * registrations. checkHealth() moves a silent client on to downgraded, which takes its
 * registrations out of the URL-handler manager, and then to disconnect; a health status from a
 * downgraded client puts them back. The map of records has a reader-writer lock and each record a
 * spin lock; where both are held, the map's is taken first.
 */
#include <wybr_commandhandler.h>

#include <wybr_urlhandlermanager.h>

#include <wybi_commandutil.h>
#include <wybi_routercommand.h>
#include <wybip_peerinfo.h>
#include <wybip_wybhandler.h>
#include <wybp_messageheader.h>

#include <moxst_statvalueprinter.h>
#include <moxu_blobposition.h>
#include <moxu_machinestatemanager.h>

#include <kivl_log.h>
#include <kuwb_blob.h>
#include <kyrma_defaultallocator.h>
#include <kyrmt_lockguard.h>
#include <kyrmt_threadutil.h>

#include <climits>
#include <iostream>
#include <sstream>

KIVL_LOG_SET_CATEGORY("WYB.R.COMMANDHANDLER");

namespace wybr {
namespace {

// The health state of a logged-on client, kept in its record. Enabling health checks gives
// e_ANSWERED, disabling them e_LOGGED_ON, which checkHealth() leaves alone. A health query moves
// e_ANSWERED to e_WAITING, and a health status moves it back. Without one the client goes on to
// e_DOWNGRADED and then e_DISCONNECT. d_unresponsive counts the clients in these last two states,
// so code that moves a client into or out of the pair must adjust the count.
enum State {
    e_LOGGED_ON    = 0,
    e_DISCONNECT   = 1,
    e_DOWNGRADED   = 2,
    e_ANSWERED     = 3,
    e_WAITING      = 4
};

const char k_NOT_LOGGED_ON[]     = "Not logged on";
const char k_MUST_DISCONNECT[]   = "Handler must disconnect";
const char k_NOT_REGISTERED[]    = "Not registered for URL";
const char k_PRIORITY_RANGE[]    = "Priority must be in the range [-1000, 1000]";
const char k_ALREADY_REGISTERED[] = "Already registered";

// Holds a client's spin lock (atomic exchange of 1, release by storing 0).
class SpinGuard {
  public:
    // The lock is not recursive: a thread that takes it twice for the same client spins without
    // end.
    explicit SpinGuard(std::atomic<int> *lock) : d_lock_p(lock)
    {
        // Reading back 1 means that another holder has the lock. The acquire order pairs with the
        // release store in release(), so the new holder sees what the last one wrote to the
        // record.
        while (d_lock_p->exchange(1, std::memory_order_acquire) != 0) {
            kyrmt::ThreadUtil::yield();
        }
    }
    // A copied guard would store 0 a second time and could free the lock while another thread
    // holds it.
    SpinGuard(const SpinGuard &)            = delete;
    SpinGuard &operator=(const SpinGuard &) = delete;
    ~SpinGuard() { release(); }

    // May be called early, before a message is sent for instance; the pointer is then null, so the
    // destructor does not unlock again.
    void release()
    {
        if (d_lock_p) {
            d_lock_p->store(0, std::memory_order_release);
            d_lock_p = nullptr;
        }
    }

  private:
    std::atomic<int> *d_lock_p;
};

std::string printed(const wybi::RouterCommand &command)
{
    std::ostringstream out;
    command.print(out, 0, -1);
    return out.str();
}

std::string printedInterval(std::int64_t nanoseconds)
{
    std::ostringstream out;
    moxst::StatValuePrinter::printTimeInterval(out, nanoseconds, 2);
    return out.str();
}

// Tells health traffic, which recurs for as long as checks run, from other commands: it is logged
// at TRACE and the rest at INFO.
bool isHealthCommand(const wybi::RouterCommand &command)
{
    return command.isGetHealthStatusValue() || command.isSetHealthStatusValue();
}

// The text goes through "%s" because it can hold client names and URLs, and a percent sign in one
// of them must not be read as a format.
void logWarn(const std::string &text) { KIVL_LOGF_WARN("%s", text.c_str()); }
void logInfo(const std::string &text) { KIVL_LOGF_INFO("%s", text.c_str()); }
void logError(const std::string &text) { KIVL_LOGF_ERROR("%s", text.c_str()); }

// Unexpected manager results are also shown to whoever runs the router.
void toStandardError(const std::string &text) { std::cerr << text << std::endl; }

// `now - then` without overflow (two's complement wrap, as the 64-bit
// difference of the clock readings).
std::int64_t difference(std::int64_t now, std::int64_t then)
{
    // checkHealth() relies on this for a last check time of LLONG_MAX: with now = 5 the result is
    // 5 - LLONG_MAX, a large negative number, which reaches no positive time limit.
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(now)
                                     - static_cast<std::uint64_t>(then));
}

}  // namespace

// One command being carried out: who sent it, what it says, the answer.
struct CommandHandler::Context {
    wybip::WybHandler         *source;
    // A reference, so the decoded command must outlive the context.
    const wybi::RouterCommand &command;
    // Left undefined by a method that has nothing to reply; handleCommand() then sends no answer.
    wybi::RouterCommand        answer;
    std::string                sourceName;
    std::string                commandText;

    // The name and the printed command are taken once here, since several log lines of one command
    // use them.
    Context(wybip::WybHandler *s, const wybi::RouterCommand &c)
    : source(s), command(c), sourceName(s->name()), commandText(printed(c))
    {}

    void fail(const std::string &reason) { answer.makeFailure() = reason; }
    void succeed() { answer.makeSuccess() = 0; }

    // "<text>  Source: <name>, Command: <command>"
    std::string line(const char *text) const
    {
        return std::string(text) + "  Source: " + sourceName + ", Command: " + commandText;
    }
};

CommandHandler::CommandHandler(const CommandHandler_Configuration &config,
                               kyrma::Allocator                   *allocator)
: d_config(config)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
{
}

CommandHandler::~CommandHandler() = default;

std::shared_ptr<CommandHandler::HandlerInfo>
CommandHandler::find(wybip::WybHandler *handler) const
{
    // The returned pointer shares ownership, so the record stays alive for the caller after this
    // lock is gone, even if another thread logs the client off. The fields read through it still
    // need the record's spin lock.
    kyrmt::ReadLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
    const auto found = d_clients.find(handler);
    return found == d_clients.end() ? nullptr : found->second;
}

bool CommandHandler::isLoggedOn(wybip::WybHandler *handler) const
{
    // Asked for every new request: no copy of the record (two atomic
    // operations on a count that other threads share).
    kyrmt::ReadLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
    const auto found = d_clients.find(handler);
    // An entry with a null record counts as not logged on, which agrees with the null that find()
    // returns for it.
    return found != d_clients.end() && found->second;
}

// Gives -1 for a client that is not logged on, otherwise its State value from 0 to 4. The state
// may change as soon as the spin lock is released.
int CommandHandler::clientState(wybip::WybHandler *handler) const
{
    const std::shared_ptr<HandlerInfo> info = find(handler);
    if (!info) {
        return -1;
    }
    SpinGuard guard(&info->spinLock);
    return info->state;
}

void CommandHandler::properties(UrlHandlerManager_Registration *registration,
                                wybip::WybHandler              *handler) const
{
    const wybip::PeerInfo *peer = handler->peerInfo();
    // Only a peer that is a local process supplies a data center and a machine; for other peers,
    // or none, the registration keeps the values it came with.
    if (!peer || peer->kind() != wybip::PeerInfo::e_LOCAL_PROCESS) {
        return;
    }
    registration->dataCenter = peer->number();
    if (d_config.machineStateManager) {
        registration->machine =
            d_config.machineStateManager->getMachineState(peer->machineName());
    }
}

// Encodes the command and hands it to the destination. The last digit of a failure tells the step:
// an encoding result of -1 becomes -1 * 10 - 1 = -11, a delivery result of -1 becomes -1 * 10 - 2
// = -12. Both failures are logged here, so callers need not log them again.
int CommandHandler::sendCommand(wybip::WybHandler         *destination,
                                std::uint32_t              sessionId,
                                std::uint32_t              requestId,
                                const wybi::RouterCommand &command)
{
    const std::string text = printed(command);
    const std::string name = destination->name();
    kuwb::Blob        message(d_config.blobBufferFactory, d_allocator_p);
    const int rc = wybi::CommandUtil::encodeCommand(&message, d_config.blobBufferFactory,
                                                    sessionId, requestId, command);
    if (rc != 0) {
        logError("Couldn't encode command message.  Ret: " + std::to_string(rc)
                 + ", Destination: " + name + ", Message: " + text);
        return rc * 10 - 1;
    }
    const std::string sending = "Sending command message. Destination: " + name
                              + ", Message: " + text;
    if (isHealthCommand(command)) {
        KIVL_LOGF_TRACE("%s", sending.c_str());
    }
    else {
        logInfo(sending);
    }
    const int delivered = destination->handleMessage(d_config.router, &message);
    if (delivered != 0) {
        logError("Couldn't send command message.  Ret: " + std::to_string(delivered)
                 + ", Destination: " + name + ", Message: " + text);
        return delivered * 10 - 2;
    }
    return 0;
}

int CommandHandler::handleCommand(wybi::RouterCommand       *command,
                                  wybip::WybHandler         *source,
                                  const wybp::MessageHeader *header,
                                  kuwb::Blob                *message)
{
    // Without a header the answer goes out with session and request id 0, the same ids as the
    // messages the router sends unasked.
    const std::uint32_t sessionId = header ? header->sessionId : 0;
    const std::uint32_t requestId = header ? header->requestId : 0;

    const int decoded = wybi::CommandUtil::decodeCommand(command, *message);
    // A message that cannot be decoded is still answered, with a failure. The result is 0 once
    // that answer is sent, so 0 does not mean that a command was carried out; a failed send with
    // -11 gives -11 * 10 - 1 = -111.
    if (decoded != 0) {
        std::ostringstream dump;
        moxu::BlobPositionUtil::printRange(dump, *message, 128);
        logWarn("Couldn't decode command.  Ret: " + std::to_string(decoded) + ", Source: "
                + source->name() + ", Message: " + dump.str());
        wybi::RouterCommand failure;
        failure.makeFailure() = "Couldn't decode message";
        const int rc = sendCommand(source, sessionId, requestId, failure);
        return rc == 0 ? 0 : rc * 10 - 1;
    }

    Context            context(source, *command);
    std::ostringstream received;
    received << "Received command.  Source: " << context.sourceName
             << ", SourcePtr: " << static_cast<const void *>(source)
             << ", Command: " << context.commandText;
    if (isHealthCommand(*command)) {
        KIVL_LOGF_TRACE("%s", received.str().c_str());
    }
    else {
        logInfo(received.str());
    }

    switch (command->selectionId()) {
    case wybi::RouterCommand::e_LOGON:
        logon(context);
        break;
    case wybi::RouterCommand::e_LOGOFF:
        logoff(context);
        break;
    case wybi::RouterCommand::e_REGISTER_AS_URL_HANDLER:
    case wybi::RouterCommand::e_UNREGISTER_AS_URL_HANDLER:
    case wybi::RouterCommand::e_REGISTER_AS_REMOTE_HANDLER:
    case wybi::RouterCommand::e_UPDATE_URL_HANDLER_PRIORITY: {
        // These four kinds need a logged-on client, because they read or change its record. The
        // shared pointer keeps that record alive through the block even if the client is logged
        // off meanwhile.
        const std::shared_ptr<HandlerInfo> info = find(source);
        if (!info) {
            std::ostringstream line;
            const int          id = command->selectionId();
            line << (id == wybi::RouterCommand::e_UNREGISTER_AS_URL_HANDLER
                         ? "Received unregistration request from client who isn't "
                           "logged on."
                         : "Received registration request from client who isn't "
                           "logged on.")
                 << "  Source: " << context.sourceName;
            if (id == wybi::RouterCommand::e_UNREGISTER_AS_URL_HANDLER
                || id == wybi::RouterCommand::e_REGISTER_AS_REMOTE_HANDLER) {
                line << ", SourcePtr: " << static_cast<const void *>(source);
            }
            line << ", Command: " << context.commandText;
            logWarn(line.str());
            context.fail(k_NOT_LOGGED_ON);
            break;
        }
        // Held for the whole registration change, so that the state tested below cannot move under
        // it, for example by checkHealth() downgrading the client halfway. It is released at the
        // end of this block, before the answer is sent.
        SpinGuard guard(&info->spinLock);
        // A client asked to disconnect can no longer change its registrations, while a downgraded
        // one can: its changes go to the remembered entries.
        if (info->state == e_DISCONNECT) {
            logWarn(context.line(
                     "Received request from client that was asked to disconnect."));
            context.fail(k_MUST_DISCONNECT);
            break;
        }
        switch (command->selectionId()) {
        case wybi::RouterCommand::e_REGISTER_AS_URL_HANDLER:
            registerUrls(context, *info);
            break;
        case wybi::RouterCommand::e_UNREGISTER_AS_URL_HANDLER:
            unregisterUrls(context, *info);
            break;
        case wybi::RouterCommand::e_REGISTER_AS_REMOTE_HANDLER:
            registerHost(context, *info);
            break;
        default:
            updatePriority(context, *info);
            break;
        }
        break;
    }
    case wybi::RouterCommand::e_SET_MAX_OUTSTANDING_REQUESTS:
        setMaxOutstanding(context);
        break;
    case wybi::RouterCommand::e_SET_HEALTH_STATUS_ENABLEMENT:
        setEnablement(context);
        break;
    case wybi::RouterCommand::e_GET_HEALTH_STATUS:
        getHealth(context);
        break;
    case wybi::RouterCommand::e_SET_HEALTH_STATUS:
        setHealth(context);
        break;
    default:
        // A decoded command of another kind is not answered. The caller gets 1 and finds the
        // command in *command.
        return 1;
    }

    // Logoff, health status, health query and an accepted remote registration leave no answer, so
    // nothing is sent for them.
    if (context.answer.isUndefinedValue()) {
        return 0;
    }
    return sendCommand(source, sessionId, requestId, context.answer);
}

void CommandHandler::logon(Context &context)
{
    bool inserted;
    {
        kyrmt::WriteLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
        // The subscript adds a null pointer for a client not yet in the map, and that null marks
        // it as new. Test and creation share one write lock, so of two logons for the same client
        // only one is taken as the first.
        auto &slot = d_clients[context.source];
        inserted   = !slot;
        if (inserted) {
            slot = std::allocate_shared<HandlerInfo>(
                         std::pmr::polymorphic_allocator<HandlerInfo>(d_allocator_p));
        }
    }
    if (inserted) {
        logInfo(context.line("Client successfully logged on."));
        context.succeed();
    }
    else {
        // The existing record, with its state and remembered registrations, is left untouched;
        // only the answer differs from a first logon.
        logWarn(context.line("Received logon command from already logged-on client."));
        context.fail("Already logged on");
    }
    // Makes (or keeps) the handler's record in the URL-handler manager.
    UrlHandlerManager_Registration registration;
    registration.handler = context.source;
    properties(&registration, context.source);
    d_config.urlHandlerManager->registerHandler(registration);
}

void CommandHandler::logoff(Context &context)
{
    // The record is moved out under the write lock and kept alive by this pointer, so the spin
    // lock and the manager are used after the map lock is released.
    std::shared_ptr<HandlerInfo> removed;
    {
        kyrmt::WriteLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
        const auto found = d_clients.find(context.source);
        if (found != d_clients.end()) {
            removed = std::move(found->second);
            d_clients.erase(found);
        }
    }
    if (!removed) {
        logWarn(context.line("Received logoff command from client who isn't logged on."));
        return;
    }
    {
        // Another thread may have got the record from find() before it was erased and still be
        // changing its state, so the state is read under the spin lock.
        SpinGuard guard(&removed->spinLock);
        if (removed->state == e_DISCONNECT || removed->state == e_DOWNGRADED) {
            // The client leaves the map, so it must leave the count too; otherwise it would use up
            // one of the allowed downgrades for good.
            --d_unresponsive;
        }
    }
    d_config.urlHandlerManager->unregisterAll(context.source);
    logInfo("Client successfully logged off.  Source: " + context.sourceName);
}

void CommandHandler::registerUrl(wybip::WybHandler                  *handler,
                                 HandlerInfo                        &info,
                                 const std::string                  &url,
                                 int                                 priority,
                                 wybi::RegisterAsUrlHandlerResponse *response)
{
    // Registers one URL with the manager and remembers it on success; any other result adds an
    // entry to the response's failed URLs. Both callers, registerUrls() and upgrade(), hold the
    // client's spin lock.
    UrlHandlerManager_Registration registration;
    registration.handler      = handler;
    registration.registration = url;
    registration.isUrl        = true;
    registration.priority     = priority;
    properties(&registration, handler);
    const int rc = d_config.urlHandlerManager->registerHandler(registration);
    const char *reason = nullptr;
    switch (rc) {
    case 0:
        // Runs under the client's spin lock, so a callback that asked clientState() for this same
        // client would never return.
        if (d_config.urlRegisteredCallback) {
            d_config.urlRegisteredCallback(url);
        }
        // Remembered only once the manager has accepted it, with its priority, so that upgrade()
        // can register it again after a downgrade. Kind 0 marks a URL, kind 1 a host.
        info.registrations[url] = HandlerInfo::Remembered{priority, 0};
        return;
    case 1:
        reason = "Invalid registration URL";
        break;
    case 2:
        reason = k_ALREADY_REGISTERED;
        break;
    case 5:
        reason = k_PRIORITY_RANGE;
        break;
    case 6: {
        const std::string text =
            std::string("[WYB ERROR] Received service registration for a restricted "
                        "service from a machine that isn't configured to handle this "
                        "service.  The process attempting registration is most likely "
                        "misbehaving.  Service: ")
            + url + ", Handler: " + handler->name();
        logWarn(text);
        toStandardError(text);
        reason = "Tried advertising restricted service from non-approved machine.";
        break;
    }
    default:
        reason = "Unknown error during registration";
        break;
    }
    wybi::FailedUrl failed;
    failed.url    = url;
    failed.reason = reason;
    response->failedUrls.push_back(std::move(failed));
}

void CommandHandler::registerUrls(Context &context, HandlerInfo &info)
{
    const wybi::RegisterAsUrlHandler  &request  = context.command.registerAsUrlHandler();
    // One priority holds for all URLs of the request; without one it is 0.
    const int                          priority = request.priority.value_or(0);
    // The response is made before the loop, so the client gets an answer even when nothing fails;
    // an empty list of failed URLs then means that all were taken.
    wybi::RegisterAsUrlHandlerResponse &response =
                                      context.answer.makeRegisterAsUrlHandlerResponse();
    for (const std::string &url : request.urls) {
        if (info.state == e_DOWNGRADED) {
            // Only remembered: the next upgrade makes it active.
            if (info.registrations.count(url)) {
                wybi::FailedUrl failed;
                failed.url    = url;
                failed.reason = k_ALREADY_REGISTERED;
                response.failedUrls.push_back(std::move(failed));
            }
            else {
                info.registrations[url] = HandlerInfo::Remembered{priority, 0};
            }
            continue;
        }
        registerUrl(context.source, info, url, priority, &response);
    }
}

void CommandHandler::unregisterUrls(Context &context, HandlerInfo &info)
{
    const wybi::UnregisterAsUrlHandler &request = context.command.unregisterAsUrlHandler();
    const std::string notRegistered =
        "Received URL unregistration request from client who isn't registered for the "
        "URL.  Source: " + context.sourceName + ", Url: ";
    const std::string badUrl =
        "Received URL unregistration request with bad URL.  Source: " + context.sourceName
        + ", Url: ";
    for (const std::string &url : request.urls) {
        const auto remembered = info.registrations.find(url);
        // The manager has already dropped a downgraded client's registrations, so only the
        // remembered entry is to be removed.
        if (info.state == e_DOWNGRADED) {
            if (remembered == info.registrations.end()) {
                logWarn(notRegistered + url);
            }
            else if (remembered->second.kind == 1) {
                logWarn(badUrl + url);
            }
            else {
                info.registrations.erase(remembered);
            }
            continue;
        }
        // Forgotten before the manager is asked, so a later downgrade and upgrade will not bring
        // the URL back, whatever the manager returns.
        if (remembered != info.registrations.end()) {
            info.registrations.erase(remembered);
        }
        UrlHandlerManager_Registration registration;
        registration.handler      = context.source;
        registration.registration = url;
        registration.isUrl        = true;
        const int rc = d_config.urlHandlerManager->unregisterHandler(registration);
        if (rc == 1) {
            logWarn(badUrl + url);
        }
        else if (rc == 3) {
            logWarn(notRegistered + url);
        }
        else if (rc != 0) {
            // The prefix serves two outputs: the log adds the whole command to it, standard error
            // only the list in the request.
            const std::string text =
                "[WYB ERROR] Received unknown return value from UrlHandlerManager.  Source: "
                + context.sourceName + ", Ret: " + std::to_string(rc) + ", Command: ";
            logError(text + context.commandText);
            std::ostringstream urls;
            request.print(urls, 0, -1);
            toStandardError(text + urls.str());
        }
    }
    // The client gets success even when some URLs were not registered or were malformed; those
    // cases are only logged.
    context.succeed();
}

// Registers one host, for registerHost() and for upgrade(). It has no answer to fill in, so
// refusals are only logged. As with registerUrl(), the caller holds the client's spin lock.
void CommandHandler::registerDomain(wybip::WybHandler *handler,
                                    HandlerInfo       &info,
                                    const std::string &host,
                                    int                priority)
{
    const std::string already =
        std::string("Received remote registration request from client who is already "
                    "registered for it.  Source: ")
        + handler->name() + ", Hostname: " + host;
    if (info.state == e_DOWNGRADED) {
        // emplace() leaves an existing entry as it is, so a repeated host keeps its first priority
        // and is only warned about.
        if (!info.registrations.emplace(host, HandlerInfo::Remembered{priority, 1}).second) {
            logWarn(already);
        }
        return;
    }
    UrlHandlerManager_Registration registration;
    registration.handler      = handler;
    registration.registration = host;
    registration.isUrl        = false;
    registration.priority     = priority;
    properties(&registration, handler);
    const int rc = d_config.urlHandlerManager->registerHandler(registration);
    if (rc == 0) {
        info.registrations[host] = HandlerInfo::Remembered{priority, 1};
    }
    else if (rc == 2) {
        logWarn(already);
    }
    else {
        const std::string text =
            std::string("[WYB ERROR] Received unknown return value from UrlHandlerManager."
                        "  Source: ")
            + handler->name() + ", Ret: " + std::to_string(rc) + ", Hostname: " + host;
        logError(text);
        toStandardError(text);
    }
}

void CommandHandler::registerHost(Context &context, HandlerInfo &info)
{
    const wybi::RegisterAsRemoteHandler &request = context.command.registerAsRemoteHandler();
    registerDomain(context.source, info, request.host, request.priority);
}

void CommandHandler::updatePriority(Context &context, HandlerInfo &info)
{
    const wybi::UpdateUrlHandlerPriority &request =
                                           context.command.updateUrlHandlerPriority();
    // The manager is not asked while the client is downgraded, so its two refusals are made here:
    // first an unknown URL, then a priority outside the range. -1000 and 1000 are accepted, 1001
    // is not.
    if (info.state == e_DOWNGRADED) {
        const auto remembered = info.registrations.find(request.url);
        if (remembered == info.registrations.end()) {
            context.fail(k_NOT_REGISTERED);
        }
        else if (request.priority < -1000 || request.priority > 1000) {
            context.fail(k_PRIORITY_RANGE);
        }
        else {
            // Takes effect in the manager at the next upgrade, which registers the URL with this
            // priority.
            remembered->second.priority = request.priority;
            context.succeed();
        }
        return;
    }
    UrlHandlerManager_Registration registration;
    registration.handler      = context.source;
    registration.registration = request.url;
    registration.isUrl        = true;
    registration.priority     = request.priority;
    const int rc = d_config.urlHandlerManager->updateHandler(registration);
    switch (rc) {
    case 0:
        // The remembered priority follows the active one; otherwise a downgrade and upgrade would
        // restore the old value.
        info.registrations[request.url] = HandlerInfo::Remembered{request.priority, 0};
        context.succeed();
        break;
    case 1:
        context.fail("Invalid URL: " + request.url);
        break;
    case 3:
        context.fail(k_NOT_REGISTERED);
        break;
    case 5:
        context.fail(k_PRIORITY_RANGE);
        break;
    default:
        context.fail("Unknown error during priority update: " + std::to_string(rc));
        break;
    }
}

void CommandHandler::setMaxOutstanding(Context &context)
{
    const int maximum = context.command.setMaxOutstandingRequests().maxOutstandingRequests;
    UrlHandlerManager_Registration registration;
    registration.handler                = context.source;
    registration.maxOutstandingRequests = maximum;
    // Half the maximum in integer division: a maximum of 5 gives 2, and a maximum of 1 gives 0.
    registration.resumeLevel            = maximum / 2;
    // No URL is set, as the limit is the client's as a whole. The client's record is not consulted
    // either: an unknown client shows as result 3.
    const int rc = d_config.urlHandlerManager->updateHandler(registration);
    if (rc == 0) {
        context.succeed();
    }
    else if (rc == 3) {
        context.fail(k_NOT_REGISTERED);
    }
    else {
        context.fail("Unknown error during max outstanding requests update: "
                     + std::to_string(rc));
    }
}

void CommandHandler::setEnablement(Context &context)
{
    const std::shared_ptr<HandlerInfo> info = find(context.source);
    if (!info) {
        logWarn(context.line(
                "Received health status enablement from client who isn't logged on."));
        context.fail(k_NOT_LOGGED_ON);
        return;
    }
    SpinGuard guard(&info->spinLock);
    // Either new state lies outside the two that d_unresponsive counts, so a client coming from
    // one of them is taken off the count first.
    if (info->state == e_DISCONNECT || info->state == e_DOWNGRADED) {
        --d_unresponsive;
    }
    // Starting at e_ANSWERED makes the next checkHealth() send a query at once, with no waiting
    // time carried over from before.
    info->state = context.command.setHealthStatusEnablement().enable ? e_ANSWERED
                                                                     : e_LOGGED_ON;
    context.succeed();
}

void CommandHandler::setHealth(Context &context)
{
    const std::shared_ptr<HandlerInfo> info = find(context.source);
    if (!info) {
        logWarn(context.line("Received health status from client who isn't logged on."));
        return;
    }
    SpinGuard guard(&info->spinLock);
    switch (info->state) {
    case e_LOGGED_ON:
        logWarn(context.line(
            "Received health status from client who does not have health checks enabled."));
        return;
    // A status that comes after the request to disconnect changes nothing: the registrations stay
    // out and the client stays in the count.
    case e_DISCONNECT:
        logWarn(context.line(
            "Received health status from client who has been asked to disconnect."));
        return;
    case e_DOWNGRADED:
        --d_unresponsive;
        // Set before upgrade(), because registerDomain() looks at the state: while it is still
        // e_DOWNGRADED, hosts would only be compared with the remembered entries and never reach
        // the manager.
        info->state = e_ANSWERED;
        upgrade(context.source, *info);
        break;
    default:
        break;
    }
    info->state  = e_ANSWERED;
    info->health = context.command.setHealthStatus().status;
}

void CommandHandler::getHealth(Context &context)
{
    wybip::WybHandler *source = context.source;
    // The provider gets a callback that holds only the plain handler pointer, and the client may
    // have logged off by the time it runs. Without a provider, health 0 is sent at once.
    if (d_config.healthProvider) {
        d_config.healthProvider([this, source](int health) {
            sendHealthStatus(source, health);
        });
    }
    else {
        sendHealthStatus(source, 0);
    }
}

void CommandHandler::sendHealthStatus(wybip::WybHandler *handler, int health)
{
    // Both ends are valid: 0 and 100 are sent as they are, while -1 and 101 are logged and sent as
    // 0.
    if (health < 0 || health > 100) {
        logError("Health is not in range [0,100].  Sending '0'.  Health: "
                 + std::to_string(health));
        health = 0;
    }
    // Looks the pointer up without using what it points to, so a handler that logged off before
    // the health arrived is not called.
    if (!isLoggedOn(handler)) {
        return;
    }
    wybi::RouterCommand command;
    command.makeSetHealthStatus().status = health;
    // Sent as a separate command with ids 0, not as an answer to the client's query, whose ids are
    // not passed on to here.
    sendCommand(handler, 0, 0, command);
}

void CommandHandler::downgrade(wybip::WybHandler *handler, HandlerInfo &info)
{
    // The entries stay in the map although the manager drops them: they are what upgrade()
    // registers again. The caller holds the spin lock, so the map cannot change during the loop.
    for (const auto &[text, remembered] : info.registrations) {
        UrlHandlerManager_Registration registration;
        registration.handler      = handler;
        registration.registration = text;
        // The manager must be told the same kind that was registered: kind 0 is a URL, kind 1 a
        // host.
        registration.isUrl        = remembered.kind == 0;
        const int rc = d_config.urlHandlerManager->unregisterHandler(registration);
        if (rc != 0) {
            const std::string line =
                std::string("[WYB ERROR] Received unexpected return value from "
                            "UrlHandlerManager.  Source: ")
                + handler->name() + ", Ret: " + std::to_string(rc);
            logError(line);
            toStandardError(line);
        }
    }
}

void CommandHandler::upgrade(wybip::WybHandler *handler, HandlerInfo &info)
{
    // A copy: registering writes the remembered entries back.
    const std::unordered_map<std::string, HandlerInfo::Remembered> remembered =
                                                                     info.registrations;
    for (const auto &[text, entry] : remembered) {
        if (entry.kind == 1) {
            registerDomain(handler, info, text, entry.priority);
        }
    }
    // This response is never sent. It collects the URLs that registerUrl() could not restore, for
    // the one warning below; hosts that fail are logged one by one in registerDomain().
    wybi::RouterCommand                 response;
    wybi::RegisterAsUrlHandlerResponse &failures = response.makeRegisterAsUrlHandlerResponse();
    for (const auto &[text, entry] : remembered) {
        if (entry.kind == 0) {
            registerUrl(handler, info, text, entry.priority, &failures);
        }
    }
    if (!failures.failedUrls.empty()) {
        logWarn(std::string("Failed to re-register for some URLs while upgrading handler "
                            "previously downgraded for health reasons.  Handler: ")
                + handler->name() + ", Response: " + printed(response));
    }
}

void CommandHandler::checkHealth(std::int64_t now)
{
    if (!d_config.healthChecksEnabled) {
        return;
    }
    // Held for the whole pass, message sending included, so a logon or logoff on another thread
    // waits until the pass is over. Nothing called from the loop may log a client on or off on
    // this same thread, as that needs the write lock.
    kyrmt::ReadLockGuard<kyrmt::ReaderWriterLock> mapGuard(&d_lock);
    for (const auto &[handler, info] : d_clients) {
        SpinGuard          guard(&info->spinLock);
        // Counts from the last query, since lastCheckTime is not reset at a downgrade. With a
        // downgrade time of 10 and a disconnect time of 30, a silent client is downgraded in the
        // first pass at 10 or later and asked to disconnect in the first at 30 or later, not 40.
        const std::int64_t waited = difference(now, info->lastCheckTime);
        // A plain copy for the lambda below, as a structured binding cannot be captured before
        // C++20.
        wybip::WybHandler *client = handler;
        const auto tail = [client, waited] {
            return std::string("  Handler: ") + client->name()
                 + ", TimeWaiting: " + printedInterval(waited);
        };
        switch (info->state) {
        case e_ANSWERED: {
            // The state and time are set before the lock is released and the query sent. If they
            // were set afterwards, a quick answer could be overwritten and the client would look
            // silent.
            info->state         = e_WAITING;
            info->lastCheckTime = now;
            guard.release();
            wybi::RouterCommand query;
            query.makeGetHealthStatus();
            sendCommand(handler, 0, 0, query);
            break;
        }
        case e_WAITING:
            if (waited < d_config.downgradeTime) {
                break;
            }
            // A limit of 0 or less means no limit. At the limit the client stays in e_WAITING with
            // its registrations active and is tried again in the next pass, so the warning
            // repeats.
            if (d_config.maxDowngradedHandlers > 0
                && d_unresponsive.load() >= d_config.maxDowngradedHandlers) {
                logWarn("[WYB MAX UNRESPONSIVE HANDLERS] Cannot unregister unresponsive "
                        "handler as the maximum unregistered handlers has been reached."
                        + tail());
                break;
            }
            ++d_unresponsive;
            logWarn("[WYB UNRESPONSIVE HANDLER] Unregistering handler that is "
                    "unresponsive to health checks." + tail());
            // State and removal happen under one hold of the spin lock, so a registration that
            // arrives meanwhile waits and is then only remembered.
            info->state = e_DOWNGRADED;
            downgrade(handler, *info);
            break;
        case e_DOWNGRADED:
            // Each pass moves a client one step at most: even if both limits have long passed, the
            // downgrade comes in one pass and this request in a later one.
            if (waited >= d_config.disconnectTime) {
                logWarn("[WYB ERROR] Asking handler that is unresponsive to health checks "
                        "to disconnect." + tail());
                // The count does not change here, since a client asked to disconnect still counts
                // as unresponsive until it logs off or sets its health check enablement.
                info->state = e_DISCONNECT;
                guard.release();
                wybi::RouterCommand disconnect;
                disconnect.makeDisconnect();
                sendCommand(handler, 0, 0, disconnect);
            }
            break;
        case e_DISCONNECT:
            if (waited >= d_config.disconnectAlarmTime) {
                logWarn("[WYB ERROR] Still waiting for unresponsive handler to disconnect."
                        + tail());
                // With a clock reading of 0 or more, the waited time is from now on zero or
                // negative, so it stays below a positive alarm time.
                info->lastCheckTime = LLONG_MAX;   // the alarm is given once
            }
            break;
        default:
            break;
        }
    }
}

}  // namespace wybr
