// Enhanced-metafile bytes handed to the drawing layer (SetEnhMetaFileBits):
// a metafile is made only from bytes that begin with a valid header record,
// and its bytes read back are the ones it took.

#include <wingdi_object.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace fuzz_gdi_enhmetafile_bits {

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    HENHMETAFILE metafile = SetEnhMetaFileBits(UINT(size), data);
    if (metafile) {
        const UINT        length = GetEnhMetaFileBits(metafile, 0, nullptr);
        std::vector<BYTE> bytes(length);
        if (length > size || GetEnhMetaFileBits(metafile, length, bytes.data()) != length
            || std::memcmp(bytes.data(), data, length) != 0 || !DeleteEnhMetaFile(metafile)) {
            std::abort();
        }
    }
    return 0;
}

}  // namespace fuzz_gdi_enhmetafile_bits
