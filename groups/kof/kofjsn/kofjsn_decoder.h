#ifndef INCLUDED_KOFJSN_DECODER
#define INCLUDED_KOFJSN_DECODER

// Fills a value that answers the codec type protocol (`kofber_codectype.h`)
// from JSON text read from a stream buffer.  Object members are matched to
// sequence members and choice selections by name, in any order; arrays are
// resized per element; scalars are converted by `kofjsn::ValueParserUtil`;
// members the target lacks are skipped or refused by the options.  Object
// nesting is limited by the options' `MaxDepth`, clamped to the codec
// layer's ceiling (`kofber::CodecLimits`) so that deep input fails with a
// message instead of exhausting the stack.
//
// The input is outside data: every fault gives a non-zero result and
// messages in the diagnostic text, never a crash.  The value is left
// partly decoded on failure.
//
// Requires: one thread at a time per decoder; options may be shared
// read-only.
//
//   kofjsn::Decoder        decoder;
//   kofjsn::DecoderOptions options;
//   if (decoder.decode(&streamBuf, &message, &options)) {
//       log(decoder.loggedMessages());
//   }

#include <kofjsn_decoderoptions.h>
#include <kofjsn_decoderutil.h>
#include <kofjsn_tokenreader.h>
#include <kofjsn_valueparserutil.h>

#include <kofber_bertypeutil.h>
#include <kofber_codeclimits.h>
#include <kofber_codectype.h>
#include <kofber_memberinfo.h>

#include <kemsb_memoutstream.h>

#include <kemdfp_decimal64.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace kofjsn {

// A member name the decoder keeps while it decodes the member's value:
// short names (the usual) in place, without the string's general
// assignment, longer ones in a string.
class Decoder_MemberName {
  public:
    std::string_view view() const
    {
        return d_length <= k_SHORT ? std::string_view(d_short, d_length)
                                   : std::string_view(d_long);
    }

    void assign(std::string_view name)
    {
        d_length = name.size();
        if (d_length <= k_SHORT) {
            for (std::size_t i = 0; i < d_length; ++i) {
                d_short[i] = name[i];
            }
        }
        else {
            d_long.assign(name);
        }
    }

  private:
    static constexpr std::size_t k_SHORT = 24;

    char        d_short[k_SHORT];
    std::size_t d_length = 0;
    std::string d_long;
};

// The date and time conversions of the decoder, out of line.
struct Decoder_DateParser {
    // The quoted `text` (length limits count the quotes) parsed as ISO
    // 8601; 0 or -1.
    static int parse(kemt::Date *result, const char *begin, const char *end);
    static int parse(kemt::Time *result, const char *begin, const char *end);
    static int parse(kemt::Datetime *result,
                     const char     *begin,
                     const char     *end);
    static int parse(kemt::DateTz *result, const char *begin, const char *end);
    static int parse(kemt::TimeTz *result, const char *begin, const char *end);
    static int parse(kemt::DatetimeTz *result,
                     const char       *begin,
                     const char       *end);
};

class Decoder {
  public:
    explicit Decoder(kyrma::Allocator *basicAllocator = nullptr);
    Decoder(const Decoder &)            = delete;
    Decoder &operator=(const Decoder &) = delete;
    ~Decoder();

    // Resets `*value` and fills it from the JSON text of `streamBuffer`
    // with `options` (null: the defaults); 0 on success, non-zero on
    // failure.
    template <class T>
    int decode(std::streambuf       *streamBuffer,
               T                    *value,
               const DecoderOptions *options);

    // The diagnostic text of the last call.
    std::string_view loggedMessages() const;

  private:
    using C  = kofber::CodecCategory;
    using FM = kofber::FormattingMode;
    using TR = TokenReader;

    kyrma::Allocator                 *d_allocator_p;
    std::optional<kemsb::MemOutStream> d_log;
    TokenReader                       d_reader;
    // The member names of the objects being decoded, one place for each
    // (0: none yet), the number of places in use and the place of the
    // current name: an object nested in a member's value takes the next
    // place, so the name of that member stays where it is, unmoved and
    // uncopied, whatever the nested text does.
    std::vector<std::unique_ptr<Decoder_MemberName>> d_names;
    std::size_t                       d_namesInUse = 1;
    std::size_t                       d_nameDepth  = 0;
    int                               d_maxDepth     = 0;
    bool                              d_skipUnknown  = false;
    int                               d_currentDepth = 0;

