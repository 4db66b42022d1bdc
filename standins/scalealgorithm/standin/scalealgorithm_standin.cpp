// The stand-in native algorithm library "scalealgorithm.dll"
// (libscalealgorithm.so): one algorithm, "ScaleColumn", that copies a
// column of its input table into its output column, multiplied by a factor.
// It knows the program only through the COM contract of native algorithms,
// as any plug-in library does, so it drives the data layer's adaptors end
// to end.
//
// Parameters: "source" ("table.column", the one dependency), "output" (the
// one output column's name), "factor" (a number, 1 when absent).  The
// output rows are the data layer's (feature 0 answers false); each batch
// of input changes asks for a computation, and `compute` reads the whole
// source column in one `getColumnValues` and writes every row in one
// transaction.  With SCALEALGORITHM_REQUEST_FROM_THREAD set, the request
// comes from a thread of the library's own.
//
// Objects count themselves (`scaleAlgorithmLiveObjects`), so that tests
// see every reference come back.

#include <vusm_algorithmlibrary.h>

#include <pvud_ialgorithm.h>
#include <pvud_ialgorithmfactory.h>
#include <pvud_ialgorithmhost.h>
#include <pvud_ialgorithmpropertybag.h>
#include <pvud_itablereader.h>
#include <pvud_itablewriter.h>

#include <wincom_safearray.h>
#include <wincom_variant.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

// Raised and lowered by the constructor and destructor of the common base below, so each object
// counts once whatever its class.
std::atomic<int> g_liveObjects{0};

// The reference counting shared by all objects here, for a class with a single interface. An
// object starts with a count of 1, so the result of `new` can be handed out as the caller's
// reference without AddRef, and the last Release deletes it.
template <class INTERFACE>
class Object : public INTERFACE {
  public:
    Object() { ++g_liveObjects; }

    HRESULT QueryInterface(REFIID riid, void **out) override
    {
        if (!out) {
            return E_POINTER;
        }
        if (IsEqualIID(riid, IID_IUnknown) || answers(riid)) {
            *out = static_cast<INTERFACE *>(this);
            // The pointer handed out is a new reference that the caller has to release.
            this->AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++d_count; }
    ULONG Release() override
    {
        // Kept in a local variable because the member is gone once the object has deleted itself.
        const ULONG count = --d_count;
        if (!count) {
            delete this;
        }
        return count;
    }

  protected:
    // Protected, so that outside code ends an object through Release; virtual, so that the
    // deletion there also runs the derived destructor.
    virtual ~Object() { --g_liveObjects; }
    // Names interfaces beyond IUnknown that QueryInterface grants. Only the factory overrides it,
    // because it is handed out as IUnknown and has to be asked for its real interface.
    virtual bool answers(REFIID) const { return false; }

  private:
    ULONG d_count = 1;
};

// A null BSTR is a valid empty string and has length 0. Taking the stored length keeps characters
// after an embedded null.
std::u16string textOf(BSTR text)
{
    return std::u16string(text ? text : u"", SysStringLen(text));
}

// The text property `name` of `bag`, or `otherwise`.
std::u16string textProperty(IAlgorithmPropertyBag *bag, const char16_t *name,
                            const char16_t *otherwise)
{
    // The default stays when there is no bag, when the property cannot be read, or when it is not
    // text.
    std::u16string result(otherwise);
    BSTR    key = SysAllocString(name);
    VARIANT value;
    VariantInit(&value);
    if (bag && bag->getProperty(key, &value) == S_OK && value.vt == VT_BSTR) {
        result = textOf(value.bstrVal);
    }
    // Frees the string received, which is why the text was copied before. VariantInit above makes
    // this valid even if nothing was read.
    VariantClear(&value);
    SysFreeString(key);
    return result;
}

// Accepts integers and doubles, so a factor of 2 works in either form; any other type, text
// included, gives the default.
double numberProperty(IAlgorithmPropertyBag *bag, const char16_t *name, double otherwise)
{
    double  result = otherwise;
    BSTR    key    = SysAllocString(name);
    VARIANT value;
    VariantInit(&value);
    if (bag && bag->getProperty(key, &value) == S_OK) {
        if (value.vt == VT_I4) {
            result = value.lVal;
        }
        else if (value.vt == VT_R8) {
            result = value.dblVal;
        }
    }
    VariantClear(&value);
    SysFreeString(key);
    return result;
}

// Reports through `ok` whether the cell is a number at all, so that an empty cell is not taken for
// 0.
double numberOf(const VARIANT &value, bool *ok)
{
    *ok = true;
    switch (value.vt) {
      case VT_I4:
        return value.lVal;
      case VT_R8:
        return value.dblVal;
      default:
        *ok = false;
        return 0;
    }
}

// The host drives it in a fixed order: bind with phase 0 stores the host, bind with another phase
// looks up the tables, batches of updates lead to a request, and compute does the work when the
// host calls it. Host, reader and writer are each held by one reference, given back by unbind.
class ScaleColumn : public Object<IAlgorithm> {
  public:
    explicit ScaleColumn(IAlgorithmPropertyBag *parameters) { read(parameters); }

