#ifndef INCLUDED_WINGDI_EMFHEADER
#define INCLUDED_WINGDI_EMFHEADER

// The header record of the enhanced-metafile format, which both the
// recordings and player (wingdi_metafile.h) and the metafile objects made
// from outside bytes (`SetEnhMetaFileBits`, wingdi_object.h) read, so that
// the objects need not stand above the drawing that records into them.

#include <winbase_types.h>

namespace wingdi {

// The header record of an enhanced metafile.
struct EmfHeader {
    DWORD type;
    DWORD size;
    LONG  bounds[4];
    LONG  frame[4];
    DWORD signature;
    DWORD version;
    DWORD bytes;
    DWORD records;
    WORD  handles;
    WORD  reserved;
    DWORD descriptionLength;
    DWORD descriptionOffset;
    DWORD paletteEntries;
    LONG  device[2];
    LONG  millimeters[2];
};
static_assert(sizeof(EmfHeader) == 88, "the header record's layout");

inline constexpr DWORD k_EMF_SIGNATURE = 0x464D4520;

}  // namespace wingdi

#endif
