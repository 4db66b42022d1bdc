#ifndef INCLUDED_MOQTCP_REGISTRATIONHANDLER
#define INCLUDED_MOQTCP_REGISTRATIONHANDLER

// Model-name registration over a session (log category "MOQ.TCP"): what a
// session does with the registerModelNames and unregisterModelNames a peer
// sends, and how it logs the answers to its own.
//
// A registration from a peer that is not a broker has each name checked:
// the name is cut at its first ':' and the rest must have at least 4
// characters, each a letter, a digit or one of "_.-~*"; a bad name is
// refused without being registered.  Every other name is registered for
// the session's endpoint as publisher (a broker's without checks), looked
// up in the background on the configuration's look-up queue (non-brokers
// only) and reported to the monitor.  The answer is always sent; its error
// text lists the refused names and begins with "BAD MODEL NAME SYNTAX "
// when a name broke the rules.  With a policy that asks for it and a limit
// provider, the peer then gets the data-rate limits of the names it tried.
//
// Thread safety: called where the session processes its messages; the
// look-ups run on the look-up queue's thread, guarded by the session's
// validator so that they do nothing once the session has stopped.

#include <string>
#include <string_view>

namespace moqmsg {
class RegisterModelNames;
class RegisterModelNamesResponse;
class UnregisterModelNames;
class UnregisterModelNamesResponse;
}

namespace moqtcp {

class Features;
class SessionPartialImp;

struct RegistrationHandler {
    // The pointer to the naming rules in the refusal texts.
    static constexpr std::string_view k_NAMING_RULES = "the model-naming rules of your deployment";

    static void onRegisterModelNames(SessionPartialImp *session, const moqmsg::RegisterModelNames &message);
    static void onRegisterModelNamesResponse(SessionPartialImp                        *session,
                                             const moqmsg::RegisterModelNamesResponse &message);
    static void onUnregisterModelNames(SessionPartialImp *session, const moqmsg::UnregisterModelNames &message);
    static void onUnregisterModelNamesResponse(SessionPartialImp                          *session,
                                               const moqmsg::UnregisterModelNamesResponse &message);

    // `name` up to its first ':'.
    static std::string_view cutName(std::string_view name);

    // "PID: <pid> MachineNumber: <n> Task: <task>".
    static std::string taskInfo(const Features &peer);
};

}  // namespace moqtcp

#endif
