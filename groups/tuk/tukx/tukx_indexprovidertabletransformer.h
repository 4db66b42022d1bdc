#ifndef INCLUDED_TUKX_INDEXPROVIDERTABLETRANSFORMER
#define INCLUDED_TUKX_INDEXPROVIDERTABLETRANSFORMER

// A view that shows its base table unchanged and, on request, hands out
// child tables (`tukx::IndexProviderTableTransformerChildImp`): a child is
// the subset of the base rows whose value in one key column equals one key
// value, in base order.  Children are shared: asking again for the same
// key gives the same child while somebody holds it; a child nobody holds
// any more is forgotten.  The provider keeps, per base row, which children
// show it (one membership inline, more in an overflow vector), and brings
// every child's row list and view mapping up to date when the base
// delivers an event; then it passes the base event on unchanged, and each
// child emits its own share of the change.
//
// Key values are ordered by the key order of datums (a strict weak order
// also with NaN keys) and matched by datum equality.  The provider owns its
// base (taken over at construction).  While it processes a base event the
// thread's log attribute context carries "ObjectId" (the provider's
// address).  Thread safety: one thread at a time, the base's.
//
//   tukx::IndexProviderTableTransformer provider(std::move(base), allocator);
//   std::shared_ptr<tukp::Table> child;
//   provider.childForKey(&child, tukp::ColumnId("v"),
//                        kemd::Datum::createInteger(3));

#include <tukx_indexprovidertabletransformerchildimp.h>

#include <tukb_nulltable.h>

#include <tukpi_forwardingtablepartialimp.h>

#include <tukp_columnid.h>
#include <tukp_tableobserver.h>

#include <tukt_cellrange.h>
#include <tukt_datumorderingvisitor.h>
#include <tukt_indexmove.h>
#include <tukt_indexrange.h>

