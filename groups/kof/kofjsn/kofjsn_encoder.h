#ifndef INCLUDED_KOFJSN_ENCODER
#define INCLUDED_KOFJSN_ENCODER

// Writes a value that answers the codec type protocol
// (`kofber_codectype.h`) as JSON text into a stream buffer: sequences as
// objects (an UNTAGGED sequence writes its members into the enclosing
// object), choices as one-member objects, arrays as arrays, null nullables
// as null, enumerations by name, scalars as numbers, booleans and strings
// (dates and times as ISO 8601 strings, byte vectors as base64 strings).
// The root must be a sequence, a choice or an array.  The layout is compact
// or pretty by the options; null members and empty arrays are left out
// unless the options ask for them.
//
// A failure returns non-zero and leaves lines in the diagnostic text, the
// innermost first; the text written so far is incomplete and the caller
// discards it.
//
// Requires: one thread at a time per encoder; options may be shared
// read-only.
//
//   kofjsn::Encoder        encoder;
//   kofjsn::EncoderOptions options;
//   if (encoder.encode(&streamBuf, message, &options)) {
//       log(encoder.loggedMessages());
//   }

#include <kofjsn_encoderoptions.h>
#include <kofjsn_outputbuffer.h>
#include <kofjsn_outputformatter.h>
#include <kofjsn_printutil.h>

#include <kofber_bertypeutil.h>
#include <kofber_codectype.h>
#include <kofber_memberinfo.h>

#include <kemsb_memoutstream.h>

#include <kemdfp_decimal64.h>

#include <charconv>
#include <cstdint>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string_view>
#include <type_traits>
#include <utility>

namespace kyrma {
class Allocator;
}

namespace kofjsn {

class Encoder {
  public:
    explicit Encoder(kyrma::Allocator *basicAllocator = nullptr);
    Encoder(const Encoder &)            = delete;
    Encoder &operator=(const Encoder &) = delete;
    ~Encoder();

    // Writes `value` into `streamBuffer` with `options` (null: the
    // defaults) and flushes the buffer; 0 on success, non-zero on failure.
    template <class T>
    int encode(std::streambuf       *streamBuffer,
               const T              &value,
               const EncoderOptions *options);

    // The diagnostic text of the last call.
    std::string_view loggedMessages() const;

  private:
    using C  = kofber::CodecCategory;
    using FM = kofber::FormattingMode;

    // The text is gathered in a block of this size on the stack and handed
    // to the caller's stream buffer in pieces of it.
    static constexpr std::size_t k_BLOCK_SIZE = 4096;

    kyrma::Allocator                  *d_allocator_p;
    std::optional<kemsb::MemOutStream> d_log;
    OutputBuffer                      *d_buffer_p    = nullptr;
    std::ostream                      *d_out_p       = nullptr;  // over it
    OutputFormatter                   *d_format_p    = nullptr;
    const EncoderOptions              *d_options_p   = nullptr;

    std::ostream &log();

    // Prepares a call; false (with the message) for a root of another
    // category.
    bool begin(int rootCategory);

    // Flushes; a newline first after a pretty success.
    int end(std::streambuf *streamBuffer, int rc);

    bool inArray() const { return d_format_p->indentBeforeNextOpen(); }
    void indentForArrayElement()
    {
        if (d_format_p->isPretty() && inArray()) {
            d_format_p->writeIndentation();
        }
    }

    template <class T>
    int encodeValue(const T &value, int mode);
    template <class T>
    int encodeSequence(const T &value, int mode);
    template <class T>
    int encodeChoice(const T &value, int mode);
    // Sequences and choices share the object frame; `access` walks the
    // members that go inside it.
    template <class ACCESS>
    int encodeObject(int mode, const ACCESS &access);
    template <class T>
    int encodeArray(const T &value, int mode);
    template <class T>
    int encodeNullable(const T &value, int mode);
    template <class T>
    int encodeEnumeration(const T &value);
    template <class T>
    int encodeSimple(const T &value);

