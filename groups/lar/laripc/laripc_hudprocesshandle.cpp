#include <laripc_hudprocesshandle.h>

#include <hudp_clientsession.h>

namespace laripc {

HudProcessHandle::HudProcessHandle(const LaunchCallback &launchCallback)
: d_launchCallback(launchCallback)
{
}

HudProcessHandle::~HudProcessHandle()
{
    close();
}

void HudProcessHandle::close()
{
    // Our reference keeps the session alive through its own `close`, even
    // when its end frees the requester's on another thread meanwhile.
    kyrma::ManagedPtr<hudp::ClientSession> session;
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
        d_onTermination = TerminationCallback();
        d_state         = e_INVALID;
        d_pid           = 0;
        d_exitCode.reset();
        session.swap(d_session);
    }
    if (session) {
        session->close();
    }
}

void HudProcessHandle::setTerminationCallback(const TerminationCallback &callback)
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    d_onTermination = callback;
}

void HudProcessHandle::terminate() {}

int HudProcessHandle::standardError() const { return k_INVALID_HANDLE; }
int HudProcessHandle::standardInput() const { return k_INVALID_HANDLE; }
int HudProcessHandle::standardOutput() const { return k_INVALID_HANDLE; }

int HudProcessHandle::id() const
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    return d_pid;
}

mefp::ProcessHandle::State HudProcessHandle::state() const
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    return State(d_state);
}

std::optional<std::int64_t> HudProcessHandle::exitCode() const
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    return d_exitCode;
}

void HudProcessHandle::update(int state, int pid, const std::optional<std::int64_t> &exitCode)
{
    TerminationCallback onTermination;
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
        if (state == e_TERMINATED) {
            onTermination.swap(d_onTermination);
        }
        d_state    = state;
        d_pid      = pid;
        d_exitCode = exitCode;
    }
    if (onTermination) {
        onTermination();
    }
}

void HudProcessHandle::setSession(kyrma::ManagedPtr<hudp::ClientSession> session)
{
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
        session.swap(d_session);
    }
    // The previous session goes with the lock released: its end may drop a
    // reference to this handle.
}

HudProcessHandle::LaunchCallback HudProcessHandle::launchCallback() const
{
    return d_launchCallback;
}

}  // namespace laripc
