/*
 * Gathers key-value pairs behind a placeholder header in `d_content`; `finish` then copies them
 * into `d_blob` and writes the real header over the placeholder. Each adder goes through `key`,
 * which appends the key at once, and then writes one value, so a value that can be refused has to
 * be checked before `key` is called.
 */
#include <moqmsg_optionswriter.h>

#include <moqmsg_headers.h>
#include <moqmsg_valueutil.h>
#include <moqmsg_writeutil.h>

#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_datetimetz.h>
#include <kemt_datetz.h>
#include <kemt_time.h>
#include <kemt_timetz.h>
#include <kivl_logstream.h>

KIVL_LOG_SET_CATEGORY("MOQ.MSG");

namespace moqmsg {
namespace {

bool validType(int type)
{
    return type == OptionType::e_MARKERS || type == OptionType::e_METADATA;
}

[[gnu::cold]] void refuse(const char *what, std::string_view text)
{
    KIVL_LOG_ERROR << "MOQ only supports strings of up to 64KB.  Tried adding an option "
                   << what << " of " << text.size() << " bytes; not added.";
}

}  // namespace

OptionsWriter::OptionsWriter(kuwb::BlobBufferFactory *factory,
                             int                      optionType,
                             kyrma::Allocator        *basicAllocator)
: d_blob(factory, basicAllocator)
, d_content(basicAllocator)
, d_optionType(optionType)
, d_headerSize(validType(optionType) ? HeaderSizes::k_OPTION : 0)
{
    // Reserves the header's room first, so that the pairs land behind it; the bytes left at zero
    // are settled when `finish` writes the header again.
    if (d_headerSize) {
        char header[HeaderSizes::k_OPTION] = {};
        header[0] = char(HeaderSizes::k_OPTION);
        header[1] = char(optionType);
        d_content.writeRaw(header, sizeof header);
    }
}

OptionsWriter::~OptionsWriter() = default;

bool OptionsWriter::key(std::string_view key)
{
    // A nonzero result means the key was refused; the adder must then stop, or a value would stand
    // without its key.
    if (d_content.writeString(key)) {
        refuse("key", key);
        return false;
    }
    return true;
}

int OptionsWriter::addInt32(std::string_view name, int value)
{
    if (!key(name)) {
        return -1;
    }
    d_content.writeInt32(value);
    return 0;
}

int OptionsWriter::addInt64(std::string_view name, std::int64_t value)
{
    if (!key(name)) {
        return -1;
    }
    d_content.writeInt64(value);
    return 0;
}

int OptionsWriter::addDouble(std::string_view name, double value)
{
    if (!key(name)) {
        return -1;
    }
    d_content.writeDouble(value);
    return 0;
}

int OptionsWriter::addString(std::string_view name, std::string_view value)
{
    // Checked before `key`, since a refusal after it would leave a key with no value. It also
    // covers the result of the later `writeString`, which is not looked at.
    if (value.size() > std::size_t(ValueUtil::k_MAX_CONTENT_LENGTH)) {
        refuse("string value", value);
        return -1;
    }
    if (!key(name)) {
        return -1;
    }
    d_content.writeString(value);
    return 0;
}

int OptionsWriter::addBool(std::string_view name, bool value)
{
    if (!key(name)) {
        return -1;
    }
    d_content.writeBool(value);
    return 0;
}

int OptionsWriter::addDate(std::string_view name, const kemt::Date &value)
{
    // A date without a zone is written as one with offset 0, so both overloads share one encoding.
    return addDate(name, kemt::DateTz(value, 0));
}

int OptionsWriter::addDate(std::string_view name, const kemt::DateTz &value)
{
    if (!key(name)) {
        return -1;
    }
    d_content.writeDate(value.localDate(), value.offset());
    return 0;
}

int OptionsWriter::addTime(std::string_view name, const kemt::Time &value)
{
    return addTime(name, kemt::TimeTz(value, 0));
}

int OptionsWriter::addTime(std::string_view name, const kemt::TimeTz &value)
{
    if (!key(name)) {
        return -1;
    }
    d_content.writeTime(value.localTime(), value.offset());
    return 0;
}

int OptionsWriter::addDatetime(std::string_view name, const kemt::Datetime &value)
{
    return addDatetime(name, kemt::DatetimeTz(value, 0));
}

int OptionsWriter::addDatetime(std::string_view name, const kemt::DatetimeTz &value)
{
    if (!key(name)) {
        return -1;
    }
    d_content.writeDatetime(value.localDatetime(), value.offset());
    return 0;
}

int OptionsWriter::finish()
{
    if (!validType(d_optionType)) {
        return -1;
    }
    // Drops the bytes of an earlier `finish`, which would otherwise stay in front. The content
    // goes in before the header because the header overwrites its first bytes.
    d_blob.removeAll();
    d_content.appendTo(&d_blob);
    OptionHeader header;
    header.headerSize    = HeaderSizes::k_OPTION;
    header.optionType    = d_optionType;
    // Leaves the header out: 28 bytes in `d_content` give a content length of 20.
    header.contentLength = contentLength();
    return WriteUtil::writeOptionHeader(&d_blob, moxu::BlobPosition(), header) ? -1 : 0;
}

}  // namespace moqmsg
