#ifndef INCLUDED_MOQMSG_OPTIONSWRITER
#define INCLUDED_MOQMSG_OPTIONSWRITER

// Composes one option of a version-1 MOQ message: an 8-byte option header
// (size 8, type MARKERS or METADATA, content length) and key-value pairs,
// each a STRING key followed by one value.  `finish` writes the header with
// the content length and the whole option into `blob()`, which
// moqmsg::MessageWriter::addOption then carries.
//
// A key or string value longer than 65535 bytes (the format's limit) is
// refused with -1 and an ERROR record under "MOQ.MSG"; nothing is written.
//
// Thread safety: one thread at a time.
//
//   moqmsg::OptionsWriter option(&factory, moqmsg::OptionType::e_METADATA);
//   option.addString("source", "feed-a");
//   option.addInt32("depth", 5);
//   option.finish();
//   writer.addOption(option.blob());

#include <moqmsg_valuewriter.h>

#include <kuwb_blob.h>

#include <cstdint>
#include <string_view>

namespace kemt { class Date; class Time; class Datetime; class DateTz; class TimeTz; class DatetimeTz; }
namespace kuwb { class BlobBufferFactory; }
namespace kyrma { class Allocator; }

namespace moqmsg {

class OptionsWriter {
  public:
    // An option of `optionType` (OptionType); a type other than 0 and 1
    // gets no header, and `finish` fails.
    OptionsWriter(kuwb::BlobBufferFactory *factory,
                  int                      optionType,
                  kyrma::Allocator        *basicAllocator = nullptr);
    OptionsWriter(const OptionsWriter &) = delete;
    OptionsWriter &operator=(const OptionsWriter &) = delete;
    ~OptionsWriter();

    // The key-value adders: 0, or -1 (nothing written) for a key or string
    // longer than 65535 bytes.
    int addInt32(std::string_view key, int value);
    int addInt64(std::string_view key, std::int64_t value);
    int addDouble(std::string_view key, double value);
    int addString(std::string_view key, std::string_view value);
    int addBool(std::string_view key, bool value);
    int addDate(std::string_view key, const kemt::Date &value);
    int addDate(std::string_view key, const kemt::DateTz &value);
    int addTime(std::string_view key, const kemt::Time &value);
    int addTime(std::string_view key, const kemt::TimeTz &value);
    int addDatetime(std::string_view key, const kemt::Datetime &value);
    int addDatetime(std::string_view key, const kemt::DatetimeTz &value);

    // Writes the option into `blob()`: 0, or -1 for an option type other
    // than 0 and 1 (the blob stays empty).
    int finish();

    // The option's bytes (after `finish`).
    const kuwb::Blob &blob() const { return d_blob; }

    int optionType() const { return d_optionType; }

    // The content length so far.
    int contentLength() const { return d_content.size() - d_headerSize; }

  private:
    // Writes the key; false when it is too long.
    bool key(std::string_view key);

    kuwb::Blob  d_blob;
    ValueWriter d_content;    // the header's place and the pairs
    int         d_optionType;
    int         d_headerSize;
};

}  // namespace moqmsg

#endif
