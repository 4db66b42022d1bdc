/*
 * Pairs one AddRef at construction with one Release at destruction, and skips both when the sink
 * is null.
 */
#include <kvocrashmon/pvum/pvum_logservicesink.h>

namespace kvocrashmon {
namespace pvum {

LogServiceSinkReference::LogServiceSinkReference(LogServiceSink *sink)
: d_sink_p(sink)
{
    if (d_sink_p) {
        d_sink_p->AddRef();
    }
}

LogServiceSinkReference::~LogServiceSinkReference()
{
    if (d_sink_p) {
        d_sink_p->Release();
    }
}

}  // namespace pvum
}  // namespace kvocrashmon
