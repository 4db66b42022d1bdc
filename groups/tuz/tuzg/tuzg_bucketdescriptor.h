/*
 * Abstract interface through which an aggregation view drives one kind of bucket without knowing
 * how its cells are computed. Buckets, rows and their value caches come in as arguments, so one
 * descriptor can serve many buckets. The two init calls prepare those caches, the value calls
 * answer for single cells, and the invalidate calls take a `Rects` along with the bucket or rows
 * they concern. Summaries and overrides are addressed by index or by name.
 */
#ifndef INCLUDED_TUZG_BUCKETDESCRIPTOR
#define INCLUDED_TUZG_BUCKETDESCRIPTOR

// The group template of one kind of bucket of an aggregation view: its
// header and footer rows and the summaries that fill their cells, the
// overrides of its data rows' columns, its subgroup bucketizer, collapse
// settings, and the cell values, writes and invalidations the view asks of
// it.  `BasicBucketDescriptor` is the implementation.
//
// Slots in order: [0] destructor, [1] `initSummaryValues` .. [43]
// `subgroupOrder` as declared below.
//
// Thread safety: the script thread.

#include <tuzg_bucket.h>
#include <tuzg_bucketvalue.h>

#include <tuzr_recordexpressionsetresolver.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kemd {
class Datum;
class ManagedDatum;
}
namespace tukp {
class Table;
class TableError;
}
namespace tukt {
struct TableEvent;
}
namespace tuzr {
class RecordExpressionSet;
}

namespace tuzg {

// These types appear below only behind pointers, references or template arguments, so incomplete
// declarations are enough. Code that uses their members must include their own headers.
class AggregateRowDescriptor;
class BucketRow;
class Bucketizer;
class OverrideOperation;
class SummaryOperation;
struct AncestorReference;
struct ColumnOverrideMapping;

class BucketDescriptor {
  public:
    typedef Bucket::Rects                                  Rects;
    typedef tuzr::RecordExpressionSetResolver::RecordAccessor RecordAccessor;
    // `std::less<>` makes the comparison transparent, so `find` accepts a `std::string_view`
    // without building a temporary `std::string`.
    typedef std::map<std::string, int, std::less<>>        NamedSummaries;

    // Virtual so that deleting an implementation through a `BucketDescriptor` pointer runs the
    // derived destructor. Virtuals declared after it take their slots in declaration order;
    // inserting or moving one shifts those that follow.
    virtual ~BucketDescriptor();

    // Prepares the cache of one bucket, with one entry per summary. A new `BucketValue` starts
    // dirty, so its value counts as not yet computed.
    virtual void initSummaryValues(ValueCache *cache, Bucket *bucket) = 0;
    // Prepares a data row's cache, `BucketRow::d_values`, with one entry per override. No bucket
    // or row is passed, so the setup cannot depend on where the row is placed.
    virtual void initOverrideValues(ValueCache *cache)                = 0;
    virtual void setOrdinal(int ordinal)                              = 0;
    virtual int  numHeaderRows() const                                = 0;
    // A separate count from `numHeaderRows()`, so code that sizes a bucket must pick by its
    // collapse state. Footers have no such second count here.
    virtual int  numHeaderRowsOnCollapse() const                      = 0;
    virtual int  numFooterRows() const                                = 0;
    virtual int  ordinal() const                                      = 0;
    virtual bool isCollapsedByDefault() const                         = 0;
    virtual bool layoutFlag1() const                                  = 0;
    virtual bool layoutFlag2() const                                  = 0;
    virtual void bind(const tukp::Table &table, const tukt::TableEvent &event) = 0;
    // Returned by value, so the caller shares ownership and the set lives at least as long as the
    // caller holds the pointer.
    virtual std::shared_ptr<tuzr::RecordExpressionSet> expressionSet() const = 0;
    // A reference leaves no way to answer "no such row", so `i` must stay below the matching
    // count: with two header rows, only 0 and 1 are valid.
    virtual const AggregateRowDescriptor &headerRow(int i) const = 0;
    virtual const AggregateRowDescriptor &footerRow(int i) const = 0;
    virtual int               numSummaries() const               = 0;
    virtual SummaryOperation *summary(int i) const               = 0;

