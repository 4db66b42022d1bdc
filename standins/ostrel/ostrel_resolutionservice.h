#ifndef INCLUDED_OSTREL_RESOLUTIONSERVICE
#define INCLUDED_OSTREL_RESOLUTIONSERVICE

// The stand-in host's version-resolution service: it answers the BER
// resolution requests that clients send to "hv://kla/BER/201712/1/1" (and
// the server-content path "hv://kla/BER/204818/1/1") from a folder of
// bundles (`ostrel::BundleFolder`).  Each requested content resolves to the
// folder's highest version of that name that satisfies its minimum
// version, in one resolution per content, with the bundle's archive hash
// as its type data (the hash the bundle service is asked for).
//
// Requests come from outside: a request that is not one BER payload (kind
// 2, or typed "ber"; answers go as kind 2), does not decode, asks for configurations or for another
// content type, or names a bundle the folder lacks gets the protocol's
// error answer (a resolution error naming the bundle, or a generic error
// saying what was wrong) and one log line; nothing a request carries is
// used as a path.  Resolution options (augmentations, keys, traces) are
// read but not applied: the folder holds one truth.
//
// Thread safety: any thread; handlers run on the host's threads.  The host
// and the folder outlive the service.
//
//   ostrel::BundleFolder folder;  folder.read(path, &error);
//   ostrel::ResolutionService resolution(host, folder);

#include <functional>
#include <string>
#include <string_view>

namespace ostrel {

class BundleFolder;
class Exchange;
class Host;

class ResolutionService {
  public:
    typedef std::function<void(const std::string &line)> LogSink;

    static const char k_URL[];         // "hv://kla/BER/201712/1/1"
    static const char k_SERVER_URL[];  // "hv://kla/BER/204818/1/1"

    // Contents per request beyond which a request is refused.
    static const int k_MAX_CONTENTS = 1000;

    // Serves both paths on `host` from `folder`; each problem is one line
    // to `log` (default: standard error, "ostrel_standin: resolution: ").
    ResolutionService(Host &host, const BundleFolder &folder, LogSink log = LogSink());
    ResolutionService(const ResolutionService &)            = delete;
    ResolutionService &operator=(const ResolutionService &) = delete;

    // Stops serving.
    ~ResolutionService();

    // The BER `Response` that answers the BER `Request` `request` from
    // `folder`; `*problem` is left empty when the contents resolved, else
    // says why the answer is an error.
    static std::string answer(std::string_view    request,
                              const BundleFolder &folder,
                              std::string        *problem);

  private:
    void handle(Exchange &exchange);

    Host               &d_host;
    const BundleFolder &d_folder;
    LogSink             d_log;
};

}  // namespace ostrel

#endif
