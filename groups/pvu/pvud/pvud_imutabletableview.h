#ifndef INCLUDED_PVUD_IMUTABLETABLEVIEW
#define INCLUDED_PVUD_IMUTABLETABLEVIEW

// The COM interface through which a native algorithm changes the shape of
// its output table (implemented by the data layer's output writer), and
// the column header it inserts with.  Part of the fixed contract with
// plug-in authors.  Every operation answers S_OK, or E_FAIL when the
// output table cannot change its shape.
//
// Thread safety: the script thread.
//
//   IMutableTableView *shape = nullptr;
//   writer->QueryInterface(IID_IMutableTableView, reinterpret_cast<void **>(&shape));
//   shape->insertRows(0, 10);

#include <wincom_bstr.h>
#include <wincom_unknown.h>

// A new column: its name and type code (0 "UNKNOWN" to 9 "ANY", see
// `pvud::ColumnTypeUtil`).
struct ColumnHeaderRecord {
    BSTR name;
    LONG type;
};

// {86D5C572-8274-431C-922D-67CC0CE3479C}
inline constexpr IID IID_IMutableTableView = {
    0x86D5C572, 0x8274, 0x431C, {0x92, 0x2D, 0x67, 0xCC, 0x0C, 0xE3, 0x47, 0x9C}};

struct IMutableTableView : IUnknown {
    // Slot 3.
    virtual HRESULT removeColumns(LONG column, LONG count) = 0;

    // Slot 4.
    virtual HRESULT moveColumns(LONG column, LONG count, LONG destination) = 0;

    // Slot 5: `count` columns described by `headers` at `column`.
    virtual HRESULT insertColumns(LONG column, const ColumnHeaderRecord *headers, LONG count) = 0;

    // Slot 6.
    virtual HRESULT removeRows(LONG row, LONG count) = 0;

    // Slot 7.
    virtual HRESULT moveRows(LONG row, LONG count, LONG destination) = 0;

    // Slot 8.
    virtual HRESULT insertRows(LONG row, LONG count) = 0;

  protected:
    ~IMutableTableView() = default;
};

inline const IID &comInterfaceId(const IMutableTableView *) { return IID_IMutableTableView; }

#endif
