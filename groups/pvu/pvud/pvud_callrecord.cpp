/*
 * Opens a call frame from what the context reports and decides afterwards whether a result may be
 * written. A null context counts as level 0 with an empty session.
 */
#include <pvud_callrecord.h>

#include <pvudp_context.h>

#include <memory>

namespace pvud {
namespace {

int levelOf(pvudp::Context *context)
{
    return context ? context->recordingLevel() : 0;
}

const std::shared_ptr<tucp::Session> &sessionOf(pvudp::Context *context)
{
    // Returned by reference, so the empty session has to outlive the call.
    static const std::shared_ptr<tucp::Session> none;
    return context ? context->debugSession() : none;
}

}  // close unnamed namespace

CallRecord::CallRecord(pvudp::Context   *context,
                       int               objectId,
                       const char       *name,
                       int               kind,
                       kyrma::Allocator *allocator)
: d_context_p(context)
, d_frame(levelOf(context), sessionOf(context), objectId, name, kind, allocator)
{}

tukp::InstrumentorArguments *CallRecord::result()
{
    // The level is read again because it may have changed since the frame was opened.
    if (!d_frame.isRecording() || levelOf(d_context_p) != pvudp::Context::e_RECORD_WITH_VALUES) {
        return nullptr;
    }
    return d_frame.arguments();
}

}  // namespace pvud
