#ifndef INCLUDED_GAXM_ERRORREPORTER
#define INCLUDED_GAXM_ERRORREPORTER

// The error reporter of a terminal application: turns each reported error
// into a `ReportError` request of the error-report service, encodes it as
// XML under the root element "Request" and hands it, fire and forget, to
// the transport for the service "/161935/1/12" (payload encoding 1).  Every
// call sends one request: no retry, throttling or de-duplication.  The
// outcome of delivery is only logged (category "GAXM.ERRORREPORTER").
//
// Results: 0 when the transport took the request; rc * 10 - 1 when the
// encoder failed with rc (nothing sent); rc * 10 - 2 when the transport
// refused it with rc.
//
// The encoding step is a function given at construction
// (`RequestEncoder`), by default `encodeRequestAsXml`: the codec library's
// XML encoding of a generated value, with its default options.  With a
// null one, encoding fails with `k_NO_ENCODER` and nothing is sent.
//
// Requires: the blob buffer factory, transport and options loader outlive
// the reporter (none is owned).  Thread safety: no mutable state and no
// lock; both operations from any thread at once (each call works on its
// own stack arena, request and blob).  The response callback captures
// nothing, so a late response after the reporter is gone is harmless.
//
//   gaxm::ErrorReporter reporter(&factory, &transport, &loader, 1, encoder);
//   int rc = reporter.reportGenericError(reader);

#include <gaxp_errorreporter.h>

#include <iosfwd>
#include <string_view>

namespace gaxmsg {
class Request;
}
namespace gaxp {
class TransportOptionsLoader;
}
namespace hlzp {
class Transport;
}
namespace kemd {
class Datum;
}
namespace kuwb {
class Blob;
class BlobBufferFactory;
}
namespace kyrma {
class Allocator;
}

namespace gaxm {

class ErrorReporter : public gaxp::ErrorReporter {
  public:
    // Writes `request` as XML with the root element `rootElement` to
    // `buffer`; 0, or the encoder's non-zero code.
    typedef int (*RequestEncoder)(std::streambuf         *buffer,
                                  const gaxmsg::Request  &request,
                                  std::string_view        rootElement);

    // The default encoder: the XML encoder with default options and the
    // root element `rootElement`; 0, or the encoder's -1.
    static int encodeRequestAsXml(std::streambuf        *buffer,
                                  const gaxmsg::Request &request,
                                  std::string_view       rootElement);

    static constexpr char k_SERVICE_URL[]  = "/161935/1/12";
    static constexpr int  k_ENCODING       = 1;  // XML
    static constexpr char k_ROOT_ELEMENT[] = "Request";
    // The encoding failure of a reporter built without an encoder.
    static constexpr int k_NO_ENCODER = 1;

    // A reporter whose requests carry `source` (an `ErrorSource` value)
    // and are encoded by `encoder` into blobs of `blobBufferFactory`, with
    // the options of `optionsLoader`, and sent through `transport`.
    ErrorReporter(kuwb::BlobBufferFactory      *blobBufferFactory,
                  hlzp::Transport              *transport,
                  gaxp::TransportOptionsLoader *optionsLoader,
                  int                           source,
                  RequestEncoder                encoder =
                      &encodeRequestAsXml);
    ErrorReporter(const ErrorReporter &) = delete;
    ErrorReporter &operator=(const ErrorReporter &) = delete;
    ~ErrorReporter() override;

    int reportScriptError(const ScriptErrorInfo &info) override;
    int reportGenericError(const zuku::Reader &error) override;

    // Logs the outcome of one request: ERROR for an ERROR status, DEBUG
    // otherwise.  The payload is not read.
    static void onReportResponse(const kemd::Datum &status,
                                 const kuwb::Blob  &payload);

  private:
    // Encodes and sends `request`; see the class comment for the result.
    int sendReport(kyrma::Allocator        *allocator,
                   const gaxmsg::Request   &request) const;

    kuwb::BlobBufferFactory      *const d_blobBufferFactory_p;
    const int                           d_source;
    hlzp::Transport              *const d_transport_p;
    gaxp::TransportOptionsLoader *const d_optionsLoader_p;
    const RequestEncoder                d_encoder;
};

}  // namespace gaxm

#endif
