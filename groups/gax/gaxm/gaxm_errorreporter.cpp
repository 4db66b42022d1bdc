/*
 * Turns a script error or a generic error object into a request, encodes it into a blob and passes
 * that to the transport. Both public report methods do the same three things: build the request in
 * a stack arena, let `ErrorReporterUtil` fill it, and leave the rest to `sendReport`. Encoding
 * comes first, so a failure there returns before options are loaded or the transport is touched.
 * The transport's later answer arrives in `onReportResponse`, which only writes a log record.
 */
#include <gaxm_errorreporter.h>

#include <gaxmsg_errorreport.h>
#include <gaxp_transportoptionsloader.h>
#include <gaxu_errorreporterutil.h>
#include <hlzp_transport.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kivl_log.h>
#include <kofxml_encoder.h>
#include <kofxml_encoderoptions.h>
#include <kivl_logstream.h>
#include <kuwb_blob.h>
#include <kuwb_outblobstreambuf.h>

#include <ostream>

namespace gaxm {
namespace {

KIVL_LOG_SET_CATEGORY("GAXM.ERRORREPORTER");

// A request in its multi-line printed form.
struct Printed {
    // A reference is enough: the wrapper is a temporary of one log statement, and the request
    // outlives it.
    const gaxmsg::Request &request;
};

std::ostream &operator<<(std::ostream &stream, const Printed &printed)
{
    return printed.request.print(stream, 0, 4);
}

// A datum printed on one line.
struct OneLine {
    const kemd::Datum &datum;
};

std::ostream &operator<<(std::ostream &stream, const OneLine &oneLine)
{
    return oneLine.datum.print(stream, 0, -1);
}

}  // namespace

ErrorReporter::ErrorReporter(kuwb::BlobBufferFactory      *blobBufferFactory,
                             hlzp::Transport              *transport,
                             gaxp::TransportOptionsLoader *optionsLoader,
                             int                           source,
                             RequestEncoder                encoder)
: d_blobBufferFactory_p(blobBufferFactory)
, d_source(source)
, d_transport_p(transport)
, d_optionsLoader_p(optionsLoader)
, d_encoder(encoder)
{
}

ErrorReporter::~ErrorReporter() = default;

int ErrorReporter::reportScriptError(const ScriptErrorInfo &info)
{
    // Reports are small: they live on the stack unless they outgrow it.
    kemma::LocalSequentialAllocator<256> arena;
    // Declared after the arena, so it is destroyed before the memory it uses.
    gaxmsg::Request                      request(&arena);
    gaxmsg::ReportErrorRequest          &report = request.makeReportError();
    report.context.source = gaxmsg::ErrorSource::Value(d_source);
    gaxu::ErrorReporterUtil::fillFromScriptError(&report, info);
    return sendReport(&arena, request);
}

int ErrorReporter::reportGenericError(const zuku::Reader &error)
{
    kemma::LocalSequentialAllocator<256> arena;
    gaxmsg::Request                      request(&arena);
    gaxmsg::ReportErrorRequest          &report = request.makeReportError();
    report.context.source = gaxmsg::ErrorSource::Value(d_source);
    gaxu::ErrorReporterUtil::fillFromErrorObject(&report, error);
    return sendReport(&arena, request);
}

int ErrorReporter::encodeRequestAsXml(std::streambuf        *buffer,
                                      const gaxmsg::Request &request,
                                      std::string_view       rootElement)
{
    kofxml::EncoderOptions options;
    options.setTag(std::string(rootElement));
    kofxml::Encoder encoder(&options);
    return encoder.encode(buffer, request);
}

int ErrorReporter::sendReport(kyrma::Allocator      *allocator,
                              const gaxmsg::Request &request) const
{
    KIVL_LOG_DEBUG << "Reporting following error: " << Printed{request};

    kuwb::Blob blob(d_blobBufferFactory_p, allocator);
    // Stays in place when there is no encoder, so that case takes the same failure path as an
    // encoder's own error.
    int        rc = k_NO_ENCODER;
    if (d_encoder) {
        kuwb::OutBlobStreamBuf buffer(&blob);
        rc = d_encoder(&buffer, request, k_ROOT_ELEMENT);
        // Flushes what the stream buffer still holds, so that the blob is complete before it is
        // sent.
        buffer.pubsync();
    }
    if (rc != 0) {
        KIVL_LOG_ERROR << "Failed to encode request to wire format."
                       << "  Result: " << rc;
        // The last step is folded into the code: an encoder result of 3 gives 29, and a missing
        // encoder gives 1 * 10 - 1 = 9.
        return rc * 10 - 1;
    }

    kemd::Datum options;
    d_optionsLoader_p->loadOptions(&options, allocator,
                                   kemd::Datum::createNull());
    kemd::ManagedDatum status(allocator);
    // A static member function needs no `this`, so the transport may call it at any later time.
    const hlzp::Transport::ResponseCallback callback(&onReportResponse);
    rc = d_transport_p->sendTo(&status, k_SERVICE_URL, blob, k_ENCODING,
                               options, callback);
    // Freed before the result is checked, so both the refused and the accepted path release the
    // options, with the allocator they were loaded with.
    kemd::Datum::destroy(options, allocator);
    if (rc != 0) {
        KIVL_LOG_ERROR << "Failed to report error.  Result: " << rc
                       << ", Error: " << OneLine{status.datum()};
        // A refusal with 252 gives 2518 and one with -1 gives -12; the 2 subtracted here, against
        // 1 above, tells the two steps apart.
        return rc * 10 - 2;
    }
    return 0;
}

void ErrorReporter::onReportResponse(const kemd::Datum &status,
                                     const kuwb::Blob &)
{
    if (status.type() == kemd::Datum::e_ERROR) {
        KIVL_LOG_ERROR << "Failed to deliver error report.  Status: "
                       << OneLine{status};
    }
    else {
        KIVL_LOG_DEBUG << "Got response from error report.  Status: "
                       << OneLine{status};
    }
}

}  // namespace gaxm
