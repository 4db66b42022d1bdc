/*
 * Passes each call on to the base session and keeps its own counters of open calls, transaction
 * depth and completed calls beside it; the count is taken in `end`, which also starts the
 * statistics call, and that call goes back through the same `begin` and `end`.
 */
#include <mejm_debugsession.h>

#include <nyqt_functiontype.h>

namespace mejm {

DebugSession::DebugSession(kyrma::ManagedPtr<tucp::Archive> archive,
                           std::string_view                 version,
                           const kemt::Datetime            &startLocalTime,
                           int                              contextNodeId,
                           meji::NodesRegistry             *registry,
                           kyrma::Allocator                *basicAllocator)
: tuca::Session(std::move(archive), version, startLocalTime, basicAllocator)
, d_contextNodeId(contextNodeId)
, d_registry_p(registry)
, d_transactionDepth(0)
, d_numOpenCalls(0)
, d_numCompletedCalls(0)
{}

DebugSession::~DebugSession() = default;

void DebugSession::begin(int cookie, const char *functionName, int functionType)
{
    tuca::Session::begin(cookie, functionName, functionType);
    if (functionType == nyqt::FunctionType::e_TRANSACT_BEGIN) {
        ++d_transactionDepth;
    }
    else if (functionType == nyqt::FunctionType::e_TRANSACT_END) {
        // The depth falls as the closing call begins, so at that call's own `end` it is already 0
        // and the call itself is counted.
        --d_transactionDepth;
    }
    ++d_numOpenCalls;
}

void DebugSession::end()
{
    tuca::Session::end();
    --d_numOpenCalls;
    // The increment stands last in the condition, so nested calls and calls inside a transaction
    // leave the count unchanged.
    if (d_numOpenCalls == 0 && d_transactionDepth == 0
        && ++d_numCompletedCalls == k_CALLS_PER_STATISTICS) {
        d_numCompletedCalls = 0;
        collectStatistics();
    }
}

void DebugSession::collectStatistics()
{
    // Counted as open, so that its own end is no top-level call.
    ++d_numOpenCalls;
    begin(d_contextNodeId, "collectStats", nyqt::FunctionType::e_PROFILER);
    end();
    --d_numOpenCalls;
}

}  // namespace mejm
