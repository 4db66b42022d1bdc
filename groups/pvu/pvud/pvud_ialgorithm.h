#ifndef INCLUDED_PVUD_IALGORITHM
#define INCLUDED_PVUD_IALGORITHM

// The COM interface a native algorithm implements, and the record of a
// table change it receives.  Part of the fixed contract with plug-in
// authors: operation order and argument order never change.  An algorithm
// has no interface identifier of its own: it is reached only through
// `IAlgorithmFactory::createAlgorithm`.
//
// Calling order: features 0 then 1; `bind` phase 0 (PRE_BIND), the host
// resolves inputs and outputs, `bind` phase 1 (BIND); one batch with every
// input as an insert of all its rows; then batches and `compute` calls;
// `unbind`; the final Release.
//
// Thread safety: the data layer calls on the script thread; the algorithm
// may call `IAlgorithmHost::requestCompute` and `reportError` from any of
// its threads.
//
//   long count = 0;
//   algorithm->numDependencies(&count);
//   algorithm->bind(host, 0);

#include <wincom_bstr.h>
#include <wincom_unknown.h>
#include <wincom_variant.h>

#include <cstdint>

struct IAlgorithmHost;
struct IAlgorithmPropertyBag;
struct ITableReader;

// One span of `TableEventRecord`: the first element (null when the count
// is 0) and the element count.
template <class ELEMENT>
struct TableEventSpan {
    const ELEMENT *data;
    std::int32_t   count;
};

// A range {start, count} (8 bytes).
struct TableEventRange {
    std::int32_t start;
    std::int32_t count;
};

// A move {destination, start, count} (12 bytes).
struct TableEventMove {
    std::int32_t destination;
    std::int32_t start;
    std::int32_t count;
};

// A block of updated cells (16 bytes).
struct TableEventBlock {
    std::int32_t rowStart;
    std::int32_t rowCount;
    std::int32_t columnStart;
    std::int32_t columnCount;
};

// The argument of `IAlgorithm::update`: seven spans in this order; the
// record and its elements are valid only during the call.
struct TableEventRecord {
    TableEventSpan<TableEventRange> columnDeletes;
    TableEventSpan<TableEventMove>  columnMoves;
    TableEventSpan<TableEventRange> columnInserts;
    TableEventSpan<TableEventRange> rowDeletes;
    TableEventSpan<TableEventMove>  rowMoves;
    TableEventSpan<TableEventRange> rowInserts;
    TableEventSpan<TableEventBlock> cellUpdates;
};

struct IAlgorithm : IUnknown {
    // Slot 3: new parameters.
    virtual HRESULT setProperties(IAlgorithmPropertyBag *parameters) = 0;

    // Slot 4: the number of input tables read.
    virtual HRESULT numDependencies(LONG *count) = 0;

    // Slot 5: the name of input table `index`.
    virtual HRESULT getDependency(LONG index, BSTR *name) = 0;

    // Slot 6: the number of columns written.
    virtual HRESULT numOutputColumns(LONG *count) = 0;

    // Slot 7: the name of output column `column`.
    virtual HRESULT getOutputColumnName(LONG column, BSTR *name) = 0;

    // Slot 8: a feature as a boolean VARIANT: id 0 whether the algorithm
    // manages the output rows, id 1 whether its dependency columns are
    // dynamic.
    virtual HRESULT getAlgorithmFeature(LONG id, VARIANT *value) = 0;

    // Slot 9: a binding step: phase 0 PRE_BIND, phase 1 BIND.
    virtual HRESULT bind(IAlgorithmHost *host, LONG phase) = 0;

    // Slot 10: a batch of input changes begins.
    virtual HRESULT beginUpdate() = 0;

    // Slot 11: one input changed; `table` may be null.
    virtual HRESULT update(ITableReader *table, const TableEventRecord *event) = 0;

    // Slot 12: the batch ends.
    virtual HRESULT endUpdate() = 0;

    // Slot 13: compute the output now.
    virtual HRESULT compute() = 0;

    // Slot 14: the host goes; drop it and every table obtained from it.
    virtual HRESULT unbind() = 0;

  protected:
    ~IAlgorithm() = default;
};

#endif
