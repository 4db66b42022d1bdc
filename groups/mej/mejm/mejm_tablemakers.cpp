/*
 * Builds the script-facing tables and views from inputs that a context factory has already
 * collected. Each maker follows the same path: it constructs its class with the context's engine,
 * the context, the model and the name, adds the arguments peculiar to that class, then moves the
 * object into createNodeObject together with its class key and blueprint function. The inputs
 * struct is common to all makers, and each reads just the fields its class needs.
 * makeAlgorithmView alone has a step between construction and wrapping that can end without an
 * object.
 */
#include <mejm_tablemakers.h>

#include <mejm_datamodelcontext.h>

#include <mejx_basictable.h>
#include <mejx_columnselectview.h>
#include <mejx_crossjoinview.h>
#include <mejx_indexedview.h>
#include <mejx_pivotview.h>
#include <mejx_rowcompositeview.h>
#include <mejx_schemaview.h>
#include <mejx_suspendpermutationview.h>
#include <mejx_transposeview.h>
#include <mejx_uniqueview.h>
#include <mejx_indexproviderview.h>
#include <mejx_indextable.h>
#include <mejx_rowsegmentview.h>
#include <mejx_slotview.h>
#include <mejx_tokenbufferview.h>
#include <mejx_moqpubtable.h>
#include <mejx_filterview.h>
#include <mejx_sortview.h>
#include <mejx_joinview.h>
#include <mejx_worksheet.h>
#include <mejx_worksheetview.h>
#include <mejx_v2worksheet.h>
#include <mejx_rowhistoryview.h>
#include <mejx_aggregationview.h>

#include <mejxa_algorithmview.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <meji_tokenproviderservice.h>

#include <kyrma_managedptr.h>

