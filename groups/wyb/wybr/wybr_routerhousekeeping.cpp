// The housekeeping members of wybr::Router: a handler's log-off, the
// time-out check, the request-group clean-up and the retry of buffered
// requests.  The router manager runs each on every queue as an internal
// event.

#include <wybr_routerhousekeeping.h>

#include <wybr_requesthandlerproperties.h>

#include <wybp_messageutil.h>

#include <kuwb_blob.h>

#include <vector>

namespace wybr {
namespace {

using wybp::MessageHeader;
using wybp::MessageUtil;

}  // namespace

int Router::handlerLoggedOff(wybip::WybHandler *handler, std::int64_t now,
                             std::string_view reason)
{
    d_now                    = now;
    Router_HandlerInfo *info = findHandler(handler);
    if (!info) {
        return 0;
    }
    LogRecord logoff;
    logoff.sending.assign(RoutingLogRecord::e_LOGOFF, handler, 0, 0);

    // What it sent: its handlers are told; the departed requester hears
    // nothing.  Both tables give their oldest entry first, so requests go
    // in the order the requester sent them.
    while (!info->clientRequests.empty()) {
        Router_RequestInfo *request = info->clientRequests.front();
        if (request->session) {
            request = request->session;
        }
        LogRecord record;
        record.setEarlier(logoff);
        fillSending(&record, *request);
        if (request->isSession) {
            record.sessionDuration = d_now - request->created;
        }
        else {
            record.setFinalCounts(request->responseCount, request->responseBytes,
                                  d_now - request->dispatched);
        }
        if (request->handler && request->inFlight) {
            sendCancelRequest(&record, request);
        }
        completeRequest(&record, request, false);
    }

    // What it was handling: sessionless retryable requests go elsewhere,
    // the rest are cancelled with the reason.
    while (!info->dispatchedRequests.empty()) {
        Router_RequestInfo *request = info->dispatchedRequests.front();
        if (request->session) {
            request = request->session;
        }
        LogRecord record;
        record.setEarlier(logoff);
        if (!request->isSession && request->clientSessionId == 0
            && (request->header.flags & MessageHeader::e_RETRYABLE)) {
            info->dispatchedRequests.erase(
                Router_makeIds(request->routerSessionId, request->routerRequestIdOut));
            request->inFlight = false;
            // Never back to the departing handler, even while it is still
            // registered.
            request->triedHandlers.push_back(handler);
            // The departed handler's limit no longer matters, but the count
            // must not leak.
            releaseSlot(request);
            request->handler = nullptr;
            ++request->retryCount;
            if (dispatch(&record, request, false) == 0) {
                continue;
            }
            record = LogRecord();
            record.setEarlier(logoff);
        }
        record.setFinalCounts(request->responseCount, request->responseBytes,
                              d_now - request->dispatched);
        const bool     session = request->isSession;
        const OpenList open    = openRequests(session ? request : nullptr);
        sendCancelResponse(&record, request->requester, request->handlerStats.get(),
                           request->clientSessionId, request->clientRequestId,
                           session ? MessageHeader::e_SESSION_CLOSED
                                   : MessageHeader::e_REQUEST_CANCELLED,
                           0, &open, reason);
        completeRequest(&record, request, true);
    }

    // Groups of other requesters may still name it as their handler.
    for (auto &holder : d_groupHolders) {
        for (auto &group : holder.first->requestGroups) {
            if (group.second->handler == info) {
                group.second->handler = nullptr;
                group.second->pinned  = false;
            }
        }
    }
    for (auto &group : info->requestGroups) {
        d_groupPool.releaseObject(group.second);
        --d_numGroups;
    }
    d_groupHolders.erase(info);
    forgetRecent(handler);
    d_handlers.erase(handler);
    d_handlerPool.releaseObject(info);
    return 0;
}

void Router::checkTimeouts(std::int64_t now)
{
    d_now = now;
    while (!d_timeouts.empty() && d_timeouts.begin()->first <= d_now) {
        Router_RequestInfo *request = d_timeouts.begin()->second;
        LogRecord           timedOut;
        fillSending(&timedOut, *request);
        timedOut.sending.kind = RoutingLogRecord::e_TIMED_OUT;
        timedOut.opcode       = request->header.opcode;
        timedOut.flags        = request->header.flags;
        timedOut.messageSize  = request->message.length();
        LogRecord record;
        record.setEarlier(timedOut);
        const bool dispatched = request->handler && request->inFlight;
        if (dispatched) {
            record.sending.assign(RoutingLogRecord::e_HANDLER, d_source_p, 0, 0);
            sendCancelRequest(&record, request);
        }
        kuwb::Blob message(d_blobBufferFactory_p);
        MessageHeader header;
        if (MessageUtil::buildCancelResponse(&message, request->clientSessionId,
                                             request->clientRequestId,
                                             MessageHeader::e_TIMEOUT,
                                             dispatched ? 0
                                                        : MessageHeader::e_CANCEL_RETRYABLE)
                != 0
            || MessageUtil::loadHeader(&header, message) != 0) {
            // Without the message the entry must still go, or the loop
            // would not end.
            dropTimeout(request);
            continue;
        }
        LogRecord answer;
        answer.setEarlier(timedOut);
        answer.sending.assign(RoutingLogRecord::e_HANDLER,
                              request->handler ? request->handler->handler : d_source_p,
                              request->routerSessionId, request->routerRequestIdOut);
        processCancelResponse(&answer, request, &message, header);
    }
}

void Router::checkRequestGroups()
{
    for (auto holder = d_groupHolders.begin(); holder != d_groupHolders.end();) {
        auto &groups = holder->first->requestGroups;
        for (auto group = groups.begin(); group != groups.end();) {
            Router_RequestGroupInfo *info = group->second;
            if (!info->requests.empty()) {
                ++group;
                continue;
            }
            ++info->idleChecks;
            if (info->idleChecks < (info->cancelled ? 300 : 2)) {
                ++group;
                continue;
            }
            d_groupPool.releaseObject(info);
            --d_numGroups;
            group = groups.erase(group);
        }
        holder = groups.empty() ? d_groupHolders.erase(holder) : std::next(holder);
    }
}

void Router::handlerAvailable(std::int64_t now)
{
    d_now = now;
    LogRecord available;
    available.sending.kind = RoutingLogRecord::e_HANDLER_AVAILABLE;
    for (auto it = d_buffered.begin(); it != d_buffered.end();) {
        Router_RequestInfo *request = *it;
        // A dispatch may take others out of the set with this one (a
        // group's cancel): the next is found by arrival number afterwards.
        const std::uint64_t id = request->routerRequestId;
        LogRecord           record;
        record.setEarlier(available);
        fillSending(&record, *request);
        dispatchWaiting(&record, request, true);
        it = d_buffered.upper_bound(id);
    }
}

}  // namespace wybr
