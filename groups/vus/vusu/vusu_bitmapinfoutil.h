#ifndef INCLUDED_VUSU_BITMAPINFOUTIL
#define INCLUDED_VUSU_BITMAPINFOUTIL

// The size and layout rules of a bitmap information block, from its
// header: how many bytes the block takes (header, colour table or masks),
// how many colour entries it has and whether it carries a colour table or
// colour masks.  Up to 8 bits the full colour table is counted whatever the
// colours-used field says.
//
// Thread safety: pure functions.
//
//   BITMAPINFOHEADER header = {...};            // 24 bits, 3 colours used
//   vusu::BitmapInfoUtil::bitmapInfoSize(header);      // 52

#include <wingdi_object.h>

namespace vusu {

struct BitmapInfoUtil {
    // 48, 104 or 1064 bytes for 1, 4 and 8 bits; 40 + 4 x colours used for
    // 24 bits; 52 with `BI_BITFIELDS` at 16 or 32 bits; 40 otherwise.
    static int bitmapInfoSize(const BITMAPINFOHEADER &header);

    // 2, 16, 256 for 1, 4, 8 bits; colours used for 24 bits; else 0.
    static int numColors(const BITMAPINFOHEADER &header);

    // Whether the block has a colour table: 1, 4, 8 bits, and 24 bits with
    // colours used.
    static bool requiresColorsArray(const BITMAPINFOHEADER &header);

    // Whether the block has three colour masks: `BI_BITFIELDS` at 16 or 32
    // bits.
    static bool requiresMasks(const BITMAPINFOHEADER &header);
};

}  // namespace vusu

#endif
