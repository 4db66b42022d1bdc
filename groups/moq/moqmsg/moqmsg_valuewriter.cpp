/*
 * Holds the out-of-line part of the growable value buffer: its memory, its moves and the values
 * with several fields. Bytes start in the inline array and move to an allocated block once they
 * outgrow it; whether d_data_p points at d_inline decides who must free what. Each value writer
 * computes its whole size, claims it with one grow call and then fills the claimed bytes, so a
 * refusal has to come before grow. share and appendTo take the finished bytes out.
 */
#include <moqmsg_valuewriter.h>

#include <kemd_datum.h>
#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_datetimeinterval.h>
#include <kemt_time.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <algorithm>
#include <memory_resource>
#include <new>
#include <utility>

namespace moqmsg {

ValueWriter::ValueWriter(kyrma::Allocator *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_data_p(d_inline)
, d_size(0)
, d_capacity(k_INLINE)
{
}

// Starts as an empty inline buffer, so that the assignment it ends in finds no block to release.
ValueWriter::ValueWriter(ValueWriter &&other) noexcept
: d_allocator_p(other.d_allocator_p)
, d_data_p(d_inline)
, d_size(0)
, d_capacity(k_INLINE)
{
    *this = std::move(other);
}

ValueWriter &ValueWriter::operator=(ValueWriter &&other) noexcept
{
    if (this == &other) {
        return *this;
    }
    // The old block goes back to the allocator it came from, so this has to come before
    // d_allocator_p is replaced.
    if (!isInline()) {
        d_allocator_p->deallocate(d_data_p);
    }
    d_allocator_p = other.d_allocator_p;
    d_size        = other.d_size;
    // Inline bytes live inside the other object and have to be copied; an allocated block just
    // changes hands, together with the allocator that must free it.
    if (other.isInline()) {
        d_data_p   = d_inline;
        d_capacity = k_INLINE;
        std::memcpy(d_inline, other.d_inline, std::size_t(other.d_size));
    }
    else {
        d_data_p   = other.d_data_p;
        d_capacity = other.d_capacity;
    }
    // The source is left empty and inline, so its destructor does not free the block handed over,
    // and it can be written again.
    other.d_data_p   = other.d_inline;
    other.d_size     = 0;
    other.d_capacity = k_INLINE;
    return *this;
}

ValueWriter::~ValueWriter()
{
    if (!isInline()) {
        d_allocator_p->deallocate(d_data_p);
    }
}

// Grows to at least twice the old capacity and at least 128 bytes, so that many small writes cost
// few allocations. With 55 of the 56 inline bytes used, 5 more want 60 and get 128; the next steps
// are 256 and 512.
void ValueWriter::reserveMore(int n)
{
    // Summed in 64 bits, since the size plus `n` can pass the range of int.
    const long long wanted = (long long)d_size + n;
    if (wanted > 0x7FFFFFFF) {
        throw std::bad_alloc();
    }
    const int capacity = int(std::min<long long>(
        0x7FFFFFFF, std::max<long long>(wanted, std::max(128LL, 2LL * d_capacity))));
    moveTo(static_cast<char *>(d_allocator_p->allocate(std::size_t(capacity))), capacity);
}

// Takes just the bytes asked for, with no slack: for callers who know the final size. A write past
// it grows through reserveMore again.
void ValueWriter::reserveExactly(int n)
{
    const long long wanted = (long long)d_size + n;
    if (wanted > 0x7FFFFFFF) {
        throw std::bad_alloc();
    }
    moveTo(static_cast<char *>(d_allocator_p->allocate(std::size_t(wanted))), int(wanted));
}

// Makes `data` the buffer and takes ownership of it; `capacity` must be at least d_size. A null
// block throws before a member has changed, so the writer keeps its old bytes.
void ValueWriter::moveTo(char *data, int capacity)
{
    if (!data) {
        throw std::bad_alloc();
    }
    if (d_size > 0) {
        std::memcpy(data, d_data_p, std::size_t(d_size));
    }
    // Released only after the copy above has read from it.
    if (!isInline()) {
        d_allocator_p->deallocate(d_data_p);
    }
    d_data_p   = data;
    d_capacity = capacity;
}

std::shared_ptr<char> ValueWriter::share()
{
    std::pmr::polymorphic_allocator<char> allocator(d_allocator_p);
    // The deleter holds the allocator pointer, not the writer, so the block may outlive the writer
    // but not the allocator.
    kyrma::Allocator *const               owner = d_allocator_p;
    std::shared_ptr<char>                 block;
    if (isInline()) {
        const std::shared_ptr<char[]> copy =
            std::allocate_shared<char[]>(allocator, std::size_t(d_size));
        std::memcpy(copy.get(), d_data_p, std::size_t(d_size));
        block = std::shared_ptr<char>(copy, copy.get());
    }
    else {
        block = std::shared_ptr<char>(d_data_p, [owner](char *p) { owner->deallocate(p); },
                                      allocator);
        // From here the shared pointer owns the block; going back to the inline array keeps the
        // destructor from freeing it a second time.
        d_data_p   = d_inline;
        d_capacity = k_INLINE;
    }
    d_size = 0;
    return block;
}

// One header byte, four of date and two of offset. The cast keeps the offset's two's complement:
// -60 goes out as FF C4.
void ValueWriter::writeDate(const kemt::Date &date, int offset)
{
    char *out = grow(7);
    out[0]    = char(ValueType::e_DATE << 4 | 6);
    ValueUtil::putU32(out + 1, ValueUtil::dateField(date));
    ValueUtil::putU16(out + 5, std::uint16_t(offset));
}

void ValueWriter::writeTime(const kemt::Time &time, int offset)
{
    const int  microsecond = ValueUtil::microsecondField(time);
    // The length alone tells a reader whether the microsecond is there: the header byte is 0x46
    // without it and 0x48 with it.
    const int  length      = microsecond ? 8 : 6;
    char      *out         = grow(1 + length);
    out[0] = char(ValueType::e_TIME << 4 | length);
    ValueUtil::putU32(out + 1, ValueUtil::timeField(time));
    ValueUtil::putU16(out + 5, std::uint16_t(offset));
    if (microsecond) {
        ValueUtil::putU16(out + 7, std::uint16_t(microsecond));
    }
}

void ValueWriter::writeDatetime(const kemt::Datetime &datetime, int offset)
{
    const kemt::Time time        = datetime.time();
    const int        microsecond = ValueUtil::microsecondField(time);
    const int        length      = microsecond ? 12 : 10;
    char            *out         = grow(1 + length);
    out[0] = char(ValueType::e_DATETIME << 4 | length);
    ValueUtil::putU32(out + 1, ValueUtil::dateField(datetime.date()));
    ValueUtil::putU32(out + 5, ValueUtil::timeField(time));
    ValueUtil::putU16(out + 9, std::uint16_t(offset));
    if (microsecond) {
        ValueUtil::putU16(out + 11, std::uint16_t(microsecond));
    }
}

// Days take 4 bytes and microseconds 8, both in two's complement, so the two parts keep their own
// signs.
void ValueWriter::writeInterval(const kemt::DatetimeInterval &interval)
{
    char *out = grow(13);
    out[0]    = char(ValueType::e_DATETIME_INTERVAL << 4 | 12);
    ValueUtil::putU32(out + 1, std::uint32_t(interval.days()));
    ValueUtil::putU64(out + 5, std::uint64_t(interval.microseconds()));
}

int ValueWriter::writeError(int code, std::string_view message)
{
    // Compared as size_t, before the size is narrowed to int; the longest message is 65531 bytes,
    // since the code takes 4 of the content.
    if (message.size() > std::size_t(ValueUtil::k_MAX_CONTENT_LENGTH - 4)) {
        return -1;
    }
    const int length = 4 + int(message.size());
    char      header[ValueUtil::k_MAX_HEADER_LENGTH];
    const int n   = ValueUtil::putHeader(header, ValueType::e_ERROR, length);
    char     *out = grow(n + length);
    std::memcpy(out, header, std::size_t(n));
    ValueUtil::putU32(out + n, std::uint32_t(code));
    if (!message.empty()) {   // an empty message may have no storage at all
        std::memcpy(out + n + 4, message.data(), message.size());
    }
    return 0;
}

// Dates and times go out with offset 0, the default argument. A string or error refused as too
// long turns from -1 into -2, which keeps it apart from a kind that has no value type.
int ValueWriter::writeDatum(const kemd::Datum &datum)
{
    switch (datum.type()) {
      case kemd::Datum::e_NIL:       writeNull(); return 0;
      case kemd::Datum::e_INTEGER:   writeInt32(datum.theInteger()); return 0;
      case kemd::Datum::e_INTEGER64: writeInt64(datum.theInteger64()); return 0;
      case kemd::Datum::e_DOUBLE:    writeDouble(datum.theDouble()); return 0;
      case kemd::Datum::e_STRING:
        return writeString(datum.theString()) ? -2 : 0;
      case kemd::Datum::e_BOOLEAN:   writeBool(datum.theBoolean()); return 0;
      case kemd::Datum::e_ERROR: {
        const kemd::DatumError error = datum.theError();
        return writeError(error.code(), error.message()) ? -2 : 0;
      }
      case kemd::Datum::e_DATE:      writeDate(datum.theDate()); return 0;
      case kemd::Datum::e_TIME:      writeTime(datum.theTime()); return 0;
      case kemd::Datum::e_DATETIME:  writeDatetime(datum.theDatetime()); return 0;
      case kemd::Datum::e_DATETIME_INTERVAL:
        writeInterval(datum.theDatetimeInterval());
        return 0;
      default:
        return -1;
    }
}

void ValueWriter::appendTo(kuwb::Blob *blob) const
{
    kuwb::BlobUtil::appendBytes(blob, d_data_p, d_size);
}

}  // namespace moqmsg
