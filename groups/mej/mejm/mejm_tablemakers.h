#ifndef INCLUDED_MEJM_TABLEMAKERS
#define INCLUDED_MEJM_TABLEMAKERS

// The makers of the context's factory rows for the script tables and
// views of the data layer: "BasicTable" (model, name), "IndexTable"
// (model, name, optional key column name), "SlotView" and
// "RowSegmentView" and "RowCompositeView" (model, name), "IndexProviderView",
// "SuspendPermutationView", "TransposeView" and "ColumnSelectView" (model,
// name, base),
// "SchemaView" (model, name, base, column name), "UniqueView" (model,
// name, base, select mode, key columns), "IndexedView" (model, name, base,
// index column), "CrossJoinView" (model, name, left, right) and
// "PivotView" (model, name, base, configuration), "FilterView" (model,
// name, base, environment factory), "SortView" (model, name, base, the
// new-sort flag) and "JoinView" (model, name).  Each constructs its class on
// the object allocator the factory chose, with the context's engine and
// the context, attaches it to its node and wraps it under the row's class
// key (`ContextScriptClass::createNodeObject`).
//
// Thread safety: the script thread.

#include <mejm_contextscriptclass.h>

namespace mejm {

struct TableMakers {
    typedef ContextScriptClass::Made Made;

    static Made makeBasicTable(const ContextFactoryInputs &inputs);
    static Made makeIndexTable(const ContextFactoryInputs &inputs);
    static Made makeSlotView(const ContextFactoryInputs &inputs);
    static Made makeRowSegmentView(const ContextFactoryInputs &inputs);
    static Made makeTokenBufferView(const ContextFactoryInputs &inputs);
    // "MOQPubTable": the broker comes from the context's MOQ service for
    // the broker options.
    static Made makeMOQPubTable(const ContextFactoryInputs &inputs);
    static Made makeIndexProviderView(const ContextFactoryInputs &inputs);
    static Made makeSchemaView(const ContextFactoryInputs &inputs);
    static Made makeUniqueView(const ContextFactoryInputs &inputs);
    static Made makeSuspendPermutationView(const ContextFactoryInputs &inputs);
    static Made makeIndexedView(const ContextFactoryInputs &inputs);
    static Made makeCrossJoinView(const ContextFactoryInputs &inputs);
    static Made makeTransposeView(const ContextFactoryInputs &inputs);
    static Made makePivotView(const ContextFactoryInputs &inputs);
    static Made makeRowCompositeView(const ContextFactoryInputs &inputs);
    static Made makeColumnSelectView(const ContextFactoryInputs &inputs);
    static Made makeFilterView(const ContextFactoryInputs &inputs);
    static Made makeAggregationView(const ContextFactoryInputs &inputs);
    static Made makeSortView(const ContextFactoryInputs &inputs);
    static Made makeJoinView(const ContextFactoryInputs &inputs);
    // "AlgorithmView": constructed, configured with the options (an error
    // left in the holder, or a conversion error, drops the view), wrapped.
    static Made makeAlgorithmView(const ContextFactoryInputs &inputs);
    static Made makeWorksheet(const ContextFactoryInputs &inputs);
    static Made makeWorksheetView(const ContextFactoryInputs &inputs);
    static Made makeWorksheet2(const ContextFactoryInputs &inputs);
    static Made makeRowHistoryView(const ContextFactoryInputs &inputs);
};

}  // namespace mejm

#endif
