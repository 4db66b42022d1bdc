#ifndef INCLUDED_FUZZ_ARCHIVEROUNDTRIP
#define INCLUDED_FUZZ_ARCHIVEROUNDTRIP

// The round trip that the harnesses of the binary archive encodings share:
// the input is the item area of a file (after the encoding's prefix), read
// item by item to the end.  The reader must never crash, hang or allocate
// beyond what the bytes justify; every read either advances or fails.  The
// items read are then written again and read back, and writing what came
// back gives the same bytes.  The readers' error records are kept off the
// fuzzer's output.
//
//   return fuzz_archiveroundtrip::run<tuca::TlaArchiveReader,
//                                     tuca::TlaArchiveWriter>(
//       data, size, tucp::ArchivePrefix::e_TLA);

#include <tucp_archiveprefix.h>
#include <tucp_archivereader.h>
#include <tucp_archivewriter.h>

#include <nyqt_archiveitem.h>

#include <fuzz_input.h>
#include <fuzz_quietlogging.h>

#include <kemsb_fixedmeminstreambuf.h>
#include <kemsb_memoutstreambuf.h>

#include <kyrma_managedptr.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz_archiveroundtrip {

typedef std::vector<nyqt::ArchiveItem> Items;

// The items that READER reads from `data` until the end or the first
// failure.
template <class READER>
Items readItems(const std::string &data)
{
    Items items;
    kyrma::ManagedPtr<tucp::ArchiveReader> reader = READER::make(
        kyrma::ManagedPtrUtil::make<kemsb::FixedMemInStreamBuf>(
            nullptr, data.data(), data.size()),
        nullptr);
    const std::int64_t size = reader->seek(0, tucp::ArchiveReader::e_END);
    FUZZ_CHECK(size == std::int64_t(data.size()));
    FUZZ_CHECK(0 == reader->seek(0, tucp::ArchiveReader::e_BEGINNING));
    std::int64_t at = 0;
    for (std::size_t n = 0; at != size; ++n) {
        FUZZ_CHECK(n <= data.size());   // every item takes a byte at least
        nyqt::ArchiveItem  item;
        const std::int64_t next = reader->read(&item);
        if (next == 0) {
            break;
        }
        FUZZ_CHECK(next > at && next <= size);
        at = next;
        items.push_back(item);
    }
    return items;
}

// The bytes WRITER writes for `items`.
template <class WRITER>
std::string writeItems(const Items &items)
{
    kemsb::MemOutStreamBuf out;
    {
        kyrma::ManagedPtr<tucp::ArchiveWriter> writer = WRITER::make(
            kyrma::ManagedPtr<std::streambuf>(&out, nullptr, nullptr),
            nullptr);
        for (const nyqt::ArchiveItem &item : items) {
            FUZZ_CHECK(0 == writer->write(item));
        }
    }
    return std::string(out.data(), out.length());
}

template <class READER, class WRITER>
int run(const std::uint8_t           *data,
        std::size_t                    size,
        tucp::ArchivePrefix::Encoding  encoding)
{
    fuzz_quietlogging::start();
    // The file as the opener sees it: the prefix names the encoding and
    // the reader starts after it.
    const std::string file =
        std::string(tucp::ArchivePrefix::filePrefix(encoding))
        + std::string(reinterpret_cast<const char *>(data), size);
    kemsb::FixedMemInStreamBuf    head(file.data(), file.size());
    tucp::ArchivePrefix::Encoding read;
    FUZZ_CHECK(0 == tucp::ArchivePrefix::readFilePrefix(&read, &head));
    FUZZ_CHECK(read == encoding);

    const Items items = readItems<READER>(file.substr(file.size() - size));
    const std::string written = writeItems<WRITER>(items);
    const Items       again   = readItems<READER>(written);
    FUZZ_CHECK(again.size() == items.size());
    FUZZ_CHECK(writeItems<WRITER>(again) == written);
    return 0;
}

}  // namespace fuzz_archiveroundtrip

#endif
