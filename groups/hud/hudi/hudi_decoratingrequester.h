#ifndef INCLUDED_HUDI_DECORATINGREQUESTER
#define INCLUDED_HUDI_DECORATINGREQUESTER

// A requester of a decorating interface: decorates the URL and the request
// of every send and the URL of every session it opens, and forwards to the
// wrapped requester, which it owns.  Sessions it opens are decorating
// client sessions whose `correlator` is the caller's.
//
// Thread safety: that of the wrapped requester.
//
//   auto requester = decoratingInterface.createRequester(onEvents);
//   requester->sendRequest("hv://svc/x", request);   // to hv://svc.grid/x

#include <hudp_requester.h>

#include <kyrma_managedptr.h>

#include <memory>

namespace hudi {

struct Decorations;

class DecoratingRequester : public hudp::Requester {
  public:
    DecoratingRequester(std::shared_ptr<const Decorations> decorations,
                        kyrma::ManagedPtr<hudp::Requester> wrapped,
                        kyrma::Allocator                  *allocator = nullptr);
    DecoratingRequester(const DecoratingRequester &)            = delete;
    DecoratingRequester &operator=(const DecoratingRequester &) = delete;
    ~DecoratingRequester() override;

    void cancelRequest(const hudt::Correlator &correlator) override;

    // The wrapped requester's code; `*result` is left as it was on failure.
    int openSession(kyrma::ManagedPtr<hudp::ClientSession> *result,
                    const hudt::Correlator                 &correlator,
                    std::string_view                        url) override;

    int sendRequest(std::string_view url, const hudt::Request &request) override;

  private:
    std::shared_ptr<const Decorations> d_decorations;
    kyrma::ManagedPtr<hudp::Requester> d_wrapped;
    kyrma::Allocator                  *d_allocator_p;
};

}  // namespace hudi

#endif
