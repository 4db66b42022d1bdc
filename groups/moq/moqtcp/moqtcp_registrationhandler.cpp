/*
 * Turns a peer's registration and unregistration requests into calls on the endpoint or engine,
 * one answer per request, and logs the answers to this side's own requests. A request handler
 * builds its answer in a local scratch arena, walks the names once, puts each in the answer's
 * success list or a local list of failures, and joins the failures into one error text after the
 * loop. Registration may also queue a look-up job for a name, which runs later from its own copy
 * of the name. Data-rate limits are sent last, so they follow the answer.
 */
#include <moqtcp_registrationhandler.h>

#include <moqtcp_pubsub2.h>
#include <moqtcp_sessionpartialimp.h>

#include <moqmsg_controlmessage.h>
#include <moqip_engine.h>
#include <moxu_atomicvalidator.h>
#include <moxu_symbol.h>

#include <kemma_localsequentialallocator.h>
#include <kivl_logstream.h>

#include <cstdio>
#include <memory>
#include <ostream>
#include <sstream>
#include <vector>

namespace moqtcp {
namespace {

KIVL_LOG_SET_CATEGORY("MOQ.TCP");

// Arena for the parts of one message. Declare it before the message that uses it, so that it is
// destroyed after that message.
typedef kemma::LocalSequentialAllocator<2048> MessageScratch;

// The ranges are spelled out, so the result does not depend on the locale. A space, '$' or a byte
// of a multi-byte UTF-8 character is refused.
bool allowed(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.'
           || c == '-' || c == '~' || c == '*';
}

// Whether a non-broker's model name keeps the rules; logs why not.
bool validName(SessionPartialImp *session, std::string_view name)
{
    // Only the part before the first ':' is judged: "abcd:x y" passes in spite of its space, while
    // "ab:long-suffix" fails with 2 characters.
    const std::string_view cut = RegistrationHandler::cutName(name);
    const char            *what = nullptr;
    // Length comes first, so a short name with a bad character is reported as too small. An empty
    // name, or one that starts with ':', ends here with size 0.
    if (cut.size() < 4) {
        what = "Model name is too small: '";
    }
    else {
        for (char c : cut) {
            if (!allowed(c)) {
                what = "Model name uses restricted characters: '";
                break;
            }
        }
    }
    if (!what) {
        return true;
    }
    // The warning shows the cut name, whereas the answer to the peer lists the name in full.
    KIVL_LOG_WARN << what << cut << "' (see " << RegistrationHandler::k_NAMING_RULES
                  << "). Peer: " << session->peerDescription()
                  << ". Task info: " << RegistrationHandler::taskInfo(session->config().peerFeatures)
                  << ". Rejecting model.";
    return false;
}

// "[a, b]".
template <class NAMES>
std::string bracketed(const NAMES &names)
{
    std::string out = "[";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) {
            out += ", ";
        }
        out += names[i];
    }
    return out + "]";
}

// "[[ modelName = "a" ], [ modelName = "b" ]]".
struct NamesPrint {
    // Held by reference, so a NamesPrint must not outlive the vector; it is meant as a temporary
    // inside one log statement.
    const std::pmr::vector<moqmsg::ModelName> &names;
};

std::ostream &operator<<(std::ostream &stream, const NamesPrint &print)
{
    stream << "[";
    for (std::size_t i = 0; i < print.names.size(); ++i) {
        if (i) {
            stream << ", ";
        }
        // With 0 and -1 a name prints on one line, as [ modelName = "a" ].
        print.names[i].print(stream, 0, -1);
    }
    return stream << "]";
}

