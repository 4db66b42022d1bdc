#ifndef INCLUDED_VUSP_URLREDIRECTHANDLER
#define INCLUDED_VUSP_URLREDIRECTHANDLER

// Receives a `vusp::UrlRedirector`'s answer: the URL to load instead, or
// failure.  Scripts call these operations by the same names.
//
// Thread safety: the script thread only.
//
//   handler->redirectTo("http://bundle/app/index.html");

#include <string>

namespace vusp {

class UrlRedirectHandler {
  public:
    virtual ~UrlRedirectHandler();

    virtual void redirectTo(const std::string &url) = 0;
    virtual void fail()                             = 0;
};

}  // namespace vusp

#endif
