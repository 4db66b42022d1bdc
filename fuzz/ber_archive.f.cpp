// The BER archive reader on any bytes, through the round trip of the
// binary archive encodings (fuzz_archiveroundtrip.h): the input is the item
// area of a file after its prefix "TUCBER1#"; what reads is written again,
// read back, and written to the same bytes.

#include <tuca_berarchivereader.h>
#include <tuca_berarchivewriter.h>

#include <tucp_archiveprefix.h>

#include <fuzz_archiveroundtrip.h>

#include <cstddef>
#include <cstdint>

namespace fuzz_ber_archive {

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t         size)
{
    return fuzz_archiveroundtrip::run<tuca::BerArchiveReader,
                                      tuca::BerArchiveWriter>(
        data, size, tucp::ArchivePrefix::e_BER);
}

}  // namespace fuzz_ber_archive
