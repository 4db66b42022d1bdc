#ifndef INCLUDED_TUKX_RELATIONALSERVEROBSERVER
#define INCLUDED_TUKX_RELATIONALSERVEROBSERVER

// What a relational server tells the holders of its results: that results
// may change (`resultsPending`), that the server has a change pending while
// it has no result to name, or that such a change produced nothing
// (`serverPending`), and the changes of all results one processed change
// affected, in one call (`resultsChanged`).  The relational view implements
// it; which observer hears what is the server's business.
//
// Thread safety: the script thread only.

#include <tukx_relationresultchange.h>

#include <tukt_span.h>

namespace tukx {

class RelationResultTable;
class RelationalServer;

class RelationalServerObserver {
  public:
    virtual ~RelationalServerObserver();

    // The changes of the results touched by one change of the server's
    // data, each in the result's own row numbering.
    virtual void resultsChanged(tukt::Span<RelationResultChange> changes) = 0;

    // `tables` may change when the pending change arrives.
    virtual void resultsPending(
                           tukt::Span<const RelationResultTable *> tables) = 0;

    // `pending` true: a change is pending and no result can be named;
    // false: the announced change arrived and changed nothing.
    virtual void serverPending(const RelationalServer *server,
                               bool                    pending) = 0;
};

}  // namespace tukx

#endif