    // The member rule: skipping, separator, name, value.
    template <class T>
    int encodeMember(const T                  &member,
                     const kofber::MemberInfo &info,
                     bool                     *first);

    // Whether `member` is left out: a null nullable or an empty array the
    // options do not ask for.
    template <class T>
    bool isSkipped(const T &member) const;
};

// ============================================================================
//                           template implementations
// ============================================================================

template <class T>
int Encoder::encode(std::streambuf       *streamBuffer,
                    const T              &value,
                    const EncoderOptions *options)
{
    static const EncoderOptions s_defaults;
    d_options_p = options ? options : &s_defaults;
    options     = d_options_p;
    if (!begin(kofber::CodecTypeUtil::category(value))) {
        return end(streamBuffer, -1);
    }
    char            block[k_BLOCK_SIZE];
    OutputBuffer    buffer(streamBuffer, block, sizeof block);
    std::ostream    out(&buffer);
    OutputFormatter format(buffer, options);
    d_buffer_p = &buffer;
    d_out_p    = &out;
    d_format_p = &format;
    if (format.isPretty()) {
        format.writeIndentation();
    }
    const int rc = encodeValue(value, FM::e_DEFAULT);
    if (rc == 0 && format.isPretty()) {
        buffer.put('\n');
    }
    out.flush();
    d_buffer_p = nullptr;
    d_out_p    = nullptr;
    d_format_p = nullptr;
    return end(streamBuffer, rc);
}

template <class T>
int Encoder::encodeValue(const T &value, int mode)
{
    constexpr int k_CAT = kofber::codecCategoryOf<T>;
    if constexpr (k_CAT == C::e_DYNAMIC) {
        switch (value.codecCategory()) {
          case C::e_SEQUENCE:
            if constexpr (kofber::BerHasSequence<T>) {
                return encodeSequence(value, mode);
            }
            break;
          case C::e_CHOICE:
            if constexpr (kofber::BerHasChoice<T>) {
                return encodeChoice(value, mode);
            }
            break;
          case C::e_ARRAY:
            if constexpr (kofber::BerHasArray<T>) {
                return encodeArray(value, mode);
            }
            break;
          case C::e_NULLABLE:
            if constexpr (kofber::BerHasNullable<T>) {
                return encodeNullable(value, mode);
            }
            break;
          case C::e_ENUMERATION:
            if constexpr (kofber::BerHasEnumeration<T>) {
                return encodeEnumeration(value);
            }
            break;
          case C::e_SIMPLE:
            if constexpr (kofber::BerHasSimple<T>) {
                return value.accessSimple([&](const auto &scalar) {
                    return encodeSimple(scalar);
                });
            }
            break;
        }
        // A category the value cannot serve: a fault of the type.
        log() << "Unsupported category reported by a dynamic value" << '\n';
        return -1;
    }
    else if constexpr (k_CAT == C::e_SEQUENCE) {
        return encodeSequence(value, mode);
    }
    else if constexpr (k_CAT == C::e_CHOICE) {
        return encodeChoice(value, mode);
    }
    else if constexpr (k_CAT == C::e_ARRAY) {
        return encodeArray(value, mode);
    }
    else if constexpr (k_CAT == C::e_NULLABLE) {
        return encodeNullable(value, mode);
    }
    else if constexpr (k_CAT == C::e_ENUMERATION) {
        return encodeEnumeration(value);
    }
    else if constexpr (k_CAT == C::e_CUSTOMIZED) {
        return encodeValue(value.baseValue(), mode);
    }
    else {
        return encodeSimple(value);
    }
}

template <class T>
bool Encoder::isSkipped(const T &member) const
{
    constexpr int k_CAT = kofber::codecCategoryOf<T>;
    if constexpr (k_CAT == C::e_NULLABLE) {
        return kofber::CodecTypeUtil::isNull(member)
               && !d_options_p->encodeNullElements();
    }
    else if constexpr (k_CAT == C::e_ARRAY) {
        return kofber::CodecTypeUtil::size(member) == 0
               && !d_options_p->encodeEmptyArrays();
    }
    else if constexpr (k_CAT == C::e_DYNAMIC) {
        const int category = member.codecCategory();
        if constexpr (kofber::BerHasNullable<T>) {
            if (category == C::e_NULLABLE) {
                return member.isNull() && !d_options_p->encodeNullElements();
            }
        }
        if constexpr (kofber::BerHasArray<T>) {
            if (category == C::e_ARRAY) {
                return member.arraySize() == 0
                       && !d_options_p->encodeEmptyArrays();
            }
        }
        return false;
    }
    else {
        (void)member;
        return false;
    }
}

template <class T>
int Encoder::encodeMember(const T                  &member,
                          const kofber::MemberInfo &info,
                          bool                     *first)
{
    if (isSkipped(member)) {
        return 0;
    }
    if (!*first) {
        d_buffer_p->put(',');
        if (d_format_p->isPretty()) {
            d_buffer_p->put('\n');
        }
    }
    *first = false;
    const std::string_view name(info.name ? info.name : "",
                                info.name ? std::size_t(info.nameLength) : 0);
    if ((info.formattingMode & FM::e_UNTAGGED) == 0
        && 0 != d_format_p->writeMemberName(name)) {
        log() << "Unable to encode element named: '" << name << "'." << '\n';
        return -1;
    }
    if (0 != encodeValue(member, info.formattingMode)) {
        log() << "Unable to encode value of element "
              << "named: '" << name << "'." << '\n';
        return -1;
    }
    return 0;
}

template <class T>
int Encoder::encodeSequence(const T &value, int mode)
{
    return encodeObject(mode, [&](auto &visit) {
        return value.accessAttributes(std::move(visit));
    });
}

template <class T>
int Encoder::encodeChoice(const T &value, int mode)
{
    if (value.selectionId() == -1) {
        log() << "Undefined selection for Choice object" << '\n';
        return -1;
    }
    return encodeObject(mode, [&](auto &visit) {
        return value.accessSelection(std::move(visit));
    });
}

template <class ACCESS>
int Encoder::encodeObject(int mode, const ACCESS &access)
{
    const bool tagged = (mode & FM::e_UNTAGGED) == 0;
    if (tagged) {
        d_format_p->openObject();
    }
    const bool wasInArray = inArray();
    d_format_p->setIndentBeforeNextOpen(false);
    bool first = true;
    auto visit = [&](const auto &member, const kofber::MemberInfo &info) {
        return encodeMember(member, info, &first);
    };
    const int rc = access(visit);
    d_format_p->setIndentBeforeNextOpen(wasInArray);
    if (rc != 0) {
        return rc;
    }
    if (tagged) {
        d_format_p->closeObject();
    }
    return 0;
}

template <class T>
int Encoder::encodeArray(const T &value, int mode)
{
    const int size = kofber::CodecTypeUtil::size(value);
    if (size == 0) {
        if (d_options_p->encodeEmptyArrays()) {
            d_buffer_p->write("[]", 2);
        }
        return 0;
    }
    d_format_p->openArray();
    const bool wasInArray = inArray();
    d_format_p->setIndentBeforeNextOpen(true);
    for (int i = 0; i < size; ++i) {
        if (i > 0) {
            d_buffer_p->put(',');
            if (d_format_p->isPretty()) {
                d_buffer_p->put('\n');
            }
        }
        const int rc = kofber::CodecTypeUtil::accessElement(
            value,
            [&](const auto &element) { return encodeValue(element, mode); },
            i);
        if (rc != 0) {
            d_format_p->setIndentBeforeNextOpen(wasInArray);
            return rc;
        }
    }
    d_format_p->setIndentBeforeNextOpen(false);
    d_format_p->closeArray();
    d_format_p->setIndentBeforeNextOpen(wasInArray);
    return 0;
}

template <class T>
int Encoder::encodeNullable(const T &value, int mode)
{
    if (kofber::CodecTypeUtil::isNull(value)) {
        indentForArrayElement();
        d_buffer_p->write("null", 4);
        return 0;
    }
    return kofber::CodecTypeUtil::accessValue(value, [&](const auto &held) {
        return encodeValue(held, mode & ~FM::e_NILLABLE);
    });
}

template <class T>
int Encoder::encodeEnumeration(const T &value)
{
    const char *name = kofber::CodecTypeUtil::toString(value);
    if (!name) {
        return -1;
    }
    return PrintUtil::printString(*d_buffer_p, std::string_view(name));
}

template <class T>
int Encoder::encodeSimple(const T &value)
{
    indentForArrayElement();
    std::ostream &out    = *d_out_p;
    OutputBuffer &buffer = *d_buffer_p;
    if constexpr (std::is_same_v<T, bool>) {
        buffer.write(value ? "true" : "false", value ? 4 : 5);
        return 0;
    }
    else if constexpr (std::is_integral_v<T>) {
        // A char as its signed number; digits without the stream's
        // locale machinery.
        constexpr std::size_t k_DIGITS = 24;
        char                  digits[k_DIGITS];
        char                 *room = buffer.room(k_DIGITS);
        char                 *p    = room ? room : digits;
        const std::int64_t    number =
            std::is_same_v<T, char> ? std::int64_t(static_cast<signed char>(
                                          value))
                                    : std::int64_t(value);
        const std::to_chars_result r = std::to_chars(p, p + k_DIGITS, number);
        if (room) {
            buffer.commit(r.ptr);
        }
        else {
            buffer.write(digits, std::size_t(r.ptr - digits));
        }
        return 0;
    }
    else if constexpr (std::is_same_v<T, float>) {
        return PrintUtil::printFloat(buffer, d_options_p, value);
    }
    else if constexpr (std::is_same_v<T, double>) {
        return PrintUtil::printDouble(buffer, d_options_p, value);
    }
    else if constexpr (std::is_same_v<T, kemdfp::Decimal64>) {
        return PrintUtil::printDecimal64(out, d_options_p, value);
    }
    else if constexpr (kofber::isBerString<T>) {
        return PrintUtil::printString(
            buffer, std::string_view(value.data(), value.size()));
    }
    else if constexpr (std::is_same_v<T, kemt::Date>) {
        return PrintUtil::printDate(d_options_p, out, value);
    }
    else if constexpr (std::is_same_v<T, kemt::Time>) {
        return PrintUtil::printTime(d_options_p, out, value);
    }
    else if constexpr (std::is_same_v<T, kemt::Datetime>) {
        return PrintUtil::printDatetime(d_options_p, out, value);
    }
    else if constexpr (std::is_same_v<T, kemt::DateTz>) {
        return PrintUtil::printDateTz(d_options_p, out, value);
    }
    else if constexpr (std::is_same_v<T, kemt::TimeTz>) {
        return PrintUtil::printTimeTz(d_options_p, out, value);
    }
    else if constexpr (std::is_same_v<T, kemt::DatetimeTz>) {
        return PrintUtil::printDatetimeTz(d_options_p, out, value);
    }
    else if constexpr (kofber::isByteVector<T>) {
        // Indentation is already written.
        const bool wasInArray = inArray();
        d_format_p->setIndentBeforeNextOpen(false);
        const int rc = d_format_p->writeBase64Value(value.data(), value.size());
        d_format_p->setIndentBeforeNextOpen(wasInArray);
        return rc;
    }
    else {
        static_assert(!sizeof(T *), "not a JSON scalar");
        return -1;
    }
}

}  // namespace kofjsn

#endif
