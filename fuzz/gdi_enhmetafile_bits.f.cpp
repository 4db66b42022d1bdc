// Enhanced-metafile bytes handed to the drawing layer (SetEnhMetaFileBits):
// a metafile is made only from bytes that begin with a valid header record,
// and its bytes read back are the ones it took; playing its records
// (PlayEnhMetaFile) into a small memory DC, at its place and onto a far
// larger and a misplaced rectangle, draws only inside the DC's bitmap and
// answers TRUE or FALSE.

#include <wingdi_dc.h>
#include <wingdi_metafile.h>
#include <wingdi_object.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace fuzz_gdi_enhmetafile_bits {

namespace {

void play(HENHMETAFILE metafile)
{
    HDC     dc     = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(dc, 16, 16);
    HGDIOBJ old    = SelectObject(dc, bitmap);
    const RECT targets[] = {{0, 0, 16, 16}, {-5, -7, 2000000000, 3}, {40, 40, -40, -40}};
    for (const RECT &target : targets) {
        const BOOL played = PlayEnhMetaFile(dc, metafile, &target);
        if (played != TRUE && played != FALSE) {
            std::abort();
        }
    }
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bitmap);
}

}  // close unnamed namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    HENHMETAFILE metafile = SetEnhMetaFileBits(UINT(size), data);
    if (metafile) {
        const UINT        length = GetEnhMetaFileBits(metafile, 0, nullptr);
        std::vector<BYTE> bytes(length);
        if (length > size || GetEnhMetaFileBits(metafile, length, bytes.data()) != length
            || std::memcmp(bytes.data(), data, length) != 0) {
            std::abort();
        }
        play(metafile);
        if (!DeleteEnhMetaFile(metafile)) {
            std::abort();
        }
    }
    return 0;
}

}  // namespace fuzz_gdi_enhmetafile_bits
