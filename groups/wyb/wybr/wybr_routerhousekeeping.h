#ifndef INCLUDED_WYBR_ROUTERHOUSEKEEPING
#define INCLUDED_WYBR_ROUTERHOUSEKEEPING

// The housekeeping members of `wybr::Router`, declared with the router and
// defined in this component so that the router's own file stays readable.
// The router manager runs each on every queue as an internal event:
//
// - `handlerLoggedOff`: requests the handler sent are forgotten (their
//   handlers receive CANCEL_REQUEST; the departed requester nothing);
//   requests it was handling are re-dispatched (sessionless RETRYABLE ones)
//   or cancelled to their requesters with the reason (REQUEST_CANCELLED, or
//   SESSION_CLOSED for a session).  Requests buffered for no handler stay.
// - `checkTimeouts`: every request whose Timeout deadline has come gets a
//   CANCEL_REQUEST to its handler when dispatched and a CANCEL_RESPONSE
//   TIMEOUT to its requester (RETRYABLE only when never dispatched); never
//   retried; its lines start with "[WYB TIMED OUT] " and are written at WARN.
// - `checkRequestGroups`: an empty group goes at the second check that finds
//   it empty, a cancelled one at the 300th.
// - `handlerAvailable`: buffered requests are tried again in arrival order.
//
//   router.checkTimeouts(now);      // on the router's queue thread only

#include <wybr_router.h>

#endif
