#ifndef INCLUDED_FUZZ_ARCHIVEROUNDTRIP
#define INCLUDED_FUZZ_ARCHIVEROUNDTRIP

// The round trip that the harnesses of the binary archive encodings share:
// the input is the item area of a file (after the encoding's prefix), read
// item by item to the end.  The reader must never crash, hang or allocate
// beyond what the bytes justify; every read either advances or fails.  The
// items read are then written again and read back, and writing what came
// back gives the same bytes.  The readers' error records are kept off the
// fuzzer's output.  The item area is also read through a buffer that
// shows a few bytes at a time (one to seven, by the input's length), as a
// file's buffer shows its blocks: a reader taking bytes from the buffer's
// shown bytes inline must read the same items, and fail where the whole
// area fails.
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

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <streambuf>
#include <string>
#include <vector>

namespace fuzz_archiveroundtrip {

typedef std::vector<nyqt::ArchiveItem> Items;

// A read-only buffer over bytes that shows at most `chunk` of them at a
// time: every later byte comes through `underflow`.  Seeks as the fixed
// memory buffer does, within [0, size].
class ChunkedInStreamBuf : public std::streambuf {
  public:
    ChunkedInStreamBuf(const char *data, std::size_t size, std::size_t chunk)
    : d_data(const_cast<char *>(data))
    , d_size(size)
    , d_chunk(chunk)
    {
        show(0);
    }

  protected:
    int_type underflow() override
    {
        const std::size_t at = std::size_t(gptr() - eback());
        if (at >= d_size) {
            return traits_type::eof();
        }
        show(at);
        return traits_type::to_int_type(*gptr());
    }

    pos_type seekoff(off_type offset, std::ios_base::seekdir direction,
                     std::ios_base::openmode mode) override
    {
        if (!(mode & std::ios_base::in)) {
            return pos_type(off_type(-1));
        }
        const off_type base = direction == std::ios_base::beg   ? 0
                              : direction == std::ios_base::cur ? off_type(gptr() - eback())
                                                                : off_type(d_size);
        if (offset < -base || offset > off_type(d_size) - base) {
            return pos_type(off_type(-1));
        }
        show(std::size_t(base + offset));
        return pos_type(base + offset);
    }

    pos_type seekpos(pos_type position, std::ios_base::openmode mode) override
    {
        return seekoff(off_type(position), std::ios_base::beg, mode);
    }

  private:
    void show(std::size_t at)
    {
        setg(d_data, d_data + at, d_data + std::min(d_size, at + d_chunk));
    }

    char       *d_data;  // never written through
    std::size_t d_size;
    std::size_t d_chunk;
};

// The items that READER reads from `data` until the end or the first
// failure, through a buffer showing `chunk` bytes at a time (0: all).
template <class READER>
Items readItems(const std::string &data, std::size_t chunk = 0)
{
    Items items;
    kyrma::ManagedPtr<std::streambuf> buffer;
    if (chunk) {
        buffer = kyrma::ManagedPtrUtil::make<ChunkedInStreamBuf>(nullptr, data.data(),
                                                                 data.size(), chunk);
    }
    else {
        buffer = kyrma::ManagedPtrUtil::make<kemsb::FixedMemInStreamBuf>(nullptr, data.data(),
                                                                         data.size());
    }
    kyrma::ManagedPtr<tucp::ArchiveReader> reader = READER::make(std::move(buffer), nullptr);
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

    const std::string area  = file.substr(file.size() - size);
    const Items       items = readItems<READER>(area);
    const std::string written = writeItems<WRITER>(items);
    const Items       chunked = readItems<READER>(area, 1 + size % 7);
    FUZZ_CHECK(chunked.size() == items.size());
    FUZZ_CHECK(writeItems<WRITER>(chunked) == written);
    const Items       again   = readItems<READER>(written);
    FUZZ_CHECK(again.size() == items.size());
    FUZZ_CHECK(writeItems<WRITER>(again) == written);
    return 0;
}

}  // namespace fuzz_archiveroundtrip

#endif
