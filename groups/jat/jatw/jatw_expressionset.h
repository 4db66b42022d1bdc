#ifndef INCLUDED_JATW_EXPRESSIONSET
#define INCLUDED_JATW_EXPRESSIONSET

// A group of expressions evaluated against one record at a time.  The
// record is a sequence of column values; the set names the columns, lets
// its expressions refer to each other by name, takes further named values
// and the group-path function from its owner, and binds every expression
// against itself.  A new record marks every expression dirty, so that each
// runs at most once per record, and only when its value is read.
//
// Names match without regard to ASCII letter case.  A name is one of:
// a column (kind 1), an expression (2), a named value (4) or the
// group-path function (5); the first registration of a name wins.  A name
// of one or two characters that is not registered is a column by its
// letters: "@" is column 0, A to Z columns 1 to 26, two letters
// first * 26 + second (AA 27, ZZ 702), valid only below the column count.
// Names the set does not know go to the parent resolver; functions it
// does not know to the parent, then to the built-in functions.
//
// The set is also an aggregate showing the current record by column name
// (`get`, `entries`, `size`).  A column read without a record, or past
// the record's end, is "#N/A!".
//
// Expressions that refer to each other in a cycle do not loop: the one
// being computed answers its previous value (nil on the first record).
//
// Thread safety: one thread.  The record, the parent resolver and the
// built-in resolver are borrowed and must outlive the set's use of them.
//
//   jatw::ExpressionSet set(nullptr, allocator);
//   const std::string_view columns[] = {"PRICE", "QTY"};
//   set.setColumns(columns);
//   set.registerName("TOTAL", jatw::ExpressionSet::e_EXPRESSION, 0);
//   jatw::ExpressionHandle *total = set.addExpression("price * qty");
//   set.setRecord(&row);
//   const kemd::Datum &value = total->value().datum();

#include <jatw_expressionhandle.h>

#include <kyrma_managedptr.h>

#include <jatx_aggregate.h>
#include <jatx_functionrecord.h>
#include <jatx_resolver.h>
#include <jatx_rowcells.h>

#include <kemd_datum.h>

#include <cstdint>
#include <memory_resource>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kyrma {
class Allocator;
}
namespace jatx {
class Evaluator;
struct Program;
class Sequence;
class SimpleResolver;
}

namespace jatw {

class ExpressionSet : public jatx::Aggregate, public jatx::Resolver {
  public:
    enum NameKind {
        e_COLUMN        = 1,
        e_EXPRESSION    = 2,
        e_NAMED_VALUE   = 4,
        e_GROUP_PATH    = 5,
        e_FUNCTION      = 6,  // `referencedNames` only: functions called
        e_UNKNOWN       = 7   // `referencedNames` only: names not defined
    };

    // Names as written in the expressions: NUL-terminated texts inside the
    // compiled programs, valid as long as the set.
    typedef std::pmr::vector<const char *> Names;

    // An empty set over `parent` (may be null; not owned) and the default
    // resolver of the built-in functions.
    explicit ExpressionSet(jatx::Resolver   *parent,
                           kyrma::Allocator *basicAllocator = nullptr);
    ExpressionSet(const ExpressionSet &)            = delete;
    ExpressionSet &operator=(const ExpressionSet &) = delete;

    // Destroys the handles in order.
    ~ExpressionSet() override;

    // A new handle compiled from `text` (even when that fails), at index
    // `numExpressions()` before the call; the set must be bound again.
    // It gets no name: `registerName` gives it one.
    ExpressionHandle *addExpression(std::string_view text);

    // The same, traced through `trace`.
    ExpressionHandle *addExpression(std::string_view             text,
                                    const jatx::FunctionHandler &trace);

    // Whether untraced handles added from now on share their programs
    // through the process's cache whatever the set's allocator is
    // (`ExpressionHandle::SharedProgram`); off at first, when only a set
    // on the new/delete singleton shares them.  For an owner whose
    // allocator is a pool of its own.
    void setSharesPrograms(bool shares) { d_sharesPrograms = shares; }
    bool sharesPrograms() const { return d_sharesPrograms; }

    // Registers `name` (any case) as (`kind`, `index`) unless it is
    // registered already.
    void registerName(std::string_view name, int kind, int index);

    // Replaces the columns: every column name goes, then the i-th name is
    // registered as column i (a name registered otherwise keeps that
    // entry); the column count becomes the number of names.
    void setColumns(std::span<const std::string_view> names);

    // Appends `function` and registers "GroupPath" for it: only the first
    // one added is reachable by name.
    void addGroupPathFunction(const jatx::FunctionHandler &function);

    // Appends `getter` and registers `name` for it.
    void addNamedValue(std::string_view name, const jatx::VariableGetter &getter);

    // Makes the column variables of the next binding read through
    // `reader` (called with `context`, the column index and the evaluation
    // allocator; null: the set's own `readColumn`): the way an owner that
    // is itself the set's record reads its columns without a call of its
    // `at`.  The reader must give what `readColumn` gives for the set
    // (which it may call for the records it does not know).
    void setColumnReader(jatx::VariableReader::Function reader, const void *context);

    // Whether `name` is registered or a valid column by its letters; its
    // kind and index when it is.
    bool findName(std::string_view name, int *kind, int *index) const;

    // Binds every expression again when names or expressions changed since
    // the last binding (marking them dirty); else does nothing.  Failures
    // stay in each evaluator.
    void bind();

    // Makes `record` (not owned; element i is column i, its size fixed
    // while it is current) the current record: binds first when needed,
    // else marks every expression dirty.
    void setRecord(const jatx::Sequence *record);

