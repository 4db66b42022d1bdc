#ifndef INCLUDED_VUSP_URLLOADHANDLER
#define INCLUDED_VUSP_URLLOADHANDLER

// Receives the answer of a `vusp::UrlLoader`: a response start, data, and
// completion or failure.  Scripts call these operations by the same names.
//
// Thread safety: the script thread only.
//
//   handler->start("text/html", 200, "OK", {});
//   handler->addData(blob);
//   handler->complete();

#include <map>
#include <string>

namespace kuwb { class Blob; }

namespace vusp {

class UrlLoadHandler {
  public:
    typedef std::map<std::string, std::string> Headers;

    virtual ~UrlLoadHandler();

    virtual void start(const std::string &mimeType,
                       int                statusCode,
                       const std::string &statusText,
                       const Headers     &headers) = 0;
    virtual void addData(const kuwb::Blob &data)   = 0;
    virtual void complete()                        = 0;
    virtual void failed()                          = 0;
};

}  // namespace vusp

#endif
