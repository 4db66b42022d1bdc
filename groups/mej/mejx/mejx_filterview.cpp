/*
 * Presents a script with a filtered view of a base table and translates row numbers between the
 * two. A filter transformer always sits on top; when the base is an index provider, a slot lies
 * between the two. On an ordinary base the texts become criterion objects on the filter
 * transformer. On a provider the filter transformer gets no criteria: one equality picks a child
 * table, which is put into the slot, and observers get the row difference as deletes and inserts.
 * Row lookups follow the same split, so they depend on the flag that tells whether the slot holds
 * a child or the whole provider.
 */
#include <mejx_filterview.h>

#include <mejx_viewframe.h>

#include <mejpi_tableadapters.h>

#include <mejgc_environmentfactory.h>

#include <tuzx_equationfiltercriterion.h>
#include <tuzx_filterutil.h>

#include <tuzz_lumoenvironment.h>

#include <tukb_transactionguard.h>

#include <tukx_filtertabletransformer.h>
#include <tukx_indexprovidertabletransformer.h>
#include <tukx_indexprovidertabletransformerchildimp.h>

#include <tukf_filtercriterion.h>
#include <tukp_columnid.h>
#include <tukp_instrumentorarguments.h>
#include <tukp_processingtimer.h>
#include <tukp_table.h>
#include <tukt_tableevent.h>

#include <tucp_argumentwriter.h>

#include <ryhqiv_neighborhood.h>

#include <zuku_callutil.h>
#include <zuku_reader.h>
#include <zuku_typenameutil.h>
#include <zukt_blueprint.h>
#include <zukt_callcontext.h>
#include <zukt_conversionexception.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kivl_log.h>
#include <kyrma_managedptr.h>
#include <kyrma_sharedptrutil.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <string>

