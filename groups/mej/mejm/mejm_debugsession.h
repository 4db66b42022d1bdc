#ifndef INCLUDED_MEJM_DEBUGSESSION
#define INCLUDED_MEJM_DEBUGSESSION

// The recording session of a debug recording: a `tuca::Session` that also
// counts open calls and the transaction depth (TRANSACT_BEGIN calls less
// TRANSACT_END calls) and, after every 50 top-level calls that end outside
// a transaction, records a statistics pass: a PROFILER call
// "collectStats" on the context's node, begun and ended at once.
//
// Requires: as `tuca::Session`.  Thread safety: the recording thread.
//
//   mejm::DebugSession session(std::move(archive), "MEJ.1.1", now, 1, &registry);
//   session.begin(4, "insertRows", nyqt::FunctionType::e_FUNCTION);
//   session.end();   // one top-level call completed

#include <tuca_session.h>

namespace meji {
class NodesRegistry;
}

namespace mejm {

class DebugSession : public tuca::Session {
  public:
    static constexpr int k_CALLS_PER_STATISTICS = 50;

    DebugSession(kyrma::ManagedPtr<tucp::Archive> archive,
                 std::string_view                 version,
                 const kemt::Datetime            &startLocalTime,
                 int                              contextNodeId,
                 meji::NodesRegistry             *registry,
                 kyrma::Allocator                *basicAllocator = nullptr);
    ~DebugSession() override;

    void begin(int cookie, const char *functionName,
               int functionType) override;
    void end() override;

    int transactionDepth() const { return d_transactionDepth; }
    int numOpenCalls() const { return d_numOpenCalls; }
    int numCompletedCalls() const { return d_numCompletedCalls; }
    meji::NodesRegistry *registry() const { return d_registry_p; }

  private:
    void collectStatistics();

    int                  d_contextNodeId;
    meji::NodesRegistry *d_registry_p;
    int                  d_transactionDepth;
    int                  d_numOpenCalls;
    int                  d_numCompletedCalls;
};

}  // namespace mejm

#endif
