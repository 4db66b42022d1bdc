// Parses the input as a .btar archive, then reads every entry, into a blob
// and through `openItem`.  A forged size costs nothing: the read stops at
// the end of the input.

#include <mefbt_btarstreambufreader.h>

#include <kuwb_blob.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrma_managedptr.h>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

namespace fuzz_btar_reader {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::stringbuf input(std::string(reinterpret_cast<const char *>(data),
                                     size));
    kuwb::PooledBlobBufferFactory factory(64);
    mefbt::BtarStreamBufReader    reader(&input, &factory);
    for (int i = 0; i < reader.numItems(); ++i) {
        mefp::ArchiveReader::ItemInfo info;
        reader.itemInfo(&info, i);
        kuwb::Blob       blob(&factory);
        std::pmr::string error;
        reader.readItem(&blob, i, &error);
        kyrma::ManagedPtr<std::streambuf> item;
        reader.openItem(&item, i, nullptr, &error);
    }
    return 0;
}

}  // namespace fuzz_btar_reader