// The background look-up of one registered name.
void lookUp(SessionPartialImp                            *session,
            const std::shared_ptr<moxu::AtomicValidator> &validator,
            const std::string                            &name)
{
    // The job holds a bare session pointer, so the validator has to be consulted before the
    // session is touched. The job's shared pointer keeps the validator itself alive until then.
    moxu::AtomicValidatorGuard guard(validator.get());
    if (!guard.isValid()) {
        return;  // the session has stopped
    }
    const SessionConfig   &config = session->config();
    const std::string_view cut    = RegistrationHandler::cutName(name);
    // Only result 2 leads to a warning; any other ends the look-up silently. The checker is asked
    // before the policy is tested, so it sees the name even when there is no policy.
    if (!config.modelNameChecker || config.modelNameChecker->check(cut) != 2 || !config.policy) {
        return;
    }
    // Asked once and kept, so that the log text and the stderr line below follow the same
    // decision.
    const bool        ticket   = config.policy->shouldCreateTicket();
    const std::string taskInfo = RegistrationHandler::taskInfo(config.peerFeatures);
    KIVL_LOG_WARN << "Model name not registered in QVAM: '" << cut << "'. Peer: " << session->peerDescription()
                  << ". Task info: " << taskInfo << "." << (ticket ? " Creating TKVR." : "");
    if (ticket) {
        std::ostringstream line;
        line << "MOQ model name not registered in QVAM: '" << cut << "'. Peer: " << session->peerDescription()
             << ". Task info: " << taskInfo << "\n";
        std::fputs(line.str().c_str(), stderr);
        std::fflush(stderr);
    }
}

// Sends at most one message, with the limits for `attempted`: the names that passed the syntax
// check, including those whose registration then failed.
void sendDataRateLimits(SessionPartialImp *session, const std::vector<std::string> &attempted)
{
    const SessionConfig &config = session->config();
    if (!config.policy || !config.policy->sendDataRateLimits() || !config.dataRateLimitProvider
        || config.peerFeatures.isBroker || attempted.empty()) {
        return;
    }
    MessageScratch         scratch;
    moqmsg::ControlMessage message(&scratch);
    auto                  &limits = message.makeSetDataRateLimits().limits();
    limits.reserve(attempted.size());
    for (const std::string &name : attempted) {
        // Reset for each name, so a provider that leaves the outputs alone yields no entry instead
        // of the previous name's values.
        std::int32_t maximumMessageRate = 0, peakDataRate = 0, sustainedDataRate = 0;
        config.dataRateLimitProvider->dataRateLimits(&maximumMessageRate, &peakDataRate, &sustainedDataRate, name);
        // A message rate is enough alone, but the data rates count only as a pair. As {maximum,
        // peak, sustained}, {0, 5, 0} is skipped while {0, 5, 3} and {7, 0, 0} are sent.
        if (maximumMessageRate != 0 || (peakDataRate != 0 && sustainedDataRate != 0)) {
            moqmsg::DataRateLimit &limit = limits.emplace_back();
            limit.modelName()            = name;
            limit.sustainedDataRate()    = sustainedDataRate;
            limit.peakDataRate()         = peakDataRate;
            limit.maximumMessageRate()   = maximumMessageRate;
        }
    }
    if (!limits.empty()) {
        session->sendControlMessage(message);
    }
}

}  // namespace

// Without a ':' find gives npos and substr returns the whole name. The result points into the
// caller's characters, which must outlive it.
std::string_view RegistrationHandler::cutName(std::string_view name)
{
    return name.substr(0, name.find(':'));
}

std::string RegistrationHandler::taskInfo(const Features &peer)
{
    return "PID: " + std::to_string(peer.pid) + " MachineNumber: " + std::to_string(peer.machineNumber)
           + " Task: " + std::string(peer.task);
}

