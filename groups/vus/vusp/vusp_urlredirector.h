#ifndef INCLUDED_VUSP_URLREDIRECTOR
#define INCLUDED_VUSP_URLREDIRECTOR

// Maps a URL to another: script code implements it and answers through
// the handler it is given, at once or later.
//
// Thread safety: the script thread only.
//
//   redirector->redirect(std::move(handler), url);   // the redirector owns the handler now

#include <vusp_urlredirecthandler.h>

#include <kyrma_managedptr.h>

#include <string>

namespace vusp {

class UrlRedirector {
  public:
    virtual ~UrlRedirector();

    virtual void redirect(kyrma::ManagedPtr<UrlRedirectHandler> handler,
                          const std::string                    &url) = 0;
};

}  // namespace vusp

#endif
