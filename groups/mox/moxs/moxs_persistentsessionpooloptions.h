#ifndef INCLUDED_MOXS_PERSISTENTSESSIONPOOLOPTIONS
#define INCLUDED_MOXS_PERSISTENTSESSIONPOOLOPTIONS

// The settings of a persistent session pool, copied into the pool when it
// is made.
//
// Thread safety: a value type.
//
//   moxs::PersistentSessionPoolOptions options;
//   options.name              = "bus";
//   options.idleCheckInterval = kyrs::TimeInterval(5, 0);
//   options.idleInterval      = kyrs::TimeInterval(30, 0);

#include <moxs_persistentsession.h>

#include <kyrs_timeinterval.h>

#include <climits>
#include <string>

namespace moxs {

struct PersistentSessionPoolOptions {
    // Whether a session going down is worth a warning (else INFO).
    typedef bool (*DownWarning)(const std::string &peerUri);

    static bool alwaysWarn(const std::string &) { return true; }

    // Prefix "(name) " of the pool's log messages when not empty.
    std::string name;

    // Connection attempts per connect request handed to the factory.
    int numAttempts = INT_MAX;

    // Wait between attempts, and the reconnect delay after a full pass
    // over an endpoint list.
    kyrs::TimeInterval interval = kyrs::TimeInterval(30, 0);

    // Given to every session.
    PersistentSession::Splitter splitter = &PersistentSession::defaultSplitter;

    DownWarning downWarning = &alwaysWarn;

    // Period of the idle check; zero disables idle detection.
    kyrs::TimeInterval idleCheckInterval;

    // Silence after which a session is idle; positive when
    // `idleCheckInterval` is.
    kyrs::TimeInterval idleInterval;
};

}  // namespace moxs

#endif
