#ifndef INCLUDED_MEJI_RECORDSCOPE
#define INCLUDED_MEJI_RECORDSCOPE

// The bracket around one step of a context service (a timer firing, a
// token tick, a construction or shutdown record): it enters the
// data-layer scope hook, and at recording level 2 or 3 opens a call record
// on the session; when it goes, normally or by an exception, it leaves the
// hook and then ends the record.  The data-layer objects have their own
// frame over the same session; the services sit below that package, so
// they keep this small one.
//
// Kinds by level: `fullKind` at level 2 (the caller writes arguments
// through `session()`), `profileKind` at level 3; nothing at other levels.
//
// Requires: `name` is a literal.  Thread safety: the thread of the step.
//
//   meji::RecordScope scope(level, session, nodeId, "onTimer",
//                           nyqt::FunctionType::e_FUNCTION,
//                           nyqt::FunctionType::e_PROFILER);
//   if (scope.hasArguments()) { scope.session()->argumentWriter()->...; }

#include <mefu_scopehook.h>

#include <memory>
#include <optional>

namespace tucp {
class Session;
}

namespace meji {

class RecordScope {
  public:
    RecordScope(int                                   level,
                const std::shared_ptr<tucp::Session> &session,
                int                                   nodeId,
                const char                           *name,
                int                                   fullKind,
                int                                   profileKind);
    RecordScope(const RecordScope &)            = delete;
    RecordScope &operator=(const RecordScope &) = delete;

    // Leaves the hook, then ends the record when one was begun.
    ~RecordScope() noexcept(false);

    // True when a record was begun at level 2: the step writes arguments.
    bool hasArguments() const { return d_session && d_full; }

    // True when a record was begun.
    bool isRecording() const { return bool(d_session); }

    // The session of the open record (empty when none was begun).
    tucp::Session *session() const { return d_session.get(); }

  private:
    std::shared_ptr<tucp::Session> d_session;   // held until the end
    bool                           d_full;
    std::optional<mefu::ScopeHookGuard> d_hook;  // left before the end
};

}  // namespace meji

#endif