namespace mejx {
namespace {

KIVL_LOG_SET_CATEGORY("mejx.FilterView");

typedef mejpi::TableAdapters                 Adapters;
typedef tukx::FilterTableTransformer::CriterionPtr CriterionPtr;

// The ascending list 0, 1, ..., n - 1.
std::pmr::vector<int> allRows(int n, kyrma::Allocator *allocator)
{
    // A negative count is raised to 0, since its conversion to std::size_t would ask for a huge
    // vector.
    std::pmr::vector<int> rows(std::size_t(std::max(n, 0)), allocator);
    std::iota(rows.begin(), rows.end(), 0);
    return rows;
}

// The base rows of a child of the index provider, ascending.
std::pmr::vector<int> rowsOf(const tukx::IndexProviderTableTransformerChildImp &child,
                             kyrma::Allocator                                *allocator)
{
    std::pmr::vector<int> rows(allocator);
    child.rowList().appendTo(&rows);
    return rows;
}

// The span only borrows the vector's storage, so the vector must outlive it and must not grow
// meanwhile.
tukt::Span<int> spanOf(const std::pmr::vector<int> &rows)
{
    return tukt::Span<int>(rows.data(), std::uint32_t(rows.size()));
}

// Adds one named integer to the call's recorded arguments; a frame without an arguments object
// records nothing.
void writeFilterInt(mejpi::CallFrame *frame, const char *name, int value)
{
    if (tukp::InstrumentorArguments *arguments = frame->arguments()) {
        arguments->writer()->writeInt(name, value);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
//                          SubsetSlotTableTransformer
// ---------------------------------------------------------------------------

FilterView::SubsetSlotTableTransformer::SubsetSlotTableTransformer(
                                   kyrma::ManagedPtr<tukp::Table> provider,
                                   kyrma::Allocator              *basicAllocator)
: SlotTableTransformer(std::move(provider), basicAllocator)
{
}

FilterView::SubsetSlotTableTransformer::~SubsetSlotTableTransformer() = default;

// Replaces the slot's table and reports the difference to observers as a single event. The change
// must have been computed from the rows of the table being replaced to those of the new one,
// because nothing here checks that the two agree.
void FilterView::SubsetSlotTableTransformer::swapSubset(
                                   const SubsetChange             &change,
                                   kyrma::ManagedPtr<tukp::Table>  table)
{
    // The exchange comes before the event, so an observer that reads rows while handling the event
    // finds the new table. It also happens when the row lists are equal; then just the event is
    // left out.
    exchangeBaseTable(std::move(table));
    if (change.d_deletes.empty() && change.d_inserts.empty()) {
        return;
    }
    // The event takes plain ranges, so each insert is copied without its d_newIndex.
    std::pmr::vector<tukt::IndexRange> inserts(allocator());
    inserts.reserve(change.d_inserts.size());
    for (const InsertSpan &span : change.d_inserts) {
        inserts.push_back(tukt::IndexRange{span.d_position, span.d_count});
    }
    // The event's spans point into the change and the local inserts vector; both stay alive until
    // emitProcessEvent() returns.
    tukt::TableEvent event;
    event.rowDeletes = tukt::Span<tukt::IndexRange>(
        change.d_deletes.data(), std::uint32_t(change.d_deletes.size()));
    event.rowInserts = tukt::Span<tukt::IndexRange>(
        inserts.data(), std::uint32_t(inserts.size()));
    // Started just before the event, so the time counted under e_OBSERVERS leaves out the table
    // exchange and the copying above.
    tukp::ProcessingTimer timer(tukp::ProcessingTimer::e_OBSERVERS,
                                timingStatistics());
    emitProcessEvent(event);
}

// ---------------------------------------------------------------------------
//                                 FilterView
// ---------------------------------------------------------------------------

FilterView::FilterView(zukp::Engine              *engine,
                       mejgc::Context            *context,
                       mejgc::Model              *model,
                       std::string_view           name,
                       mejgc::Table              *base,
                       mejgc::EnvironmentFactory *environments,
                       kyrma::Allocator          *basicAllocator)
: TablePartialImp(engine, context, model, name, k_TYPE_NAME, basicAllocator)
, d_base_p(base)
, d_environments_p(environments)
, d_filter_p(nullptr)
, d_provider_p(nullptr)
, d_subset_p(nullptr)
, d_subsetActive(false)
, d_useFilterUtil(false)
{
    // Builds the chain from the bottom up: base table, then a slot if the base is an index
    // provider, then the filter transformer. d_provider_p and d_subset_p are set inside the
    // callback, before the filter exists, and stay null for an ordinary base; later code tests
    // d_provider_p to choose its path.
    initRecording();
    ViewConstructionFrame frame(*this, k_TYPE_NAME, base);
    d_filter_p = ViewFrame::setSingleBaseTable(
        this, base, [&](kyrma::ManagedPtr<tukp::Table> baseTable) {
            kyrma::Allocator *allocator = this->allocator();
            d_provider_p = dynamic_cast<tukx::IndexProviderTableTransformer *>(
                baseTable.get());
            if (d_provider_p) {
                kyrma::ManagedPtr<SubsetSlotTableTransformer> subset =
                    kyrma::ManagedPtrUtil::make<SubsetSlotTableTransformer>(
                        allocator, std::move(baseTable), allocator);
                // The raw pointer is taken before the slot is moved into baseTable, because the
                // move leaves subset empty. The slot is then owned through the filter's base
                // table, and d_subset_p merely observes it.
                d_subset_p = subset.get();
                baseTable  = kyrma::ManagedPtr<tukp::Table>(std::move(subset));
            }
            return kyrma::ManagedPtrUtil::make<tukx::FilterTableTransformer>(
                allocator, allocator, std::move(baseTable));
        });
}

FilterView::~FilterView() = default;

void FilterView::blueprint(zukt::Blueprint *blueprint)
{
    typedef FilterView V;
    registerScriptMethods(blueprint);
    blueprint->setName(k_TYPE_NAME);
    blueprint->addMethod("baseToView", Adapters::bindMethod(&V::baseToView));
    blueprint->addMethod("useFilterUtil", Adapters::bindMethod(&V::useFilterUtil));
    blueprint->addMethod("viewToBase", Adapters::bindMethod(&V::viewToBase));
    // The getter is empty, so no function is bound for reading the criteria back.
    blueprint->addAccessorProperty("criteria", zukt::Blueprint::Getter(),
                                   Adapters::bindReaderSetter(&FilterView::setCriteria));
}

// Works out how to turn oldRows into newRows. Both lists must be ascending without repeats. Delete
// positions count in the old list; insert positions count among the surviving rows, with other
// inserts left out. For old 1 4 6 and new 2 3 6 the result is a delete of 2 rows at 0 and an
// insert of 2 rows at 0, with d_newIndex 0.
void FilterView::computeSubsetChange(SubsetChange    *change,
                                     tukt::Span<int>  oldRows,
                                     tukt::Span<int>  newRows)
{
    // One merge.  A run of deletes (old entries in a row) or of inserts
    // (new ones) is broken only by an entry in both lists, never by the
    // other kind: the runs grow in locals and are stored when they end.
    std::pmr::vector<tukt::IndexRange> &deletes = change->d_deletes;
    std::pmr::vector<InsertSpan>       &inserts = change->d_inserts;
    // Any earlier content is dropped, so a SubsetChange can be used again.
    deletes.clear();
    inserts.clear();
    const int *const oldRow   = oldRows.begin();
    const int *const newRow   = newRows.begin();
    const int        oldCount = int(oldRows.size());
    const int        newCount = int(newRows.size());
    int              o = 0, n = 0, deleted = 0;
    tukt::IndexRange deleting{0, 0};
    InsertSpan       inserting{0, 0, 0};
    while (o < oldCount && n < newCount) {
        if (oldRow[o] < newRow[n]) {
            if (deleting.count == 0) {
                deleting.position = o;
            }
            ++deleting.count;
            ++deleted;
            ++o;
        }
        else if (newRow[n] < oldRow[o]) {
            if (inserting.d_count == 0) {
                // Subtracting the deletes so far gives the count of kept rows before this point.
                // Deletes met later in the same run raise o and deleted alike, so the stored
                // position stays right.
                inserting.d_position = o - deleted;
                inserting.d_newIndex = n;
            }
            ++inserting.d_count;
            ++n;
        }
        else {
            // A row in both lists is kept and separates what comes before it from what comes
            // after, so both open runs must be stored here.
            if (deleting.count != 0) {
                deletes.push_back(deleting);
                deleting.count = 0;
            }
            if (inserting.d_count != 0) {
                inserts.push_back(inserting);
                inserting.d_count = 0;
            }
            ++o;
            ++n;
        }
    }

    // The rest of one list: the open run of its kind goes on up to it.
    if (n < newCount) {
        // At most one of the two lists has entries left, so only one of these two blocks does
        // anything. That is also why the delete block need not update deleted: no insert position
        // is worked out after it.
        if (inserting.d_count == 0) {
            inserting.d_position = o - deleted;
            inserting.d_newIndex = n;
        }
        inserting.d_count += newCount - n;
    }
    if (o < oldCount) {
        if (deleting.count == 0) {
            deleting.position = o;
        }
        deleting.count += oldCount - o;
    }
    if (deleting.count != 0) {
        deletes.push_back(deleting);
    }
    if (inserting.d_count != 0) {
        inserts.push_back(inserting);
    }
    // Ranges are stored from the highest position down. Applying one then shifts only rows behind
    // it, and the positions of the ranges still to come hold. Old 0 1 2 3 4 and new 1 3 give
    // single deletes at 4, 2 and 0, in that order.
    std::reverse(deletes.begin(), deletes.end());
    std::reverse(inserts.begin(), inserts.end());
}

// Replaces the criteria as a whole. The result is written only on the provider path, and there
// only to report an unsupported request.
void FilterView::setCriteria(kemd::ManagedDatum *result, const zuku::Reader &criteria)
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "setCriteria");
    const int        count = criteria.length();
    // The texts are copied out once, and both the recording and the filtering use these copies.
    // Recording comes before the transaction check, so the arguments are noted even for a call
    // that the check stops.
    std::pmr::vector<std::pmr::string> texts(allocator());
    texts.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        texts.emplace_back(criteria.element(i).asString());
    }
    if (tukp::InstrumentorArguments *arguments = frame.arguments()) {
        kyrma::ManagedPtr<tukp::InstrumentorArguments> elements =
            arguments->beginArray("criteria");
        for (const std::pmr::string &text : texts) {
            elements->writer()->writeString("", text);
        }
    }
    ViewFrame::checkNotInTransaction(*this);
    // After releaseTable() there is no filter, and the call ends without an effect.
    if (!d_filter_p) {
        return;
    }
    if (d_provider_p) {
        setProviderCriteria(result, texts);
    }
    else {
        setOrdinaryCriteria(texts);
    }
}

// Turns each text into a criterion for the filter transformer. With d_useFilterUtil the criteria
// share one environment and some may be dropped; otherwise each text gets a criterion and an
// environment of its own.
void FilterView::setOrdinaryCriteria(const std::pmr::vector<std::pmr::string> &texts)
{
    kyrma::Allocator           *allocator = this->allocator();
    std::pmr::vector<CriterionPtr> criteria(allocator);
    criteria.reserve(texts.size());
    if (d_useFilterUtil) {
        std::shared_ptr<tuzz::LumoEnvironment> environment;
        // With no texts there is nothing to evaluate, so no environment is created.
        if (!texts.empty() && d_environments_p) {
            environment = kyrma::SharedPtrUtil::toShared(
                d_environments_p->createEnvironment(allocator), allocator);
        }
        const int id = environment
                           ? environment->neighborhood().rootNamespaceId()
                           : 0;
        for (const std::pmr::string &text : texts) {
            kyrma::ManagedPtr<tukf::FilterCriterion> criterion =
                tuzx::FilterUtil::createCriterion(allocator, text, environment, id);
            if (criterion) {  // a constant known to be true is dropped
                criteria.push_back(
                    kyrma::SharedPtrUtil::toShared(std::move(criterion), allocator));
            }
        }
    }
    else {
        for (const std::pmr::string &text : texts) {
            std::shared_ptr<tuzz::LumoEnvironment> environment;
            if (d_environments_p) {
                environment = kyrma::SharedPtrUtil::toShared(
                    d_environments_p->createEnvironment(allocator), allocator);
            }
            // The id must be read before the environment is moved into the criterion below.
            // Without an environment it is 0.
            const int id = environment
                               ? environment->neighborhood().rootNamespaceId()
                               : 0;
            criteria.push_back(std::allocate_shared<tuzx::EquationFilterCriterion>(
                std::pmr::polymorphic_allocator<tuzx::EquationFilterCriterion>(
                    allocator),
                text, std::move(environment), id, allocator));
        }
    }
    // An empty list is passed on too, which is how earlier criteria are removed. It can be empty
    // although texts were given, if every one of them was dropped above.
    d_filter_p->setFilterCriterion(tukt::Span<CriterionPtr>(
        criteria.data(), std::uint32_t(criteria.size())));
}

// Filters by choosing the slot's table. No texts means all provider rows, one equality means the
// child for its key, and anything else sets k_UNSUPPORTED before the view is touched.
void FilterView::setProviderCriteria(kemd::ManagedDatum                       *result,
                                     const std::pmr::vector<std::pmr::string> &texts)
{
    kyrma::Allocator *allocator = this->allocator();
    SubsetChange      change(allocator);
    if (texts.empty()) {
        // The slot already holds the whole provider, so there is no table to exchange.
        if (!d_subsetActive) {
            d_filter_p->setFilterCriterion(tukt::Span<CriterionPtr>());
            return;
        }
        const std::pmr::vector<int> rows = allRows(d_provider_p->numRows(), allocator);
        // The shown rows must be read before the swap, since activeChild() looks at the table now
        // in the slot. With rows 1 and 3 shown out of 5, the change is three single inserts at 2,
        // 1 and 0.
        const std::pmr::vector<int> shown = rowsOf(*activeChild(), allocator);
        computeSubsetChange(&change, spanOf(shown), spanOf(rows));
        // The transaction ends on every path; a failure leaves the flag
        // naming the table the slot holds.
        tukb::TransactionGuard transaction(d_filter_p);
        // The guard is declared outside the try block, so the flag is settled before the guard is
        // destroyed. Calling end() inside the block lets a failure at the end of the transaction
        // reach the handler as well.
        try {
            d_subset_p->swapSubset(change, providerTable());
            d_filter_p->setFilterCriterion(tukt::Span<CriterionPtr>());
            transaction.end();
        }
        catch (...) {
            settleSubsetFlag();
            throw;
        }
        d_subsetActive = false;
        return;
    }
    std::string        column;
    kemd::ManagedDatum key(allocator);
    // The size test comes first, so texts[0] is parsed only when it is the sole criterion. On
    // success column and key receive the two sides of the equality.
    if (texts.size() != 1
        || !tuzx::FilterUtil::extractEquality(allocator, texts[0], &column, &key)) {
        zuku::CallUtil::setUnspecifiedError(result, k_UNSUPPORTED);
        return;
    }
    std::shared_ptr<tukp::Table> child;
    d_provider_p->childForKey(&child, tukp::ColumnId(column, allocator), key.datum());
    // The row list is available only from this child type, so both a null child and a table of
    // another type are refused here.
    const auto *childImp =
        dynamic_cast<const tukx::IndexProviderTableTransformerChildImp *>(child.get());
    if (!childImp) {
        KIVL_LOGF_ERROR("the index provider gave no child for a key");
        zuku::CallUtil::setUnspecifiedError(result, k_UNSUPPORTED);
        return;
    }
    kyrma::ManagedPtr<tukp::Table> held =
        kyrma::SharedPtrUtil::toManaged(child, allocator);
    // Going from one child to another needs no change to the flag, even if the swap throws: the
    // slot holds a child before and after. The criteria were already cleared when the first child
    // went in.
    if (d_subsetActive) {
        const std::pmr::vector<int> shown = rowsOf(*activeChild(), allocator);
        const std::pmr::vector<int> next  = rowsOf(*childImp, allocator);
        computeSubsetChange(&change, spanOf(shown), spanOf(next));
        d_subset_p->swapSubset(change, std::move(held));
        return;
    }
    // The first subset replaces the full provider, so the old rows are all of its rows. For 5 rows
    // and a child with rows 1 and 3, the change is single deletes at 4, 2 and 0.
    const std::pmr::vector<int> rows = allRows(d_provider_p->numRows(), allocator);
    const std::pmr::vector<int> next = rowsOf(*childImp, allocator);
    computeSubsetChange(&change, spanOf(rows), spanOf(next));
    // Clearing the criteria and swapping the table are two steps, and the transaction groups them
    // for those who observe the filter.
    tukb::TransactionGuard transaction(d_filter_p);
    try {
        d_filter_p->setFilterCriterion(tukt::Span<CriterionPtr>());
        d_subset_p->swapSubset(change, std::move(held));
        transaction.end();
    }
    catch (...) {
        settleSubsetFlag();
        throw;
    }
    // Set only once the transaction has ended; on failure settleSubsetFlag() has decided the value
    // instead.
    d_subsetActive = true;
}

void FilterView::settleSubsetFlag()
{
    // The slot takes its new table first, and a failure can come after
    // that (in the event of the swap, or at the transaction's end): the
    // flag must name the table it holds, or the next criteria would be
    // worked out from rows the view does not show.
    d_subsetActive = dynamic_cast<const tukx::IndexProviderTableTransformerChildImp *>(
                         d_subset_p->baseTable()) != nullptr;
}

kyrma::ManagedPtr<tukp::Table> FilterView::providerTable() const
{
    // A reference of its own while the base still has its table, else lent.
    kyrma::ManagedPtr<tukp::Table> table = ViewFrame::baseTable(d_base_p, allocator());
    if (table.get() == d_provider_p) {
        return table;
    }
    return kyrma::ManagedPtr<tukp::Table>(d_provider_p, nullptr, nullptr);
}

// Returns the child table in the slot, or null when the whole provider is shown or the base is an
// ordinary table. Callers use null to mean that no child mapping applies.
const tukx::IndexProviderTableTransformerChildImp *FilterView::activeChild() const
{
    // releaseTable() clears d_subset_p but leaves the flag alone, so both have to be tested.
    if (!d_subsetActive || !d_subset_p) {
        return nullptr;
    }
    return dynamic_cast<const tukx::IndexProviderTableTransformerChildImp *>(
        d_subset_p->baseTable());
}

// On a provider the count must come from the provider itself, because the table below the filter
// may be a child with fewer rows. After releaseTable() the count is 0, so every row number fails
// the bounds test in baseToView().
int FilterView::baseRowCount() const
{
    if (d_provider_p) {
        return d_provider_p->numRows();
    }
    return d_filter_p && d_filter_p->baseTable() ? d_filter_p->baseTable()->numRows()
                                                 : 0;
}

const kemd::Datum &FilterView::baseToView(kemd::ManagedDatum *result, int baseRow)
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "baseToView");
    writeFilterInt(&frame, "baseRow", baseRow);
    ViewFrame::checkNotInTransaction(*this);
    const int count = baseRowCount();
    if (baseRow < 0 || baseRow >= count) {
        ViewFrame::setBoundsError(result, ViewFrame::k_BASE_ROW_PREFIX, baseRow,
                                  count);
        return result->datum();
    }
    // The number stays as it is for a provider without an active child, since the view then shows
    // all provider rows in their own order. Otherwise the child or the filter transformer does the
    // mapping.
    int row = baseRow;
    if (const tukx::IndexProviderTableTransformerChildImp *child = activeChild()) {
        row = d_provider_p->childRowOf(child, baseRow);
    }
    else if (!d_provider_p) {
        row = d_filter_p->viewRow(baseRow);
    }
    result->adopt(kemd::Datum::createInteger(row));
    ViewFrame::writeResult(&frame, row);
    return result->datum();
}

