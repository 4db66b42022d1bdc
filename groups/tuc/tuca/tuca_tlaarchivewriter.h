#ifndef INCLUDED_TUCA_TLAARCHIVEWRITER
#define INCLUDED_TUCA_TLAARCHIVEWRITER

// The writer of the compact TLA encoding of trace archives (files begin
// "TUCTLA1#"): every item is its selection id and then its fields in id
// order, written field by field straight into the stream buffer.
//
// - Numbers are TLA varints: the count of leading 1 bits of the first byte
//   (0 to 8) is the count of bytes that follow, the first byte's remaining
//   bits are the top of the value, the rest follow most significant first;
//   always the shortest form.  32-bit fields are written as their unsigned
//   32-bit value, 64-bit fields as their unsigned 64-bit value, so -1 takes
//   5 or 9 bytes.  Strings are a varint length and the bytes.
// - A value is a kind (its selection id, or 123 to 127) and its content.
//   String values of at most 19 bytes are kept in a table: the first
//   occurrence is 125, its new id (the table's size) and the string, later
//   ones 124 and the id.  A real that converts to a float and back exactly
//   is 123 and the four float bytes (infinities and -0.0 included), any
//   other (NaN included) 3 and the eight double bytes.  126 is a value
//   without selection, 127 an argument or member without a value.
// - Dates are year, month, day; a time value is hour, minute, second,
//   millisecond (its microseconds are not kept); a datetime adds the
//   microsecond; each zoned value writes its offset in minutes first.
//
// Nothing is flushed after an item: the bytes reach the file when the
// stream buffer flushes or is destroyed with the writer.
//
// Thread safety: one thread at a time (the archive's writer thread).
//
//   tuca::TlaArchiveWriter writer(std::move(fileBuffer), allocator);
//   writer.write(item);

#include <tucp_archivewriter.h>

#include <kyrma_managedptr.h>

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <streambuf>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kyrma {
class Allocator;
}
namespace nyqt {
class Argument;
class Value;
}

namespace tuca {

class TlaArchiveWriter : public tucp::ArchiveWriter {
  public:
    typedef kyrma::ManagedPtr<std::streambuf> StreamBufPtr;

    // The longest string value that is kept in the table.
    static constexpr std::size_t k_MAX_SHARED_LENGTH = 19;

    // The value kinds that are not selections.
    enum Kind {
        e_KIND_FLOAT      = 123,
        e_KIND_STRING_REF = 124,
        e_KIND_STRING_NEW = 125,
        e_KIND_UNDEFINED  = 126,
        e_KIND_ABSENT     = 127
    };

    // A writer to `buffer`, which it owns; allocator null: the default.
    explicit TlaArchiveWriter(StreamBufPtr      buffer,
                              kyrma::Allocator *allocator = nullptr);
    TlaArchiveWriter(const TlaArchiveWriter &)            = delete;
    TlaArchiveWriter &operator=(const TlaArchiveWriter &) = delete;
    ~TlaArchiveWriter() override;

    // Appends the encoding of `item`; 0, or non-zero when the stream did
    // not take all of it.
    int write(const nyqt::ArchiveItem &item) override;

    // The TLA varint of `value` into `out` (at least 9 bytes); its length.
    static int encodeVarint(unsigned char *out, std::uint64_t value);

    // The factory's maker of this writer.
    static kyrma::ManagedPtr<tucp::ArchiveWriter> make(
                                               StreamBufPtr      buffer,
                                               kyrma::Allocator *allocator);

  private:
    struct Hash {
        typedef void is_transparent;
        std::size_t operator()(std::string_view text) const
        {
            return std::hash<std::string_view>()(text);
        }
    };
    typedef std::pmr::unordered_map<std::pmr::string, std::uint64_t, Hash,
                                    std::equal_to<>>
        StringIds;

    void putVarint(std::uint64_t value);
    void putInt32(int value) { putVarint(std::uint32_t(value)); }
    void putInt64(std::int64_t value) { putVarint(std::uint64_t(value)); }
    void putBytes(const void *data, std::size_t size);
    void putString(std::string_view text);
    void putValue(const nyqt::Value &value);
    void putMember(const nyqt::Argument &argument);
    void putStringValue(std::string_view text);
    void putReal(double value);

    kyrma::Allocator *d_allocator_p;
    StreamBufPtr      d_streamBuf;
    StringIds         d_stringIds;
    bool              d_failed;   // a put of the current item fell short
};

}  // namespace tuca

#endif
