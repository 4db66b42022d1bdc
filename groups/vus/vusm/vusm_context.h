#ifndef INCLUDED_VUSM_CONTEXT
#define INCLUDED_VUSM_CONTEXT

// The recording context of native algorithms registered with a
// `vusm::AlgorithmResolver`: it answers the adaptors' three queries by
// asking the data-layer host the resolver had when the context was made.
// A context made before the data layer gave the resolver its host has no
// host: it answers 0, an empty session and level 0, so nothing records.
//
// Thread safety: the script thread (as the host).
//
//   auto context = std::make_shared<vusm::Context>(resolver.host());
//   int id = context->createNode();

#include <pvudp_context.h>

namespace vusm {

class Context : public pvudp::Context {
  public:
    // Forwards to `host` (not owned; null allowed).
    explicit Context(pvudp::Context *host);

    ~Context() override;

    int                                   createNode() override;
    const std::shared_ptr<tucp::Session> &debugSession() override;
    int                                   recordingLevel() override;

    pvudp::Context *host() const { return d_host_p; }

  private:
    pvudp::Context *d_host_p;
};

}  // namespace vusm

#endif
