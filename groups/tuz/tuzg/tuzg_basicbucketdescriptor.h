#ifndef INCLUDED_TUZG_BASICBUCKETDESCRIPTOR
#define INCLUDED_TUZG_BASICBUCKETDESCRIPTOR

// The group template of an aggregation view.  The configuration builds it
// once: the constructor, then the header and footer rows with their
// summaries (`addSummary`, `addNamedSummary`, cells added to rows
// appended with `addHeaderRow` / `addFooterRow`), then the overrides and
// column overrides.  The view binds it to the source table after every
// schema change and asks it for cell values, writes and invalidations.
//
// Expressions of summaries and overrides are compiled into the template's
// own record expression set, which also offers the record functions
// "GroupPath" / "__groupPath" (the ids from the root down to the bucket,
// each followed by "/"), "__nodeDepth", "__groupId" and "__nodeId", one
// function per named summary that is not an expression, and, through the
// embedded resolver, "../" references to ancestors' named summaries.
//
// Binding rebuilds the dependency index: which summaries a source column
// dirties (entry 0 of the column table: any column), which header and
// footer cells and overridden columns each summary or override fills, and
// which summaries and overrides use a named summary.  A name an expression
// uses that names no summary (a record function such as "__nodeDepth")
// adds no dependency.
//
// Summary values are cached per bucket and computed lazily; evaluation
// nests at most 20 deep (the 21st level reads the error value of code -1).
//
// Thread safety: the script thread.

#include <tuzg_aggregaterowdescriptor.h>
#include <tuzg_ancestorreference.h>
#include <tuzg_bucketdescriptor.h>
#include <tuzg_columnoverridemapping.h>
#include <tuzg_expressionresolver.h>

#include <kyrma_managedptr.h>

#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

namespace tuzz {
class LumoEnvironment;
}

namespace tuzg {

class BasicBucketDescriptor : public BucketDescriptor {
  public:
    // A template whose buckets split by `bucketizer` (may be empty), for
    // expressions in namespace `namespaceId` of `environment` (may be
    // null).
    BasicBucketDescriptor(kyrma::ManagedPtr<Bucketizer>          bucketizer,
                          int                                    namespaceId,
                          bool                                   collapsedByDefault,
                          int                                    headerRowsOnCollapse,
                          int                                    subgroupOrder,
                          kyrma::Allocator                      *basicAllocator,
                          std::shared_ptr<tuzz::LumoEnvironment> environment);

    // A leaf template: no subgroup bucketizer.
    BasicBucketDescriptor(int                                    namespaceId,
                          bool                                   collapsedByDefault,
                          int                                    headerRowsOnCollapse,
                          int                                    subgroupOrder,
                          kyrma::Allocator                      *basicAllocator,
                          std::shared_ptr<tuzz::LumoEnvironment> environment);

    BasicBucketDescriptor(const BasicBucketDescriptor &)            = delete;
    BasicBucketDescriptor &operator=(const BasicBucketDescriptor &) = delete;
    ~BasicBucketDescriptor() override;

    // ---- building (the configuration)

    // Appends `operation`; its index is the previous count.
    int addSummary(kyrma::ManagedPtr<SummaryOperation> operation);

    // Appends `operation` and names it `name` (an existing name keeps the
    // summary it names).
    int addNamedSummary(std::string_view name,
                        kyrma::ManagedPtr<SummaryOperation> operation);

    int addOverride(kyrma::ManagedPtr<OverrideOperation> operation);

    void addHeaderRow(const AggregateRowDescriptor &row);
    void addFooterRow(const AggregateRowDescriptor &row);

    void addColumnOverride(int column, int overrideIndex);
    void addColumnOverride(std::string_view columnName, int overrideIndex);

    // Summary `index`'s value for `bucket`, computed when dirty.
    void summaryValue(kemd::ManagedDatum *result, int index, Bucket *bucket);

    // The source columns whose changes dirty summary lists, for tests and
    // the view: entry 0 any column, entry c + 1 column c.
    const std::vector<std::unique_ptr<std::vector<int>>> &columnToSummaries() const
    {
        return d_columnToSummaries;
    }
    const std::vector<int> &columnToOverride() const { return d_columnToOverride; }

    // ---- BucketDescriptor