#include <kemd_datum.h>
#include <kyrma_managedptr.h>

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <memory_resource>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace tukx {

class IndexProviderTableTransformer;
class IndexProviderTableTransformerChildImp;
class IndexProviderTableTransformer_ChildContext;

// Which children show one base row.
struct IndexProviderTableTransformer_RowMembership {
    typedef std::pair<int, IndexProviderTableTransformer_ChildContext *> Pair;
    typedef std::pmr::vector<Pair>                                         Overflow;

    // The child showing the row, or with the low bit set the overflow
    // (once two did at the same time), 0 for none: one word, so that a
    // row's record, which every write reads, is 16 bytes.
    std::uintptr_t d_word = 0;
    // The member's child row, written only while a move of the base is
    // followed (the rows before it); elsewhere `rowIn` finds it.
    int            d_childRow = -1;
    // The slot of the block of the child's row list that last held the
    // row (-1: none): a leave asks for that block as soon as the record
    // is read, and a leave or a write of another column looks for the row
    // in it first.  Only a hint; a split or join of the block makes it
    // stale, and the next search that misses it renews it.
    int            d_slot = -1;

    Overflow *overflow() const
    {
        return d_word & 1 ? reinterpret_cast<Overflow *>(d_word - 1) : nullptr;
    }
    IndexProviderTableTransformer_ChildContext *context() const
    {
        return d_word & 1
                   ? nullptr
                   : reinterpret_cast<IndexProviderTableTransformer_ChildContext *>(
                         d_word);
    }
    void setContext(IndexProviderTableTransformer_ChildContext *context)
    {
        d_word = reinterpret_cast<std::uintptr_t>(context);
    }
    void setOverflow(Overflow *overflow)
    {
        d_word = reinterpret_cast<std::uintptr_t>(overflow) | 1;
    }
};

// The hash of a column reference: by index the index, by name its bytes
// followed by its length.
struct IndexProviderTableTransformer_ColumnIdHash {
    std::size_t operator()(const tukp::ColumnId &column) const;
};

// The children of one key column: its resolved index and the child of
// each key value.
struct IndexProviderTableTransformer_KeyColumn {
    typedef std::pmr::map<kemd::Datum,
                          IndexProviderTableTransformer_ChildContext *,
                          tukt::DatumOrderingVisitor::KeyLess>
        Values;
    typedef std::pair<int, IndexProviderTableTransformer_ChildContext *>
        IntegerKey;

    int    d_index;
    Values d_values;
    // The INTEGER keys of `d_values` with their children, ascending, and
    // the number of keys that are no INTEGER: while that is 0 an INTEGER
    // value finds its child by a search of plain ints, whose steps a
    // random value does not mispredict as it does a walk of the tree.
    std::pmr::vector<IntegerKey> d_integerKeys;
    int                          d_otherKeys = 0;
    // While the INTEGER keys lie close together, the child of each int
    // from `d_denseFirst` on (null between keys): one load finds it.
    // Empty when they are spread out.
    std::pmr::vector<IndexProviderTableTransformer_ChildContext *> d_dense;
    std::int64_t                                                   d_denseFirst = 0;

    IndexProviderTableTransformer_KeyColumn(int               index,
                                            kyrma::Allocator *basicAllocator);

    // Records the key `value` of `context` (just added to `d_values`).
    void addKey(const kemd::Datum                          &value,
                IndexProviderTableTransformer_ChildContext *context);

    // Forgets the key `value` (just erased from `d_values`).
    void removeKey(const kemd::Datum &value);

    // The child of `value` (a datum of the column), null when no key
    // equals it.
    IndexProviderTableTransformer_ChildContext *
    find(const kemd::Datum &value) const;

  private:
    // Remakes `d_dense` from `d_integerKeys`.
    void rebuildDense();
};

typedef std::pmr::unordered_map<tukp::ColumnId,
                                IndexProviderTableTransformer_KeyColumn,
                                IndexProviderTableTransformer_ColumnIdHash>
    IndexProviderTableTransformer_Keys;

// The provider's record of one child, with the accumulators of one event.
class IndexProviderTableTransformer_ChildContext {
  public:
    typedef std::pmr::list<std::shared_ptr<IndexProviderTableTransformer_ChildContext>>
        List;

    explicit IndexProviderTableTransformer_ChildContext(
        kyrma::Allocator *basicAllocator);

    std::weak_ptr<IndexProviderTableTransformerChildImp> d_child;
    IndexProviderTableTransformerChildImp               *d_childImp = nullptr;
    IndexProviderTableTransformer_Keys::value_type      *d_keyColumn = nullptr;
    IndexProviderTableTransformer_KeyColumn::Values::iterator d_keyValue;
    List::iterator                                       d_node;
    bool                                                 d_hasKey = false;

    // Per event and step.
    std::pmr::vector<tukt::IndexRange> d_addedRows;   // base rows, ascending
    std::pmr::vector<int>              d_deletedRows; // old child rows
    std::pmr::vector<int>              d_movedRows;   // old child rows
    std::pmr::vector<int>              d_addedBase;   // base rows joining
    std::pmr::vector<tukt::CellRange>  d_cellUpdates;
    int                                d_cursor  = -1;
    int                                d_start   = 0;
    int                                d_newSize = 0;
    bool                               d_touched = false;
    bool                               d_matched = false;
};

// The one observer of a provider whose observers are all its children:
// it stands in the provider's list for all of them, and the provider
// delivers to them from its array, in their order, the calls the walks of
// their entries in the list would make (the announcement before an event
// to two or more, the steady or the counted ones as the list's paths
// choose them).  A delivery then reads a child pointer from one compact
// array, not a list node, its link and its mark, and makes no walk of the
// list.  Once the provider gets an observer of another kind, a
// transaction or an instrumentor, the children go into the list, in their
// places, for good; a delivery under way then also reaches the observers
// appended meanwhile as the list's walk would.
class IndexProviderTableTransformer_ChildWalk final : public tukp::TableObserver {
  public:
    typedef IndexProviderTableTransformerChildImp Child;

    // Where a delivery comes from: outside any walk of the children, or
    // inside one as a one-cell update or as another event.
    enum Mode { e_TOP, e_NESTED_CELL, e_NESTED_EVENT };

    IndexProviderTableTransformer_ChildWalk(IndexProviderTableTransformer *provider,
                                            kyrma::Allocator              *basicAllocator);

    // `setEventPending(provider)` on every live child, as the provider's
    // announcement walk does.
    void setEventPending(const tukp::Table *table) override;
    // Whether an announcement came after the last event: the provider's
    // own flag as the list's walks would have left it.
    bool isEventPending() const override { return d_announced; }
    // `deliver` of `event` inside a walk (the list hands over nothing
    // else).
    void processEvent(const tukp::Table *table, const tukt::TableEvent &event) override;

    // The provider's delivery of an event of `version` (`int`, or a type
    // whose conversion gives it) from `MODE`: `*event`, or with `event`
    // null the update of the one cell (`row`, `column`).
    template <Mode MODE, class VERSION>
    void deliver(VERSION version, const tukt::TableEvent *event, int row, int column);
    // `deliver` from inside a walk (`mode` not `e_TOP`), apart: the usual
    // delivery keeps its code small.
    [[gnu::noinline]] void deliverNested(Mode                    mode,
                                         int                     version,
                                         const tukt::TableEvent *event,
                                         int                     row,
                                         int                     column);

    // Whether no walk of its own is under way.
    bool isIdle() const { return d_walkDepth == 0; }

    // Appends `child`, after the others: a walk under way does not call it.
    void append(Child *child);
    // Notes `observer` (the child `child`, or null for another kind),
    // appended to the provider's list while a walk under way is the last
    // of its own: the rest of that walk reaches it as the list's would.
    void appendLate(tukp::TableObserver *observer, Child *child);
    // Forgets `observer` if it is a child here, and returns whether it was
    // (a walk under way skips it from now on, as it skips a late one).
    bool forget(const tukp::TableObserver *observer);
    // Forgets every child, once a walk under way ends.
    void clear();

    int liveCount() const { return d_live; }
    // The children in order, null for those forgotten during a walk.
    const std::pmr::vector<Child *> &children() const { return d_children; }

  private:
    struct Late {
        tukp::TableObserver *observer;
        Child               *child;
    };

    // The event of the late observers before `end`, the children called
    // counted or steady.
    void deliverLate(std::size_t             end,
                     int                     version,
                     bool                    counted,
                     const tukt::TableEvent *event,
                     int                     row,
                     int                     column);
    // Drops the entries forgotten during a walk, or all once cleared.
    void endWalk();

    IndexProviderTableTransformer *d_provider_p;
    Child::KeptEvents              d_kept;  // the events of a walk from the top
    std::pmr::vector<Child *>      d_children;
    std::pmr::vector<Late>    d_late;
    int                       d_live      = 0;
    int                       d_walkDepth = 0;
    bool                      d_announced = false;
    bool                      d_forgotten = false;  // null entries to drop
    bool                      d_cleared   = false;  // all to drop
};

class IndexProviderTableTransformer final
: public tukpi::ForwardingTablePartialImp {
  public:
    typedef IndexProviderTableTransformer_ChildContext  Context;
    typedef IndexProviderTableTransformer_RowMembership Membership;

    // A provider over `base` (taken over; null: an empty table) on
    // `basicAllocator` (null: the default allocator).
    explicit IndexProviderTableTransformer(kyrma::ManagedPtr<tukp::Table> base,
                                           kyrma::Allocator *basicAllocator =
                                               nullptr);

    // Detaches the children still held, stops observing and destroys the
    // base.
    ~IndexProviderTableTransformer() override;

    // Sets `*result` to the child of the base rows whose value in `column`
    // equals `value`, creating it when none is alive.  A column that does
    // not resolve gives an empty child (it may resolve after a column
    // change of the base).
    void childForKey(std::shared_ptr<tukp::Table> *result,
                     const tukp::ColumnId         &column,
                     const kemd::Datum            &value);

    // The row of base row `baseRow` in `child`, -1 when it is not a
    // member (or out of range).
    int childRowOf(const tukp::Table *child, int baseRow) const;

    // The number of live children.
    int numChildren() const { return int(d_contexts.size()); }

    // Forgets the child of `context` (its last holder went away).
    void releaseChild(Context *context);

    // Appends `child`, a child of this provider, to the observers, as one
    // the provider's events reach without virtual calls.
    void appendChild(IndexProviderTableTransformerChildImp *child);

    tukp::Table *baseTable() const { return d_base.get(); }

    // Whether the children are called through the walk of its own
    // (`IndexProviderTableTransformer_ChildWalk`), not their entries in
    // the observer list.
    bool walksChildren() const { return d_walkingChildren; }

    // As the base class does, the children first moved into the observer
    // list when the walk of its own was still on (their order kept).
    void appendObserver(tukp::TableObserver *observer) override;
    void removeObserver(tukp::TableObserver *observer) override;
    void beginTransaction() override;
    void setInstrumentor(tukp::Instrumentor *instrumentor) override;


    // Brings the memberships and the children up to date and passes the
    // event on.
    void processEvent(const tukp::Table      *table,
                      const tukt::TableEvent &event) override;

    // `processEvent` of the base's write of the one cell (`row`, `column`)
    // without the event; declines when the provider is instrumented.
    bool takeBaseCell(int row, int column, const tukpi::CellSource &source) override;

  private:
    // Clears the list's announced flag once the list holds the children.
    friend class IndexProviderTableTransformer_ChildWalk;

    typedef std::pmr::vector<Context *>         Contexts;
    typedef IndexProviderTableTransformer_ChildWalk Walk;

    // Calls `function(childRow, context)` for every membership of a row;
    // the child row is a reference the function may rewrite.
    template <class FUNCTION>
    static void forEachMembership(Membership *membership, FUNCTION function);
    void addMembership(Membership *membership, int childRow, Context *context);
    void removeMembership(Membership *membership, const Context *context);
    // The child row of member `baseRow` of `context`: its place in the
    // ascending row list.
    static int rowIn(const Context *context, int baseRow);

    // Writes the child row of every member of the base rows from `first`
    // to `last` (exclusive) into its membership, before a move reorders
    // them.
    void noteChildRows(int first, int last);
    void freeOverflow(Membership *membership);
    // Reserves the records of `rows` base rows, on huge pages when they
    // fill several.
    void reserveMemberships(int rows);
    // Makes the region the children's row lists share when a base of
    // `rows` rows gives them several huge pages' worth.
    void makeListRegion(int rows);

    // Calls `function(context)` for each context whose key matches base
    // row `row`, in the order of the key columns.
    template <class FUNCTION>
    void forEachMatch(int row, FUNCTION function) const;

    // Appends the contexts whose key matches base row `row` to `*out`.
    void matchRow(Contexts *out, int row) const;

    static void touch(Contexts *touched, Context *context);

    // Records that base row `row` joined `context` in this event, with
    // cell updates of the event to skip.
    void noteAddedRow(Context *context, int row);

    // Sets every context's cursor to its number of rows below `first`.
    void startCursors(int first);

    // Rewrites the row lists and the memberships of the base rows from
    // `first` to `last` (exclusive), each context going on at its cursor.
    void renumber(int first, int last);

    // The steps of a base event.
    void deleteRows(tukt::Span<tukt::IndexRange> deletes);
    void moveRows(const tukt::TableEvent &event);
    void insertRows(tukt::Span<tukt::IndexRange> inserts, bool cellsToo);
    void reevaluateRows(const std::pmr::vector<int> &rows, bool cellsToo);
    // `reevaluateRows` of the one row `r` (a key write).
    void reevaluateRow(int r, bool cellsToo);
    // What `reevaluateSingle` did.
    enum Single { e_NOT_SINGLE, e_STAYED, e_MOVED };
    // `reevaluateRow` of a row that shows in one child at most under the
    // one key column: `e_STAYED` when it shows where it did (nothing to
    // do), `e_MOVED` when it left or joined a child; `e_NOT_SINGLE`,
    // nothing done, for other rows.
    Single reevaluateSingle(int r, bool cellsToo);
    // `reevaluateRow` of any row.
    void reevaluateAnyRow(int r, bool cellsToo);
    // Row `r` leaves `context` (a member) or joins it (a match), each
    // with its one range in the child's change.
    void leaveChild(Membership *membership, int r, Context *context);
    void joinChild(Membership *membership, int r, bool cellsToo, Context *context);
    // Matches row `r` again: `d_matchedScratch` the children its key
    // matches, those it is no member of still marked (`d_matched`), and
    // `d_leavingScratch` those whose membership it leaves; its memberships.
    Membership &matchAgain(int r);
    void forwardCells(tukt::Span<tukt::CellRange> cells);

    // Puts the children of the walk of its own into the observer list, in
    // their order, in place of that walk's entry.
    void listChildren();

    // `emitProcessEvent` of the provider's events, its children called
    // inline.
    void emitToChildren(const tukt::TableEvent &event);

    // `emitCellUpdate` of the one cell (`row`, `column`) the provider took
    // from its base, its children called inline with the event's version
    // known to them.  Apart from `takeBaseCell`: the walk then keeps its
    // calls of the children in line.
    [[gnu::noinline]] void emitCellToChildren(int row, int column);

    // Whether `event` is the write of one range of one row and at least
    // one column, and nothing else: the usual event, which
    // `processCellWrite` processes as `processEvent` would.
    static bool isOneCellWrite(const tukt::TableEvent &event);
    void        processCellWrite(const tukt::TableEvent &event);
    // The steps of `processCellWrite` between its scope and its emission:
    // the memberships and the children brought up to date for `cell`.
    void followCellWrite(const tukt::CellRange &cell);
    // Asks for the record of base row `row`, which a write of it reads
    // once the row's key is read: the two loads go together.
    void prefetchMembership(int row) const;
    // `forwardCells` of one range of one row and at least one column: one
    // update for each child showing the row, already in normal form.
    void forwardCell(const tukt::CellRange &cell);
    // Whether base row `row` joined `context` in this event.
    static bool isAdded(const Context *context, int row);
    void resolveKeys();
    // Whether `range` covers a resolved key column.
    bool writesKeyColumn(const tukt::CellRange &range) const;

    // Applies the child-row inserts of `context`'s joining base rows
    // (ascending, already numbered) to its mapping; `childRows` (null:
    // searched) are their child rows.
    void applyJoins(Context                     *context,
                    const std::pmr::vector<int> *childRows = nullptr);

    // The children's walk while every observer is a child.
    IndexProviderTableTransformer_ChildWalk d_childWalk;
    bool                                    d_walkingChildren = true;
    bool                                    d_childWalkListed = false;
    tukb::NullTable                         d_nullBase;
    kyrma::ManagedPtr<tukp::Table>          d_base;
    Context::List                           d_contexts;
    IndexProviderTableTransformer_Keys      d_keys;
    std::pmr::vector<Membership>            d_memberships;
    Contexts                                d_withAddedRows;  // this event's
    // The contexts a step touches, matches or removes, kept between
    // events so that a step of a single write allocates nothing for them.
    Contexts                                d_touchedScratch;
    Contexts                                d_matchedScratch;
    Contexts                                d_leavingScratch;
    std::pmr::vector<int>                   d_childRowsScratch;
    // The large blocks of the children's row lists (null: on the
    // provider's allocator); each child holds it as long as its list.
    std::shared_ptr<kyrma::Allocator>       d_listRegion;
};

}  // namespace tukx

#endif
