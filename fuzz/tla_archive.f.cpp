// The TLA archive reader on any bytes, through the round trip of the
// binary archive encodings (fuzz_archiveroundtrip.h): the input is the item
// area of a file after its prefix "TUCTLA1#"; what reads is written again,
// read back, and written to the same bytes.

#include <tuca_tlaarchivereader.h>
#include <tuca_tlaarchivewriter.h>

#include <tucp_archiveprefix.h>

#include <fuzz_archiveroundtrip.h>

#include <cstddef>
#include <cstdint>

namespace fuzz_tla_archive {

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t         size)
{
    return fuzz_archiveroundtrip::run<tuca::TlaArchiveReader,
                                      tuca::TlaArchiveWriter>(
        data, size, tucp::ArchivePrefix::e_TLA);
}

}  // namespace fuzz_tla_archive
