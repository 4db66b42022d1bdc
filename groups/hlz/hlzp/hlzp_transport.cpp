/*
 * Supplies the fallback for transports that implement only `send`.
 */
#include <hlzp_transport.h>

namespace hlzp {

Transport::~Transport() = default;

int Transport::sendTo(kemd::ManagedDatum     *status,
                      std::string_view,
                      const kuwb::Blob       &payload,
                      int,
                      const kemd::Datum      &options,
                      const ResponseCallback &callback)
{
    // The result and the status of `send` pass through unchanged; a transport that needs the path
    // or the encoding must override `sendTo`.
    return send(status, payload, options, callback);
}

}  // namespace hlzp