// Only sets the flag: criteria already in place are not rebuilt, and the next setCriteria() on an
// ordinary base is the first to use it. Nothing here turns it off again, and the provider path
// does not look at it.
void FilterView::useFilterUtil()
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "useFilterUtil");
    d_useFilterUtil = true;
}

const kemd::Datum &FilterView::viewToBase(kemd::ManagedDatum *result, int viewRow)
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "viewToBase");
    writeFilterInt(&frame, "viewRow", viewRow);
    ViewFrame::checkNotInTransaction(*this);
    // Limits come from the filter transformer, the top of the chain, so they follow the rows now
    // shown. A released view has 0 rows, which keeps the null d_filter_p from being used below.
    const int count = d_filter_p ? d_filter_p->numRows() : 0;
    if (viewRow < 0 || viewRow >= count) {
        ViewFrame::setBoundsError(result, ViewFrame::k_VIEW_ROW_PREFIX, viewRow,
                                  count);
        return result->datum();
    }
    // The reverse of baseToView(), with the same three cases. If the active child has base rows 1
    // and 3, view row 1 gives base row 3.
    int row = viewRow;
    if (const tukx::IndexProviderTableTransformerChildImp *child = activeChild()) {
        row = child->baseRow(viewRow);
    }
    else if (!d_provider_p) {
        row = d_filter_p->baseRow(viewRow);
    }
    result->adopt(kemd::Datum::createInteger(row));
    ViewFrame::writeResult(&frame, row);
    return result->datum();
}

// Adds the environment factory, which this class holds as a plain pointer, to the script objects
// reported by the base class.
void FilterView::getReferences(std::pmr::vector<zukp::ScriptObject *> *references)
{
    appendScriptObject(references, d_environments_p);
    TablePartialImp::getReferences(references);
}

// Clears the plain pointers before the base class releases its part, so none is left pointing at a
// table that goes away. Later calls rely on these nulls: setCriteria() returns early and the row
// lookups see 0 rows.
void FilterView::releaseTable()
{
    d_subset_p       = nullptr;
    d_base_p         = nullptr;
    d_filter_p       = nullptr;
    d_provider_p     = nullptr;
    d_environments_p = nullptr;
    TablePartialImp::releaseTable();
}

}  // namespace mejx
