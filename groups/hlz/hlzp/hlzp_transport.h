#ifndef INCLUDED_HLZP_TRANSPORT
#define INCLUDED_HLZP_TRANSPORT

// Sends an encoded request to a service and delivers the outcome later to
// a response callback.  A send either fails at once (a negative code and
// an error datum in the status, no callback) or returns 0 and the callback
// follows, on whatever thread the transport delivers outcomes.
//
// Thread safety: implementations say which threads may send.
//
//   kemd::ManagedDatum status;
//   int rc = transport->sendTo(&status, "/1/2/3", payload, 1, options,
//                              &onResponse);

#include <functional>
#include <string_view>

namespace kemd {
class Datum;
class ManagedDatum;
}
namespace kuwb {
class Blob;
}

namespace hlzp {

class Transport {
  public:
    // Receives (status, response payload) once per request sent.
    typedef std::function<void(const kemd::Datum &status,
                               const kuwb::Blob  &payload)>
        ResponseCallback;

    virtual ~Transport();

    // Sends `payload` (encoded as `encoding`) to the service at `path`
    // with the transport `options`.  This default sends through `send`,
    // dropping the path and the encoding.
    virtual int sendTo(kemd::ManagedDatum     *status,
                       std::string_view        path,
                       const kuwb::Blob       &payload,
                       int                     encoding,
                       const kemd::Datum      &options,
                       const ResponseCallback &callback);

    // Sends `payload` with the transport `options`.
    virtual int send(kemd::ManagedDatum     *status,
                     const kuwb::Blob       &payload,
                     const kemd::Datum      &options,
                     const ResponseCallback &callback) = 0;
};

}  // namespace hlzp

#endif