// A name takes one of three paths: bad syntax puts it in `rejected` only, a failed registration in
// both `rejected` and `attempted`, and success in the response and `attempted`. Repeated names are
// not merged; each occurrence is handled in turn.
void RegistrationHandler::onRegisterModelNames(SessionPartialImp                *session,
                                               const moqmsg::RegisterModelNames &message)
{
    const SessionConfig     &config = session->config();
    const Features          &peer   = config.peerFeatures;
    MessageScratch           scratch;
    moqmsg::ControlMessage   answer(&scratch);
    auto                    &response = answer.makeRegisterModelNamesResponse();
    std::vector<std::string> rejected;
    std::vector<std::string> attempted;
    bool                     badSyntax = false;
    for (const moqmsg::ModelNameRegistration &entry : message.modelNames()) {
        const std::string name(entry.modelName());
        if (!peer.isBroker) {
            if (!validName(session, name)) {
                rejected.push_back(name);
                badSyntax = true;
                continue;
            }
            if (config.lookupQueue) {
                // Queued before the registration's outcome is known, so a name that then fails is
                // looked up too. The captures own the name and share the validator, because the
                // job may run after this call has returned.
                config.lookupQueue->enqueue(
                    [session, validator = session->validator(), name] { lookUp(session, validator, name); });
            }
        }
        // The entry is passed whole, so the name is registered with any suffix after ':'.
        const int status = session->endpoint()->registerModelName(entry);
        attempted.push_back(name);
        if (status != 0) {
            KIVL_LOG_INFO << "REGISTER_MODEL_NAME(" << "ModelName: '" << name
                          << "', Peer: " << session->peerDescription() << ") -| ERROR(" << status << ")";
            rejected.push_back(name);
            continue;
        }
        response.registeredModelNames().emplace_back().modelName() = name;
        if (config.monitor) {
            config.monitor->modelNameRegistered(config.sessionId, name, entry.priorityGroup(), peer.pid,
                                                peer.machineNumber, peer.task);
        }
    }
    // The presence of an error is what tells the peer that something failed, so it stays unset
    // when all names succeed or none were sent.
    if (!rejected.empty()) {
        std::string error;
        if (badSyntax) {
            error += "BAD MODEL NAME SYNTAX ";
            error += "(see ";
            error += k_NAMING_RULES;
            error += "). ";
        }
        error += "Model names: " + bracketed(rejected);
        response.error() = std::pmr::string(error, &scratch);
    }
    session->sendControlMessage(answer);
    sendDataRateLimits(session, attempted);
}

void RegistrationHandler::onRegisterModelNamesResponse(SessionPartialImp                        *session,
                                                       const moqmsg::RegisterModelNamesResponse &message)
{
    if (!message.error()) {
        KIVL_LOG_INFO << "Successfully registered model names: " << NamesPrint{message.registeredModelNames()}
                      << " with peer: " << session->peerDescription();
    }
    else {
        KIVL_LOG_ERROR << "Could not register model names: " << NamesPrint{message.registeredModelNames()}
                       << " with peer: " << session->peerDescription() << ". Error: " << *message.error();
    }
}

// Names are taken as they come, without the syntax check and for brokers and others alike. A
// failure does not stop the names after it, and the answer is sent even for an empty request.
void RegistrationHandler::onUnregisterModelNames(SessionPartialImp                  *session,
                                                 const moqmsg::UnregisterModelNames &message)
{
    const SessionConfig     &config = session->config();
    MessageScratch           scratch;
    moqmsg::ControlMessage   answer(&scratch);
    auto                    &response = answer.makeUnregisterModelNamesResponse();
    std::vector<std::string> failed;
    for (const moqmsg::ModelName &entry : message.modelNames()) {
        const std::string name(entry.modelName());
        const int status = config.engine->unregisterPublisher(session->endpoint(), moxu::Symbol(name));
        if (status != 0) {
            KIVL_LOG_INFO << "UNREGISTER_MODEL_NAME(" << "ModelName: '" << name
                          << "', Peer: " << session->peerDescription() << ") -| ERROR(" << status << ")";
            failed.push_back(name);
            continue;
        }
        response.unregisteredModelNames().emplace_back().modelName() = name;
        if (config.monitor) {
            config.monitor->modelNameUnregistered(config.sessionId, name);
        }
    }
    if (!failed.empty()) {
        response.error() =
            std::pmr::string("Could not unregister the following model names: " + bracketed(failed), &scratch);
    }
    session->sendControlMessage(answer);
}

void RegistrationHandler::onUnregisterModelNamesResponse(SessionPartialImp                          *session,
                                                         const moqmsg::UnregisterModelNamesResponse &message)
{
    if (!message.error()) {
        KIVL_LOG_INFO << "Successfully unregistered model names: "
                      << NamesPrint{message.unregisteredModelNames()}
                      << " with peer: " << session->peerDescription();
    }
    else {
        KIVL_LOG_ERROR << "Could not unregister model names: " << NamesPrint{message.unregisteredModelNames()}
                       << " with peer: " << session->peerDescription() << ". Error: " << *message.error();
    }
}

}  // namespace moqtcp
