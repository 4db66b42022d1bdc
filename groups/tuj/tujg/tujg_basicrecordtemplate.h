#ifndef INCLUDED_TUJG_BASICRECORDTEMPLATE
#define INCLUDED_TUJG_BASICRECORDTEMPLATE

// The record template compiled by `BasicRecordTemplateFactory`: rows of
// shared cells (plain cells carry a property bag, switch cells choose one
// row of sub-cells per table row) and the dynamic nodes (expressions and
// column bindings) that feed their properties through a value cache.
// Binding compiles the expressions against the table's columns and builds
// the column-dependency tables; evaluation fills the value cache and the
// properties and reports the cells whose values changed; edits go back to
// the table through a worksheet formula.
//
// The cells are shared with the factory and every other template of it;
// the node list and the tables are the template's own.
//
// Thread safety: none; the script thread.

#include <kyrs_statictls.h>
#include <tujg_recordtemplate.h>
#include <tujg_valuecacheblock.h>
#include <tujg_valuecacheslots.h>

#include <tujt_propertybag.h>

#include <tukp_instrumentabletable.h>

#include <tuzr_tableviewlogicalexpressionrecord.h>

#include <kyrma_allocator.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <memory_resource>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tuzz {
class LumoEnvironment;
}

namespace tuzr {
class RecordExpressionSet;
class RecordExpressionSetExpressionHandle;
}

namespace jatw {
class ExpressionHandle;
}

namespace tukp {
class Instrumentor;
}

namespace tukb {
class BasicTable;
}

namespace tujg {

class CellFilter;

struct BasicRecordTemplate__Cell {
    enum Kind { e_PLAIN = 1, e_SWITCH = 2 };

    typedef std::vector<std::shared_ptr<BasicRecordTemplate__Cell>> Alternative;

    // What every shown row reads of the cell comes first, on one cache
    // line; the rest is read when binding.
    int                                typeIndex = 0;
    Kind                               kind      = e_PLAIN;
    int                                row       = 0;
    int                                column    = 0;
    bool                               secondary = false;
    bool                               changed   = false;
    std::shared_ptr<tujt::PropertyBag> bag;                       // plain
    BasicRecordTemplate__Cell         *parent              = nullptr;
    int                                alternativeIndex    = -1;
    // The cell's nodes, [nodeBegin, nodeEnd) of the node list (the same in
    // every template of the factory, which appends nodes cell by cell).
    int                                nodeBegin           = 0;
    int                                nodeEnd             = 0;
    int                                selectorHandleIndex = -1;  // switch
    int                                switchIndex         = -1;  // switch
    std::string                        selector;                  // switch
    std::vector<Alternative>           alternatives;              // switch
};

struct BasicRecordTemplate__Node {
    enum Kind { e_NONE = 0, e_EXPRESSION = 1, e_COLUMN_NAME = 2, e_COLUMN = 3 };

