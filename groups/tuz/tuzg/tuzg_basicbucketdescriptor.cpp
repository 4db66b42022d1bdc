/*
 * Holds one group template: its summaries, overrides, header and footer rows, and the expression
 * set that compiles their texts. Operations are added first and known by their index; `bind` then
 * resolves columns against a table and builds the lookup maps that the later calls read. Values
 * live in caches owned by buckets and rows, are computed when a dirty entry is read, and are
 * reused until invalidated. Invalidation runs from a column or summary to its dependents, and up
 * through parent buckets for overrides, collecting the view rectangles to redraw on the way.
 */
#include <tuzg_basicbucketdescriptor.h>

#include <tuzg_bucket.h>
#include <tuzg_bucketizer.h>
#include <tuzg_bucketrow.h>
#include <tuzg_expressionbinding.h>
#include <tuzg_expressioncontainer.h>
#include <tuzg_overrideoperation.h>
#include <tuzg_summaryoperation.h>

#include <tuzr_recordexpressionset.h>
#include <tuzr_recordexpressionsetexpressionhandle.h>
#include <tuzz_lumoenvironment.h>

#include <tukp_columninfo.h>
#include <tukp_table.h>
#include <tukp_tableerror.h>
#include <tukt_tableevent.h>

#include <mefma_taggedallocatorutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kivl_log.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_sharedptrutil.h>

#include <algorithm>
#include <string>

KIVL_LOG_SET_CATEGORY("tuzg.BasicBucketDescriptor");

