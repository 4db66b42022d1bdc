/*
 * Brackets a step with the scope hook and, at levels 2 and 3, a session record, undoing both in
 * its destructor.
 */
#include <meji_recordscope.h>

#include <tucp_session.h>

#include <exception>

namespace meji {

RecordScope::RecordScope(int                                   level,
                         const std::shared_ptr<tucp::Session> &session,
                         int                                   nodeId,
                         const char                           *name,
                         int                                   fullKind,
                         int                                   profileKind)
: d_full(level == 2)
{
    // Entered before `begin`: should that throw, the already built member still leaves the hook.
    d_hook.emplace(0);
    if (session && (level == 2 || level == 3)) {
        session->begin(nodeId, name, d_full ? fullKind : profileKind);
        d_session = session;
    }
}

RecordScope::~RecordScope() noexcept(false)
{
    // The record is ended even when leaving the hook throws, so the
    // session's nesting stays whole.
    std::exception_ptr failure;
    try {
        d_hook.reset();
    }
    catch (...) {
        failure = std::current_exception();
    }
    if (d_session) {
        d_session->end();
    }
    // Throwing during another exception's unwinding would terminate the program, so the failure is
    // dropped then.
    if (failure && !std::uncaught_exceptions()) {
        std::rethrow_exception(failure);
    }
}

}  // namespace meji
