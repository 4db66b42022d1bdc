#ifndef INCLUDED_PVUD_ITABLEWRITER
#define INCLUDED_PVUD_ITABLEWRITER

// The COM interface through which a native algorithm writes its output
// table (implemented by the data layer): a table reader with write
// transactions.  Part of the fixed contract with plug-in authors.
//
// Thread safety: the script thread.
//
//   LONG status = 0;
//   writer->beginTransaction();
//   writer->setValue(&status, 0, 0, &value);   // status 0: written
//   writer->endTransaction();

#include <pvud_itablereader.h>

// {1F862743-5CCB-4FFF-B007-DCC2AD1EA516}
inline constexpr IID IID_ITableWriter = {
    0x1F862743, 0x5CCB, 0x4FFF, {0xB0, 0x07, 0xDC, 0xC2, 0xAD, 0x1E, 0xA5, 0x16}};

struct ITableWriter : ITableReader {
    // Slot 9.
    virtual HRESULT beginTransaction() = 0;

    // Slot 10: the table's own status (0 on success) into `*status`.
    virtual HRESULT setValue(LONG *status, LONG row, LONG column, VARIANT *value) = 0;

    // Slot 11.
    virtual HRESULT endTransaction() = 0;

  protected:
    ~ITableWriter() = default;
};

inline const IID &comInterfaceId(const ITableWriter *) { return IID_ITableWriter; }

#endif
