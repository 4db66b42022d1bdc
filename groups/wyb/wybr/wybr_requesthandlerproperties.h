#ifndef INCLUDED_WYBR_REQUESTHANDLERPROPERTIES
#define INCLUDED_WYBR_REQUESTHANDLERPROPERTIES

// What the router holds for a handler it selected: the handler's
// outstanding-request accounting.  `acquireRequest` counts one more request
// and says whether the handler may take it; every successful acquire is
// matched by one `releaseRequest` when the request ends.
//
// Thread safety: implementations are called from any thread.

namespace wybr {

class RequestHandlerProperties {
  public:
    virtual ~RequestHandlerProperties();

    // Counts one request; false (and nothing counted) when the handler is
    // at its limit.
    virtual bool acquireRequest() = 0;

    // Ends one acquired request.
    virtual void releaseRequest() = 0;
};

}  // namespace wybr

#endif
