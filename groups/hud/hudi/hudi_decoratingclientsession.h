#ifndef INCLUDED_HUDI_DECORATINGCLIENTSESSION
#define INCLUDED_HUDI_DECORATINGCLIENTSESSION

// A client session of a decorating requester: decorates every request and
// forwards it to the wrapped session, and answers `correlator` with the
// caller's own correlator.  Always held by a shared pointer: the wrapped
// session's correlator holds one, so that events of the wrapped session
// can be handed to the caller with this session.  Once the caller releases
// its managed pointer the session is closed (every call does nothing) and
// the wrapped session is released at once.
//
// Thread safety: that of the wrapped session; the caller must not release
// its pointer while it calls the session from another thread.
//
//   kyrma::ManagedPtr<hudp::ClientSession> session;
//   decoratingRequester->openSession(&session, tag, "hv://svc");
//   session->sendRequest(request);   // carries the decoration options

#include <hudp_clientsession.h>
#include <hudt_correlator.h>

#include <kyrma_managedptr.h>

#include <atomic>
#include <memory>

namespace hudi {

struct Decorations;

class DecoratingClientSession : public hudp::ClientSession {
  public:
    DecoratingClientSession(std::shared_ptr<const Decorations> decorations,
                            const hudt::Correlator            &correlator);
    DecoratingClientSession(const DecoratingClientSession &)            = delete;
    DecoratingClientSession &operator=(const DecoratingClientSession &) = delete;
    ~DecoratingClientSession() override;

    void cancelRequest(const hudt::Correlator &correlator) override;
    void close() override;

    // The wrapped session's result; -1 once closed.
    int sendRequest(const hudt::Request &request) override;

    // The caller's correlator.
    const hudt::Correlator &correlator() const override { return d_correlator; }

    // Takes the wrapped session (after it was opened).
    void setWrapped(kyrma::ManagedPtr<hudp::ClientSession> wrapped);

    // Marks the session closed and releases the wrapped session.
    void release();

    bool isClosed() const { return d_closed; }

  private:
    std::shared_ptr<const Decorations>     d_decorations;
    std::atomic<bool>                      d_closed{false};
    kyrma::ManagedPtr<hudp::ClientSession> d_wrapped;
    hudt::Correlator                       d_correlator;
};

}  // namespace hudi

#endif
