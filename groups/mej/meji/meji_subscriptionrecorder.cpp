/*
 * Records subscription callbacks as calls on a session. Each callback passes its call name to
 * `record`, most with a lambda that writes the argument; `record` opens a scope and runs the
 * lambda only when that scope wants arguments. At other levels the identities and events are never
 * walked.
 */
#include <meji_subscriptionrecorder.h>

#include <meji_recordscope.h>
#include <meji_subscriptioncallrecords.h>

#include <tucp_argumentwriter.h>
#include <tucp_session.h>

#include <nyqt_functiontype.h>

#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>

#include <exception>
#include <utility>

KIVL_LOG_SET_CATEGORY("MEJI.SUBSCRIPTIONRECORDER");

namespace meji {
namespace {

typedef SubscriptionCallRecords Records;

// Records `name` and, at level 2, the argument `write` writes; failures of
// the session are logged, never passed on to the subscription manager.
template <class WRITE>
void record(int                                   level,
            const std::shared_ptr<tucp::Session> &session,
            int                                   nodeId,
            const char                           *name,
            const WRITE                          *write)
{
    // The scope lives inside the `try` because its destructor may throw as well: a hook failure on
    // leaving is caught here like one from `begin` or from the writing.
    try {
        RecordScope scope(level, session, nodeId, name,
                          nyqt::FunctionType::e_FUNCTION,
                          nyqt::FunctionType::e_PROFILER);
        // `onStart` passes null, so its record has no argument even at level 2.
        if (write && scope.hasArguments()) {
            // Released at the end of this block, before the scope's destructor ends the record.
            kyrma::ManagedPtr<tucp::ArgumentWriter> writer =
                                          scope.session()->argumentWriter();
            (*write)(writer.get());
        }
    }
    catch (const std::exception &e) {
        KIVL_LOG_ERROR << "recording " << name << " of node " << nodeId
                       << " failed: " << e.what();
    }
}

}  // close unnamed namespace

SubscriptionRecorder::SubscriptionRecorder(
                                   std::shared_ptr<tucp::Session> session,
                                   int                            level,
                                   int                            nodeId,
                                   kyrma::Allocator              *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_session(std::move(session))
, d_level(level)
, d_nodeId(nodeId)
{
}

SubscriptionRecorder::~SubscriptionRecorder() = default;

void SubscriptionRecorder::onStart()
{
    // The template needs a callable type even for a null pointer; a plain `nullptr` would not let
    // it be deduced.
    typedef void (*NoArgument)(tucp::ArgumentWriter *);
    record(d_level, d_session, d_nodeId, Records::k_START,
           static_cast<const NoArgument *>(nullptr));
}

void SubscriptionRecorder::onSubscribe(const Identities &identities)
{
    // Capturing by reference is enough, since `record` runs the lambda before it returns and keeps
    // no copy.
    const auto write = [&](tucp::ArgumentWriter *writer) {
        Records::writeSubscriptions(writer, identities);
    };
    record(d_level, d_session, d_nodeId, Records::k_SUBSCRIBE, &write);
}

void SubscriptionRecorder::onResubscribe(const Identities &identities)
{
    const auto write = [&](tucp::ArgumentWriter *writer) {
        Records::writeSubscriptions(writer, identities);
    };
    // Differs from `onSubscribe` in the call name only; the argument has the same layout.
    record(d_level, d_session, d_nodeId, Records::k_RESUBSCRIBE, &write);
}

void SubscriptionRecorder::onEvents(const Events &events)
{
    const auto write = [&](tucp::ArgumentWriter *writer) {
        Records::writeEvents(writer, events);
    };
    record(d_level, d_session, d_nodeId, Records::k_EVENTS, &write);
}

}  // namespace meji
