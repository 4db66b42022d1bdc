#ifndef INCLUDED_TUZR_RECORDEXPRESSIONSETJATIMPL
#define INCLUDED_TUZR_RECORDEXPRESSIONSETJATIMPL

// The expression-language implementation of a record expression set.  It
// owns a base expression set (the compiled expressions, the name table of
// columns, named expressions, variables and "GroupPath") whose parent
// resolver it is, and it is the record sequence the base set reads: column
// i of the current record is `getValue(i)` of that record.
//
// A variable name resolves, in order, to: the base set's name table (first
// registration wins; `setColumns` replaces only columns); a column by its
// letters ("@" 0, "A".."Z" 1..26, "AA".."ZZ" 27..702, below the column
// count); a worksheet source or constant of the environment's namespace
// registry; a name of the record resolver; otherwise an accessor that logs
// ERROR "Undefined name accessed: $(name)" and yields "#NAME!" (code 6) on
// every read.  Worksheet formulas read the set's names as single sources
// (`column`).  A worksheet name of another kind logs "Unexpected name
// type: $(name)" and is left undefined.  A function name resolves to
// "GroupPath", a worksheet function variable, the local functions, then
// the built-in functions.
//
// `setColumns` compiles and logs each expression's errors ("Expression
// contains errors:" with the text around each position); `setRecord` only
// marks the expressions dirty (compiling first when expressions were
// added), so a value is computed at most once per record.  A caller that
// evaluates against a temporary record saves `record()`, sets the
// temporary and puts the saved one back with `restoreRecord`, which marks
// nothing dirty.  The cells of a basic table's row are read in place: the
// row's address is taken when the record is set and kept while the table's
// layout version stays (its edits then read through the table), so a
// record whose table or row changes (`set`) is set again before its values
// are read.
//
// Log categories: "JAT.TUZR"; trace lines of traced expressions (the
// environment's trace flag) at TRACE in "JAT.TRACE".
//
// Thread safety: one thread; evaluation changes cached values.
//
//   tuzr::RecordExpressionSetJatImpl set(id, std::move(environment));
//   auto *total = set.addExpression("price * qty", "TOTAL");
//   set.setColumns({"PRICE", "QTY"});
//   set.setRecord(&record);
//   const kemd::Datum &value = total->value();

#include <tuzr_recordexpressionsetjatimplexpressionhandle.h>
#include <tuzr_recordexpressionrecord.h>
#include <tuzr_recordexpressionsetresolver.h>

#include <tukb_basictable.h>
#include <tukb_basictablelookup.h>

#include <tukx_storagebaselookup.h>

#include <ryhqiv_columncontainer.h>
#include <rywqiv_variable.h>

#include <jatw_expressionset.h>
#include <jatx_resolver.h>
#include <jatx_rowcells.h>
#include <jatx_sequence.h>
#include <jatx_simpleresolver.h>

#include <kyrma_managedptr.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory_resource>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kemd {
class Datum;
class ManagedDatum;
}
namespace tuzz {
class LumoEnvironment;
}

