#ifndef INCLUDED_VUSM_SIMPLEREDIRECTHANDLER
#define INCLUDED_VUSM_SIMPLEREDIRECTHANDLER

// The `vusp::UrlRedirectHandler` that turns a redirector's answer into one
// of two callbacks: the new URL, or failure.  Calling an empty callback
// raises `std::bad_function_call`.
//
// Thread safety: the script thread only.
//
//   auto handler = vusm::SimpleRedirectHandler::create(
//       allocator, [](const char *url) { ... }, [] { ... });
//   redirector->redirect(std::move(handler), url);

#include <vusp_urlredirecthandler.h>

#include <kyrma_managedptr.h>

#include <functional>

namespace kyrma { class Allocator; }

namespace vusm {

class SimpleRedirectHandler : public vusp::UrlRedirectHandler {
  public:
    typedef std::function<void(const char *)> SuccessCallback;
    typedef std::function<void()>             FailureCallback;

    SimpleRedirectHandler(kyrma::Allocator      *allocator,
                          const SuccessCallback &onSuccess,
                          const FailureCallback &onFailure);

    // A new handler in `allocator` (null: the default), owned by the
    // managed pointer, which returns it to that allocator.
    static kyrma::ManagedPtr<vusp::UrlRedirectHandler> create(kyrma::Allocator      *allocator,
                                                              const SuccessCallback &onSuccess,
                                                              const FailureCallback &onFailure);

    // Logs the URL (DEBUG) and calls the success callback with a
    // NUL-terminated copy.
    void redirectTo(const std::string &url) override;

    // Calls the failure callback.
    void fail() override;

  private:
    kyrma::Allocator *d_allocator_p;
    SuccessCallback   d_onSuccess;
    FailureCallback   d_onFailure;
};

}  // namespace vusm

#endif
