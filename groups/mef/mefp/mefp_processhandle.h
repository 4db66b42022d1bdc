#ifndef INCLUDED_MEFP_PROCESSHANDLE
#define INCLUDED_MEFP_PROCESSHANDLE

// The protocol of a handle of one process, a child this program started or
// an existing one opened by id: its state and exit code, one termination
// callback, ending it, and the parent's ends of its redirected standard
// streams (file descriptors).
//
// Thread safety: `setTerminationCallback`, `state` and `exitCode` take the
// handle's lock, so the exit may be noticed on another thread.
//
//   if (handle->state() == mefp::ProcessHandle::e_TERMINATED) {
//       std::optional<std::int64_t> code = handle->exitCode();
//   }

#include <cstdint>
#include <functional>
#include <optional>

namespace mefp {

class ProcessHandle {
  public:
    enum State { e_INVALID = 0, e_RUNNING = 1, e_TERMINATED = 2 };

    // The descriptor of a stream that is not redirected.
    static constexpr int k_INVALID_HANDLE = -1;

    typedef std::function<void()> TerminationCallback;

    virtual ~ProcessHandle();

    // Stops watching for the exit and closes the stream descriptors the
    // handle owns; the handle returns to `e_INVALID`.
    virtual void close() = 0;

    // Sets the function called once when the process is seen to end.
    virtual void setTerminationCallback(
                                   const TerminationCallback &callback) = 0;

    // Ends the process.  A handle of a process this program cannot end
    // does nothing.
    virtual void terminate() = 0;

    // The parent's ends of the child's redirected standard error, input
    // and output; `k_INVALID_HANDLE` (all bits set) unless an
    // implementation redirects them.
    virtual int standardError() const;
    virtual int standardInput() const;
    virtual int standardOutput() const;

    // The operating system's process id.
    virtual int id() const = 0;

    // The state, read under the handle's lock.
    virtual State state() const = 0;

    // The exit code, set only when `state()` is `e_TERMINATED`.
    virtual std::optional<std::int64_t> exitCode() const = 0;
};

}  // namespace mefp

#endif