    // What a refresh reads of the node comes first, on one cache line.
    BasicRecordTemplate__Cell                 *cell     = nullptr;
    tujt::Property                            *property = nullptr;
    int                                        kind     = e_NONE;
    int                                        column   = -1;
    // What `handle` reads its value from, called without the two calls.
    jatw::ExpressionHandle                    *compiled = nullptr;
    int                                        slot     = 0;
    tuzr::RecordExpressionSetExpressionHandle *handle   = nullptr;
    std::string                                path;
    std::string                                columnName;
    std::string                                expression;
};

class BasicRecordTemplate : public RecordTemplate,
                            public tukp::InstrumentableTable {
  public:
    typedef BasicRecordTemplate__Cell                        Cell;
    typedef BasicRecordTemplate__Node                        Node;
    typedef std::vector<std::vector<std::shared_ptr<Cell>>>  Rows;
    typedef std::vector<std::pair<std::string, std::string>> ExtraExpressions;

    // What the factory hands each template.  `nodes` is in insertion
    // order, the nodes of one cell next to each other.
    struct Config {
        std::shared_ptr<tuzz::LumoEnvironment> environment;
        Rows                                   rows;
        std::vector<Node>                      nodes;
        int                                    numLogicalRows = 0;
        int                                    numCells       = 0;
        int                                    numSwitchCells = 0;
        ExtraExpressions                       extraExpressions;
        bool                                   anySecondary         = false;
        bool                                   usesLogicalRowNumber = false;
        bool                                   useGetColumnIndexFast = false;
        // The data-model context's process-wide choice of split
        // transaction scopes, injected.
        bool                                   splitTransactionScopes = false;
        // Whether the expression set shares its programs through the
        // process's cache whatever the allocator (a pool's template).
        bool                                   sharesPrograms         = false;
        int                                    namespaceId            = 0;
    };

    explicit BasicRecordTemplate(Config config, kyrma::Allocator *allocator = nullptr);
    BasicRecordTemplate(const BasicRecordTemplate &)            = delete;
    BasicRecordTemplate &operator=(const BasicRecordTemplate &) = delete;
    ~BasicRecordTemplate() override;

    // RecordTemplate
    void setTable(const tukp::Table *table) override;
    const std::vector<int> &secondaryColumns() const override
    {
        return d_secondaryColumns;
    }
    const std::vector<std::uint16_t> &secondaryColumnCounts() const override
    {
        return d_secondaryColumnCounts;
    }
    void clearValueCache(const std::shared_ptr<ValueCache> &cache) override;
    void applyEdits(int          tableRow,
                    int          templateRow,
                    int          cellId,
                    const Edits &edits) override;
    bool updateSelections(std::shared_ptr<SelectionCache> *cache,
                          int                              row,
                          int                              logicalRow) override;
    int  numRecords() const override { return d_numRecords; }
    int  numLogicalRows() const override { return d_numLogicalRows; }
    void initRecord(int                                   *numRecords,
                    RecordTemplateCellSink                *sink,
                    int                                    rowOffset,
                    int                                    row,
                    std::shared_ptr<ValueCache>           *valueCache,
                    const std::shared_ptr<SelectionCache> &selectionCache,
                    int                                    logicalRow,
                    bool                                   includeSecondary,
                    bool                                   includePrimary) override;
    void updateCells(int                                   *numRecords,
                     RecordTemplateCellSink                *sink,
                     int                                    rowOffset,
                     int                                    row,
                     const std::uint32_t                   *mask,
                     int                                    maskWords,
                     std::shared_ptr<ValueCache>           *valueCache,
                     const std::shared_ptr<SelectionCache> &selectionCache,
                     int                                    logicalRow,
                     bool                                   includePrimary,
                     bool                                   incremental) override;
    void invalidateColumn(int                                    column,
                          const std::shared_ptr<ValueCache>     &valueCache,
                          const std::shared_ptr<SelectionCache> &selectionCache) override;
    kyrma::ManagedPtr<RecordTemplateIterator> createIterator(
                          int                                    firstRecord,
                          int                                    endRecord,
                          int                                    row,
                          const std::uint32_t                   *mask,
                          int                                    maskWords,
                          std::shared_ptr<ValueCache>           *valueCache,
                          const std::shared_ptr<SelectionCache> &selectionCache,
                          SlotStates                            *slotStates,
                          const ColumnSet                       &knownColumns,
                          int                                    logicalRow,
                          const CellFilter                      &filter,
                          const std::string                     &filterKey,
                          bool                                   onlyChanged,
                          kyrma::Allocator                      *allocator) override;
    // An iterator last used through `nextCells` starts its row at its
    // next call (or its end) instead, where nothing read the row between:
    // `nextCells` may then show the row in one pass with its start.
    bool restartIterator(RecordTemplateIterator                *iterator,
                         int                                    firstRecord,
                         int                                    endRecord,
                         int                                    row,
                         const std::uint32_t                   *mask,
                         int                                    maskWords,
                         std::shared_ptr<ValueCache>           *valueCache,
                         const std::shared_ptr<SelectionCache> &selectionCache,
                         SlotStates                            *slotStates,
                         const ColumnSet                       &knownColumns,
                         int                                    logicalRow,
                         const CellFilter                      &filter,
                         const std::string                     &filterKey,
                         bool                                   onlyChanged) override;
    // Both calls of the row in one, without a virtual call between.
    int restartCells(RecordTemplateIterator *iterator,
                     const RowStart         &start,
                     RecordTemplateCellView *cells,
                     int                     capacity) override;
    bool cachesHoldNoMemory() override;
    // No switch cell: `updateSelections` answers at once, touching nothing.
    bool selectsNothing() const override;
    kyrma::ManagedPtr<RecordTemplateTypeIterator> createTypeIterator(
                                        kyrma::Allocator *allocator) override;
    bool reservedQuery(int) const override { return false; }
    const std::vector<std::uint16_t> &selectorColumnCounts() const override
    {
        return d_selectorColumnCounts;
    }
    bool hasMatchingCell(const CellFilter                      &filter,
                         const std::shared_ptr<SelectionCache> &cache) override;
    bool readsColumns(int first, int count) const override;
    bool usesLogicalRowNumber() const override { return d_usesLogicalRowNumber; }

    // InstrumentableTable
    void setInstrumentor(tukp::Instrumentor *instrumentor) override;

    // Re-evaluates the admitted nodes of `row` into `*valueCache` (see the
    // component's implementation notes); appends changed cells to
    // `changedCells` when given.
    void refreshDynamicProperties(std::vector<Cell *>   *changedCells,
                                  int                    row,
                                  const std::uint32_t   *mask,
                                  int                    maskWords,
                                  ValueCache            *valueCache,
                                  const SelectionCache  *selectionCache,
                                  int                    logicalRow,
                                  bool                   includePrimary,
                                  bool                   includeSecondary,
                                  const CellFilter      *filter,
                                  bool                   incremental,
                                  SlotStates            *slotStates,
                                  bool                   copyToProperties);

    // The cells matching `filter`, built once per `key`.
    const std::vector<Cell *> &cellList(const std::string &key,
                                        const CellFilter  &filter);

    // Whether refreshes take the fast paths (the default: node lists made
    // once, a basic table's row read in place, expressions read without
    // the handle's call, copies back skipped on the same words) or the
    // plain algorithm throughout: for tests that hold the one to the other.
    void setFastPaths(bool flag)
    {
        noteEntry();
        d_fastPaths = flag;
        notePlainPaths();
    }

    // How many rows the iterations of this thread showed in one pass (their
    // start, refresh and fill together, as `nextCells` may): for tests that
    // hold that pass to the others.
    static std::uint64_t rowsShownInOnePass() { return s_rowsInOnePass; }
    // How many of them were the next row of a run (see `d_run`), tested
    // only for what is their own.
    static std::uint64_t rowsContinuingARun() { return s_rowsInRun; }

    // `isOwnCopy()` of the datum of the words `word` and `pointer`, tested
    // in the order that decides a table's usual cell soonest: the pointer,
    // then an integer's tag, then a number's (public, as the next, for the
    // tests that hold them to `isOwnCopy()`).
    [[gnu::always_inline]] static bool isOwnCopyWords(std::uint64_t word, const void *pointer)
    {
        if (pointer) {
            return false;
        }
        if (word >> 32 == kemd::Datum::tagWord(kemd::Datum::e_KIND_INTEGER) >> 32) {
            return true;
        }
        const double number = std::bit_cast<double>(word);
        return word >> 52 != 0x7FF && number == number;
    }
    // The same tested for a number first, the usual value of an expression.
    [[gnu::always_inline]] static bool isOwnCopyNumberFirst(std::uint64_t word,
                                                            const void   *pointer)
    {
        const double number = std::bit_cast<double>(word);
        if (word >> 52 != 0x7FF && number == number) {
            return !pointer;
        }
        return !pointer
               && word >> 32 == kemd::Datum::tagWord(kemd::Datum::e_KIND_INTEGER) >> 32;
    }

    // What tests and readers look at.
    // Whether a render and an update take their usual paths (fast paths,
    // no switch cell, a table and no instrumentor).
    bool                          takesPlainPaths() const { return d_plainPaths; }
    const Rows                   &rows() const { return d_rows; }
    const std::vector<Node>      &nodes() const { return d_nodes; }
    const std::pmr::vector<Node *>         &alwaysNodes() const { return d_alwaysNodes; }
    const std::pmr::multimap<int, Node *>  &columnNodes() const { return d_columnNodes; }
    const std::shared_ptr<tuzr::RecordExpressionSet> &recordExpressionSet() const
    {
        return d_recordExpressionSet_sp;
    }
    int numSlots() const { return d_numSlots; }
    // The namespace edits define their variables in (0 before the first).
    int editNamespaceId() const { return d_editNamespaceId; }

  private:
    class Iterator;
    class TypeIterator;
    class RowReader;
    friend class Iterator;

    // Pointers in order, the first 32 on the stack: a refresh lists a few
    // nodes and changed cells per row, and an arena of its own would cost
    // more to set up and take down than the list itself.
    template <class T>
    class SmallList {
      public:
        explicit SmallList(kyrma::Allocator *allocator)
        : d_heap(allocator)
        {}
        SmallList(const SmallList &)            = delete;
        SmallList &operator=(const SmallList &) = delete;

        void push_back(T *value)
        {
            if (d_data == d_inline && d_size < k_INLINE) {
                d_inline[d_size++] = value;
                return;
            }
            pushToHeap(value);
        }
        T *const   *begin() const { return d_data; }
        T *const   *end() const { return d_data + d_size; }
        T *const   *data() const { return d_data; }
        std::size_t size() const { return d_size; }
        bool        empty() const { return d_size == 0; }

      private:
        enum { k_INLINE = 32 };

        void pushToHeap(T *value)
        {
            if (d_data == d_inline) {
                d_heap.assign(d_inline, d_inline + d_size);
            }
            d_heap.push_back(value);
            d_data = d_heap.data();
            ++d_size;
        }

        T                      *d_inline[k_INLINE];
        std::pmr::vector<T *>   d_heap;
        T                      **d_data = d_inline;
        std::size_t             d_size  = 0;
    };

    // The cells one refresh queues as changed, in queue order.
    typedef SmallList<Cell> CellQueue;

    // What storing the value of one evaluated node needs, side by side:
    // a render walks these in place of the nodes, which lie apart.
    // A column step knows its run (the column steps up to the next
    // expression's), whose cells are read after one test of the row.  The
    // cell and the slot are also kept as offsets in bytes, which address
    // them without a multiplication.
    struct Step {
        tujt::Property         *property;
        jatw::ExpressionHandle *compiled;  // an expression's; null: a column's
        int                     column;
        int                     slot;
        std::uint32_t           cellOffset = 0;  // column's cell from the row's first
        std::uint32_t           slotOffset = 0;  // slot from the cache's first
        int                     runLength  = 0;  // steps from this one past the run
        unsigned                runHighest = 0;  // the run's highest column
    };

    // When the properties last held the values of one cache: each equal to
    // its slot (or both NaN), as a copy back leaves them.  It holds while
    // no property value and no cache was written since (the two counts, of
    // this thread, are as then), so that a copy back would write nothing.
    // A value cache is written by templates only; a null cache: not held.
    struct Synced {
        const ValueCache *cache          = nullptr;
        std::uint64_t     propertyWrites = 0;
        std::uint64_t     cacheWrites    = 0;

        bool operator==(const Synced &) const = default;
    };

    // What a render hands the sink of one cell, side by side for the
    // cells of a list (the cells lie apart): its own bag, place and type.
    struct Shown {
        tujt::PropertyBag *bag;
        int                row;
        int                column;
        int                typeIndex;
    };

    // A list of nodes to evaluate, made once (see `plainNodeList`), with
    // the steps of those evaluated and the cells a render of the same
    // flags hands the sink, in order (`topBags`: their bags are all top
    // bags, as cells' own bags are made).  `ownCopies` is held (as
    // `Synced` says) when the last store of the steps into that cache
    // stored own copies only: every property and slot of the steps holds
    // one still.
    struct NodeList {
        bool                built = false;
        std::vector<Node *> nodes;
        std::vector<Step>   steps;
        std::vector<Shown>  shown;
        bool                topBags = false;
        Synced              ownCopies;
    };

    // The nodes a masked refresh of a template without switch cells
    // collected last, refreshed without a filter: the same mask and flags
    // give the same list for every row.
    struct MaskList {
        enum { k_MAX_WORDS = 4 };

        bool                built = false;
        int                 flags = 0;  // `plainListIndex`
        int                 words = 0;
        std::uint32_t       mask[k_MAX_WORDS] = {};
        std::vector<Node *> nodes;
        // The column and slot of each node evaluated, in order, when every
        // one reads a column; else `columnsOnly` is false.
        bool                             columnsOnly = false;
        std::vector<std::pair<int, int>> columns;

        bool matches(const std::uint32_t *other, int otherWords, int otherFlags) const
        {
            if (!built || otherWords != words || otherFlags != flags) {
                return false;
            }
            for (int i = 0; i < words; ++i) {
                if (mask[i] != other[i]) {
                    return false;
                }
            }
            return true;
        }
    };

    // What putting a node's value back into its property needs, one per
    // node in node order, side by side (the nodes and cells lie apart).
    struct CopyBack {
        Node           *node;
        tujt::Property *property;
        std::size_t     slot;
        bool            secondary;  // the cell's
        bool            top;        // the cell is top-level: always active
    };

    // The walk of a cell's bag by `fillTopBag` worked out once: the
    // properties it sets, in its order, each with the slot of the node it
    // pairs by path and whether it lies in a nested bag (always marked).
    // Good for one top bag while the bag's address and shape stamp are as
    // they were when it was made; made again otherwise (a sink that adds,
    // renames or replaces properties of the bag changes its stamp).
    struct FillStep {
        tujt::Property *property;
        std::size_t     slot;
        bool            nested;
    };
    // A row shown together as one pass (see `Iterator::showTogether`):
    // for a template whose iteration list is every cell, each a top cell
    // with an own top bag (no two the same) and one node of a slot of its
    // own that reads a cell of the row (a column binding, or an
    // expression naming a column alone), what each cell's pass needs,
    // side by side.  Made on first use after each binding; `usable` false
    // where the template is not of that kind.
    struct RowStep {
        Cell                  *cell;
        tujt::PropertyBag     *bag;
        tujt::Property        *property;
        std::size_t            slot;
        int                    column;  // the row's cell the node reads
        std::uint64_t          shape;   // the bag's when the plan was made
        RecordTemplateCellView view;    // what the pass shows of the cell
        std::uint64_t          viewColumn;  // the bit of its column, below 64
    };
    struct RowPlan {
        enum { k_MAX_STEPS = 32 };

        bool                       built  = false;
        bool                       usable = false;
        const std::vector<Cell *> *cells  = nullptr;  // the iteration list planned
        std::vector<RowStep>       steps;
        bool                       anyLone       = false;  // an expression among them
        // Whether every cell's column is below a column set's inline word.
        bool                       viewColumnsInline = true;
        int                        firstRow      = 0;      // of the cells
        int                        lastRow       = 0;
        int                        highestColumn = 0;
        // Per plain list (`plainListIndex`): 0 not checked, 1 its nodes
        // are the steps' nodes each once, 2 not.
        signed char                listCovers[8] = {};

        // Whether every cell's bag has the shape it had then: its fill
        // stores the one property the plan stores.  Row after row no bag
        // changes: the newest stamp of the process tells so at once.
        bool shapesHold() const
        {
            const std::uint64_t newest = tujt::PropertyBag::newestShape();
            if (newest == shapesChecked) {
                return true;
            }
            for (const RowStep &step : steps) {
                if (step.bag->shape() != step.shape) {
                    return false;
                }
            }
            shapesChecked = newest;
            return true;
        }

        // The newest stamp when the bags' stamps last held (0: never).
        mutable std::uint64_t shapesChecked = 0;
    };

    // A row's value cache and slot states where a fill reads them.
    struct RowValues {
        RowValues(const ValueCache &cache, const SlotStates &states)
        : slots(cache.data())
        , cached(cache.size())
        , states(states.data())
        , stated(states.size())
        {}

        const kemd::ManagedDatum *slots;
        std::size_t               cached;
        const unsigned char      *states;
        std::size_t               stated;
    };
    struct FillPlan {
        const Cell              *cell  = nullptr;
        const tujt::PropertyBag *bag   = nullptr;
        std::uint64_t            shape = 0;
        std::vector<FillStep>    steps;
    };

    // Whether `cell` is shown: a top-level cell always, a cell of an
    // alternative when its switch chose that alternative.
    bool isActive(const Cell *cell, const SelectionCache *selection) const
    {
        return !cell->parent || isChosen(cell, selection);
    }
    bool isChosen(const Cell *cell, const SelectionCache *selection) const;
    bool admits(const Node           &node,
                bool                  includePrimary,
                bool                  includeSecondary,
                const CellFilter     *filter,
                const SelectionCache *selection) const;
    void evaluateSwitch(Cell *cell, SelectionCache *cache, bool *changed);
    // `updateSelections` of a template with switch cells.
    [[gnu::noinline]] bool chooseSelections(std::shared_ptr<SelectionCache> *cache,
                                            int                              row,
                                            int                              logicalRow);
    void collectActive(const Cell           *cell,
                       const SelectionCache *selection,
                       std::vector<Cell *>  *out) const;
    // Makes `*cache` one slot per node, telling whether an existing cache
    // changed size.  Inline while it is so already, as from row to row.
    void sizeCache(std::shared_ptr<ValueCache> *cache, bool *resized)
    {
        *resized = false;
        if (!*cache || !oneSlotANode(**cache)
            || (d_numNodes == 0 && ValueCacheSlots::isUnsized(**cache))) {
            resizeCache(cache, resized);
        }
    }
    void resizeCache(std::shared_ptr<ValueCache> *cache, bool *resized);
    // `sizeCache` of a row's cache as a reader starts the row: a lent cache
    // read for the first time (unsized) is sized here as `resizeCache`
    // sizes it, without its call and its tests of the other cases.
    [[gnu::always_inline]] void sizeRowCache(std::shared_ptr<ValueCache> *cache, bool *resized)
    {
        ValueCache *held = cache->get();
        if (held && d_numNodes != 0 && ValueCacheSlots::isUnsized(*held)) {
            *resized = false;
            countCacheWrite();
            ValueCacheSlots::size(held, d_numNodes);
            return;
        }
        sizeCache(cache, resized);
    }
    // Whether `cache` holds one slot per node: its end compared with where
    // that many slots would end, which needs no division by a slot's size.
    bool oneSlotANode(const ValueCache &cache) const
    {
        return cache.data() + d_numNodes == cache.data() + cache.size();
    }
    const kemd::Datum &readNode(kemd::ManagedDatum *scratch, Node *node, int row,
                                int logicalRow, bool *recordSet);

    // Cell `column` of `row` through the table's checked read, or the
    // error text of a failed read in `*scratch`.
    const kemd::Datum &columnValue(kemd::ManagedDatum *scratch, int row, int column) const;

    // Whether a store evaluates `node` at all (an unresolved column name
    // never is), and whether it reads a column.
    static bool evaluated(const Node &node)
    {
        return node.kind == Node::e_COLUMN || node.kind == Node::e_EXPRESSION;
    }
    static bool readsColumn(const Node &node) { return node.kind == Node::e_COLUMN; }

    // Gives the expressions the record of (`row`, `logicalRow`): done once
    // a row, before its first expression is read.  Out of line: the
    // callers that read a basic table's row in place take the form below,
    // and would lose the inlining of the handles' reads to this one.
    [[gnu::noinline]] void setRecord(int row, int logicalRow);
    // The same, the row's cells as `cells`, made for the row over the
    // template's basic table, describes them (when the table is one).
    void setRecord(int row, int logicalRow, const RowReader &cells);

    // The cell of the row of `cells` that the expression of `node` answers
    // alone (a column named alone), read where it lies through `cells`
    // (a basic table's row, or a storage view's base row), the read
    // counted as the expression's run counts it; null when the expression
    // is anything else, or its set must bind first, or the cell cannot be
    // read in place.
    const kemd::Datum *loneCell(const Node &node, const RowReader &cells) const;

    // The value of the column or expression of `node` for `row`: a basic
    // table's cell through `cells`, anything else through `columnValue`.
    const kemd::Datum &entryValue(kemd::ManagedDatum *scratch,
                                  const Node         &node,
                                  const RowReader    &cells,
                                  int                 row,
                                  int                 logicalRow,
                                  bool               *recordSet);

    // `refresh` of every column of `row` into `*valueCache` (one slot per
    // node already) and the properties, without a changed list, for a
    // template without switch cells: `storeSteps` of the steps of `list`,
    // the plain list of the render's flags.  `PLAIN`: `d_plainPaths` holds,
    // so that there is a refresh to make and no scope to open.
    template <bool PLAIN>
    void storeRow(NodeList *list, int row, int logicalRow, ValueCache *valueCache);

    // Hands `cells` to `sink` as a render does, each with every mark set
    // and cleared after; those the flags leave out are skipped.
    void initCells(const std::vector<Cell *> &cells,
                   RecordTemplateCellSink    *sink,
                   int                        rowOffset,
                   bool                       includePrimary,
                   bool                       includeSecondary);

    // `initCells` of the cells of `list`, made for the render's flags;
    // `TOP`: their bags are top bags (`list.topBags`); `PLAIN`:
    // `d_plainPaths` holds, so that there is no scope to open.
    template <bool TOP, bool PLAIN>
    void initShownCells(const NodeList &list, RecordTemplateCellSink *sink, int rowOffset);

    // Whether an update of `row` through the mask list would find every
    // value as cached with nothing else to do: the list reads columns
    // only, each cell of `row` read in place equals its slot, and the
    // properties hold the cache's values.  Then the reads are counted as
    // that update counts them, and nothing else happens.  `PLAIN`:
    // `d_plainPaths` holds, and only the same own copies count as equal,
    // so that nothing is called (false may then be true of the other form).
    template <bool PLAIN>
    bool rowAsCached(int row, const ValueCache *valueCache);

    // `updateCells` past its first tests (`*valueCache` one slot per node)
    // for a template without switch cells whose mask list is the one of
    // this call's mask and flags: that list refreshed, the copy back, the
    // changed cells handed to `sink`.
    // The list holds each slot once, so no slot states are kept.
    void updateRow(RecordTemplateCellSink *sink,
                   int                     rowOffset,
                   int                     row,
                   int                     logicalRow,
                   ValueCache             *valueCache,
                   const SelectionCache   *selectionCache,
                   bool                    includePrimary);

    // `updateCells` past its first tests on every other path: `refresh`
    // with a changed list, then the changed cells handed to `sink`.  Out
    // of line, so that the row's update keeps a small frame.
    [[gnu::noinline]] void updateRefreshed(RecordTemplateCellSink *sink,
                                           int                     rowOffset,
                                           int                     row,
                                           const std::uint32_t    *mask,
                                           int                     maskWords,
                                           ValueCache             *valueCache,
                                           const SelectionCache   *selectionCache,
                                           int                     logicalRow,
                                           bool                    includePrimary,
                                           bool                    incremental);

    // Hands the cells of `changed` to `sink` and clears their marks.
    void setChangedCells(const CellQueue        &changed,
                         RecordTemplateCellSink *sink,
                         int                     rowOffset);

    // Evaluates the nodes [begin, end) of `row` into their slots (and
    // properties), no states kept: `refresh` without a changed list.
    void storeAll(Node *const *begin,
                  Node *const *end,
                  int          row,
                  int          logicalRow,
                  ValueCache  *valueCache,
                  bool         copyToProperties);

    // What `storeAll` does, for a render's steps [begin, end) (a whole
    // list) into their slots and properties; false when a value stored was no own copy.
    // The column steps between two expressions read the row in place
    // after one test of the table's layout: only an expression may edit
    // the table, and the stores of a run edit no table.  `OWN_COPIES`:
    // every property and slot of the steps holds an own copy (the list's
    // `ownCopies` is held), so that storing one tests and releases nothing.
    template <bool OWN_COPIES>
    bool storeSteps(const Step *begin,
                    const Step *end,
                    int         row,
                    int         logicalRow,
                    ValueCache *valueCache);

    // Puts `read` into the property of `step` and into its slot of
    // `slots`, as `storeAll` puts a value (the writes not counted);
    // `*ownCopies` made false when the value is no own copy.  `NUMBER`: the
    // value is most likely a number (an expression's), tested for one first.
    template <bool OWN_COPIES, bool NUMBER = false>
    void storeStep(const Step         &step,
                   const kemd::Datum  &read,
                   kemd::ManagedDatum *slots,
                   bool               *ownCopies);

    // The cell of a column step's column among `cells`, a row's cells.
    static const kemd::Datum &cellOf(const Step &step, const kemd::Datum *cells)
    {
        return *reinterpret_cast<const kemd::Datum *>(reinterpret_cast<const char *>(cells)
                                                      + step.cellOffset);
    }

    // `storeStep` of every value but a number into a property and a slot
    // holding numbers: the value of the words `word` and `pointer` put
    // into the property of `step` and into `*slot`; whether it is an own
    // copy.
    [[gnu::noinline]] static bool storeOtherStep(const Step         &step,
                                                 std::uint64_t       word,
                                                 void               *pointer,
                                                 kemd::ManagedDatum *slot);

    // Gives each step of `*steps` (a whole list) its offsets, each column
    // step its run.
    static void completeSteps(std::vector<Step> *steps);

    // Evaluates the nodes [begin, end) of `row`, keeping the slot states
    // and queueing the cells whose slots changed: `refresh` with a changed
    // list.
    void storeChanges(Node *const   *begin,
                      Node *const   *end,
                      CellQueue     *changedCells,
                      int            row,
                      int            logicalRow,
                      ValueCache    *valueCache,
                      unsigned char *slotStates);

    // `storeChanges` out of line, for `refresh`, whose large body would
    // make the compiler call what `storeChanges` reads; on a cache line of
    // its own, so that a refresh's pass does not move with where unrelated
    // code ends.
    [[gnu::noinline, gnu::aligned(64)]] void storeListedChanges(Node *const   *begin,
                                              Node *const   *end,
                                              CellQueue     *changedCells,
                                              int            row,
                                              int            logicalRow,
                                              ValueCache    *valueCache,
                                              unsigned char *slotStates);

    // Both of the above as the plain algorithm does them, every value read
    // through the table's checked read or the handle.
    void evaluatePlain(Node *const   *begin,
                       Node *const   *end,
                       CellQueue     *changedCells,
                       int            row,
                       int            logicalRow,
                       ValueCache    *valueCache,
                       unsigned char *slotStates,
                       bool           copyToProperties);

    // Keeps `nodes`, collected for `mask` of `maskWords` words under
    // `flags`, as the mask list.
    void keepMaskList(const std::uint32_t   *mask,
                      int                    maskWords,
                      int                    flags,
                      const SmallList<Node> &nodes);

    // Puts the cached values of the admitted active nodes back into their
    // properties (queueing their cells unless `incremental`); `FAST` skips
    // the comparison of the same inline words.
    template <bool FAST>
    void copyBack(CellQueue            *changedCells,
                  const ValueCache     *valueCache,
                  const SelectionCache *selectionCache,
                  bool                  includePrimary,
                  bool                  incremental);

    // The error text of a column binding read that failed, in `*scratch`.
    [[gnu::cold]] static const kemd::Datum &bindingError(kemd::ManagedDatum *scratch,
                                                        int                 row,
                                                        int                 column);
    void queueChanged(Node *node, CellQueue *changedCells);
    // A cell's mark says it is in the changed list of the update under
    // way; an iteration leaves the marks it read set, so the next update
    // forgets them first, or it would take those cells as queued already.
    void forgetIterationMarks()
    {
        if (d_iterationMarks) {
            clearIterationMarks();
        }
    }
    void clearIterationMarks();

    // Whether the properties hold the values of `cache` (see `Synced`).
    bool inSync(const ValueCache *cache) const { return d_synced == syncedNow(cache); }
    // Notes that the properties hold the values of `cache` now.
    void keepSynced(const ValueCache *cache) { d_synced = syncedNow(cache); }
    // The record of `cache` and this thread's two counts as they are now.
    static Synced syncedNow(const ValueCache *cache)
    {
        return Synced{cache, tujt::Property::writeCount(), s_cacheWrites};
    }
    // Counts a write of a value cache by any template of this thread.
    static void countCacheWrite() { ++s_cacheWrites; }
    // Notes a value just stored in a slot of a value cache by a general
    // store (`assign`): one that holds memory ends `cachesHoldNoMemory`.
    // Stores of own copies (numbers in their word) need no note.
    void noteStored(const kemd::ManagedDatum &slot)
    {
        if (slot.datum().pointer()) {
            d_cachesHeldMemory = true;
        }
    }

    // A call that may change what a row shown in one pass found (see
    // `d_run`).
    void noteEntry() { ++d_entries; }

    // Keeps `d_plainPaths` as the members it sums up are now.
    void notePlainPaths()
    {
        d_plainPaths = d_fastPaths && d_numSwitchCells == 0 && !d_rows.empty() && d_table_p
                       && d_recordExpressionSet_sp && !d_instrumented && d_numNodes != 0;
    }

    // `setTable` but for `d_plainPaths`.
    void bindTable(const tukp::Table *table);

    // `initRecord` and `updateCells` past the usual cases that they tell
    // apart first (see there), out of line so that those keep small frames.
    [[gnu::noinline]] void initOther(int                                   *numRecords,
                                     RecordTemplateCellSink                *sink,
                                     int                                    rowOffset,
                                     int                                    row,
                                     std::shared_ptr<ValueCache>           *valueCache,
                                     const std::shared_ptr<SelectionCache> &selectionCache,
                                     int                                    logicalRow,
                                     bool                                   includeSecondary,
                                     bool                                   includePrimary);
    [[gnu::noinline]] void updateOther(int                                   *numRecords,
                                       RecordTemplateCellSink                *sink,
                                       int                                    rowOffset,
                                       int                                    row,
                                       const std::uint32_t                   *mask,
                                       int                                    maskWords,
                                       std::shared_ptr<ValueCache>           *valueCache,
                                       const std::shared_ptr<SelectionCache> &selectionCache,
                                       int                                    logicalRow,
                                       bool                                   includePrimary,
                                       bool                                   incremental);

    // Opens a refresh: false when there is nothing to refresh; else the
    // transaction scope begun unless scopes are split (`*scoped` says
    // which) and `*valueCache` sized for every node (unless `sized`: the
    // caller made it one slot per node already).
    bool beginRefresh(ValueCache *valueCache, bool *scoped, bool sized = false);
    void storeChanged(Node                *node,
                      kemd::ManagedDatum  *slot,
                      unsigned char       *state,
                      const kemd::Datum   &value,
                      CellQueue           *changedCells);

    // `refreshDynamicProperties` with the slot states as one byte per node
    // and the changed cells into `*changedCells` (null: no list, and then
    // `slotStates` may be null).
    void refresh(CellQueue            *changedCells,
                 int                   row,
                 const std::uint32_t  *mask,
                 int                   maskWords,
                 ValueCache           *valueCache,
                 const SelectionCache *selectionCache,
                 int                   logicalRow,
                 bool                  includePrimary,
                 bool                  includeSecondary,
                 const CellFilter     *filter,
                 bool                  incremental,
                 unsigned char        *slotStates,
                 bool                  copyToProperties);

    // The cells an iterator of `filter` (keyed `filterKey`) walks.
    const std::vector<Cell *> &iterationCells(const CellFilter  &filter,
                                              const std::string &filterKey);

    // What an iterator made or started over for `row` finds done first:
    // the cells' marks cleared, the slot states unevaluated, the row
    // refreshed.
    void startIteration(int                   row,
                        const std::uint32_t  *mask,
                        int                   maskWords,
                        ValueCache           *valueCache,
                        const SelectionCache *selectionCache,
                        SlotStates           *slotStates,
                        int                   logicalRow,
                        const CellFilter     &filter,
                        bool                  onlyChanged);

    // `refresh` of `row` for an iterator created over it: with a changed
    // list, every kind of cell, no copy back, the iterator's filter and
    // (as `incremental`) its `onlyChanged`.
    void refreshForIteration(int                   row,
                             const std::uint32_t  *mask,
                             int                   maskWords,
                             ValueCache           *valueCache,
                             const SelectionCache *selectionCache,
                             int                   logicalRow,
                             const CellFilter     &filter,
                             bool                  onlyChanged,
                             unsigned char        *slotStates);

    // The row plan for iterations over `cells`, or null where the
    // template has none.
    const RowPlan *rowPlan(const std::vector<Cell *> *cells);
    void           makeRowPlan(const std::vector<Cell *> *cells);
    // Whether the plain list `index` holds the plan's nodes each once.
    bool           rowPlanCovers(int index);

    // `iterator` when this template's kind made it, else null.
    static Iterator *ownIterator(RecordTemplateIterator *iterator);
    // `restartCells` of a row that is not the next of a run (or fails its
    // tests): out of line, so that the run's next row is two calls.
    int restartCellsAnew(RecordTemplateIterator *iterator,
                         const RowStart         &start,
                         RecordTemplateCellView *cells,
                         int                     capacity);
    // `restartIterator` of an iterator of this kind.
    void restartOwn(Iterator *own, const RowStart &start);
    // `restartOwn` but for the row's start of an iterator that shows rows
    // together, which is left to the caller: true for such an iterator.
    bool restartTogether(Iterator *own, const RowStart &start);

    // The slot states all unevaluated, sized for every node, as an
    // iteration starts.
    void resetSlotStates(SlotStates *slotStates) const;

    // The nodes a refresh of every column collects, in its order, for a
    // template without switch cells refreshed without a filter: the same
    // list for every row, made on first use after each binding.
    const std::vector<Node *> *plainNodeList(bool incremental,
                                             bool includePrimary,
                                             bool includeSecondary);
    static int plainListIndex(bool incremental, bool includePrimary, bool includeSecondary)
    {
        return (incremental ? 4 : 0) + (includePrimary ? 2 : 0) + (includeSecondary ? 1 : 0);
    }

    // The active cells in order: every cell of a template without switch
    // cells, else those of the chosen alternatives, collected into
    // `*scratch`.
    const std::vector<Cell *> &activeCells(const SelectionCache *selection,
                                           std::vector<Cell *>  *scratch) const
    {
        if (d_numSwitchCells == 0 && d_fastPaths) {
            return d_topCells;  // every cell, in order
        }
        return collectActiveCells(selection, scratch);
    }
    const std::vector<Cell *> &collectActiveCells(const SelectionCache *selection,
                                                  std::vector<Cell *>  *scratch) const;
    int  resolveName(const std::string &name) const;
    int  resolveWriteBack(const tujt::WriteBackColumn &column) const;
    void forEachCell(const std::function<void(Cell *)> &visit);
    kyrma::ManagedPtr<tujt::PropertyBag> lendBag(Cell *cell);
    // Lends the cell's own bag unless this template lends it already
    // (false: the reader takes a copy); `giveBackBag` ends the lending.
    bool lendOwnBag(const Cell *cell);
    void giveBackBag(const Cell *cell);
    void fillBag(tujt::PropertyBag       *bag,
                 Cell                    *cell,
                 const ValueCache        &cache,
                 const SlotStates        &states);

    // `fillBag` out of line, for the rare bag with an owner.
    [[gnu::noinline]] void fillNested(tujt::PropertyBag *bag,
                                      Cell              *cell,
                                      const ValueCache  &cache,
                                      const SlotStates  &states);
    // `fillBag`'s walk of the top bag, its properties' marks only with
    // `marks`.
    void fillTopBag(tujt::PropertyBag       *bag,
                    Cell                    *cell,
                    const ValueCache        &cache,
                    const SlotStates        &states,
                    bool                     marks);
    // `fillBag` of a bag marked whole right after.
    void fillValues(tujt::PropertyBag       *bag,
                    Cell                    *cell,
                    const ValueCache        &cache,
                    const SlotStates        &states);

    // `fillTopBag` of the top bag `bag`, the own bag of `cell`, through the
    // cell's fill plan (made first when it no longer fits the bag).
    void fillPlanned(tujt::PropertyBag *bag,
                     const Cell        *cell,
                     const ValueCache  &cache,
                     const SlotStates  &states,
                     bool               marks);
    // The same with the row's slots and states as `values`, read once for
    // the cells of a row filled together.
    void fillPlanned(tujt::PropertyBag *bag,
                     const Cell        *cell,
                     const RowValues   &values,
                     bool               marks);
    // The fill plan of `cell` for `bag`, made anew when it no longer fits.
    const FillPlan &fillPlanOf(tujt::PropertyBag *bag, const Cell *cell);
    // The fill plan of `cell` made anew for `bag`.
    [[gnu::noinline]] const FillPlan &makeFillPlan(tujt::PropertyBag *bag, const Cell *cell);
    // `fillProperties` as the plan records it: the properties of `bag`
    // paired with nodes from `*next` to `end`, appended to `*steps`.
    void planProperties(tujt::PropertyBag     *bag,
                        int                   *next,
                        int                    end,
                        bool                   nested,
                        std::vector<FillStep> *steps) const;

    // `fillBag`'s walk of one bag (nested bags depth first) from node
    // `*next` to `end`.
    void fillProperties(tujt::PropertyBag *bag,
                        int               *next,
                        int                end,
                        const ValueCache  &cache,
                        const SlotStates  &states);
    // One step of that walk at a property that holds a value (its mark
    // set, when changed, only with `marks`).
    void fillProperty(tujt::Property   *property,
                      int              *next,
                      const ValueCache &cache,
                      const SlotStates &states,
                      bool              marks);
    // Scopes of the instrumentor; nothing at all for the null one.
    void beginScope(const char *name)
    {
        if (d_instrumented) {
            instrumentorBegin(name);
        }
    }
    void endScope()
    {
        if (d_instrumented) {
            instrumentorEnd();
        }
    }
    void instrumentorBegin(const char *name);
    void instrumentorEnd();

    // The deleter of a lent bag: `cell` is no longer lent by `owner`.
    static void returnBag(void *cell, void *owner);

    kyrma::Allocator                          *d_allocator_p;
    const tukp::Table                         *d_table_p = nullptr;
    // The table when it is a basic table, whose cells are read in place.
    const tukb::BasicTable                    *d_basicTable_p = nullptr;
    std::shared_ptr<tuzz::LumoEnvironment>     d_environment;
    std::shared_ptr<tuzr::RecordExpressionSet> d_recordExpressionSet_sp;
    std::vector<tuzr::RecordExpressionSetExpressionHandle *> d_handles;
    std::vector<tuzr::RecordExpressionSetExpressionHandle *> d_extraHandles;
    // What a binding makes, on the template's allocator (a section's pool
    // where the factory is there): it is made again for every template
    // bound, a few small requests each.
    std::pmr::multimap<int, Node *>            d_columnNodes;
    std::pmr::vector<std::pair<int, Node *>>   d_columnNodeList;  // the same, listed
    std::pmr::vector<int>                      d_firstColumnEntry;  // per column >= 0
    NodeList                                   d_nodeLists[8];
    MaskList                                   d_maskList;
    Synced                                     d_synced;
    bool                                       d_cachesHeldMemory = false;  // ever
    // Both in the static TLS block, as `tujt::Property`'s count of writes
    // (see there).
    static inline KYRS_STATIC_TLS std::uint64_t
        s_cacheWrites = 0;
    static inline KYRS_STATIC_TLS std::uint64_t
        s_rowsInOnePass = 0;
    static inline KYRS_STATIC_TLS std::uint64_t
        s_rowsInRun = 0;
    bool                                       d_fastPaths = true;
    // Whether the fast paths are taken, the template has no switch cell,
    // some cell and node, a table, an expression set and no instrumentor
    // but the null one: what a render and an update test first, as one.
    bool                                       d_plainPaths = false;
    bool                                       d_iterationMarks = false;
    std::vector<Cell *>                        d_topCells;
    std::pmr::vector<Node *>                   d_alwaysNodes;
    std::vector<int>                           d_secondaryColumns;
    std::vector<std::uint16_t>                 d_secondaryColumnCounts;
    std::vector<std::uint16_t>                 d_selectorColumnCounts;
    Rows                                       d_rows;
    int                                        d_numRecords;  // d_rows.size(), fixed
    std::vector<Node>                          d_nodes;
    std::size_t                                d_numNodes = 0;  // d_nodes.size(), fixed
    std::vector<CopyBack>                      d_copyBack;  // per node
    // Every cell, the cells of every alternative included, in tree order.
    std::vector<Cell *>                        d_allCells;
    int                                        d_numSlots       = 0;
    int                                        d_numLogicalRows = 0;
    int                                        d_numCells       = 0;
    int                                        d_numSwitchCells = 0;
    ExtraExpressions                           d_extraExpressions;
    bool                                       d_anySecondary          = false;
    bool                                       d_useGetColumnIndexFast = false;
    bool                                       d_splitTransactionScopes = false;
    bool                                       d_sharesPrograms         = false;
    int                                        d_namespaceId           = 0;
    bool                                       d_usesLogicalRowNumber  = false;
    tuzr::TableViewLogicalExpressionRecord     d_logicalRecord;
    // The set's `recordStamp()` right after it was given `d_logicalRecord`
    // over a basic table's row, or 0 (the record given anew).
    std::uint64_t                              d_rowRecordStamp = 0;
    tukp::Instrumentor                        *d_instrumentor_p;
    bool                                       d_instrumented = false;  // not the null one
    std::unordered_map<std::string, std::vector<Cell *>> d_cellLists;
    const std::vector<Cell *>                 *d_currentCellList = nullptr;
    std::string                                d_lastCellListKey;
    const std::vector<Cell *>                 *d_lastCellList = nullptr;
    // The fill plans of the cells, at each cell's first node.
    std::vector<FillPlan>                      d_fillPlans;
    RowPlan                                    d_rowPlan;
    // The cells whose own bag is lent (few at a time).
    std::vector<const Cell *>                  d_lent;
    // A run of rows shown in one pass by one iterator: the iterator that
    // showed the last and `d_entries` right after.  While the count is the
    // same, nothing has called into the template or its iterators since
    // (`noteEntry`: every call but the run's next row, and every lent bag
    // given back), so all that pass found of the template, the plan, the
    // lent list and the iterator holds still; the next row of the run is
    // then tested only for what is its own (`Iterator::continueRun`).
    // The read the last row was given in (`RowStart::read`; null: not said,
    // or a row started apart) is kept too: a next row of the same read has
    // the read's arguments that pass found to hold.
    struct Run {
        const RecordTemplateIterator *iterator = nullptr;
        std::uint64_t                 entries  = 0;
        const void                   *read     = nullptr;
    };
    std::uint64_t                              d_entries = 1;
    Run                                        d_run;
    // The blocks of the rows' value caches, for the allocator they were
    // made for (null until the first cache).
    std::unique_ptr<ValueCacheBlock::Pool>     d_valueCachePool;
    std::pmr::vector<unsigned char>            d_referencedColumns;
    int                                        d_editNamespaceId = 0;
    // The table's base when it is a storage view over a basic table, and
    // the view's read counter: a column named alone is read there.
    const tukb::BasicTable                    *d_storageBase_p  = nullptr;
    std::int64_t                              *d_storageReads_p = nullptr;
};

}  // namespace tujg

#endif