namespace tuzg {

namespace {

// Null when the record is null or is not an `ExpressionContainer`; the record functions below each
// handle that case.
Bucket *bucketOf(const tuzr::RecordExpressionRecord *record)
{
    const auto *container = dynamic_cast<const ExpressionContainer *>(record);
    return container ? container->bucket() : nullptr;
}

// The group path: each id from the root down to `bucket`, each followed
// by "/".
std::string groupPath(const Bucket *bucket)
{
    // Walks upwards and inserts at the front, so the root ends up first: bucket 5 under bucket 2
    // under root 0 builds "5/", "2/5/", then "0/2/5/". A null bucket gives an empty path.
    std::string path;
    for (const Bucket *b = bucket; b; b = b->d_parent_p) {
        path.insert(0, std::to_string(b->d_id) + "/");
    }
    return path;
}

// Grows and never shrinks; new entries hold -1, which readers of `d_columnToOverride` take as "no
// override".
void growTo(std::vector<int> *vector, std::size_t size)
{
    if (vector->size() < size) {
        vector->resize(size, -1);
    }
}

}  // namespace

// Takes over the bucketizer, which may be empty. Its shared pointer is made with `d_allocator_p`,
// so that member has to be initialized before `d_subgroupBucketizer`; members initialize in the
// order of their declaration, not of this list.
BasicBucketDescriptor::BasicBucketDescriptor(
                         kyrma::ManagedPtr<Bucketizer>          bucketizer,
                         int                                    namespaceId,
                         bool                                   collapsedByDefault,
                         int                                    headerRowsOnCollapse,
                         int                                    subgroupOrder,
                         kyrma::Allocator                      *basicAllocator,
                         std::shared_ptr<tuzz::LumoEnvironment> environment)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_subgroupBucketizer(
      bucketizer ? kyrma::SharedPtrUtil::toShared(std::move(bucketizer), d_allocator_p)
                 : std::shared_ptr<Bucketizer>())
, d_collapsedByDefault(collapsedByDefault)
, d_headerRowsOnCollapse(headerRowsOnCollapse)
, d_subgroupOrder(subgroupOrder)
, d_ordinal(0)
, d_layoutFlag1(false)
, d_layoutFlag2(false)
, d_environment(std::move(environment))
, d_resolver(this)
, d_nesting(0)
{
    construct(namespaceId);
}

// The form without a subgroup bucketizer: delegates with an empty pointer, which the main
// constructor turns into an empty `d_subgroupBucketizer`.
BasicBucketDescriptor::BasicBucketDescriptor(
                         int                                    namespaceId,
                         bool                                   collapsedByDefault,
                         int                                    headerRowsOnCollapse,
                         int                                    subgroupOrder,
                         kyrma::Allocator                      *basicAllocator,
                         std::shared_ptr<tuzz::LumoEnvironment> environment)
: BasicBucketDescriptor(kyrma::ManagedPtr<Bucketizer>(),
                        namespaceId,
                        collapsedByDefault,
                        headerRowsOnCollapse,
                        subgroupOrder,
                        basicAllocator,
                        std::move(environment))
{}

BasicBucketDescriptor::~BasicBucketDescriptor()
{
    // The set's accessors point back here: release it first.
    d_expressionSet.reset();
}

// Creates the expression set and registers the record functions, so they are in place before any
// operation's expression is compiled. The set receives the address of `d_resolver`, a member of
// this object, so this object must not move while the set is in use.
void BasicBucketDescriptor::construct(int namespaceId)
{
    kyrma::Allocator *setAllocator =
        mefma::TaggedAllocatorUtil::allocatorFor(d_allocator_p, "d_expressionSet_sp");
    setAllocator = kyrma::DefaultAllocator::orDefault(setAllocator);
    d_expressionSet = std::allocate_shared<tuzr::RecordExpressionSet>(
        std::pmr::polymorphic_allocator<tuzr::RecordExpressionSet>(setAllocator),
        namespaceId,
        d_environment ? kyrma::SharedPtrUtil::toManaged(d_environment, setAllocator)
                      : kyrma::ManagedPtr<tuzz::LumoEnvironment>(),
        &d_resolver,
        setAllocator);
    defineRecordFunctions();
}

// Registers what an expression can ask about the bucket it is evaluated for. Each function finds
// the bucket through the record passed at evaluation time, so nothing here is tied to one bucket.
void BasicBucketDescriptor::defineRecordFunctions()
{
    auto path = [](kemd::ManagedDatum *result, const tuzr::RecordExpressionRecord *record) {
        const std::string text = groupPath(bucketOf(record));
        result->assign(kemd::Datum::createStringRef(text, result->allocator()));
    };
    // The function form ignores its arguments and shares the lambda with the `__groupPath`
    // variable, so both give the same path for a record.
    d_expressionSet->setGroupPathFunction(
        [path](kemd::ManagedDatum                 *result,
               const tuzr::RecordExpressionRecord *record,
               const kemd::ManagedDatum *,
               unsigned) { path(result, record); });
    d_expressionSet->addVariable("__groupPath", path);
    // A record without a bucket yields -1 here and in `__nodeId`, while `__groupId` yields a
    // cleared value, since a key can be of any type.
    d_expressionSet->addVariable(
        "__nodeDepth",
        [](kemd::ManagedDatum *result, const tuzr::RecordExpressionRecord *record) {
            const Bucket *bucket = bucketOf(record);
            result->assign(kemd::Datum::createInteger(bucket ? bucket->depth() : -1));
        });
    d_expressionSet->addVariable(
        "__groupId",
        [](kemd::ManagedDatum *result, const tuzr::RecordExpressionRecord *record) {
            const Bucket *bucket = bucketOf(record);
            if (bucket) {
                result->assign(bucket->d_key.datum());
            }
            else {
                result->clear();
            }
        });
    d_expressionSet->addVariable(
        "__nodeId",
        [](kemd::ManagedDatum *result, const tuzr::RecordExpressionRecord *record) {
            const Bucket *bucket = bucketOf(record);
            result->assign(kemd::Datum::createInteger(bucket ? bucket->d_id : -1));
        });
}

// Compiles the expression of an operation already stored at `index` and leaves the handle in its
// binding, where `addDependencies` later reads the names it uses. Indexes count separately for
// summaries and overrides, so `isSummary` selects the list.
void BasicBucketDescriptor::compileExpression(int index, bool isSummary)
{
    ExpressionBinding *binding =
        isSummary ? dynamic_cast<ExpressionBinding *>(d_summaries[index].get())
                  : dynamic_cast<ExpressionBinding *>(d_overrides[index].get());
    // `hasExpression` is the operation's own claim; the cast checks that it really carries a
    // binding. Without one the operation stays in its list with no handle, and its index stays
    // valid.
    if (!binding) {
        KIVL_LOGF_ERROR("%s %d reports an expression but carries none",
                        isSummary ? "summary" : "override", index);
        return;
    }
    // Named strings rather than temporaries of the views: `addExpression` takes C strings, and a
    // view need not end in a null character. An empty name is passed as null.
    const std::string text(binding->expressionText());
    const std::string name(binding->expressionName());
    binding->setHandle(
        d_expressionSet->addExpression(text.c_str(),
                                       name.empty() ? nullptr : name.c_str()));
}

// Takes ownership and returns the index by which header cells, footer cells, dependency maps and
// every bucket's `d_summaryState` refer to the summary. The operation is stored before compiling,
// because `compileExpression` looks it up by that index.
int BasicBucketDescriptor::addSummary(kyrma::ManagedPtr<SummaryOperation> operation)
{
    const int index = int(d_summaries.size());
    d_summaries.push_back(kyrma::SharedPtrUtil::toShared(std::move(operation),
                                                         d_allocator_p));
    if (d_summaries.back()->hasExpression()) {
        compileExpression(index, true);
    }
    return index;
}

// Makes a summary reachable by name from other expressions of this template and, through
// `namedSummaryValue`, from those of descendant buckets.
int BasicBucketDescriptor::addNamedSummary(std::string_view name,
                                           kyrma::ManagedPtr<SummaryOperation> operation)
{
    const int index = addSummary(std::move(operation));
    // A summary with an expression has already been handed to the set under its own expression
    // name by `addSummary`. Any other kind gets a variable here that reads it through
    // `summaryValue`, so using the name fills and shares the bucket's cache.
    if (!d_summaries[index]->hasExpression()) {
        d_expressionSet->addVariable(
            name,
            [this, index](kemd::ManagedDatum                 *result,
                          const tuzr::RecordExpressionRecord *record) {
                Bucket *bucket = bucketOf(record);
                if (bucket) {
                    summaryValue(result, index, bucket);
                }
                else {
                    result->clear();
                }
            });
    }
    // `addDependencies` searches this map, so a name entered here is linked to its users at the
    // next `bind`, whichever of them was added first.
    d_namedSummaries.emplace(std::string(name), index);
    return index;
}

// Works as `addSummary` does, but in the list of overrides, whose indexes start again at 0. The
// returned index is what `addColumnOverride` expects and where a row keeps the value in
// `d_values`.
int BasicBucketDescriptor::addOverride(kyrma::ManagedPtr<OverrideOperation> operation)
{
    const int index = int(d_overrides.size());
    d_overrides.push_back(kyrma::SharedPtrUtil::toShared(std::move(operation),
                                                         d_allocator_p));
    if (d_overrides.back()->hasExpression()) {
        compileExpression(index, false);
    }
    return index;
}

// Stores a copy, so later changes to the caller's row have no effect here. The order of the calls
// gives the row numbers used by `headerCellValue` and the rectangles.
void BasicBucketDescriptor::addHeaderRow(const AggregateRowDescriptor &row)
{
    d_headerRows.push_back(row);
}

void BasicBucketDescriptor::addFooterRow(const AggregateRowDescriptor &row)
{
    d_footerRows.push_back(row);
}

// An index takes effect at once as well as being recorded: column 3 on an empty map grows it to
// four entries, -1, -1, -1 and `overrideIndex`. The recorded mapping is what survives, since each
// `bind` rebuilds the map from `d_columnOverrides`.
void BasicBucketDescriptor::addColumnOverride(int column, int overrideIndex)
{
    if (column >= 0) {
        growTo(&d_columnToOverride, std::size_t(column) + 1);
        d_columnToOverride[column] = overrideIndex;
    }
    d_columnOverrides.push_back(ColumnOverrideMapping{tukp::ColumnId(column), overrideIndex});
}

// A name has no position until a table is known, so it is just recorded; `resolveColumnOverrides`
// looks it up during `bind`.
void BasicBucketDescriptor::addColumnOverride(std::string_view columnName,
                                              int              overrideIndex)
{
    d_columnOverrides.push_back(
        ColumnOverrideMapping{tukp::ColumnId(columnName), overrideIndex});
}

// ---- binding

void BasicBucketDescriptor::bind(const tukp::Table &table, const tukt::TableEvent &event)
{
    std::vector<int> &map = d_columnToOverride;
    for (const tukt::IndexRange &range : event.columnDeletes) {
        if (range.position < 0 || range.position >= int(map.size()) || range.count <= 0) {
            continue;
        }
        const int end = std::min<int>(int(map.size()), range.position + range.count);
        map.erase(map.begin() + range.position, map.begin() + end);
    }
    for (const tukt::IndexRange &range : event.columnInserts) {
        if (range.position < 0 || range.count <= 0) {
            continue;
        }
        if (range.position < int(map.size())) {
            map.insert(map.begin() + range.position, std::size_t(range.count), -1);
        }
        else {
            growTo(&map, std::size_t(range.position) + std::size_t(range.count));
        }
    }
    for (const tukt::IndexMove &move : event.columnMoves) {
        if (move.count <= 0 || move.position == move.destination || move.destination < 0
            || move.destination > move.position) {
            continue;
        }
        growTo(&map, std::size_t(move.position) + std::size_t(move.count));
        std::rotate(map.begin() + move.destination,
                    map.begin() + move.position,
                    map.begin() + move.position + move.count);
    }

    // The names go in by table position, so entry c is the name of column c.
    std::vector<std::string> names;
    names.reserve(std::size_t(table.numColumns()));
    for (int c = 0; c < table.numColumns(); ++c) {
        names.emplace_back(table.columnInfo(c).name);
    }
    d_expressionSet->setColumns(names);

    // Dependencies are read from the compiled handles; rebuilding them at each `bind` takes in the
    // operations added since the last one.
    rebuildDependencies();

    d_columnToSummaries.clear();
    // Entry c + 1 lists the summaries that depend on column c, and entry 0 takes those whose
    // column is negative. In a table of 3 columns there are 4 entries, and a summary over columns
    // 0 and 2 is listed in entries 1 and 3.
    d_columnToSummaries.resize(std::size_t(table.numColumns()) + 1);
    // All summaries resolve their columns before the loop below asks for `dependentColumn`, which
    // would otherwise answer for the previous table.
    for (const auto &summary : d_summaries) {
        summary->resolveColumns(table);
    }
    for (int i = 0; i < int(d_summaries.size()); ++i) {
        const SummaryOperation &summary = *d_summaries[i];
        if (summary.isDataIndependent()) {
            continue;
        }
        for (int k = 0; k < summary.numDependentColumns(); ++k) {
            const int c     = summary.dependentColumn(k);
            const int entry = c < 0 ? 0 : c + 1;
            // A position beyond this table's columns is dropped instead of growing the list.
            if (entry < int(d_columnToSummaries.size())) {
                auto &list = d_columnToSummaries[entry];
                // Lists are created on first use; a null entry means that no summary depends on
                // the column, and `invalidateColumn` returns early on it.
                if (!list) {
                    list = std::make_unique<std::vector<int>>();
                }
                list->push_back(i);
            }
        }
    }

    // The rows must be bound before their `columnMap` is read below, as binding is what fills it.
    for (auto &row : d_headerRows) {
        row.bind(table);
    }
    for (auto &row : d_footerRows) {
        row.bind(table);
    }
    // These maps are the reverse of the row descriptors: from a summary to the (row, column) cells
    // that show it, and from an override to its columns. Invalidation starts from an index and
    // needs the cells. One summary may have several cells, hence the range lookups.
    d_headerCells.clear();
    d_footerCells.clear();
    d_overrideColumns.clear();
    for (int m = 0; m < int(d_headerRows.size()); ++m) {
        for (const auto &[column, summary] : d_headerRows[m].columnMap()) {
            d_headerCells.emplace(summary, std::make_pair(m, column));
        }
    }
    for (int f = 0; f < int(d_footerRows.size()); ++f) {
        for (const auto &[column, summary] : d_footerRows[f].columnMap()) {
            d_footerCells.emplace(summary, std::make_pair(f, column));
        }
    }
    resolveColumnOverrides(table);
    // Runs after `resolveColumnOverrides`, since it inverts the map which that call builds. With
    // the map -1, 0, 0 override 0 gets the columns 1 and 2.
    for (int k = 0; k < int(d_columnToOverride.size()); ++k) {
        if (d_columnToOverride[k] != -1) {
            d_overrideColumns.emplace(d_columnToOverride[k], k);
        }
    }
}

// Rebuilds the map from the recorded mappings in the order they were added, so for two mappings
// that land on the same column the later one wins.
void BasicBucketDescriptor::resolveColumnOverrides(const tukp::Table &table)
{
    d_columnToOverride.clear();
    for (const ColumnOverrideMapping &mapping : d_columnOverrides) {
        int column = -1;
        switch (mapping.d_column.kind()) {
          case tukp::ColumnId::e_INDEX:
            column = mapping.d_column.index();
            break;
          case tukp::ColumnId::e_NAME:
            column = table.columnIndex(mapping.d_column.name());
            break;
          default:
            continue;
        }
        // A name that yields a negative position maps nothing this time, but its mapping is kept
        // and tried again at the next `bind`.
        if (column >= 0) {
            growTo(&d_columnToOverride, std::size_t(column) + 1);
            d_columnToOverride[column] = mapping.d_overrideIndex;
        }
    }
}

// Records what one expression uses: named summaries of this template go into `dependencies` as
// (used summary, operation), names that look upwards go into `references`. If summary 2 uses
// summaries 0 and 1, the pairs (0, 2) and (1, 2) are added, so invalidating either finds 2.
void BasicBucketDescriptor::addDependencies(int                             operation,
                                            std::multimap<int, int>        *dependencies,
                                            std::vector<AncestorReference> *references)
{
    // The address of `references` tells whether `operation` counts in the summaries or the
    // overrides. Callers must therefore pass the member itself, not a copy or a temporary list.
    ExpressionBinding *binding =
        references == &d_summaryAncestorReferences
            ? dynamic_cast<ExpressionBinding *>(d_summaries[operation].get())
            : dynamic_cast<ExpressionBinding *>(d_overrides[operation].get());
    tuzr::RecordExpressionSetExpressionHandle *handle =
        binding ? binding->handle() : nullptr;
    if (!handle) {
        return;
    }
    // Each list call replaces the list: gather them one by one.
    tuzr::RecordExpressionSetExpressionHandle::Names names;
    tuzr::RecordExpressionSetExpressionHandle::Names expressions;
    handle->variables(&names);
    handle->namedExpressions(&expressions);
    names.insert(names.end(), expressions.begin(), expressions.end());
    for (const char *name : names) {
        // Not an inserting lookup: a record function ("__nodeDepth") names
        // no summary and must not make summary 0 a dependency.
        const auto found = d_namedSummaries.find(std::string_view(name));
        if (found != d_namedSummaries.end()) {
            dependencies->emplace(found->second, operation);
        }
    }
    names.clear();
    handle->externalNames(&names);
    for (const char *name : names) {
        // "../total" used by operation 2 is stored as the name "total", operation 2 and 1 level.
        // External names that are not ancestor references are ignored.
        if (const auto parsed = parseAncestorReference(name)) {
            references->push_back(
                AncestorReference{std::string(parsed->first), operation, parsed->second});
        }
    }
}

void BasicBucketDescriptor::rebuildDependencies()
{
    // `addDependencies` only appends, so without clearing, each further `bind` would add every
    // pair again.
    d_summaryDependencies.clear();
    d_overrideDependencies.clear();
    d_summaryAncestorReferences.clear();
    d_overrideAncestorReferences.clear();
    for (int i = 0; i < int(d_summaries.size()); ++i) {
        if (d_summaries[i]->hasExpression()) {
            addDependencies(i, &d_summaryDependencies, &d_summaryAncestorReferences);
        }
    }
    for (int j = 0; j < int(d_overrides.size()); ++j) {
        if (d_overrides[j]->hasExpression()) {
            addDependencies(j, &d_overrideDependencies, &d_overrideAncestorReferences);
        }
    }
}

// ---- values

void BasicBucketDescriptor::initSummaryValues(ValueCache *cache, Bucket *bucket)
{
    // One entry per summary, in the same order, so a summary's index is also its index in the
    // cache. Summaries added later have no entry in a cache filled before; the range checks on
    // `d_summaryState` guard against that.
    cache->clear();
    cache->reserve(d_summaries.size());
    for (const auto &summary : d_summaries) {
        cache->emplace_back(d_allocator_p);
        BucketValue &entry = cache->back();
        // A constant is computed once here and starts clean; `summaryValue` does not evaluate it
        // again, even if its entry is marked dirty.
        if (summary->isConstant()) {
            summary->evaluate(&entry.d_value, bucket);
            entry.d_dirty = false;
        }
        else {
            // A new entry holds null already.
            entry.d_dirty = true;
        }
    }
}

void BasicBucketDescriptor::initOverrideValues(ValueCache *cache)
{
    cache->clear();
    cache->reserve(d_overrides.size());
    for (const auto &operation : d_overrides) {
        cache->emplace_back(d_allocator_p);
        BucketValue &entry = cache->back();
        if (operation->isConstant()) {
            // No row or bucket exists for this call, so an override that reports itself constant
            // must evaluate without either.
            operation->evaluate(&entry.d_value, nullptr, nullptr);
            entry.d_dirty = false;
        }
        else {
            // The text "Dirty" is a filler: `dataCellValue` evaluates a dirty entry before handing
            // it out.
            entry.d_value.assign(
                kemd::Datum::createStringRef("Dirty", entry.d_value.allocator()));
            entry.d_dirty = true;
        }
    }
}

// Reads a summary through the bucket's cache, evaluating it if dirty. Evaluation can come back
// here, as an expression may use other named summaries, and `d_nesting` counts how deep these
// calls stand.
void BasicBucketDescriptor::summaryValue(kemd::ManagedDatum *result,
                                         int                 index,
                                         Bucket             *bucket)
{
    if (index < 0 || index >= int(d_summaries.size())
        || index >= int(bucket->d_summaryState.size())) {
        KIVL_LOGF_ERROR("summary %d has no cache entry in bucket %d", index, bucket->d_id);
        result->clear();
        return;
    }
    ++d_nesting;
    if (bucket->d_summaryState[index].d_dirty && !d_summaries[index]->isConstant()) {
        // Past the limit the answer is an error value and nothing is evaluated, which ends the
        // recursion of summaries that refer to each other in a circle.
        if (d_nesting > k_MAX_NESTING) {
            result->assign(kemd::Datum::createError(-1, std::string_view(),
                                                    result->allocator()));
        }
        else {
            // Evaluates into a value of its own, then assigns it to both the cache and the result.
            kemd::ManagedDatum value(result->allocator());
            d_summaries[index]->evaluate(&value, bucket);
            bucket->d_summaryState[index].d_value.assign(value.datum());
            result->assign(value.datum());
        }
    }
    else {
        result->assign(bucket->d_summaryState[index].d_value.datum());
    }
    bucket->d_summaryState[index].d_dirty = false;
    --d_nesting;
}

// A row out of range or a column without a cell gives a cleared result; otherwise the cell's
// summary is read through the cache by `summaryValue`.
void BasicBucketDescriptor::headerCellValue(kemd::ManagedDatum *result,
                                            Bucket             *bucket,
                                            int                 headerRow,
                                            int                 column)
{
    const auto cell = headerRow >= 0 && headerRow < numHeaderRows()
                          ? d_headerRows[headerRow].findCell(column)
                          : std::nullopt;
    if (!cell) {
        result->clear();
        return;
    }
    summaryValue(result, *cell, bucket);
}

void BasicBucketDescriptor::footerCellValue(kemd::ManagedDatum *result,
                                            Bucket             *bucket,
                                            int                 footerRow,
                                            int                 column)
{
    const auto cell = footerRow >= 0 && footerRow < numFooterRows()
                          ? d_footerRows[footerRow].findCell(column)
                          : std::nullopt;
    // The cell's index is checked against the bucket's cache here because this method reads the
    // entry itself. A missing cell, a negative index and one beyond the cache all give a cleared
    // result.
    if (!cell || *cell < 0 || *cell >= int(bucket->d_summaryState.size())) {
        result->clear();
        return;
    }
    BucketValue &entry = bucket->d_summaryState[*cell];
    // A dirty entry is evaluated straight into `*result` and then stored, so the next read takes
    // the branch below.
    if (entry.d_dirty) {
        d_summaries[*cell]->evaluate(result, bucket);
        entry.d_value.assign(result->datum());
        entry.d_dirty = false;
    }
    else {
        result->assign(entry.d_value.datum());
    }
}

// Gives a pointer instead of a copy. For an overridden column it points into the row's cache and
// holds until that entry changes; otherwise it comes from the table or from `scratch`, so
// `scratch` must outlive its use.
void BasicBucketDescriptor::dataCellValue(const kemd::Datum **result,
                                          kemd::ManagedDatum *scratch,
                                          BucketRow          *row,
                                          const tukp::Table  &table,
                                          int                 column)
{
    // -1 stands for "no override" and also covers columns outside the map, so those fall through
    // to the base table.
    const int j = column >= 0 && column < int(d_columnToOverride.size())
                      ? d_columnToOverride[column]
                      : -1;
    if (j >= 0 && j < int(row->d_values.size()) && j < int(d_overrides.size())) {
        BucketValue &entry = row->d_values[j];
        if (entry.d_dirty) {
            kemd::ManagedDatum value(entry.d_value.allocator());
            d_overrides[j]->evaluate(&value, row->d_bucket_p, row);
            entry.d_value.assign(value.datum());
            entry.d_dirty = false;
        }
        *result = &entry.d_value.datum();
        return;
    }
    // `baseRow` translates the row of the group into a row of the base table. A null answer is
    // replaced by a cleared `scratch`, so the caller always receives a valid pointer.
    const kemd::Datum *value = table.valuePtrChecked(scratch, row->baseRow(), column);
    if (!value) {
        scratch->clear();
        value = &scratch->datum();
    }
    *result = value;
}

// A write to an overridden column stays in the row's cache and does not reach the base table. It
// lasts until the override is invalidated, after which `dataCellValue` evaluates again and
// replaces it. `*handled` tells the caller which of the two took the value.
int BasicBucketDescriptor::setDataCellValue(BucketRow         *row,
                                            tukp::Table       *table,
                                            int                column,
                                            const kemd::Datum &value,
                                            bool              *handled)
{
    const int j = column >= 0 && column < int(d_columnToOverride.size())
                      ? d_columnToOverride[column]
                      : -1;
    if (j >= 0 && j < int(row->d_values.size())) {
        row->d_values[j].d_value.assign(value);
        row->d_values[j].d_dirty = false;
        *handled                 = true;
        return 0;
    }
    *handled = false;
    // Details of a failed write end with this local object; the caller gets just the table's
    // return code.
    tukp::TableError error(d_allocator_p);
    return table->setValueChecked(&error, row->baseRow(), column, value);
}

// Returns -1 if there is no such cell, otherwise the code of the summary's `writeAction`, which
// decides whether the value is accepted.
int BasicBucketDescriptor::setHeaderCellValue(Bucket            *bucket,
                                              int                headerRow,
                                              int                column,
                                              const kemd::Datum &value)
{
    const auto cell = headerRow >= 0 && headerRow < numHeaderRows()
                          ? d_headerRows[headerRow].findCell(column)
                          : std::nullopt;
    if (!cell || *cell < 0 || *cell >= int(bucket->d_summaryState.size())) {
        return -1;
    }
    const int code = d_summaries[*cell]->writeAction(value);
    // An accepted value goes into the cache as clean, so the next read shows it without evaluating
    // the summary.
    if (code >= 0) {
        bucket->d_summaryState[*cell].d_value.assign(value);
        bucket->d_summaryState[*cell].d_dirty = false;
    }
    return code;
}

// Returns 0 if the summary accepts the value and -3 in all other cases, a missing cell included.
// `error` may be null.
int BasicBucketDescriptor::setFooterCellValue(tukp::TableError  *error,
                                              Bucket            *bucket,
                                              int                footerRow,
                                              int                column,
                                              const kemd::Datum &value)
{
    const auto cell = footerRow >= 0 && footerRow < numFooterRows()
                          ? d_footerRows[footerRow].findCell(column)
                          : std::nullopt;
    // The order matters: the index is checked before `d_summaries` is read with it, and
    // `writeAction` runs only for an existing cell.
    if (cell && *cell >= 0 && *cell < int(bucket->d_summaryState.size())
        && d_summaries[*cell]->writeAction(value) == 0) {
        bucket->d_summaryState[*cell].d_value.assign(value);
        bucket->d_summaryState[*cell].d_dirty = false;
        return 0;
    }
    KIVL_LOGF_DEBUG("footer cell (%d, %d) of bucket %d refused a write",
                    footerRow, column, bucket->d_id);
    if (error) {
        error->message = "Unable to set cell at (" + std::to_string(footerRow) + ", "
                         + std::to_string(column)
                         + ") in this AggregationView since this is a value in a "
                           "footer row that cannot be modified!";
        error->table = nullptr;
        error->code  = -3;
    }
    return -3;
}

// The target of "../" references, called on the ancestor's template, so `name` is looked up among
// the ancestor's summaries. An unknown name leaves `*result` as it was.
void BasicBucketDescriptor::namedSummaryValue(kemd::ManagedDatum *result,
                                              std::string_view    name,
                                              Bucket             *bucket)
{
    const auto found = d_namedSummaries.find(name);
    if (found != d_namedSummaries.end()) {
        summaryValue(result, found->second, bucket);
    }
}

bool BasicBucketDescriptor::resolveName(RecordAccessor *slot, std::string_view name)
{
    // False leaves `*slot` untouched and means that the name is no ancestor reference.
    const auto parsed = parseAncestorReference(name);
    if (!parsed) {
        return false;
    }
    *slot = [rest = std::string(parsed->first), levels = parsed->second](
                kemd::ManagedDatum *result, const tuzr::RecordExpressionRecord *record) {
        Bucket *bucket = bucketOf(record);
        if (!bucket) {
            result->clear();
            return;
        }
        // The ancestor is found at evaluation time, from the record's own bucket, so one accessor
        // serves every bucket of the template. "../../total" goes up 2 levels and asks that
        // bucket's template for "total". The captured name is a string of its own because the
        // parser returns a view into `name`.
        bucket = bucket->ancestor(levels);
        bucket->d_template_p->namedSummaryValue(result, rest, bucket);
    };
    return true;
}

// ---- invalidation

void BasicBucketDescriptor::appendCellRects(int index, Bucket *bucket, Rects *rects) const
{
    // A collapsed bucket shows just its first `d_headerRowsOnCollapse` header rows and no footer,
    // so cells in other rows need no rectangle.
    const bool collapsed = bucket->isCollapsed();
    auto [header, headerEnd] = d_headerCells.equal_range(index);
    for (; header != headerEnd; ++header) {
        const auto [m, c] = header->second;
        if (!collapsed || m < d_headerRowsOnCollapse) {
            rects->push_back(tukt::CellRange{bucket->d_firstRow + m, 1, c, 1});
        }
    }
    if (collapsed) {
        return;
    }
    auto [footer, footerEnd] = d_footerCells.equal_range(index);
    for (; footer != footerEnd; ++footer) {
        const auto [f, c] = footer->second;
        // Footers are the last rows of the bucket's visible range. With first row 10, 8 visible
        // rows and 2 footer rows, footer 1 is at 10 + 8 - 2 + 1 = 17, the last of rows 10 to 17.
        rects->push_back(tukt::CellRange{
            bucket->d_firstRow + bucket->d_visibleRows - numFooterRows() + f, 1, c, 1});
    }
}

// Marks a summary dirty and follows everything that uses it: objects registered with the bucket,
// then summaries and overrides of this template. Nothing is evaluated here; the new value is
// computed on the next read.
void BasicBucketDescriptor::invalidateSummary(int index, Bucket *bucket, Rects *rects)
{
    if (index < 0 || index >= int(bucket->d_summaryState.size())
        || bucket->d_summaryState[index].d_dirty) {
        return;
    }
    // Set before the dependents are visited: the check above stops at a dirty entry, so a circle
    // of summaries ends and one reached by two ways is handled once.
    bucket->d_summaryState[index].d_dirty = true;
    // An invisible bucket adds no rectangles, but its dependents are still followed, as they may
    // belong to buckets that are shown.
    if (bucket->isVisible()) {
        appendCellRects(index, bucket, rects);
    }
    bucket->notifyDependents(Bucket::e_SUMMARY_DEPENDENTS, index, rects);
    auto [dependent, end] = d_summaryDependencies.equal_range(index);
    for (; dependent != end; ++dependent) {
        invalidateSummary(dependent->second, bucket, rects);
    }
    bucket->notifyDependents(Bucket::e_OVERRIDE_DEPENDENTS, index, rects);
    auto [usage, usageEnd] = d_overrideDependencies.equal_range(index);
    for (; usage != usageEnd; ++usage) {
        invalidateOverride(usage->second, bucket, rects);
    }
}

// Invalidates an override for all rows of the bucket. If every row is marked already, the work has
// been done and the call returns at once, which also ends circles between overrides and summaries.
void BasicBucketDescriptor::invalidateOverride(int index, Bucket *bucket, Rects *rects)
{
    if (bucket->allRowValuesMarked(index)) {
        return;
    }
    auto [column, end] = d_overrideColumns.equal_range(index);
    for (; column != end; ++column) {
        const int c = column->second;
        if (!bucket->isCollapsed() && !bucket->d_rows.empty()) {
            // One rectangle covers all data rows of the column: 3 rows starting at view row 5 in
            // column 2 give {5, 3, 2, 1}.
            rects->push_back(tukt::CellRange{
                bucket->dataRowViewRow(0), int(bucket->d_rows.size()), c, 1});
        }
        // Comes before the walk below, because `invalidateColumn` can lead back to this override
        // through `invalidateSummary`.
        bucket->markRowValues(index);
        // Summaries of this bucket and of each ancestor may aggregate the column, so all levels up
        // to the root are told. Each bucket uses its own template, whose column lists can differ.
        for (Bucket *b = bucket; b; b = b->d_parent_p) {
            b->d_template_p->invalidateColumn(b, c, rects);
        }
    }
}

// The counterpart of `invalidateOverride` for a single row, with a rectangle one row high. A value
// that is dirty already is skipped, along with its dependents.
void BasicBucketDescriptor::invalidateRowOverride(int index, BucketRow *row, Rects *rects)
{
    if (index < 0 || index >= int(row->d_values.size()) || row->d_values[index].d_dirty) {
        return;
    }
    Bucket *bucket = row->d_bucket_p;
    auto [column, end] = d_overrideColumns.equal_range(index);
    for (; column != end; ++column) {
        const int c = column->second;
        if (bucket && !bucket->isCollapsed()) {
            rects->push_back(
                tukt::CellRange{bucket->dataRowViewRow(row->position()), 1, c, 1});
        }
        // Marked before the walk up, so that coming back to this row through a summary finds the
        // entry dirty and stops.
        row->d_values[index].d_dirty = true;
        for (Bucket *b = bucket; b; b = b->d_parent_p) {
            b->d_template_p->invalidateColumn(b, c, rects);
        }
    }
}

void BasicBucketDescriptor::invalidateColumn(Bucket *bucket, int column, Rects *rects)
{
    // Matches the layout built by `bind`, where column c is at entry c + 1. Columns that are
    // negative or beyond the bound table do nothing.
    const int entry = column + 1;
    if (column < 0 || entry >= int(d_columnToSummaries.size())
        || !d_columnToSummaries[entry]) {
        return;
    }
    // Only binding changes the lists: invalidating reads this one in place.
    const std::vector<int> &summaries = *d_columnToSummaries[entry];
    for (const int i : summaries) {
        invalidateSummary(i, bucket, rects);
    }
}

void BasicBucketDescriptor::invalidateAllColumns(Bucket *bucket, Rects *rects)
{
    // Summaries that are data independent or have no dependent column are left alone. Those that
    // depend on them indirectly are still reached through `invalidateSummary`.
    for (int i = 0; i < int(d_summaries.size()); ++i) {
        if (!d_summaries[i]->isDataIndependent()
            && d_summaries[i]->numDependentColumns() > 0) {
            invalidateSummary(i, bucket, rects);
        }
    }
}

// For changes in the sequence of rows with the values unchanged: just the operations that report
// `dependsOnRowOrder` are invalidated, overrides for the whole bucket.
void BasicBucketDescriptor::invalidateOrderDependent(Bucket *bucket, Rects *rects)
{
    for (int i = 0; i < int(d_summaries.size()); ++i) {
        if (d_summaries[i]->dependsOnRowOrder()) {
            invalidateSummary(i, bucket, rects);
        }
    }
    for (int k = 0; k < int(d_overrides.size()); ++k) {
        if (d_overrides[k]->dependsOnRowOrder()) {
            invalidateOverride(k, bucket, rects);
        }
    }
}

// Works on the entries directly instead of through `invalidateSummary`, so cells get their
// rectangles even if the entry is dirty already. Visibility and collapse state are read once, so
// the rectangles describe the bucket as it is at the time of the call.
void BasicBucketDescriptor::invalidateCollapseDependent(Bucket *bucket, Rects *rects)
{
    const bool visible   = bucket->isVisible();
    const bool collapsed = bucket->isCollapsed();
    for (int i = 0; i < int(d_summaries.size()); ++i) {
        if (!d_summaries[i]->dependsOnCollapseState()
            || i >= int(bucket->d_summaryState.size())) {
            continue;
        }
        auto [header, headerEnd] = d_headerCells.equal_range(i);
        for (; header != headerEnd; ++header) {
            const auto [m, c] = header->second;
            // The same visibility rule as in `appendCellRects`: with `d_headerRowsOnCollapse` 1, a
            // collapsed bucket reports header row 0 but not row 1.
            if (visible && (!collapsed || m < d_headerRowsOnCollapse)) {
                rects->push_back(tukt::CellRange{bucket->d_firstRow + m, 1, c, 1});
            }
            bucket->d_summaryState[i].d_dirty = true;
        }
        auto [footer, footerEnd] = d_footerCells.equal_range(i);
        for (; footer != footerEnd; ++footer) {
            const auto [f, c] = footer->second;
            if (visible && !collapsed) {
                rects->push_back(tukt::CellRange{
                    bucket->d_firstRow + bucket->d_visibleRows - numFooterRows() + f,
                    1, c, 1});
            }
            bucket->d_summaryState[i].d_dirty = true;
        }
    }
}

// Sets the flags without collecting rectangles, and also reaches summaries that no header or
// footer cell shows.
void BasicBucketDescriptor::markCollapseDependentDirty(Bucket *bucket)
{
    for (int i = 0; i < int(d_summaries.size()) && i < int(bucket->d_summaryState.size());
         ++i) {
        if (d_summaries[i]->dependsOnCollapseState()) {
            bucket->d_summaryState[i].d_dirty = true;
        }
    }
}

// Marks the given rows for each override that has at least one resolved dependent column.
// Overrides without one do not read the row's columns by position and keep their values.
void BasicBucketDescriptor::invalidateRowOverrides(const std::vector<BucketRow *> &rows,
                                                   Rects *rects)
{
    for (int k = 0; k < int(d_overrides.size()); ++k) {
        bool hasColumn = false;
        for (int c = 0; c < d_overrides[k]->numDependentColumns(); ++c) {
            // A negative position is a column that has not been resolved, so it does not count.
            hasColumn = hasColumn || d_overrides[k]->dependentColumn(c) >= 0;
        }
        if (!hasColumn) {
            continue;
        }
        for (BucketRow *row : rows) {
            invalidateRowOverride(k, row, rects);
        }
    }
}

// ---- dependent objects

void BasicBucketDescriptor::addDependent(DependentObjects *map,
                                         std::string_view  name,
                                         const void       *object,
                                         int               operationIndex)
{
    const auto found = d_namedSummaries.find(name);
    if (found != d_namedSummaries.end()) {
        (*map)[found->second][object].insert(operationIndex);
    }
}

void BasicBucketDescriptor::removeDependent(DependentObjects *map,
                                            std::string_view  name,
                                            const void       *object)
{
    const auto found = d_namedSummaries.find(name);
    if (found == d_namedSummaries.end()) {
        return;
    }
    const auto entry = map->find(found->second);
    if (entry != map->end()) {
        // Drops the object with all operations it registered for this summary, so one call undoes
        // several `addDependent` calls. Here the pointer serves as a key and is not dereferenced.
        entry->second.erase(object);
    }
}

// Summary and override dependents are kept in separate maps because `operationIndex` counts in a
// different list for each: index 0 may be a summary in one and an override in the other.
void BasicBucketDescriptor::addNamedSummaryDependent(std::string_view name,
                                                     const void      *object,
                                                     int              operationIndex)
{
    addDependent(&d_summaryDependents, name, object, operationIndex);
}

void BasicBucketDescriptor::addNamedOverrideDependent(std::string_view name,
                                                      const void      *object,
                                                      int              operationIndex)
{
    addDependent(&d_overrideDependents, name, object, operationIndex);
}

void BasicBucketDescriptor::removeNamedSummaryDependent(std::string_view name,
                                                        const void      *object)
{
    removeDependent(&d_summaryDependents, name, object);
}

void BasicBucketDescriptor::removeNamedOverrideDependent(std::string_view name,
                                                         const void      *object)
{
    removeDependent(&d_overrideDependents, name, object);
}

}  // namespace tuzg