    std::ostream &log();

    // The name of the member being decoded.
    std::string_view elementName() const { return d_names[d_nameDepth]->view(); }

    // Makes room for `count` names.
    void addNames(std::size_t count);

    // The place of one object's member names while it is decoded: the
    // next free one, given back when the object is done.
    class NamePlace {
      public:
        explicit NamePlace(Decoder *decoder)
        : d_decoder_p(decoder)
        , d_index(decoder->d_namesInUse++)
        {
            if (decoder->d_names.size() <= d_index) {
                decoder->addNames(d_index + 1);
            }
        }
        NamePlace(const NamePlace &)            = delete;
        NamePlace &operator=(const NamePlace &) = delete;
        ~NamePlace() { --d_decoder_p->d_namesInUse; }

        std::size_t index() const { return d_index; }

      private:
        Decoder    *d_decoder_p;
        std::size_t d_index;
    };

    // Makes `name` the name of the member being decoded, kept in `place`;
    // returns its kept copy.
    std::string_view setElementName(const NamePlace &place,
                                    std::string_view name)
    {
        const std::size_t at = place.index();
        d_nameDepth          = at;
        Decoder_MemberName &kept = *d_names[at];
        kept.assign(name);
        return kept.view();
    }

    // Checks the root category and reads the first token; non-zero (with
    // the message) on failure.
    int begin(std::streambuf *streamBuffer,
              int             rootCategory,
              const DecoderOptions &options);

    // Raises the depth; false (with the message) above the limit.
    bool enterObject();

    // The unknown-member rule, standing on the member's name; `inChoice`
    // chooses the skip message.
    int unknownMember(std::string_view name, bool inChoice);

    // The same for an untagged member, standing on its value.
    int unknownUntaggedMember(std::string_view name, bool inChoice);

    template <class T>
    int decodeValue(T *value, int mode);
    template <class T>
    int decodeSequence(T *value, int mode);
    template <class T>
    int decodeChoice(T *value, int mode);
    template <class T>
    int decodeArray(T *value, int mode);
    template <class T>
    int decodeNullable(T *value, int mode);
    template <class T>
    int decodeEnumeration(T *value);
    template <class T>
    int decodeSimple(T *value);
    template <class T>
    int decodeBytes(T *value);
    template <class T>
    int decodeMember(T *value, std::string_view name);

    // The member `info` described (just looked up by name), standing on
    // its value: a dynamic value is visited by the id of that description,
    // which it answers without a second look-up by name; others by name.
    template <class T>
    int decodeMember(T                        *value,
                     const kofber::MemberInfo &info,
                     std::string_view          name);
};

// ============================================================================
//                           template implementations
// ============================================================================

template <class T>
int Decoder::decode(std::streambuf       *streamBuffer,
                    T                    *value,
                    const DecoderOptions *options)
{
    static const DecoderOptions s_defaults;
    if (int rc = begin(streamBuffer, kofber::CodecTypeUtil::category(*value),
                       options ? *options : s_defaults)) {
        return rc;
    }
    kofber::CodecTypeUtil::reset(value);
    const int rc = decodeValue(value, FM::e_DEFAULT);
    d_reader.reset(nullptr);
    return rc;
}

