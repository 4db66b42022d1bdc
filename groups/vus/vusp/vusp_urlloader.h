#ifndef INCLUDED_VUSP_URLLOADER
#define INCLUDED_VUSP_URLLOADER

// Serves a URL: script code that takes part in loading implements it and
// answers through the handler it is given, at once or later.
//
// Thread safety: the script thread only.
//
//   loader->load(std::move(handler), request);   // the loader owns the handler now

#include <vusp_urlloadhandler.h>

#include <kyrma_managedptr.h>

namespace vust { class URLRequest; }

namespace vusp {

class UrlLoader {
  public:
    virtual ~UrlLoader();

    virtual void load(kyrma::ManagedPtr<UrlLoadHandler> handler,
                      const vust::URLRequest           &request) = 0;
};

}  // namespace vusp

#endif
