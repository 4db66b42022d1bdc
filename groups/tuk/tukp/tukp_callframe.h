#ifndef INCLUDED_TUKP_CALLFRAME
#define INCLUDED_TUKP_CALLFRAME

// The frame around every native that a script calls on a data-layer
// object: it enters the process-wide scope hook (`mefu::ScopeHook`, kind 0)
// before anything else, and at recording level 2 or 3 opens the call on the
// recording session; when the frame goes (normally or by an exception) it
// releases the argument writer, leaves the scope hook and then ends the
// call on the session.
//
// What is opened, by level and the frame's kind:
// - a FUNCTION frame: level 2 begins (node id, name, FUNCTION) and lets
//   the native write its arguments (`arguments`); level 3 begins (node id,
//   name, PROFILER) and writes nothing;
// - a frame of another kind (SHUTDOWN, CONSTRUCTOR, TRANSACT_BEGIN,
//   TRANSACT_END): level 2 or 3 begins (node id, name, that kind); level 2
//   may write arguments;
// - any other level, or no session: nothing is recorded.
// The frame holds its own reference to the session, so the session lives
// until the end is written even when the object drops its own meanwhile
// (disposal does).
//
// Requires: `name` is a nul-terminated text that outlives the recording
// (a literal).  Thread safety: the script thread.
//
//   tukp::CallFrame frame(level, session, nodeId, "getValue");
//   if (tukp::InstrumentorArguments *a = frame.arguments()) {
//       a->writer()->writeInt("row", row);
//   }

#include <nyqt_functiontype.h>

#include <tukp_instrumentorarguments.h>

#include <mefu_scopehook.h>

#include <memory>
#include <optional>

namespace kyrma {
class Allocator;
}
namespace tucp {
class Session;
}

namespace tukp {

class CallFrame {
  public:
    // Enters the hook, then opens the call (see above); `allocator` (null:
    // the default) is that of the argument record.  Inline up to the
    // opening: most frames record nothing.
    [[gnu::always_inline]]
    CallFrame(int                                   recordingLevel,
              const std::shared_ptr<tucp::Session> &session,
              int                                   nodeId,
              const char                           *name,
              int               kind      = nyqt::FunctionType::e_FUNCTION,
              kyrma::Allocator *allocator = nullptr)
    : d_writesArguments(false)
    , d_allocator_p(allocator)
    {
        mefu::ScopeHook::invoke(0, true, false);
        if (session && (recordingLevel == 2 || recordingLevel == 3)) {
            open(recordingLevel, session, nodeId, name, kind);
        }
    }

    CallFrame(const CallFrame &)            = delete;
    CallFrame &operator=(const CallFrame &) = delete;

    // Releases the argument writer, leaves the hook, ends the call.  An
    // exception of the hook function is let out only when no other one is
    // unwinding.  Without a call opened or a hook installed there is
    // nothing to do.
    [[gnu::always_inline]] ~CallFrame() noexcept(false)
    {
        if (d_session || mefu::ScopeHook::isInstalled()) {
            close();
        }
    }

    // Whether a call was opened on the session.
    bool isRecording() const { return bool(d_session); }

    // The argument record of the call when its arguments are recorded
    // (level 2), else null.  Made on first use.
    [[gnu::always_inline]] tukp::InstrumentorArguments *arguments()
    {
        return d_writesArguments ? writtenArguments() : nullptr;
    }

  private:
    // Begins the call on `session` at `recordingLevel` (2 or 3).
    void open(int                                   recordingLevel,
              const std::shared_ptr<tucp::Session> &session,
              int                                   nodeId,
              const char                           *name,
              int                                   kind);

    // What the destructor does: see there.
    void close();

    // `arguments` of a call whose arguments are recorded.
    tukp::InstrumentorArguments *writtenArguments();

    std::shared_ptr<tucp::Session>             d_session;  // set: begun
    bool                                       d_writesArguments;
    kyrma::Allocator                          *d_allocator_p;
    std::optional<tukp::InstrumentorArguments> d_arguments;
};

}  // namespace tukp

#endif