namespace mejm {
namespace {

// The enumerator is the index into the factory table, so the enum and the table must keep the same
// order, and factory must be one of the table's rows.
const char *classKey(int factory)
{
    return ContextScriptClass::factories()[factory].d_className;
}

}  // namespace

// The allocator is given twice: first to make, for the object itself, and last to the constructor.
// After the move the local pointer is empty, so any work on the new object has to come before
// createNodeObject, as in makeAlgorithmView.
TableMakers::Made TableMakers::makeBasicTable(const ContextFactoryInputs &in)
{
    kyrma::ManagedPtr<mejx::BasicTable> object =
        kyrma::ManagedPtrUtil::make<mejx::BasicTable>(
            in.d_allocator_p, in.d_context_p->engine(), in.d_context_p,
            in.d_model_p, in.d_name, in.d_allocator_p);
    return ContextScriptClass::createNodeObject(
        in.d_context_p, std::move(object),
        classKey(ContextScriptClass::e_BASIC_TABLE),
        &mejx::BasicTable::blueprint);
}

// The key column name is passed on as it is, absent or not. makeSchemaView and makeIndexedView
// instead turn an absent text into an empty string.
TableMakers::Made TableMakers::makeIndexTable(const ContextFactoryInputs &in)
{
    kyrma::ManagedPtr<mejx::IndexTable> object =
        kyrma::ManagedPtrUtil::make<mejx::IndexTable>(
            in.d_allocator_p, in.d_context_p->engine(), in.d_context_p,
            in.d_model_p, in.d_name, in.d_text, in.d_allocator_p);
    return ContextScriptClass::createNodeObject(
        in.d_context_p, std::move(object),
        classKey(ContextScriptClass::e_INDEX_TABLE),
        &mejx::IndexTable::blueprint);
}

// Takes no base: a script assigns or clears it later, and the view has 0 rows until then.
TableMakers::Made TableMakers::makeSlotView(const ContextFactoryInputs &in)
{
    kyrma::ManagedPtr<mejx::SlotView> object =
        kyrma::ManagedPtrUtil::make<mejx::SlotView>(
            in.d_allocator_p, in.d_context_p->engine(), in.d_context_p,
            in.d_model_p, in.d_name, in.d_allocator_p);
    return ContextScriptClass::createNodeObject(
        in.d_context_p, std::move(object),
        classKey(ContextScriptClass::e_SLOT_VIEW), &mejx::SlotView::blueprint);
}

// d_integer is the number after the base in the script call, for example 3 in
// TokenBufferView(model, 'tb', b, 3). The token provider is handed over as a raw pointer, so this
// argument gives the view no share in its ownership.
TableMakers::Made TableMakers::makeTokenBufferView(
                                             const ContextFactoryInputs &in)
{
    kyrma::ManagedPtr<mejx::TokenBufferView> object =
        kyrma::ManagedPtrUtil::make<mejx::TokenBufferView>(
            in.d_allocator_p, in.d_context_p->engine(), in.d_context_p,
            in.d_model_p, in.d_name, in.d_table_p, in.d_integer,
            in.d_context_p->tokenProvider().get(), in.d_allocator_p);
    return ContextScriptClass::createNodeObject(
        in.d_context_p, std::move(object),
        classKey(ContextScriptClass::e_TOKEN_BUFFER_VIEW),
        &mejx::TokenBufferView::blueprint);
}

// d_brokerOptions_p is dereferenced, so the factory must have filled it before it calls this
// maker. The options choose among the brokers of the service: a script that passes {zoneId: 'NY'}
// reaches the broker set for zone NY.
TableMakers::Made TableMakers::makeMOQPubTable(const ContextFactoryInputs &in)
{
    kyrma::ManagedPtr<mejx::MOQPubTable> object =
        kyrma::ManagedPtrUtil::make<mejx::MOQPubTable>(
            in.d_allocator_p, in.d_context_p->engine(), in.d_context_p,
            in.d_model_p, in.d_name, in.d_context_p->moqService(),
            *in.d_brokerOptions_p, in.d_allocator_p);
    return ContextScriptClass::createNodeObject(
        in.d_context_p, std::move(object),
        classKey(ContextScriptClass::e_MOQ_PUB_TABLE),
        &mejx::MOQPubTable::blueprint);
}

// The base and the bounds of the segment come later through setBaseTable; until then the view has
// 0 rows.
TableMakers::Made TableMakers::makeRowSegmentView(
                                             const ContextFactoryInputs &in)
{
    kyrma::ManagedPtr<mejx::RowSegmentView> object =
        kyrma::ManagedPtrUtil::make<mejx::RowSegmentView>(
            in.d_allocator_p, in.d_context_p->engine(), in.d_context_p,
            in.d_model_p, in.d_name, in.d_allocator_p);
    return ContextScriptClass::createNodeObject(
        in.d_context_p, std::move(object),
        classKey(ContextScriptClass::e_ROW_SEGMENT_VIEW),
        &mejx::RowSegmentView::blueprint);
}

// The base is bound at construction, and writes go through to it: a 7 set on the view is read back
// from the base.
TableMakers::Made TableMakers::makeIndexProviderView(
                                             const ContextFactoryInputs &in)
{
    kyrma::ManagedPtr<mejx::IndexProviderView> object =
        kyrma::ManagedPtrUtil::make<mejx::IndexProviderView>(
            in.d_allocator_p, in.d_context_p->engine(), in.d_context_p,
            in.d_model_p, in.d_name, in.d_table_p, in.d_allocator_p);
    return ContextScriptClass::createNodeObject(
        in.d_context_p, std::move(object),
        classKey(ContextScriptClass::e_INDEX_PROVIDER_VIEW),
        &mejx::IndexProviderView::blueprint);
}

// The view has one row for each base column, and d_text names the view's own column that holds
// their names.
TableMakers::Made TableMakers::makeSchemaView(const ContextFactoryInputs &in)
{
    kyrma::ManagedPtr<mejx::SchemaView> object =
        kyrma::ManagedPtrUtil::make<mejx::SchemaView>(
            in.d_allocator_p, in.d_context_p->engine(), in.d_context_p,
            in.d_model_p, in.d_name, in.d_table_p, in.d_text.value_or(""),
            in.d_allocator_p);
    return ContextScriptClass::createNodeObject(
        in.d_context_p, std::move(object),
        classKey(ContextScriptClass::e_SCHEMA_VIEW), &mejx::SchemaView::blueprint);
}

// d_integer is the select mode and d_texts_p the list of key columns, which is dereferenced and so
// must be present. The mode is passed on without a look at its range; a script that gives -1 or 2
// gets an error and no view.
TableMakers::Made TableMakers::makeUniqueView(const ContextFactoryInputs &in)
{
    kyrma::ManagedPtr<mejx::UniqueView> object =
        kyrma::ManagedPtrUtil::make<mejx::UniqueView>(
            in.d_allocator_p, in.d_context_p->engine(), in.d_context_p,
            in.d_model_p, in.d_name, in.d_table_p, in.d_integer, *in.d_texts_p,
            in.d_allocator_p);
    return ContextScriptClass::createNodeObject(
        in.d_context_p, std::move(object),
        classKey(ContextScriptClass::e_UNIQUE_VIEW), &mejx::UniqueView::blueprint);
}

// The view starts out passing changes through. A script switches the holding back on later, so no
// flag is passed here.
TableMakers::Made TableMakers::makeSuspendPermutationView(const ContextFactoryInputs &in)
{
    kyrma::ManagedPtr<mejx::SuspendPermutationView> object =
        kyrma::ManagedPtrUtil::make<mejx::SuspendPermutationView>(
            in.d_allocator_p, in.d_context_p->engine(), in.d_context_p,
            in.d_model_p, in.d_name, in.d_table_p, in.d_allocator_p);
    return ContextScriptClass::createNodeObject(
        in.d_context_p, std::move(object),
        classKey(ContextScriptClass::e_SUSPEND_PERMUTATION_VIEW), &mejx::SuspendPermutationView::blueprint);
}

// d_text names the index column, through which the view finds rows by value.
TableMakers::Made TableMakers::makeIndexedView(const ContextFactoryInputs &in)
{
    kyrma::ManagedPtr<mejx::IndexedView> object =
        kyrma::ManagedPtrUtil::make<mejx::IndexedView>(
            in.d_allocator_p, in.d_context_p->engine(), in.d_context_p,
            in.d_model_p, in.d_name, in.d_table_p, in.d_text.value_or(""),
            in.d_allocator_p);
    return ContextScriptClass::createNodeObject(
        in.d_context_p, std::move(object),
        classKey(ContextScriptClass::e_INDEXED_VIEW), &mejx::IndexedView::blueprint);
}

// d_table_p is the left side and d_secondTable_p the right. A left table of 2 rows and 1 column
// with a right one of 3 rows and 2 columns gives 6 rows and 3 columns.
TableMakers::Made TableMakers::makeCrossJoinView(const ContextFactoryInputs &in)
{
    kyrma::ManagedPtr<mejx::CrossJoinView> object =
        kyrma::ManagedPtrUtil::make<mejx::CrossJoinView>(
            in.d_allocator_p, in.d_context_p->engine(), in.d_context_p,
            in.d_model_p, in.d_name, in.d_table_p, in.d_secondTable_p,
            in.d_allocator_p);
    return ContextScriptClass::createNodeObject(
        in.d_context_p, std::move(object),
        classKey(ContextScriptClass::e_CROSS_JOIN_VIEW), &mejx::CrossJoinView::blueprint);
}

// Swaps the two dimensions of the base: 4 rows and 1 column become 1 row and 4 columns.
TableMakers::Made TableMakers::makeTransposeView(const ContextFactoryInputs &in)
{
    kyrma::ManagedPtr<mejx::TransposeView> object =
        kyrma::ManagedPtrUtil::make<mejx::TransposeView>(
            in.d_allocator_p, in.d_context_p->engine(), in.d_context_p,
            in.d_model_p, in.d_name, in.d_table_p, in.d_allocator_p);
    return ContextScriptClass::createNodeObject(
        in.d_context_p, std::move(object),
        classKey(ContextScriptClass::e_TRANSPOSE_VIEW), &mejx::TransposeView::blueprint);
}

// d_object_p is the configuration, such as { rows: ['x'] }, and goes to the constructor unread.
TableMakers::Made TableMakers::makePivotView(const ContextFactoryInputs &in)
{
    kyrma::ManagedPtr<mejx::PivotView> object =
        kyrma::ManagedPtrUtil::make<mejx::PivotView>(
            in.d_allocator_p, in.d_context_p->engine(), in.d_context_p,
            in.d_model_p, in.d_name, in.d_table_p, in.d_object_p,
            in.d_allocator_p);
    return ContextScriptClass::createNodeObject(
        in.d_context_p, std::move(object),
        classKey(ContextScriptClass::e_PIVOT_VIEW), &mejx::PivotView::blueprint);
}

// The script adds the segments later, one at a time or as a whole list, so a new view has none.
TableMakers::Made TableMakers::makeRowCompositeView(
                                             const ContextFactoryInputs &in)
{
    kyrma::ManagedPtr<mejx::RowCompositeView> object =
        kyrma::ManagedPtrUtil::make<mejx::RowCompositeView>(
            in.d_allocator_p, in.d_context_p->engine(), in.d_context_p,
            in.d_model_p, in.d_name, in.d_allocator_p);
    return ContextScriptClass::createNodeObject(
        in.d_context_p, std::move(object),
        classKey(ContextScriptClass::e_ROW_COMPOSITE_VIEW),
        &mejx::RowCompositeView::blueprint);
}

// No selection is passed: until a script sets one, the view shows the columns of the base as they
// are.
TableMakers::Made TableMakers::makeColumnSelectView(
                                             const ContextFactoryInputs &in)
{
    kyrma::ManagedPtr<mejx::ColumnSelectView> object =
        kyrma::ManagedPtrUtil::make<mejx::ColumnSelectView>(
            in.d_allocator_p, in.d_context_p->engine(), in.d_context_p,
            in.d_model_p, in.d_name, in.d_table_p, in.d_allocator_p);
    return ContextScriptClass::createNodeObject(
        in.d_context_p, std::move(object),
        classKey(ContextScriptClass::e_COLUMN_SELECT_VIEW),
        &mejx::ColumnSelectView::blueprint);
}

// The environment factory goes in at construction but the criteria don't: a script sets them
// afterwards and may replace them on the living view.
TableMakers::Made TableMakers::makeFilterView(const ContextFactoryInputs &in)
{
    kyrma::ManagedPtr<mejx::FilterView> object =
        kyrma::ManagedPtrUtil::make<mejx::FilterView>(
            in.d_allocator_p, in.d_context_p->engine(), in.d_context_p,
            in.d_model_p, in.d_name, in.d_table_p, in.d_environmentFactory_p,
            in.d_allocator_p);
    return ContextScriptClass::createNodeObject(
        in.d_context_p, std::move(object),
        classKey(ContextScriptClass::e_FILTER_VIEW), &mejx::FilterView::blueprint);
}

TableMakers::Made TableMakers::makeAggregationView(const ContextFactoryInputs &in)
{
    // A faulty configuration throws out of the constructor: the caller
    // turns it into the script error.
    kyrma::ManagedPtr<mejx::AggregationView> object =
        kyrma::ManagedPtrUtil::make<mejx::AggregationView>(
            in.d_allocator_p, in.d_context_p->engine(), in.d_context_p,
            in.d_model_p, in.d_name, in.d_table_p, in.d_object_p,
            in.d_environmentFactory_p, in.d_allocator_p);
    return ContextScriptClass::createNodeObject(
        in.d_context_p, std::move(object),
        classKey(ContextScriptClass::e_AGGREGATION_VIEW),
        &mejx::AggregationView::blueprint);
}

// d_flag is the new-sort flag. The order a script sees mustn't depend on it: the tests sort 2, 0,
// 1 with and without the mode argument and expect the same rows.
TableMakers::Made TableMakers::makeSortView(const ContextFactoryInputs &in)
{
    kyrma::ManagedPtr<mejx::SortView> object =
        kyrma::ManagedPtrUtil::make<mejx::SortView>(
            in.d_allocator_p, in.d_context_p->engine(), in.d_context_p,
            in.d_model_p, in.d_name, in.d_table_p, in.d_flag, in.d_allocator_p);
    return ContextScriptClass::createNodeObject(
        in.d_context_p, std::move(object),
        classKey(ContextScriptClass::e_SORT_VIEW), &mejx::SortView::blueprint);
}

// Starts with no tables, hence 0 rows and 0 columns; the script adds each table under an alias and
// then selects columns from it.
TableMakers::Made TableMakers::makeJoinView(const ContextFactoryInputs &in)
{
    kyrma::ManagedPtr<mejx::JoinView> object =
        kyrma::ManagedPtrUtil::make<mejx::JoinView>(
            in.d_allocator_p, in.d_context_p->engine(), in.d_context_p,
            in.d_model_p, in.d_name, in.d_allocator_p);
    return ContextScriptClass::createNodeObject(
        in.d_context_p, std::move(object),
        classKey(ContextScriptClass::e_JOIN_VIEW), &mejx::JoinView::blueprint);
}

// The two script objects have different uses: d_object_p is the algorithm resolver, which the
// constructor needs, and d_secondObject_p holds the options, which configure reads once the view
// exists.
TableMakers::Made TableMakers::makeAlgorithmView(const ContextFactoryInputs &in)
{
    DatamodelContext *context = in.d_context_p;
    kyrma::ManagedPtr<mejxa::AlgorithmView> object =
        kyrma::ManagedPtrUtil::make<mejxa::AlgorithmView>(
            in.d_allocator_p, context->engine(), context, in.d_model_p, in.d_name,
            in.d_object_p, context->timerService(), context->eventDispatcher(),
            in.d_allocator_p);
    // A failed configuration never reaches the script: the view goes here
    // (or with the exception).
    if (object->configure(in.d_holder_p, in.d_secondObject_p) != 0) {
        // The view is disposed of while this function still owns it, and the pointer then deletes
        // it on return. Nothing has been wrapped yet, so no script object is left to undo.
        object->dispose();
        return nullptr;
    }
    return ContextScriptClass::createNodeObject(
        context, std::move(object), classKey(ContextScriptClass::e_ALGORITHM_VIEW),
        &mejxa::AlgorithmView::blueprint);
}

// The base is optional in the script call, and d_table_p is passed on without a test for it. With
// a base the worksheet reports the type name WorksheetView, without one Worksheet, yet both are
// this class and share one key.
TableMakers::Made TableMakers::makeWorksheet(const ContextFactoryInputs &in)
{
    kyrma::ManagedPtr<mejx::Worksheet> object =
        kyrma::ManagedPtrUtil::make<mejx::Worksheet>(
            in.d_allocator_p, in.d_context_p->engine(), in.d_context_p,
            in.d_model_p, in.d_name, in.d_table_p, in.d_allocator_p);
    return ContextScriptClass::createNodeObject(
        in.d_context_p, std::move(object),
        classKey(ContextScriptClass::e_WORKSHEET), &mejx::Worksheet::blueprint);
}

// A class of its own, not the based worksheet of makeWorksheet that reports the same type name:
// key and blueprint differ.
TableMakers::Made TableMakers::makeWorksheetView(const ContextFactoryInputs &in)
{
    kyrma::ManagedPtr<mejx::WorksheetView> object =
        kyrma::ManagedPtrUtil::make<mejx::WorksheetView>(
            in.d_allocator_p, in.d_context_p->engine(), in.d_context_p,
            in.d_model_p, in.d_name, in.d_table_p, in.d_allocator_p);
    return ContextScriptClass::createNodeObject(
        in.d_context_p, std::move(object),
        classKey(ContextScriptClass::e_WORKSHEET_VIEW), &mejx::WorksheetView::blueprint);
}

// The class name is the same as in makeWorksheet, so the v2 qualifier and e_WORKSHEET2 must stay
// together; mixing them would put an object under the other class's key. It takes no base: the
// script adds columns and rows.
TableMakers::Made TableMakers::makeWorksheet2(const ContextFactoryInputs &in)
{
    kyrma::ManagedPtr<mejx::v2::Worksheet> object =
        kyrma::ManagedPtrUtil::make<mejx::v2::Worksheet>(
            in.d_allocator_p, in.d_context_p->engine(), in.d_context_p,
            in.d_model_p, in.d_name, in.d_allocator_p);
    return ContextScriptClass::createNodeObject(
        in.d_context_p, std::move(object),
        classKey(ContextScriptClass::e_WORKSHEET2), &mejx::v2::Worksheet::blueprint);
}

// Triggers and the recording switch are set by the script later; the environment factory is needed
// from the start, as in makeFilterView.
TableMakers::Made TableMakers::makeRowHistoryView(const ContextFactoryInputs &in)
{
    kyrma::ManagedPtr<mejx::RowHistoryView> object =
        kyrma::ManagedPtrUtil::make<mejx::RowHistoryView>(
            in.d_allocator_p, in.d_context_p->engine(), in.d_context_p,
            in.d_model_p, in.d_name, in.d_table_p, in.d_environmentFactory_p,
            in.d_allocator_p);
    return ContextScriptClass::createNodeObject(
        in.d_context_p, std::move(object),
        classKey(ContextScriptClass::e_ROW_HISTORY_VIEW), &mejx::RowHistoryView::blueprint);
}

}  // namespace mejm
