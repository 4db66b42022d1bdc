#ifndef INCLUDED_MOQTCP_SESSIONFACTORYUTIL
#define INCLUDED_MOQTCP_SESSIONFACTORYUTIL

// The feature-list handshake of data-model sessions: each side's first
// message is a featureList control message, whose words this utility
// writes from and reads into a `Features` record.  Words, in writing order
// (those whose condition fails are left out): the name (always),
// "PID:<n>" (n > 0), "Task:<text>", "MachineNumber:<n>" (n > 0),
// "MachineName:<text>", "Broker", "Service", "Quintar",
// "KeepAliveHeartbeats", "ProtocolVer:<n>" (always), "UsesSessionPool",
// "SupportsModelResolution", "SupportsOptions", "SupportsStopSession".
// Reading takes the first word as the name and tests every other word
// against the rules in the order of `decodeFeatures`; unknown words are
// ignored and a peer's list is never refused for what it lacks.
//
// `readFeatureList` checks a connection's first message (log category
// "MOQ.TCP.SESSIONFACTORYUTIL"): 0 for a feature list with at least one
// word, -2 for another control message, -3 for an empty list, and
// code * 10 - 1 for a message that does not decode (code of
// moqmsg::HeaderUtil::readControlMessage).
//
// Thread safety: pure functions, except that `dataCenterOf` computes the
// local machine's data centre once per process (under a once-only guard).
// The host database is the caller's and is used by one thread at a time.
//
//   moqtcp::Features peer;
//   if (moqtcp::SessionFactoryUtil::readFeatureList(&peer, firstMessage, "HUD") == 0) {
//       config.peerFeatures = peer;  // and create the session
//   }

#include <moqtcp_features.h>

#include <iosfwd>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace kuwb { class Blob; }
namespace kypc { class HvHost; }

namespace moqtcp {

struct SessionFactoryUtil {
    typedef std::pmr::vector<std::pmr::string> FeatureWords;

    // The loopback host name whose data centre is the local machine's.
    static constexpr std::string_view k_LOOPBACK_HOST = "localhost";

    // The site words of the host database that name data centres 1, 2
    // and 3, compared without regard to ASCII case.
    static constexpr std::string_view k_SITE_NAMES[3] = {"SITE-A", "SITE-B", "SITE-C"};

    // The features this program's in-process broker announces: name
    // "quintar", this process's id, task "quintar.exe", broker, product
    // runtime, protocol version 1 and options supported.
    static void brokerFeatures(Features *features);

    // Appends the words of `features` to `*words`.
    static void encodeFeatures(FeatureWords *words, const Features &features);

    // Resets `*features` and fills it from `words`; false for an empty list.
    static bool decodeFeatures(Features *features, const FeatureWords &words);

    // "[ features = [ "w1" "w2" ] ]" on one line.
    static std::ostream &printFeatures(std::ostream &stream, const FeatureWords &words);

    // Decodes `message` as the peer's feature list into `*features` (see
    // the top of this file for the results); `peerLabel` names the peer in
    // the log.
    static int readFeatureList(Features         *features,
                               const kuwb::Blob &message,
                               std::string_view  peerLabel);

    // The display name of a peer: "<task>(<pid>)@<machineName>" for a peer
    // that is not a product runtime, else "Q+:" followed by the identity's
    // uuid (when given) and "(<n>)", n the pid when an identity is given
    // and the pid is not 0, else `sessionId`.
    static void peerName(std::string    *name,
                         const Features &features,
                         const Identity *identity,
                         int             sessionId);

    // The data centre (1 to 3) of `host` by the site words of its entry
    // in `hostDatabase`; 0 without a database, an entry or a site word.
    // The loopback name gives the local machine's, computed once.
    static int dataCenterOf(kypc::HvHost *hostDatabase, std::string_view host);
};

}  // namespace moqtcp

#endif
