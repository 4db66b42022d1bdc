// The KONX archive reader on any bytes, through the round trip of the
// binary archive encodings (fuzz_archiveroundtrip.h): the input is the item
// area of a file after its prefix "TUCKONX1#"; what reads is written again,
// read back, and written to the same bytes.

#include <tuca_konxarchivereader.h>
#include <tuca_konxarchivewriter.h>

#include <tucp_archiveprefix.h>

#include <fuzz_archiveroundtrip.h>

#include <cstddef>
#include <cstdint>

namespace fuzz_konx_archive {

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t         size)
{
    return fuzz_archiveroundtrip::run<tuca::KonxArchiveReader,
                                      tuca::KonxArchiveWriter>(
        data, size, tucp::ArchivePrefix::e_KONX);
}

}  // namespace fuzz_konx_archive