template <class T>
int Decoder::decodeValue(T *value, int mode)
{
    constexpr int k_CAT = kofber::codecCategoryOf<T>;
    if constexpr (k_CAT == C::e_DYNAMIC) {
        switch (value->codecCategory()) {
          case C::e_SEQUENCE:
            if constexpr (kofber::BerHasSequence<T>) {
                return decodeSequence(value, mode);
            }
            break;
          case C::e_CHOICE:
            if constexpr (kofber::BerHasChoice<T>) {
                return decodeChoice(value, mode);
            }
            break;
          case C::e_ARRAY:
            if constexpr (kofber::BerHasArray<T>) {
                return decodeArray(value, mode);
            }
            break;
          case C::e_NULLABLE:
            if constexpr (kofber::BerHasNullable<T>) {
                return decodeNullable(value, mode);
            }
            break;
          case C::e_ENUMERATION:
            if constexpr (kofber::BerHasEnumeration<T>) {
                return decodeEnumeration(value);
            }
            break;
          case C::e_SIMPLE:
            if constexpr (kofber::BerHasSimple<T>) {
                return value->manipulateSimple(
                    [&](auto &scalar) { return decodeSimple(&scalar); });
            }
            break;
        }
        log() << "Unsupported category reported by a dynamic value" << '\n';
        return -1;
    }
    else if constexpr (k_CAT == C::e_SEQUENCE) {
        return decodeSequence(value, mode);
    }
    else if constexpr (k_CAT == C::e_CHOICE) {
        return decodeChoice(value, mode);
    }
    else if constexpr (k_CAT == C::e_ARRAY) {
        return decodeArray(value, mode);
    }
    else if constexpr (k_CAT == C::e_NULLABLE) {
        return decodeNullable(value, mode);
    }
    else if constexpr (k_CAT == C::e_ENUMERATION) {
        return decodeEnumeration(value);
    }
    else if constexpr (k_CAT == C::e_CUSTOMIZED) {
        using Base = std::remove_cvref_t<decltype(value->baseValue())>;
        Base base{};
        if (int rc = decodeValue(&base, mode)) {
            return rc;
        }
        return value->fromBase(base) ? -1 : 0;
    }
    else {
        return decodeSimple(value);
    }
}

template <class T>
int Decoder::decodeMember(T *value, std::string_view name)
{
    // Decodes the member `name` standing on its value; 1 when unknown.
    bool      found = false;
    const int rc    = value->manipulateAttribute(
        [&](auto &member, const kofber::MemberInfo &info) {
            found = true;
            return decodeValue(&member, info.formattingMode);
        },
        name.data(), int(name.size()));
    return found ? (rc ? -1 : 0) : 1;
}

template <class T>
int Decoder::decodeMember(T                        *value,
                          const kofber::MemberInfo &info,
                          std::string_view          name)
{
    if constexpr (kofber::codecCategoryOf<T> == C::e_DYNAMIC) {
        (void)name;
        bool      found = false;
        const int rc    = value->manipulateAttribute(
            [&](auto &member, const kofber::MemberInfo &described) {
                found = true;
                return decodeValue(&member, described.formattingMode);
            },
            info.id);
        return found ? (rc ? -1 : 0) : 1;
    }
    else {
        (void)info;
        return decodeMember(value, name);
    }
}

template <class T>
int Decoder::decodeSequence(T *value, int mode)
{
    if (mode & FM::e_UNTAGGED) {
        const std::string name(elementName());
        if (!value->lookupAttributeInfo(name.data(), int(name.size()))) {
            return unknownUntaggedMember(name, false);
        }
        if (0 != decodeMember(value, name)) {
            log() << "Could not decode sequence, error decoding "
                  << "element or bad element name '" << name << "' \n";
            return -1;
        }
        return 0;
    }
    const NamePlace place(this);
    if (!enterObject()) {
        return -1;
    }
    if (d_reader.tokenKind() != TR::e_OBJECT_START) {
        log() << "Could not decode sequence, missing starting '{'\n";
        return -1;
    }
    if (0 != d_reader.advance()) {
        log() << "Could not decode sequence, "
              << "error reading token after '{'\n";
        return -1;
    }
    for (;;) {
        const int kind = d_reader.tokenKind();
        if (kind == TR::e_OBJECT_END) {
            --d_currentDepth;
            return 0;
        }
        if (kind != TR::e_MEMBER_NAME) {
            log() << "Could not decode sequence, "
                  << "missing terminator '}' or seperator ','\n";
            return -1;
        }
        const char *begin;
        const char *end;
        if (0 != d_reader.tokenValue(&begin, &end) || begin == end) {
            log() << "Error reading attribute name after '{'\n";
            return -1;
        }
        const std::string_view name(begin, std::size_t(end - begin));
        if (const kofber::MemberInfo *found =
                value->lookupAttributeInfo(begin, int(end - begin))) {
            // The description is the value's, valid until its next look-up.
            const kofber::MemberInfo info = *found;
            const std::string_view current = setElementName(place, name);
            if (0 != d_reader.advance()) {
                log() << "Error reading value for attribute '" << current
                      << "' \n";
                return -1;
            }
            if (0 != decodeMember(value, info, current)) {
                log() << "Could not decode sequence, error decoding "
                      << "element or bad element name '" << current
                      << "' \n";
                return -1;
            }
            d_nameDepth = place.index();
        }
        else if (int rc = unknownMember(
                     setElementName(place, name), false)) {
            return rc;
        }
        if (0 != d_reader.advance()) {
            log() << "Could not decode sequence, error reading token"
                  << " after value for attribute '" << elementName()
                  << "' \n";
            return -1;
        }
    }
}

