#include <vusu_bitmapinfoutil.h>

namespace vusu {
namespace {

constexpr int k_HEADER = int(sizeof(BITMAPINFOHEADER));
constexpr int k_ENTRY  = int(sizeof(RGBQUAD));

}  // close unnamed namespace

int BitmapInfoUtil::bitmapInfoSize(const BITMAPINFOHEADER &header)
{
    if (requiresMasks(header)) {
        return k_HEADER + 3 * int(sizeof(DWORD));
    }
    return k_HEADER + k_ENTRY * numColors(header);
}

int BitmapInfoUtil::numColors(const BITMAPINFOHEADER &header)
{
    switch (header.biBitCount) {
      case 1: return 2;
      case 4: return 16;
      case 8: return 256;
      case 24: return int(header.biClrUsed);
      default: return 0;
    }
}

bool BitmapInfoUtil::requiresColorsArray(const BITMAPINFOHEADER &header)
{
    return numColors(header) != 0;
}

bool BitmapInfoUtil::requiresMasks(const BITMAPINFOHEADER &header)
{
    return header.biCompression == BI_BITFIELDS
           && (header.biBitCount == 16 || header.biBitCount == 32);
}

}  // namespace vusu