    // The same for an owner that knows the record's size (`size` is
    // `record->size()`, 0 for a null record).  Inline: owners set a record
    // per row.
    void setRecord(const jatx::Sequence *record, int size)
    {
        setRecord(record, size, jatx::RowCells());
    }

    // The same for an owner whose record keeps its elements as the cells
    // `cells` describes (the column variables of its column reader then
    // read them there while they are good; see `jatx::RowCells`): element
    // i is `cells.read(i)` whenever `cells.readable(i)`.
    void setRecord(const jatx::Sequence *record, int size, const jatx::RowCells &cells)
    {
        if (d_rebind) {
            bind();
        }
        else {
            ++d_marks;  // every handle follows it
        }
        d_record_p    = record;
        d_recordSize  = size;
        d_recordCells = cells;
        ++d_recordStamp;
    }

    // Describes anew where the current record's cells lie, marking
    // nothing dirty: for an owner whose record changed its cells.
    void setRecordCells(const jatx::RowCells &cells)
    {
        d_recordCells = cells;
        ++d_recordStamp;
    }

    // The same as `setRecord` of the current record, its size and its
    // cells' description but for where its cells lie (`cells`, `count`)
    // and the layout seen (`seen`): for an owner whose record moved to
    // another row of the table it reads in place, while `recordStamp()`
    // is what it was after the owner gave the record.  Inline: owners move
    // a row at a time; only the words that move are written.
    void nextRecordRow(const kemd::Datum *cells, int count, std::uint64_t seen)
    {
        if (d_rebind) {
            bind();
        }
        else {
            ++d_marks;  // every handle follows it
        }
        d_recordCells.cells = cells;
        d_recordCells.count = count;
        d_recordCells.seen  = seen;
    }

    // Moves on whenever the current record or its cells' description is
    // given anew (`setRecord`, `setRecordCells`), never on
    // `nextRecordRow`; never 0.
    std::uint64_t recordStamp() const { return d_recordStamp; }

    // Fills `*names` with the names of `kind` (0: every kind) that the
    // program of `evaluator` uses, directly or through the expressions it
    // names, sorted without regard to case and without duplicates (of
    // names differing only in case the first met stays).  Kinds
    // 1, 2, 4 and 5 as registered (5: function names the built-in
    // functions do not resolve), 6 every function name, 7 the variable
    // names the set does not know.  Each expression is visited once.
    void referencedNames(Names                 *names,
                         const jatx::Evaluator &evaluator,
                         int                    kind);

    int numExpressions() const { return int(d_handles.size()); }
    ExpressionHandle *expression(int index) const { return d_handles[index].get(); }
    int  numColumns() const { return d_columnCount; }
    const jatx::Sequence *record() const { return d_record_p; }
    int                   recordSize() const { return d_recordSize; }
    bool needsBinding() const { return d_rebind; }

    // Column `index` of the current record of the set `set` (a column
    // variable's value), "#N/A!" without a record or past its end; an
    // element the record keeps in place is copied from there.
    static kemd::Datum readColumn(const void       *set,
                                  int               index,
                                  kyrma::Allocator *allocator);

    // ---- jatx::Resolver

    int resolveVariable(jatx::VariableGetter *getter,
                        const char           *name) override;

    int resolveFunction(jatx::FunctionHandler *handler,
                        const char            *name,
                        int                    count) override;

    // ---- jatx::Aggregate: the current record by column name

    // The column's value; "#N/A!" for a name that is not a column.
    void get(kemd::Datum      *result,
             std::string_view  key,
             kyrma::Allocator *allocator) const override;

    // Every registered column (upper-case name, value), in the table's
    // order; columns reachable only by their letters are not listed.
    void entries(Entries *entries, kyrma::Allocator *allocator) const override;

    // The column count.
    int size() const override;

  private:
    struct Entry {
        std::int32_t kind;
        std::int32_t index;
    };

    typedef std::pmr::unordered_map<std::pmr::string, Entry> NameTable;

    ExpressionHandle *appendHandle(kyrma::ManagedPtr<ExpressionHandle> handle);

    // Room in the handles' list for one more, so that appending cannot
    // throw once a handle is made.
    void makeRoomForOneHandle();

    // Column `index` of the current record, "#N/A!" without one or past
    // its end.
    kemd::Datum column(int index, kyrma::Allocator *allocator) const;


    // Appends the names of `kind` that `program` refers to, following
    // named expressions once each; `*visited` (one flag a handle, the
    // handle of `start` set) is made at the first expression named.
    void collectNames(Names                  *names,
                      const jatx::Program    &program,
                      int                     kind,
                      std::pmr::vector<bool> *visited,
                      const jatx::Evaluator  &start);

    bool                                      d_rebind;
    bool                                      d_sharesPrograms;
    std::uint64_t                             d_marks;  // the handles follow it
    std::int32_t                              d_columnCount;
    std::pmr::vector<kyrma::ManagedPtr<ExpressionHandle>> d_handles;
    std::pmr::vector<jatx::FunctionHandler>   d_groupPathFunctions;
    std::pmr::vector<jatx::VariableGetter>    d_namedValues;
    NameTable                                 d_names;
    jatx::Resolver                           *d_parent_p;
    jatx::SimpleResolver                     *d_builtins_p;
    const jatx::Sequence                     *d_record_p;
    int                                       d_recordSize;  // 0: none
    jatx::RowCells                            d_recordCells;  // read in place
    std::uint64_t                             d_recordStamp;  // see `recordStamp`
    jatx::VariableReader::Function            d_columnReader;
    const void                               *d_columnReaderContext;
    kyrma::Allocator                         *d_allocator_p;
};

}  // namespace jatw

#endif