template <class T>
int Decoder::decodeChoice(T *value, int mode)
{
    const auto decodeSelection = [&]() {
        return value->manipulateSelection(
            [&](auto &selection, const kofber::MemberInfo &info) {
                return decodeValue(&selection, info.formattingMode);
            });
    };
    if (mode & FM::e_UNTAGGED) {
        const std::string name(elementName());
        if (!value->lookupSelectionInfo(name.data(), int(name.size()))) {
            return unknownUntaggedMember(name, true);
        }
        if (0 != value->makeSelection(name.data(), int(name.size()))) {
            log() << "Could not decode choice, bad selection name '" << name
                  << "' \n";
            return -1;
        }
        if (0 != decodeSelection()) {
            log() << "Could not decode choice, selection "
                  << "was not decoded\n";
            return -1;
        }
        return 0;
    }
    const NamePlace place(this);
    if (!enterObject()) {
        return -1;
    }
    if (d_reader.tokenKind() != TR::e_OBJECT_START) {
        log() << "Could not decode choice, missing starting {\n";
        return -1;
    }
    if (0 != d_reader.advance()) {
        log() << "Could not decode choice, "
              << "error reading token after {\n";
        return -1;
    }
    if (d_reader.tokenKind() == TR::e_MEMBER_NAME) {
        const char *begin;
        const char *end;
        if (0 != d_reader.tokenValue(&begin, &end) || begin == end) {
            log() << "Error reading selection name after '{'\n";
            return -1;
        }
        const std::string name(setElementName(
            place, std::string_view(begin, std::size_t(end - begin))));
        if (value->lookupSelectionInfo(name.data(), int(name.size()))) {
            if (0 != value->makeSelection(name.data(), int(name.size()))) {
                log() << "Could not decode choice, bad selection "
                      << "name '" << name << "' \n";
                return -1;
            }
            if (0 != d_reader.advance()) {
                log() << "Could not decode choice, "
                      << "error reading value \n";
                return -1;
            }
            if (0 != decodeSelection()) {
                log() << "Could not decode choice, selection "
                      << "was not decoded\n";
                return -1;
            }
        }
        else if (int rc = unknownMember(name, true)) {
            return rc;
        }
        if (0 != d_reader.advance()) {
            log() << "Could not decode choice, error reading "
                  << "token after value for selection \n";
            return -1;
        }
    }
    if (d_reader.tokenKind() != TR::e_OBJECT_END) {
        log() << "Could not decode choice, "
              << "missing terminator '}'\n";
        return -1;
    }
    --d_currentDepth;
    return 0;
}

template <class T>
int Decoder::decodeArray(T *value, int mode)
{
    if (d_reader.tokenKind() != TR::e_ARRAY_START) {
        log() << "Could not decode vector, missing start token: '['\n";
        return -1;
    }
    if (int rc = d_reader.advance()) {
        return rc;
    }
    for (int i = 0;; ++i) {
        const int kind = d_reader.tokenKind();
        if (kind == TR::e_ARRAY_END) {
            return 0;
        }
        if (kind != TR::e_VALUE && kind != TR::e_OBJECT_START) {
            log() << "Erroneous token found instead of array element\n";
            return -1;
        }
        // Resized, not appended to: a repeated member overwrites from
        // element 0.
        kofber::CodecTypeUtil::resize(value, i + 1);
        const int rc = kofber::CodecTypeUtil::manipulateElement(
            value, [&](auto &element) { return decodeValue(&element, mode); },
            i);
        if (rc != 0) {
            log() << "Error adding element '" << i << "'\n";
            return -1;
        }
        if (0 != d_reader.advance()) {
            log() << "Error reading token after value of element '" << i
                  << "'\n";
            return -1;
        }
    }
}

