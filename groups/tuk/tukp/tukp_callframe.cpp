/*
 * Brackets one recorded call on a session: open begins a node and keeps the session,
 * writtenArguments creates the argument writer on first use, and close ends the node and drops
 * both.
 */
#include <tukp_callframe.h>

#include <tucp_session.h>

#include <mefu_scopehook.h>

#include <exception>

namespace tukp {

void CallFrame::open(int                                   recordingLevel,
                     const std::shared_ptr<tucp::Session> &session,
                     int                                   nodeId,
                     const char                           *name,
                     int                                   kind)
{
    int type = kind;
    if (kind == nyqt::FunctionType::e_FUNCTION && recordingLevel == 3) {
        type = nyqt::FunctionType::e_PROFILER;
    }
    session->begin(nodeId, name, type);
    // Stored after begin has returned; if begin throws, the frame does not take this session and
    // close writes no end for it.
    d_session         = session;
    d_writesArguments = recordingLevel == 2;
}

void CallFrame::close()
{
    // The writer was given a plain pointer to the session, so it goes before the session is
    // released.
    d_arguments.reset();
    // The end is written whatever the hook does.
    struct Ender {
        std::shared_ptr<tucp::Session> *session;
        ~Ender()
        {
            if (*session) {
                (*session)->end();
                session->reset();
            }
        }
    } ender{&d_session};
    try {
        mefu::ScopeHook::invoke(0, false, false);
    }
    catch (...) {
        // Unwinding already: a second exception would end the process.
        if (std::uncaught_exceptions() > 0) {
            // The hook's own exception, now caught, is not counted here.
            return;
        }
        throw;
    }
}

tukp::InstrumentorArguments *CallFrame::writtenArguments()
{
    if (!d_arguments) {
        d_arguments.emplace(d_session.get(), d_allocator_p);
    }
    return &*d_arguments;
}

}  // namespace tukp
