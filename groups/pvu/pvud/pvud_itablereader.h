#ifndef INCLUDED_PVUD_ITABLEREADER
#define INCLUDED_PVUD_ITABLEREADER

// The COM interface through which a native algorithm reads a table
// (implemented by the data layer).  Part of the fixed contract with
// plug-in authors; note the out argument first in `columnName`,
// `getValue` and `getColumnValues`.
//
// Thread safety: the script thread.
//
//   VARIANT column;
//   VariantInit(&column);
//   reader->getColumnValues(&column, 0, 0, -1);   // every row
//   VariantClear(&column);

#include <wincom_bstr.h>
#include <wincom_unknown.h>
#include <wincom_variant.h>

// {FC27E1DA-09E3-48B9-BE8C-827424D179AD}
inline constexpr IID IID_ITableReader = {
    0xFC27E1DA, 0x09E3, 0x48B9, {0xBE, 0x8C, 0x82, 0x74, 0x24, 0xD1, 0x79, 0xAD}};

struct ITableReader : IUnknown {
    // Slot 3.
    virtual HRESULT numRows(LONG *count) = 0;

    // Slot 4.
    virtual HRESULT numColumns(LONG *count) = 0;

    // Slot 5: S_FALSE for a column out of range (`*name` untouched).
    virtual HRESULT columnName(BSTR *name, LONG column) = 0;

    // Slot 6: E_FAIL when no column has that name (case-sensitive).
    virtual HRESULT columnIndex(BSTR name, LONG *column) = 0;

    // Slot 7: S_FALSE when the cell has no VARIANT form, E_INVALIDARG out
    // of range.
    virtual HRESULT getValue(VARIANT *value, LONG row, LONG column) = 0;

    // Slot 8: VT_ARRAY | VT_VARIANT of `count` cells from `startRow` (a
    // negative count: the rest); E_INVALIDARG for bad arguments.
    virtual HRESULT getColumnValues(VARIANT *values, LONG column, LONG startRow, LONG count) = 0;

  protected:
    ~ITableReader() = default;
};

inline const IID &comInterfaceId(const ITableReader *) { return IID_ITableReader; }

#endif