template <class T>
int Decoder::decodeNullable(T *value, int mode)
{
    if (d_reader.tokenKind() == TR::e_VALUE) {
        const char *begin;
        const char *end;
        if (0 == d_reader.tokenValue(&begin, &end)
            && std::string_view(begin, std::size_t(end - begin)) == "null") {
            return 0;
        }
    }
    kofber::CodecTypeUtil::makeValue(value);
    return kofber::CodecTypeUtil::manipulateValue(value, [&](auto &held) {
        return decodeValue(&held, mode & ~FM::e_NILLABLE);
    });
}

template <class T>
int Decoder::decodeEnumeration(T *value)
{
    if (d_reader.tokenKind() != TR::e_VALUE) {
        log() << "Enumeration element value was not found\n";
        return -1;
    }
    const char *begin;
    const char *end;
    std::string content;
    if (0 != d_reader.tokenValue(&begin, &end) || end - begin < 3
        || *begin != '"' || end[-1] != '"'
        || 0 != ValueParserUtil::getString(&content, begin, end)) {
        log() << "Error reading enumeration value\n";
        return -1;
    }
    if (0 != kofber::CodecTypeUtil::fromString(value, content.data(),
                                               int(content.size()))) {
        log() << "Could not decode Enum String, value not allowed " << '"'
              << std::string_view(begin, std::size_t(end - begin)) << '"'
              << '\n';
        return -1;
    }
    return 0;
}

template <class T>
int Decoder::decodeBytes(T *value)
{
    if (d_reader.tokenKind() != TR::e_VALUE) {
        log() << "Could not decode vector<char> "
              << "expected as an element value\n";
        return -1;
    }
    const char *begin;
    const char *end;
    if (0 != d_reader.tokenValue(&begin, &end)) {
        log() << "Error reading customized type element value\n";
        return -1;
    }
    if constexpr (std::is_same_v<T, std::vector<char>>) {
        return ValueParserUtil::getBytes(value, begin, end);
    }
    else {
        std::vector<char> bytes;
        if (0 != ValueParserUtil::getBytes(&bytes, begin, end)) {
            return -1;
        }
        value->assign(bytes.begin(), bytes.end());
        return 0;
    }
}

template <class T>
int Decoder::decodeSimple(T *value)
{
    if constexpr (kofber::isByteVector<T>) {
        return decodeBytes(value);
    }
    else {
        if (d_reader.tokenKind() != TR::e_VALUE) {
            log() << "Simple element value was not found\n";
            return -1;
        }
        const char *b;
        const char *e;
        if (0 != d_reader.tokenValue(&b, &e)) {
            log() << "Error reading simple value\n";
            return -1;
        }
        using P = ValueParserUtil;
        if constexpr (std::is_same_v<T, bool>) {
            return P::getBool(value, b, e);
        }
        else if constexpr (std::is_same_v<T, char>) {
            return P::getChar(value, b, e);
        }
        else if constexpr (std::is_same_v<T, signed char>) {
            char c;
            const int rc = P::getChar(&c, b, e);
            *value = static_cast<signed char>(c);
            return rc;
        }
        else if constexpr (std::is_same_v<T, short>) {
            return P::getShort(value, b, e);
        }
        else if constexpr (std::is_same_v<T, int>) {
            return P::getInt(value, b, e);
        }
        else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>
                           && sizeof(T) == 8) {
            std::int64_t v;
            if (0 != P::getInt64(&v, b, e)) {
                return -1;
            }
            *value = T(v);
            return 0;
        }
        else if constexpr (std::is_same_v<T, float>) {
            double d;
            if (0 != P::getDouble(&d, b, e)) {
                return -1;
            }
            *value = float(d);
            return 0;
        }
        else if constexpr (std::is_same_v<T, double>) {
            return P::getDouble(value, b, e);
        }
        else if constexpr (std::is_same_v<T, kemdfp::Decimal64>) {
            return P::getDecimal64(value, b, e);
        }
        else if constexpr (kofber::isBerString<T>) {
            return P::getString(value, b, e);
        }
        else if constexpr (kofber::isBerDateOrTime<T>) {
            return Decoder_DateParser::parse(value, b, e);
        }
        else {
            static_assert(!sizeof(T *), "not a JSON scalar");
            return -1;
        }
    }
}

}  // namespace kofjsn

#endif
