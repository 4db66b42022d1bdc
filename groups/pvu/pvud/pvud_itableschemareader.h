#ifndef INCLUDED_PVUD_ITABLESCHEMAREADER
#define INCLUDED_PVUD_ITABLESCHEMAREADER

// The COM interface through which a native algorithm reads the column
// names of any table its host knows (implemented by the data layer).  Part
// of the fixed contract with plug-in authors.
//
// Thread safety: the script thread.
//
//   LONG columns = 0;
//   schema->numColumns(&columns);

#include <wincom_bstr.h>
#include <wincom_unknown.h>

// {2DFC275D-6362-494E-BA40-F2C5B3852098}
inline constexpr IID IID_ITableSchemaReader = {
    0x2DFC275D, 0x6362, 0x494E, {0xBA, 0x40, 0xF2, 0xC5, 0xB3, 0x85, 0x20, 0x98}};

struct ITableSchemaReader : IUnknown {
    // Slot 3.
    virtual HRESULT numColumns(LONG *count) = 0;

    // Slot 4: S_FALSE for a column out of range.
    virtual HRESULT columnName(BSTR *name, LONG column) = 0;

  protected:
    ~ITableSchemaReader() = default;
};

inline const IID &comInterfaceId(const ITableSchemaReader *) { return IID_ITableSchemaReader; }

#endif
