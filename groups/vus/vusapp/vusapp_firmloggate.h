#ifndef INCLUDED_VUSAPP_FIRMLOGGATE
#define INCLUDED_VUSAPP_FIRMLOGGATE

// Switches the plaintext and console logs on when the terminal belongs to
// one of the listed firms.  The host may learn the firm only some time after
// start-up: while it reports none (0, or a failed query), the gate listens
// for changes of "terminalfirmid" with one listener at most, and removes it
// once a non-zero identifier arrives, listed or not.
//
// The listed firms are product configuration: the build's
// SORVEL_PLAINTEXT_LOG_FIRMS (a list of integers; empty by default, so that
// no firm is listed), replaceable through `listedFirms()`.
//
// Requires: the environment information outlives the gate's use of it.
// Thread safety: `watch` on the script thread; the listener runs on the
// host's thread, and a listener that fires after the gate is gone does
// nothing.
//
//   vusapp::FirmLogGate gate(&vusapp::FirmLogGate::enablePlaintextLogs);
//   gate.watch(environment->envInfo());

#include <functional>
#include <memory>
#include <vector>

namespace lazp {
class EnvInfo;
}

namespace vusapp {

class FirmLogGate {
  public:
    typedef std::function<void()> Enabler;

    // `enable` switches the logs on (the terminal application passes
    // `enablePlaintextLogs`).
    explicit FirmLogGate(const Enabler &enable);
    FirmLogGate(const FirmLogGate &) = delete;
    FirmLogGate &operator=(const FirmLogGate &) = delete;
    ~FirmLogGate();

    // Checks the firm of `info` (null: nothing): a known listed firm
    // enables the logs, a known other firm does nothing, and an unknown
    // one registers the listener unless it is registered.
    void watch(lazp::EnvInfo *info);

    // The listener: enables the logs for a listed firm, and removes itself
    // once the firm is known.
    void onFirmIdChanged();

    // The listener's id, -1 while none is registered.
    int subscriptionId() const;

    // The firms whose terminals get the plaintext logs.
    static std::vector<int> &listedFirms();

    // Turns the plain log on and opens it, and opens the console log; only
    // a console log that failed to open (-1) sets its failure flag, one that
    // was open already (1) does not.  Nothing without a logger configurer.
    static void enablePlaintextLogs();

    class State;

  private:
    static void onFirmIdChanged(const std::shared_ptr<State> &state);

    std::shared_ptr<State> d_state;
};

}  // namespace vusapp

#endif
