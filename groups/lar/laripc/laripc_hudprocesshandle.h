#ifndef INCLUDED_LARIPC_HUDPROCESSHANDLE
#define INCLUDED_LARIPC_HUDPROCESSHANDLE

// The handle of a process the host launched for this program: its state,
// process id and exit code are whatever the host last reported on the
// process's session.  It cannot end the process and has no streams.
//
// Thread safety: any thread; every field is read and written under the
// handle's lock, and the termination callback is called after the lock is
// released.  Always held by a shared pointer (the caller's, and the
// session's correlator while the session lives).
//
// The handle shares the ownership of its session: the requester drops its
// own reference when the session ends (the host's cancel response may come
// on a router thread in the middle of `close`), so a session the handle may
// still close must not depend on the requester alone for its life.  The
// cycle this makes (the session's correlator holds the handle) ends when
// the handle closes or forgets the session.
//
//   handle->setTerminationCallback([] { processEnded(); });
//   if (handle->state() == mefp::ProcessHandle::e_TERMINATED) {
//       report(handle->exitCode());
//   }

#include <mefp_processhandle.h>

#include <kyrma_managedptr.h>
#include <kyrmt_mutex.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace hudp {
class ClientSession;
}

namespace laripc {

class HudProcessHandle : public mefp::ProcessHandle {
  public:
    // The launch callback, called after every report.
    typedef std::function<void(const std::shared_ptr<mefp::ProcessHandle> &)> LaunchCallback;

    explicit HudProcessHandle(const LaunchCallback &launchCallback);
    HudProcessHandle(const HudProcessHandle &) = delete;
    HudProcessHandle &operator=(const HudProcessHandle &) = delete;

    // Closes the handle.
    ~HudProcessHandle() override;

    // Forgets the termination callback and the reported values, and closes
    // the session, if any.
    void close() override;

    void setTerminationCallback(const TerminationCallback &callback) override;

    // Does nothing: a process the host started cannot be ended from here.
    void terminate() override;

    // -1: no streams.
    int standardError() const override;
    int standardInput() const override;
    int standardOutput() const override;

    int                         id() const override;
    State                       state() const override;
    std::optional<std::int64_t> exitCode() const override;

    // Applies a report of the host; a state of `e_TERMINATED` calls (once)
    // the termination callback, after the lock is released.
    void update(int state, int pid, const std::optional<std::int64_t> &exitCode);

    // The session that carries the reports (a shared reference, held until
    // the handle closes or forgets it), or null to forget it without
    // closing it.
    void setSession(kyrma::ManagedPtr<hudp::ClientSession> session);

    // A copy of the launch callback.
    LaunchCallback launchCallback() const;

  private:
    mutable kyrmt::Mutex        d_lock;
    int                         d_state = e_INVALID;
    int                         d_pid   = 0;
    std::optional<std::int64_t> d_exitCode;
    TerminationCallback         d_onTermination;
    kyrma::ManagedPtr<hudp::ClientSession> d_session;
    const LaunchCallback        d_launchCallback;
};

}  // namespace laripc

#endif
