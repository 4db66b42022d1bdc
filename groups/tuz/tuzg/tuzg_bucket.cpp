#include <tuzg_bucket.h>

#include <tuzg_aggregator.h>
#include <tuzg_ancestorreference.h>
#include <tuzg_bucketdescriptor.h>
#include <tuzg_bucketrow.h>

#include <kyrma_defaultallocator.h>

#include <algorithm>

namespace tuzg {

namespace {

std::vector<BucketDescriptor *> templatePath(const Bucket *bucket)
{
    std::vector<BucketDescriptor *> path;
    for (const Bucket *b = bucket; b; b = b->d_parent_p) {
        path.push_back(b->d_template_p);
    }
    std::reverse(path.begin(), path.end());
    return path;
}

}  // namespace

Bucket::Bucket(const kemd::Datum &key,
               BucketDescriptor  *bucketTemplate,
               Bucket            *parent,
               int                firstRow,
               Aggregator        *aggregator,
               int                id,
               bool               typedExtremes,
               kyrma::Allocator  *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_template_p(bucketTemplate)
, d_parent_p(parent)
, d_rows(d_allocator_p)
, d_summaryState(d_allocator_p)
, d_firstRow(firstRow)
, d_headerAndOwnRows(0)
, d_fixedAndOwnRows(0)
, d_expandedRows(0)
, d_children(d_allocator_p)
, d_aggregator_p(aggregator)
, d_key(d_allocator_p)
, d_insertedFirst(-1)
, d_insertedLast(-1)
, d_changedFirst(-1)
, d_changedLast(-1)
, d_removedPositions(d_allocator_p)
, d_tracker_p(nullptr)
, d_dependents(d_allocator_p)
, d_secondaryDependents(d_allocator_p)
, d_visibleRows(0)
, d_id(id)
, d_typedExtremes(typedExtremes)
, d_dirtyColumns(d_allocator_p)
, d_touchedRows(d_allocator_p)
, d_state(e_NEW_BUCKET_STATE)
, d_collapse(0)
{
    d_key.assign(key);
    const int headers = d_template_p->numHeaderRows();
    const int fixed   = headers + d_template_p->numFooterRows();
    d_headerAndOwnRows = headers;
    d_fixedAndOwnRows  = fixed;
    d_expandedRows     = fixed;
    if (d_template_p->isCollapsedByDefault()) {
        d_collapse    = e_COLLAPSED | e_COLLAPSED_BY_REQUEST;
        d_visibleRows = d_template_p->numHeaderRowsOnCollapse();
    }
    else {
        d_visibleRows = fixed;
    }
    d_template_p->initSummaryValues(&d_summaryState, this);
    if (d_aggregator_p) {
        d_tracker_p = d_aggregator_p->acquireDependencyTracker(templatePath(this));
    }
    if (d_parent_p && d_parent_p->isCollapsed()) {
        d_collapse |= e_COLLAPSED;
        d_visibleRows = 0;
    }
    registerReferences(true);
}

Bucket::~Bucket()
{
    // Sub-buckets unregister from this bucket's maps: drop them while the
    // maps still live.
    d_children.clear();
    registerReferences(false);
    if (d_aggregator_p && d_tracker_p) {
        d_aggregator_p->releaseDependencyTracker(d_tracker_p);
    }
}

void Bucket::registerReferences(bool add)
{
    const std::vector<AncestorReference> *lists[2] = {
        &d_template_p->summaryAncestorReferences(),
        &d_template_p->overrideAncestorReferences()};
    for (int kind = 0; kind < 2; ++kind) {
        for (const AncestorReference &reference : *lists[kind]) {
            Bucket *ancestor = this;
            for (int i = 0; i < reference.d_levels && ancestor->d_parent_p; ++i) {
                ancestor = ancestor->d_parent_p;
            }
            const auto &names = ancestor->d_template_p->namedSummaries();
            const auto  found = names.find(reference.d_name);
            if (found == names.end()) {
                continue;
            }
            DependentMap &map = kind == e_SUMMARY_DEPENDENTS
                                    ? ancestor->d_dependents
                                    : ancestor->d_secondaryDependents;
            const std::pair<Bucket *, int> entry(this, reference.d_operationIndex);
            if (add) {
                map[found->second].insert(entry);
            }
            else {
                auto slot = map.find(found->second);
                if (slot != map.end()) {
                    slot->second.erase(entry);
                    if (slot->second.empty()) {
                        map.erase(slot);
                    }
                }
            }
        }
    }
}

int Bucket::depth() const
{
    int depth = 0;
    for (const Bucket *b = d_parent_p; b; b = b->d_parent_p) {
        ++depth;
    }
    return depth;
}

bool Bucket::isVisible() const
{
    return !d_parent_p || !d_parent_p->isCollapsed();
}

int Bucket::dataRowViewRow(int position) const
{
    int row = d_firstRow + d_template_p->numHeaderRows();
    if (!d_template_p->layoutFlag1()) {
        for (const auto &child : d_children) {
            row += child->d_visibleRows;
        }
    }
    return row + position;
}

const tukp::Table *Bucket::sourceTable() const
{
    return d_aggregator_p ? &d_aggregator_p->baseTable() : nullptr;
}

void Bucket::markRowValues(int index)
{
    for (BucketRow *row : d_rows) {
        if (index >= 0 && index < int(row->d_values.size())) {
            row->d_values[index].d_dirty = true;
        }
    }
}

bool Bucket::allRowValuesMarked(int index) const
{
    for (const BucketRow *row : d_rows) {
        if (index >= 0 && index < int(row->d_values.size())
            && !row->d_values[index].d_dirty) {
            return false;
        }
    }
    return true;
}

void Bucket::notifyDependents(int kind, int index, Rects *rects)
{
    DependentMap &map = kind == e_SUMMARY_DEPENDENTS ? d_dependents
                                                     : d_secondaryDependents;
    const auto found = map.find(index);
    if (found == map.end()) {
        return;
    }
    // A copy: invalidation may create or drop nothing, but it recurses
    // into this very map when a bucket refers to itself.
    const std::vector<std::pair<Bucket *, int>> targets(found->second.begin(),
                                                        found->second.end());
    for (const auto &[bucket, operation] : targets) {
        if (kind == e_SUMMARY_DEPENDENTS) {
            bucket->d_template_p->invalidateSummary(operation, bucket, rects);
        }
        else {
            bucket->d_template_p->invalidateOverride(operation, bucket, rects);
        }
    }
}

}  // namespace tuzg