    // `*result` addresses the cell's value (the row's override entry, the
    // table's value in `*scratch`, or `*scratch` set to null).
    virtual void dataCellValue(const kemd::Datum **result,
                               kemd::ManagedDatum *scratch,
                               BucketRow          *row,
                               const tukp::Table  &table,
                               int                 column) = 0;
    // The value goes into the caller's own datum. Unlike with `dataCellValue`, there is no pointer
    // into a row's cache or the scratch datum whose lifetime the caller must watch.
    virtual void headerCellValue(kemd::ManagedDatum *result,
                                 Bucket             *bucket,
                                 int                 headerRow,
                                 int                 column) = 0;
    virtual void footerCellValue(kemd::ManagedDatum *result,
                                 Bucket             *bucket,
                                 int                 footerRow,
                                 int                 column) = 0;
    // The table is mutable here, unlike in `dataCellValue`, so a write can reach the base data.
    // `*handled` is an answer apart from the returned status; read both.
    virtual int setDataCellValue(BucketRow         *row,
                                 tukp::Table       *table,
                                 int                column,
                                 const kemd::Datum &value,
                                 bool              *handled) = 0;
    virtual int setHeaderCellValue(Bucket            *bucket,
                                   int                headerRow,
                                   int                column,
                                   const kemd::Datum &value) = 0;
    // Only this setter takes a `TableError`; the header and data setters have just their return
    // value to report a failure.
    virtual int setFooterCellValue(tukp::TableError  *error,
                                   Bucket            *bucket,
                                   int                footerRow,
                                   int                column,
                                   const kemd::Datum &value) = 0;
    virtual void namedSummaryValue(kemd::ManagedDatum *result,
                                   std::string_view    name,
                                   Bucket             *bucket) = 0;
    virtual bool resolveName(RecordAccessor *slot, std::string_view name) = 0;
    virtual void invalidateColumn(Bucket *bucket, int column, Rects *rects) = 0;
    virtual void invalidateAllColumns(Bucket *bucket, Rects *rects)     = 0;
    virtual void invalidateOrderDependent(Bucket *bucket, Rects *rects) = 0;
    virtual void invalidateCollapseDependent(Bucket *bucket, Rects *rects) = 0;
    // Takes no `Rects`, so it cannot report areas to the caller; `invalidateCollapseDependent` is
    // the call that can.
    virtual void markCollapseDependentDirty(Bucket *bucket) = 0;
    virtual void invalidateRowOverrides(const std::vector<BucketRow *> &rows,
                                        Rects *rects) = 0;
    // Not const in its result, because `bind` and `bucketize` of a `Bucketizer` are non-const
    // calls.
    virtual Bucketizer *subgroupBucketizer() const = 0;
    virtual void addNamedSummaryDependent(std::string_view name,
                                          const void      *object,
                                          int              operationIndex) = 0;
    virtual void addNamedOverrideDependent(std::string_view name,
                                           const void      *object,
                                           int              operationIndex) = 0;
    // Takes no operation index, so a dependent is identified by name and object alone. If an
    // object was added under one name with indexes 0 and 2, this call cannot single out one of
    // them.
    virtual void removeNamedSummaryDependent(std::string_view name,
                                             const void      *object) = 0;
    virtual void removeNamedOverrideDependent(std::string_view name,
                                              const void      *object) = 0;
    // An implementation must return a vector it keeps stored; a reference to a local one would
    // dangle.
    virtual const std::vector<AncestorReference> &summaryAncestorReferences() const  = 0;
    virtual const std::vector<AncestorReference> &overrideAncestorReferences() const = 0;
    virtual void invalidateSummary(int index, Bucket *bucket, Rects *rects)  = 0;
    // Addresses one override across a bucket, whereas `invalidateRowOverrides` addresses given
    // rows.
    virtual void invalidateOverride(int index, Bucket *bucket, Rects *rects) = 0;
    virtual const NamedSummaries &namedSummaries() const = 0;
    virtual const std::vector<std::shared_ptr<OverrideOperation>> &
                                        overrideOperations() const = 0;
    virtual const ColumnOverrideMapping *columnOverrides() const = 0;
    virtual int                          subgroupOrder() const   = 0;
};

}  // namespace tuzg

#endif