namespace tuzr {

class SingleSourceAdapter;

class RecordExpressionSetJatImpl : public ryhqiv::ColumnContainer,
                                   public rywqiv::Variable,
                                   public jatx::Resolver,
                                   public jatx::Sequence {
  public:
    typedef RecordExpressionSetJatImplExpressionHandle Handle;
    typedef RecordExpressionSetResolver::RecordAccessor RecordAccessor;

    typedef std::function<void(kemd::ManagedDatum           *result,
                               const RecordExpressionRecord *record,
                               const kemd::ManagedDatum     *arguments,
                               unsigned                      count)>
        GroupPathFunction;

    // An empty set for namespace `namespaceId`, over `environment` (may be
    // null: no worksheet names, clock functions answer "#N/A!") and the
    // optional `resolver` (borrowed).
    RecordExpressionSetJatImpl(const int                             &namespaceId,
                               kyrma::ManagedPtr<tuzz::LumoEnvironment> environment,
                               RecordExpressionSetResolver *resolver = nullptr,
                               kyrma::Allocator           *basicAllocator = nullptr);
    RecordExpressionSetJatImpl(const RecordExpressionSetJatImpl &) = delete;
    RecordExpressionSetJatImpl &operator=(const RecordExpressionSetJatImpl &)
        = delete;
    ~RecordExpressionSetJatImpl() override;

    // Adds `text` ("[.]" removed, with one WARN) under `name` (null: no
    // name); the handle stays valid while the set lives.
    Handle *addExpression(const char *text, const char *name = nullptr);

    // Replaces the column names, compiles, logs errors, lists columns.
    void setColumns(const std::vector<std::string> &names);

    // The same from views of the names, which are copied: a caller holding
    // them elsewhere (a table's column list) makes no list of copies first.
    void setColumns(std::span<const std::string_view> names);

    // A name read through `accessor` on the current record.
    void addVariable(std::string_view name, const RecordAccessor &accessor);

    // Adds a "GroupPath" function; only the first one added is called.
    void setGroupPathFunction(const GroupPathFunction &function);

    // Makes `record` (borrowed) current and marks every expression dirty.
    void setRecord(const RecordExpressionRecord *record)
    {
        takeRecord(record);
        d_baseSet.setRecord(this, d_numColumns, recordCells(d_numColumns));
    }

    // `setRecord` of a record over a row of a basic table (the table's
    // dynamic type `tukb::BasicTable`, as `tukb::BasicTableLookup` finds
    // it) whose cells `cells` describes, as `rowCells` of that table and
    // row gives them: for a caller that has the row's cells already, which
    // the set then neither looks for nor tells the table's kind from again.
    void setBasicRecord(const RecordExpressionRecord *record, const jatx::RowCells &cells)
    {
        d_record_p      = record;
        d_basicTable_p  = record->rowTable();
        d_storageBase_p = nullptr;
        d_storageView_p = nullptr;
        jatx::RowCells own = cells;
        own.count          = std::min(cells.count, d_numColumns);
        d_baseSet.setRecord(this, d_numColumns, own);
    }

    // `setBasicRecord` of the record last given to it, now over another
    // row of the same table, whose cells `cells` describes: for a caller
    // that changed nothing else since, which `recordStamp()` then still
    // tells (as it was after that call).
    void nextBasicRow(const jatx::RowCells &cells)
    {
        d_baseSet.nextRecordRow(cells.cells, std::min(cells.count, d_numColumns), cells.seen);
    }

    // Moves on whenever the record or where its cells lie is given anew
    // other than by `nextBasicRow`; never 0.
    std::uint64_t recordStamp() const { return d_baseSet.recordStamp(); }

    // Puts back a record saved from `record()`, marking nothing dirty.
    void restoreRecord(const RecordExpressionRecord *record)
    {
        takeRecord(record);
        updateRecordCells();
    }

    const RecordExpressionRecord *record() const { return d_record_p; }

    // Whether expressions added from now on are traced.
    void setTracing(bool tracing) { d_tracing = tracing; }

    // The handle added last under `name` (any case), or null.
    Handle *namedHandle(std::string_view name) const;

    const std::pmr::vector<Handle *> &handles() const { return d_handles; }
    int                               numColumns() const { return d_numColumns; }
    jatw::ExpressionSet              &baseSet() { return d_baseSet; }

    // "[.]" removed from `text` (a WARN record when it held one).
    static std::string stripDeprecatedSyntax(std::string_view text);

    // The ERROR records of `errors` against `text`.
    static void logExpressionErrors(std::string_view          text,
                                    const jatx::ParseErrors  &errors);

    // Where the cells of row `row` of `table` lie and how many there are
    // (none for a row outside), each read counted in the table's read
    // counter, in `*cells` (its second counter left as it is): what the
    // set reads a basic table's row through.  Always inline: a few loads,
    // made for every row a reader shows, which a call would cost more than.
    [[gnu::always_inline]] static void describeRow(jatx::RowCells         *cells,
                                                   const tukb::BasicTable &table,
                                                   int                     row)
    {
        cells->count   = table.rowCells(&cells->cells, row);
        cells->version = &table.layoutVersion();
        cells->seen    = table.layoutVersion();
        cells->reads   = table.readCounter();
    }

    // ---- ryhqiv::ColumnContainer: names for worksheet formulas

    // The single source of `name` (any case), made on first use and kept;
    // a name the set cannot resolve gives a source answering nil.
    rywqiv::Variable *column(std::string_view name) override;

    // ---- jatx::Resolver

    int resolveVariable(jatx::VariableGetter *getter, const char *name) override;
    int resolveFunction(jatx::FunctionHandler *handler,
                        const char            *name,
                        int                    count) override;

    // ---- jatx::Sequence: the current record

    int          size() const override { return d_numColumns; }
    kemd::Datum *at(kemd::Datum      *result,
                    int               index,
                    kyrma::Allocator *allocator) const override;

    int length() const { return d_numColumns; }

  private:
    struct CaselessLess {
        typedef void is_transparent;
        bool operator()(std::string_view lhs, std::string_view rhs) const;
    };

    rywqiv::Variable *lookupWorksheet(std::string_view name) const;

    // Makes `record` current here, the base set untouched.
    void takeRecord(const RecordExpressionRecord *record)
    {
        d_record_p     = record;
        d_basicTable_p = record ? d_basicTables.find(record->rowTable()) : nullptr;
        d_storageBase_p =
            record && !d_basicTable_p
                ? d_storageBases.find(record->rowTable(), &d_storageReads_p)
                : nullptr;
        d_storageView_p = d_storageBase_p ? record->rowTable() : nullptr;
    }

    // Where the cells of the current record lie for the base set reading
    // `size` columns of it: a basic table's row, or the base's row of a
    // storage view over one, the cells `basicCell` reads (those of the
    // first `size` and `d_numColumns` columns that the row has), each read
    // counted as `basicCell` counts it; none for every other record.
    jatx::RowCells recordCells(int size) const
    {
        jatx::RowCells          result;
        const tukb::BasicTable *table = nullptr;
        if (d_basicTable_p) {
            table = static_cast<const tukb::BasicTable *>(d_basicTable_p);
        }
        else if (d_storageBase_p) {
            table            = d_storageBase_p;
            result.viewReads = d_storageReads_p;
        }
        if (table) {
            describeRow(&result, *table, d_record_p->tableRow());
            result.count = std::min({result.count, size, d_numColumns});
        }
        return result;
    }

    // Tells the base set where the current record's cells lie, when it
    // reads this set's record.
    void updateRecordCells()
    {
        d_baseSet.setRecordCells(d_baseSet.record() == this
                                     ? recordCells(d_baseSet.recordSize())
                                     : jatx::RowCells());
    }

    // Column `index` of the current record: `at`'s value.
    kemd::Datum cell(int index, kyrma::Allocator *allocator) const;

    // Column `index` of the current record read in place when the record
    // is a basic table's row, or a base column of a storage view over a
    // basic table (the value `cell` gives, counted as the view counts its
    // read), else null.
    const kemd::Datum *basicCell(int index) const;

    // `basicCell` of a storage view's record.
    const kemd::Datum *storageBaseCell(int index) const;

    // The base set's column reader: `cell` while the base set's record is
    // this set, else the base set's own reading.
    static kemd::Datum readColumn(const void       *set,
                                  int               index,
                                  kyrma::Allocator *allocator);

    // `readColumn` of every cell but a basic table's.
    [[gnu::noinline]] static kemd::Datum readOtherColumn(const void       *set,
                                                         int               index,
                                                         kyrma::Allocator *allocator);

    kyrma::Allocator                             *d_allocator_p;
    kyrma::ManagedPtr<tuzz::LumoEnvironment>      d_environment;
    int                                           d_namespaceId;
    jatw::ExpressionSet                           d_baseSet;
    int                                           d_numColumns;
    std::pmr::vector<Handle *>                    d_handles;
    std::pmr::map<std::pmr::string, Handle *, CaselessLess> d_namedHandles;
    std::pmr::map<std::pmr::string, SingleSourceAdapter *, std::less<>> d_variableMap;
    const RecordExpressionRecord                 *d_record_p;
    // The current record's table when it is a basic table: its cells are
    // read in place, as its `valuePtr` (or `valuePtrChecked`) reads them.
    const tukp::Table                            *d_basicTable_p;
    tukb::BasicTableLookup                        d_basicTables;
    // The current record's table when it is a storage view over a basic
    // table: the view, its base and the view's read counter.
    const tukp::Table                            *d_storageView_p = nullptr;
    const tukb::BasicTable                       *d_storageBase_p = nullptr;
    std::int64_t                                 *d_storageReads_p = nullptr;
    tukx::StorageBaseLookup                       d_storageBases;
    RecordExpressionSetResolver                  *d_resolver_p;
    jatx::SimpleResolver                          d_localResolver;
    bool                                          d_localInstalled = false;  // its functions
    bool                                          d_tracing;
};

}  // namespace tuzr

#endif
