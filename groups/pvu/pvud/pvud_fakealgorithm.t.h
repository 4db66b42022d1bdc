/*
 * Stands in for a native algorithm so that a test can steer and inspect the adaptors from both
 * sides. The test sets the answer fields, lets the adaptor make its calls, and then reads the
 * counters and lists those calls filled in. The host and reader references taken while binding are
 * kept until `releaseAll` or the destructor, so those objects outlive the adaptor's own references
 * unless the test lets go first. Some methods do their work and still return E_FAIL, which shows
 * that the caller ignores the result.
 */
#ifndef INCLUDED_PVUD_FAKEALGORITHM_T
#define INCLUDED_PVUD_FAKEALGORITHM_T

// A native algorithm for the adaptors' tests: it counts its references
// (it is never freed by them), answers from fields the test sets, keeps
// every host it is bound to (with a reference), asks the host for the
// reader of `readerName` at BIND, and copies what each `update` brings.
//
// Thread safety: one thread.
//
//   pvud_test::FakeAlgorithm algorithm;
//   algorithm.bindResult = E_FAIL;      // bindings fail

#include <pvud_ialgorithm.h>
#include <pvud_ialgorithmhost.h>
#include <pvud_ialgorithmpropertybag.h>
#include <pvud_itablereader.h>

#include <wincom_variant.h>

#include <string>
#include <vector>

namespace pvud_test {

class FakeAlgorithm : public IAlgorithm {
  public:
    // What it answers.
    LONG            dependencies  = 2;
    // Also the number of names a caller may ask for, as `getOutputColumnName` does not check its
    // index against it.
    LONG            outputColumns = 1;
    HRESULT         nameResult    = S_OK;
    HRESULT         bindResult    = S_OK;
    HRESULT         featureResult = S_OK;
    VARIANT         feature{};  // VT_EMPTY
    std::u16string  readerName    = u"prices";

    // What it saw.
    std::vector<IAlgorithmHost *> hosts;  // one reference each
    std::vector<LONG>             phases;
    // Kept without a reference, so these are for comparing addresses and not for calls after the
    // update.
    std::vector<ITableReader *>   updateReaders;
    std::vector<std::vector<int>> updateRecords;  // the spans, flattened
    std::vector<bool>             nullSpans;      // of the last update
    ITableReader                 *reader         = nullptr;  // from BIND
    // Stays -1 until `setProperties` runs, which tells an empty bag from one never given.
    LONG                          propertyCount  = -1;
    int                           begins = 0, ends = 0, computes = 0, unbinds = 0;
    ULONG                         count = 1;

    ~FakeAlgorithm() { releaseAll(); }

    // May be called early by a test and again by the destructor: the reader is set to null and the
    // list emptied, so no reference is dropped twice.
    void releaseAll()
    {
        if (reader) {
            reader->Release();
            reader = nullptr;
        }
        for (IAlgorithmHost *host : hosts) {
            host->Release();
        }
        hosts.clear();
    }

    HRESULT QueryInterface(REFIID riid, void **out) override
    {
        if (IsEqualIID(riid, IID_IUnknown)) {
            *out = this;
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++count; }
    ULONG Release() override { return --count; }

    HRESULT setProperties(IAlgorithmPropertyBag *bag) override
    {
        bag->count(&propertyCount);
        return E_FAIL;  // not looked at
    }
    HRESULT numDependencies(LONG *out) override
    {
        *out = dependencies;
        return E_FAIL;  // not looked at
    }
    HRESULT getDependency(LONG index, BSTR *out) override
    {
        // Leaves the out pointer untouched on failure, so a caller must have set it beforehand to
        // rely on it.
        if (FAILED(nameResult)) {
            return nameResult;
        }
        // Index 0 gives "täble0" and index 1 "täble1"; indexes 0 to 9 yield a digit. The letter
        // outside ASCII makes a wrong conversion from UTF-16 visible.
        const std::u16string name = u"t\u00e4ble" + std::u16string(1, char16_t(u'0' + index));
        *out = SysAllocString(name.c_str());
        return S_OK;
    }
    HRESULT numOutputColumns(LONG *out) override
    {
        *out = outputColumns;
        return S_OK;
    }
    HRESULT getOutputColumnName(LONG column, BSTR *out) override
    {
        // Shares the naming rule and `nameResult`, so setting a failure there fails both kinds of
        // name.
        return getDependency(column, out);
    }
    // Writes the value even when `featureResult` is a failure, so a test can check which of the
    // two the caller goes by.
    HRESULT getAlgorithmFeature(LONG, VARIANT *out) override
    {
        *out = feature;
        return featureResult;
    }
    HRESULT bind(IAlgorithmHost *host, LONG phase) override
    {
        phases.push_back(phase);
        host->AddRef();
        hosts.push_back(host);
        // Only the first binding in phase 1 fetches a reader; later ones keep it, so `reader` can
        // belong to an earlier host than the last in `hosts`.
        if (phase == 1 && !reader) {
            BSTR name = SysAllocString(readerName.c_str());
            host->getReaderTable(name, &reader);
            SysFreeString(name);
        }
        // Returned last, so a binding that fails has still been noted and still holds its host
        // reference.
        return bindResult;
    }
    HRESULT beginUpdate() override
    {
        ++begins;
        return E_FAIL;
    }
    // Copies the numbers out of the event, as its spans are only pointers into the caller's
    // memory. Each of the seven spans adds its count and then its entries. An event with just one
    // row insert, start 3 and count 2, gives 0, 0, 0, 0, 0, 1, 3, 2, 0.
    HRESULT update(ITableReader *table, const TableEventRecord *event) override
    {
        updateReaders.push_back(table);
        std::vector<int> flat;
        nullSpans.clear();
        auto ranges = [&](const TableEventSpan<TableEventRange> &span) {
            nullSpans.push_back(span.data == nullptr);
            flat.push_back(span.count);
            for (int i = 0; i < span.count; ++i) {
                flat.insert(flat.end(), {span.data[i].start, span.data[i].count});
            }
        };
        // A move takes three numbers, destination first, where a range takes two.
        auto moves = [&](const TableEventSpan<TableEventMove> &span) {
            nullSpans.push_back(span.data == nullptr);
            flat.push_back(span.count);
            for (int i = 0; i < span.count; ++i) {
                flat.insert(flat.end(),
                            {span.data[i].destination, span.data[i].start, span.data[i].count});
            }
        };
        ranges(event->columnDeletes);
        moves(event->columnMoves);
        ranges(event->columnInserts);
        ranges(event->rowDeletes);
        moves(event->rowMoves);
        ranges(event->rowInserts);
        nullSpans.push_back(event->cellUpdates.data == nullptr);
        flat.push_back(event->cellUpdates.count);
        // A cell block takes four numbers, rows before columns.
        for (int i = 0; i < event->cellUpdates.count; ++i) {
            const TableEventBlock &b = event->cellUpdates.data[i];
            flat.insert(flat.end(), {b.rowStart, b.rowCount, b.columnStart, b.columnCount});
        }
        updateRecords.push_back(flat);
        return S_OK;
    }
    HRESULT endUpdate() override
    {
        ++ends;
        return S_OK;
    }
    HRESULT compute() override
    {
        ++computes;
        return S_OK;
    }
    HRESULT unbind() override
    {
        ++unbinds;
        return S_OK;
    }
};

}  // namespace pvud_test

#endif
