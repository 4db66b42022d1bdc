#ifndef INCLUDED_PVUD_IALGORITHMHOST
#define INCLUDED_PVUD_IALGORITHMHOST

// The COM interface through which a bound native algorithm reaches its
// host (implemented by the data layer): the schema of any named table, its
// input tables, the output table, and requests and error reports.  Part of
// the fixed contract with plug-in authors.
//
// Thread safety: `requestCompute` and `reportError` from any thread; the
// rest (AddRef and Release included) on the script thread.
//
//   ITableWriter *output = nullptr;
//   if (host->getOutputTable(&output) == S_OK) { ... output->Release(); }

#include <wincom_bstr.h>
#include <wincom_unknown.h>

struct ITableReader;
struct ITableSchemaReader;
struct ITableWriter;

// {B143710A-C557-429B-AD0B-D9F869B6E6E6}
inline constexpr IID IID_IAlgorithmHost = {
    0xB143710A, 0xC557, 0x429B, {0xAD, 0x0B, 0xD9, 0xF8, 0x69, 0xB6, 0xE6, 0xE6}};

struct IAlgorithmHost : IUnknown {
    // Slot 3: the column names of the table `name`; E_FAIL for no table.
    virtual HRESULT getTableSchema(BSTR name, ITableSchemaReader **schema) = 0;

    // Slot 4: the bound input table `name`; E_FAIL for another name.
    virtual HRESULT getReaderTable(BSTR name, ITableReader **table) = 0;

    // Slot 5: the output table; E_FAIL when there is none.
    virtual HRESULT getOutputTable(ITableWriter **table) = 0;

    // Slot 6: the dependencies changed: bind again.
    virtual HRESULT dependenciesChanged() = 0;

    // Slot 7: ask for a computation; S_FALSE once unbound.
    virtual HRESULT requestCompute() = 0;

    // Slot 8: report an error; S_FALSE once unbound.
    virtual HRESULT reportError(LONG code, BSTR message) = 0;

  protected:
    ~IAlgorithmHost() = default;
};

inline const IID &comInterfaceId(const IAlgorithmHost *) { return IID_IAlgorithmHost; }

#endif
