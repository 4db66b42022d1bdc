#ifndef INCLUDED_TUCA_TLAARCHIVEREADER
#define INCLUDED_TUCA_TLAARCHIVEREADER

// The reader of the compact TLA encoding (tuca_tlaarchivewriter.h gives
// the byte forms): one item per `read`, string values of at most 19 bytes
// kept in a table by id for the rest of the file.
//
// Files are outside input, so the reader trusts nothing it reads: a 124
// whose id no earlier 125 defined, a 125 whose id lies beyond the next one
// (a smaller one, met when an item is read again after a seek back,
// defines its string again), a
// count or length beyond the bytes left, a date, time or offset that makes
// no value, values nested deeper than `k_MAX_DEPTH`, or a file that ends
// inside an item fail the read: it returns 0, logs the reason and the
// position of the item, and leaves the item holding what was read before.
// A selection id other than 0 to 5 reads as an undefined item, and a value
// kind it does not know leaves the value undefined; neither is a failure.
//
// Thread safety: one thread at a time (the data layer's reader thread).
//
//   tuca::TlaArchiveReader reader(std::move(fileBuffer), allocator);
//   const std::int64_t size = reader.seek(0, tucp::ArchiveReader::e_END);
//   reader.seek(0, tucp::ArchiveReader::e_BEGINNING);
//   for (std::int64_t at = 0; at != size && (at = reader.read(&item)); ) {}

#include <tuca_streamarchivereader.h>

#include <cstdint>
#include <memory_resource>
#include <string>
#include <vector>

namespace nyqt {
class Argument;
class Value;
}

namespace tuca {

class TlaArchiveReader : public StreamArchiveReader {
  public:
    // The deepest nesting of objects and arrays read.
    static constexpr int k_MAX_DEPTH = 999;

    // A reader of `buffer`, which stands at the first item and which it
    // owns; allocator null: the default.
    explicit TlaArchiveReader(StreamBufPtr      buffer,
                              kyrma::Allocator *allocator = nullptr);
    ~TlaArchiveReader() override;

    // Decodes the next item into `*item`; the position after it, or 0.
    std::int64_t read(nyqt::ArchiveItem *item) override;

    // The factory's maker of this reader.
    static kyrma::ManagedPtr<tucp::ArchiveReader> make(
                                               StreamBufPtr      buffer,
                                               kyrma::Allocator *allocator);

  private:
    // Each returns false after recording why in `d_failure`.
    bool getByte(unsigned char *byte);
    bool getVarint(std::uint64_t *value);
    bool getInt32(int *value);
    bool getInt64(std::int64_t *value);
    bool getCount(std::size_t *count, std::size_t minBytesEach);
    bool getString(std::pmr::string *text);
    bool getRaw(unsigned char *bytes, int size);
    bool getOffset(int *offset);
    bool getDate(int *serialDate);
    bool getValue(nyqt::Value *value, std::uint64_t kind, int depth);
    bool getMembers(std::pmr::vector<nyqt::Argument> *members, int depth);
    bool getItem(nyqt::ArchiveItem *item);
    bool fail(const char *reason);

    std::pmr::vector<std::pmr::string> d_strings;
    std::int64_t                       d_remaining;   // bytes left in the file
    const char                        *d_failure;     // why the read failed
};

}  // namespace tuca

#endif