    // A new factor counts from the next compute, while a new source or output name takes effect
    // only at the next bind, where the columns are looked up.
    HRESULT setProperties(IAlgorithmPropertyBag *parameters) override
    {
        read(parameters);
        return S_OK;
    }
    HRESULT numDependencies(LONG *count) override
    {
        *count = 1;
        return S_OK;
    }
    HRESULT getDependency(LONG index, BSTR *name) override
    {
        if (index != 0) {
            return E_INVALIDARG;
        }
        *name = SysAllocStringLen(d_source.data(), UINT(d_source.size()));
        return S_OK;
    }
    HRESULT numOutputColumns(LONG *count) override
    {
        *count = 1;
        return S_OK;
    }
    HRESULT getOutputColumnName(LONG column, BSTR *name) override
    {
        if (column != 0) {
            return E_INVALIDARG;
        }
        *name = SysAllocStringLen(d_output.data(), UINT(d_output.size()));
        return S_OK;
    }
    HRESULT getAlgorithmFeature(LONG, VARIANT *value) override
    {
        value->vt      = VT_BOOL;
        value->boolVal = VARIANT_FALSE;  // neither managed rows nor dynamic columns
        return S_OK;
    }
    HRESULT bind(IAlgorithmHost *host, LONG phase) override
    {
        // Phase 0 may come again on a bound object, so what is held from the last time is released
        // before the new host is stored.
        if (phase == 0) {
            dropTables();
            if (d_host) {
                d_host->Release();
            }
            d_host = host;
            d_host->AddRef();
            return S_OK;
        }
        // Splits at the first dot: "prices.price" gives table "prices" and column "price", and
        // further dots stay in the column name. This phase uses the stored host, so phase 0 must
        // have come before.
        const std::u16string::size_type dot = d_source.find(u'.');
        if (dot == std::u16string::npos) {
            return E_INVALIDARG;
        }
        BSTR table  = SysAllocStringLen(d_source.data(), UINT(dot));
        BSTR column = SysAllocString(d_source.c_str() + dot + 1);
        BSTR output = SysAllocStringLen(d_output.data(), UINT(d_output.size()));
        // Each step runs only if the one before succeeded, and all paths reach the frees below. A
        // table obtained before a later step failed stays held until the next phase 0 or unbind.
        HRESULT hr  = d_host->getReaderTable(table, &d_reader);
        if (SUCCEEDED(hr)) {
            hr = d_reader->columnIndex(column, &d_sourceColumn);
        }
        if (SUCCEEDED(hr)) {
            hr = d_host->getOutputTable(&d_writer);
        }
        if (SUCCEEDED(hr)) {
            hr = d_writer->columnIndex(output, &d_outputColumn);
        }
        SysFreeString(table);
        SysFreeString(column);
        SysFreeString(output);
        return hr;
    }
    HRESULT beginUpdate() override { return S_OK; }
    HRESULT update(ITableReader *, const TableEventRecord *) override
    {
        // What changed does not matter, since compute rewrites every row; any number of updates in
        // a batch leads to one request.
        d_changed = true;
        return S_OK;
    }
    HRESULT endUpdate() override
    {
        // A batch without updates asks for nothing. The flag is cleared before the request, so
        // that it speaks for the next batch only.
        if (d_changed && d_host) {
            d_changed = false;
            if (std::getenv("SCALEALGORITHM_REQUEST_FROM_THREAD")) {
                IAlgorithmHost *host = d_host;
                // Joined at once, so the host pointer stays valid for the thread's whole life. The
                // request must therefore not wait for the thread that is inside endUpdate, or
                // neither would go on.
                std::thread([host] { host->requestCompute(); }).join();
            }
            else {
                d_host->requestCompute();
            }
        }
        return S_OK;
    }
    HRESULT compute() override
    {
        // True before the tables are bound and again after unbind.
        if (!d_reader || !d_writer) {
            return E_FAIL;
        }
        VARIANT column;
        VariantInit(&column);
        if (d_reader->getColumnValues(&column, d_sourceColumn, 0, -1) != S_OK) {
            return S_FALSE;  // no rows
        }
        // Points straight into the array owned by `column`, one VARIANT for each row, so it is
        // valid only until the VariantClear below.
        const VARIANT *cells = static_cast<const VARIANT *>(column.parray->pvData);
        const LONG     rows  = LONG(column.parray->rgsabound[0].cElements);
        d_writer->beginTransaction();
        for (LONG row = 0; row < rows; ++row) {
            bool    ok     = false;
            double  number = numberOf(cells[row], &ok);
            VARIANT scaled;
            // Stays empty when the source cell is not a number, and is written all the same, so an
            // output from an earlier run does not remain in that row.
            VariantInit(&scaled);
            if (ok) {
                // The output is a double for integer cells too: 2 with factor 2 gives 4.0.
                scaled.vt     = VT_R8;
                scaled.dblVal = number * d_factor;
            }
            LONG status = 0;
            d_writer->setValue(&status, row, d_outputColumn, &scaled);
        }
        // Nothing returns between begin and end, so a transaction that was begun is always ended.
        d_writer->endTransaction();
        VariantClear(&column);
        return S_OK;
    }
    // Can be called twice, as happens when the destructor follows an explicit unbind: the pointers
    // are nulled, so the second call releases nothing.
    HRESULT unbind() override
    {
        dropTables();
        if (d_host) {
            d_host->Release();
            d_host = nullptr;
        }
        return S_OK;
    }