    void initSummaryValues(ValueCache *cache, Bucket *bucket) override;
    void initOverrideValues(ValueCache *cache) override;
    void setOrdinal(int ordinal) override { d_ordinal = ordinal; }
    int  numHeaderRows() const override { return int(d_headerRows.size()); }
    int  numHeaderRowsOnCollapse() const override { return d_headerRowsOnCollapse; }
    int  numFooterRows() const override { return int(d_footerRows.size()); }
    int  ordinal() const override { return d_ordinal; }
    bool isCollapsedByDefault() const override { return d_collapsedByDefault; }
    bool layoutFlag1() const override { return d_layoutFlag1; }
    bool layoutFlag2() const override { return d_layoutFlag2; }
    void bind(const tukp::Table &table, const tukt::TableEvent &event) override;
    std::shared_ptr<tuzr::RecordExpressionSet> expressionSet() const override
    {
        return d_expressionSet;
    }
    const AggregateRowDescriptor &headerRow(int i) const override
    {
        return d_headerRows[i];
    }
    const AggregateRowDescriptor &footerRow(int i) const override
    {
        return d_footerRows[i];
    }
    int numSummaries() const override { return int(d_summaries.size()); }
    SummaryOperation *summary(int i) const override { return d_summaries[i].get(); }
    void dataCellValue(const kemd::Datum **result,
                       kemd::ManagedDatum *scratch,
                       BucketRow          *row,
                       const tukp::Table  &table,
                       int                 column) override;
    void headerCellValue(kemd::ManagedDatum *result,
                         Bucket             *bucket,
                         int                 headerRow,
                         int                 column) override;
    void footerCellValue(kemd::ManagedDatum *result,
                         Bucket             *bucket,
                         int                 footerRow,
                         int                 column) override;
    int setDataCellValue(BucketRow         *row,
                         tukp::Table       *table,
                         int                column,
                         const kemd::Datum &value,
                         bool              *handled) override;
    int setHeaderCellValue(Bucket            *bucket,
                           int                headerRow,
                           int                column,
                           const kemd::Datum &value) override;
    int setFooterCellValue(tukp::TableError  *error,
                           Bucket            *bucket,
                           int                footerRow,
                           int                column,
                           const kemd::Datum &value) override;
    void namedSummaryValue(kemd::ManagedDatum *result,
                           std::string_view    name,
                           Bucket             *bucket) override;
    bool resolveName(RecordAccessor *slot, std::string_view name) override;
    void invalidateColumn(Bucket *bucket, int column, Rects *rects) override;
    void invalidateAllColumns(Bucket *bucket, Rects *rects) override;
    void invalidateOrderDependent(Bucket *bucket, Rects *rects) override;
    void invalidateCollapseDependent(Bucket *bucket, Rects *rects) override;
    void markCollapseDependentDirty(Bucket *bucket) override;
    void invalidateRowOverrides(const std::vector<BucketRow *> &rows,
                                Rects *rects) override;
    Bucketizer *subgroupBucketizer() const override
    {
        return d_subgroupBucketizer.get();
    }
    void addNamedSummaryDependent(std::string_view name,
                                  const void      *object,
                                  int              operationIndex) override;
    void addNamedOverrideDependent(std::string_view name,
                                   const void      *object,
                                   int              operationIndex) override;
    void removeNamedSummaryDependent(std::string_view name,
                                     const void      *object) override;
    void removeNamedOverrideDependent(std::string_view name,
                                      const void      *object) override;
    const std::vector<AncestorReference> &summaryAncestorReferences() const override
    {
        return d_summaryAncestorReferences;
    }
    const std::vector<AncestorReference> &overrideAncestorReferences() const override
    {
        return d_overrideAncestorReferences;
    }
    void invalidateSummary(int index, Bucket *bucket, Rects *rects) override;
    void invalidateOverride(int index, Bucket *bucket, Rects *rects) override;
    const NamedSummaries &namedSummaries() const override { return d_namedSummaries; }
    const std::vector<std::shared_ptr<OverrideOperation>> &
    overrideOperations() const override
    {
        return d_overrides;
    }
    const ColumnOverrideMapping *columnOverrides() const override
    {
        return d_columnOverrides.empty() ? nullptr : d_columnOverrides.data();
    }
    int subgroupOrder() const override { return d_subgroupOrder; }

    // Like `invalidateOverride` for one data row.
    void invalidateRowOverride(int index, BucketRow *row, Rects *rects);

    // The nesting bound of summary evaluation.
    static constexpr int k_MAX_NESTING = 20;

  private:
    typedef std::multimap<int, std::pair<int, int>> CellMap;
    typedef std::unordered_map<int, std::map<const void *, std::set<int>>>
        DependentObjects;

    void construct(int namespaceId);
    void defineRecordFunctions();
    void compileExpression(int index, bool isSummary);
    void rebuildDependencies();
    void addDependencies(int                             operation,
                         std::multimap<int, int>        *dependencies,
                         std::vector<AncestorReference> *references);
    void resolveColumnOverrides(const tukp::Table &table);
    void addDependent(DependentObjects *map, std::string_view name,
                      const void *object, int operationIndex);
    void removeDependent(DependentObjects *map, std::string_view name,
                         const void *object);
    void appendCellRects(int index, Bucket *bucket, Rects *rects) const;

    kyrma::Allocator                                *d_allocator_p;
    std::vector<ColumnOverrideMapping>               d_columnOverrides;
    std::vector<std::shared_ptr<SummaryOperation>>   d_summaries;
    std::vector<std::shared_ptr<OverrideOperation>>  d_overrides;
    std::vector<AggregateRowDescriptor>              d_headerRows;
    std::vector<AggregateRowDescriptor>              d_footerRows;
    std::vector<int>                                 d_columnToOverride;
    std::shared_ptr<Bucketizer>                      d_subgroupBucketizer;
    NamedSummaries                                   d_namedSummaries;
    CellMap                                          d_headerCells;
    CellMap                                          d_footerCells;
    std::multimap<int, int>                          d_overrideColumns;
    std::multimap<int, int>                          d_summaryDependencies;
    std::multimap<int, int>                          d_overrideDependencies;
    std::vector<std::unique_ptr<std::vector<int>>>   d_columnToSummaries;
    std::vector<AncestorReference>                   d_summaryAncestorReferences;
    std::vector<AncestorReference>                   d_overrideAncestorReferences;
    DependentObjects                                 d_summaryDependents;
    DependentObjects                                 d_overrideDependents;
    bool                                             d_collapsedByDefault;
    int                                              d_headerRowsOnCollapse;
    int                                              d_subgroupOrder;
    int                                              d_ordinal;
    bool                                             d_layoutFlag1;
    bool                                             d_layoutFlag2;
    std::shared_ptr<tuzz::LumoEnvironment>           d_environment;
    ExpressionResolver                               d_resolver;
    std::shared_ptr<tuzr::RecordExpressionSet>       d_expressionSet;
    int                                              d_nesting;
};

}  // namespace tuzg

#endif