  private:
    ~ScaleColumn() override { unbind(); }

    // Runs at construction and again from setProperties. Missing properties fall back to an empty
    // source, the output name "scaled" and a factor of 1.
    void read(IAlgorithmPropertyBag *parameters)
    {
        d_source = textProperty(parameters, u"source", u"");
        d_output = textProperty(parameters, u"output", u"scaled");
        d_factor = numberProperty(parameters, u"factor", 1);
    }

    void dropTables()
    {
        if (d_reader) {
            d_reader->Release();
            d_reader = nullptr;
        }
        if (d_writer) {
            d_writer->Release();
            d_writer = nullptr;
        }
    }

    std::u16string  d_source;
    std::u16string  d_output;
    double          d_factor       = 1;
    IAlgorithmHost *d_host         = nullptr;
    ITableReader   *d_reader       = nullptr;
    ITableWriter   *d_writer       = nullptr;
    // The column indices mean something only while both tables are held; bind sets them together
    // with the tables.
    LONG            d_sourceColumn = -1;
    LONG            d_outputColumn = -1;
    bool            d_changed      = false;
};

class Factory : public Object<IAlgorithmFactory> {
  public:
    HRESULT reserved() override { return E_NOTIMPL; }
    // The algorithm's first reference passes to the caller. Success is returned in both cases, so
    // the caller has to look at the pointer.
    HRESULT createAlgorithm(IAlgorithmPropertyBag *parameters, IAlgorithm **out) override
    {
        // A stage without a source makes nothing.
        if (textProperty(parameters, u"source", u"").empty()) {
            *out = nullptr;
            return S_OK;
        }
        *out = new ScaleColumn(parameters);
        return S_OK;
    }

  private:
    bool answers(REFIID riid) const override { return IsEqualIID(riid, IID_IAlgorithmFactory); }
};

class ClassObject : public Object<vusm::AlgorithmClassObject> {
  public:
    // Ignores its first two arguments and hands out the new factory as plain IUnknown; the caller
    // gets the factory interface through QueryInterface.
    HRESULT createInstance(void *, void *, IUnknown **out) override
    {
        *out = static_cast<IAlgorithmFactory *>(new Factory);
        return S_OK;
    }
};

// Used both for listing and for lookup, so a listed name is always one that can be found.
const char16_t k_OBJECT_NAME[] = u"ScaleColumn";

class Item : public Object<vusm::AlgorithmLibraryItem> {
  public:
    HRESULT reserved3() override { return E_NOTIMPL; }
    HRESULT reserved4() override { return E_NOTIMPL; }
    HRESULT name(BSTR *out) override
    {
        *out = SysAllocString(k_OBJECT_NAME);
        return S_OK;
    }
};

class Enumerator : public Object<vusm::AlgorithmLibraryEnumerator> {
  public:
    // The first call gives the one item, owned by the caller; later calls give null and S_FALSE.
    HRESULT next(vusm::AlgorithmLibraryItem **out) override
    {
        *out = d_done ? nullptr : new Item;
        d_done = true;
        return *out ? S_OK : S_FALSE;
    }

  private:
    bool d_done = false;
};

class Library : public Object<vusm::AlgorithmLibrary> {
  public:
    HRESULT enumerate(vusm::AlgorithmLibraryEnumerator **out) override
    {
        *out = new Enumerator;
        return S_OK;
    }
    // The name has to match exactly, case included; a null name reads as empty text and is not
    // found.
    HRESULT findObject(BSTR name, vusm::AlgorithmClassObject **out) override
    {
        *out = textOf(name) == k_OBJECT_NAME ? new ClassObject : nullptr;
        return *out ? S_OK : E_FAIL;
    }
};

}  // close unnamed namespace

extern "C" {

// C linkage and default visibility keep the plain name exported, which lookup by name depends on.
// Each call makes a new library object whose single reference belongs to the caller.
__attribute__((visibility("default"))) HRESULT GetLibrary(vusm::AlgorithmLibrary **library)
{
    *library = new Library;
    return S_OK;
}

// Library objects count as well, so this reaches 0 only after the caller has released the one from
// GetLibrary.
__attribute__((visibility("default"))) int scaleAlgorithmLiveObjects()
{
    return g_liveObjects.load();
}

}
