#ifndef INCLUDED_KOFXML_ENCODER
#define INCLUDED_KOFXML_ENCODER

// The XML encoder's frame: it writes a value as an XML document into a
// stream buffer, formatted by the XML encoder options, through a
// `kofxml::MarkupWriter`: the declaration, the root element with its
// namespace attributes, the content (written by the value's own content
// writer, which the codec instances of each message type supply), and the
// root's end tag.  It also encodes byte vectors by formatting mode and
// keeps a log of problems ("message: index=.. tag=.. formattingMode=..")
// that it copies to the caller's error or warning stream.
//
// Requires: the options and the caller's streams outlive the encoder; one
// thread at a time.
//
//   kofxml::Encoder encoder(&options);
//   int rc = encoder.encode(&buffer, "Record",
//                           [&](kofxml::MarkupWriter *w, int mode) {
//                               return writeMembers(w, value, mode); });

#include <kofxml_markupwriter.h>
#include <kofxml_typesprintutil.h>

#include <kofber_bertypeutil.h>
#include <kofber_codectype.h>
#include <kofber_memberinfo.h>

#include <kemsb_memoutstream.h>

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <optional>
#include <streambuf>
#include <string_view>

namespace kyrma {
class Allocator;
}

namespace kofxml {

class EncoderOptions;

class Encoder {
  public:
    // The diagnostic stream: a memory stream over the encoder's allocator.
    using MemOutStream = kemsb::MemOutStream;

    // Writes the root value's content (attributes, then content or child
    // elements) with the root's formatting mode; 0 or -1.
    using ContentWriter = std::function<int(MarkupWriter *writer,
                                            int           formattingMode)>;

    // An encoder with `options` (null: the defaults); problems of an
    // encode are copied to `errorStream` (severity 2) or `warningStream`
    // (severity 1) when given.
    explicit Encoder(const EncoderOptions *options,
                     kyrma::Allocator     *basicAllocator = nullptr);
    Encoder(const EncoderOptions *options,
            std::ostream         *errorStream,
            std::ostream         *warningStream,
            kyrma::Allocator     *basicAllocator = nullptr);
    Encoder(const Encoder &) = delete;
    Encoder &operator=(const Encoder &) = delete;
    ~Encoder();

    // Writes the document: the declaration (with `OutputXMLHeader`), the
    // root element named `Tag`, else `typeName`, else "anyType", its
    // namespace attributes, the content through `writeContent`, and the
    // end tag; then synchronises the stream buffer.  0, or -1 when the
    // content writer failed ("Failed to encode" is logged).
    int encode(std::streambuf      *streamBuffer,
               std::string_view     typeName,
               const ContentWriter &writeContent);

    // The same document written through `writer` (the stream buffer is
    // not synchronised).
    int encode(MarkupWriter        *writer,
               std::string_view     typeName,
               const ContentWriter &writeContent);

    // Writes `value`, of any type of the codec type protocol, as a
    // document (root named `Tag`, else the value's type name, else
    // "anyType") into `streamBuffer`, or through `writer`; the stream
    // buffer is synchronised whatever the result.  0, or -1 with the
    // problems logged.
    template <class T>
    int encode(std::streambuf *streamBuffer, const T &value);
    template <class T>
    int encode(MarkupWriter *writer, const T &value);

    // The steps of the walk, each 0 or -1: `value` as the content of the
    // open element, as an element named `tag`, as an element under the
    // null rules (`value` NULLABLE), and as an attribute of the open start
    // tag.
    template <class T>
    int encodeContent(MarkupWriter *writer, const T &value, int mode);
    template <class T>
    int encodeElement(MarkupWriter    *writer,
                      const T         &value,
                      std::string_view tag,
                      int              mode);
    template <class T>
    int encodeNullableElement(MarkupWriter    *writer,
                              const T         &value,
                              std::string_view tag,
                              int              mode);
    template <class T>
    int encodeAttribute(MarkupWriter    *writer,
                        const T         &value,
                        std::string_view name,
                        int              mode);

    // A byte vector as element(s) named `tag`, by `formattingMode`: the
    // list bit writes one element holding the bytes as a list of decimal
    // values; low bits 2, 3 or 4 one element of hexadecimal, base64 or
    // text; the others one element per byte, each a decimal value.  0, or
    // -1 with the problem logged.
    int encodeBytes(MarkupWriter    *writer,
                    const char      *data,
                    std::size_t      numBytes,
                    std::string_view tag,
                    int              formattingMode);

    // Raises the severity to at least 2 and logs one line: the message,
    // ':', " index=" and the index when it is not negative, " tag=" and the
    // tag, " formattingMode=" and the mode.
    void logFailure(std::string_view message,
                    std::string_view tag,
                    int              formattingMode,
                    int              index);

    // The problems logged by the current (or last) encode.
    std::string_view loggedMessages() const;

    // 0 none, 1 warning, 2 error: the highest of the current encode.
    int severity() const { return d_severity; }

    const EncoderOptions *options() const { return d_options_p; }

    // The name a value gives the root element; null when none.
    template <class T>
    static const char *typeNameOf(const T &value);

  private:
    using C  = kofber::CodecCategory;
    using FM = kofber::FormattingMode;

    template <class T>
    int encodeSequence(MarkupWriter *writer, const T &value, int mode);
    template <class T>
    int encodeTaggedContent(MarkupWriter    *writer,
                            const T         &value,
                            std::string_view tag,
                            int              mode);
    template <class T>
    int encodeArrayElements(MarkupWriter    *writer,
                            const T         &value,
                            std::string_view tag,
                            int              mode);
    template <class T>
    int printContent(MarkupWriter *writer, const T &value, int mode);

    int encodeByteList(MarkupWriter *, const char *, std::size_t,
                       std::string_view);
    int encodeByteArray(MarkupWriter *, const char *, std::size_t,
                        std::string_view, int);

    const EncoderOptions       *d_options_p;
    kyrma::Allocator           *d_allocator_p;
    std::optional<MemOutStream> d_messages;
    int                         d_severity        = 0;
    std::ostream               *d_errorStream_p   = nullptr;
    std::ostream               *d_warningStream_p = nullptr;
};

// ============================================================================
//                           template implementations
// ============================================================================

namespace Encoder_Imp {

using C = kofber::CodecCategory;

template <class T>
constexpr bool isA(int category)
{
    constexpr int k_CAT = kofber::codecCategoryOf<T>;
    if (k_CAT == category) {
        return true;
    }
    if constexpr (k_CAT == C::e_DYNAMIC) {
        return kofber::BerTypeUtil::dynamicOffers<T>(category);
    }
    return false;
}

// The value's category when `T` can serve it, else CUSTOMIZED (which every
// step refuses).
template <class T>
int categoryOf(const T &value)
{
    const int category = kofber::CodecTypeUtil::category(value);
    constexpr int k_CAT = kofber::codecCategoryOf<T>;
    if constexpr (k_CAT == C::e_DYNAMIC) {
        switch (category) {
          case C::e_SEQUENCE:
            return isA<T>(C::e_SEQUENCE) ? category : C::e_CUSTOMIZED;
          case C::e_CHOICE:
            return isA<T>(C::e_CHOICE) ? category : C::e_CUSTOMIZED;
          case C::e_ARRAY:
            return isA<T>(C::e_ARRAY) ? category : C::e_CUSTOMIZED;
          case C::e_NULLABLE:
            return isA<T>(C::e_NULLABLE) ? category : C::e_CUSTOMIZED;
          case C::e_ENUMERATION:
            return isA<T>(C::e_ENUMERATION) ? category : C::e_CUSTOMIZED;
          case C::e_SIMPLE:
            return isA<T>(C::e_SIMPLE) ? category : C::e_CUSTOMIZED;
          default:
            return C::e_CUSTOMIZED;
        }
    }
    return category;
}

template <class T>
bool isNullValue(const T &value)
{
    if constexpr (isA<T>(C::e_NULLABLE)) {
        return categoryOf(value) == C::e_NULLABLE
               && kofber::CodecTypeUtil::isNull(value);
    }
    else {
        (void)value;
        return false;
    }
}

inline std::string_view nameOf(const kofber::MemberInfo &info)
{
    return info.name ? std::string_view(info.name, std::size_t(
                                                       info.nameLength))
                     : std::string_view();
}

}  // namespace Encoder_Imp

template <class T>
const char *Encoder::typeNameOf(const T &value)
{
    if constexpr (requires { value.typeName(); }) {
        return value.typeName();
    }
    else if constexpr (requires { T::className(); }) {
        return T::className();
    }
    else {
        (void)value;
        return nullptr;
    }
}

template <class T>
int Encoder::encode(std::streambuf *streamBuffer, const T &value)
{
    const char *name = typeNameOf(value);
    return encode(streamBuffer, name ? std::string_view(name)
                                     : std::string_view(),
                  [&](MarkupWriter *writer, int mode) {
                      return encodeContent(writer, value, mode);
                  });
}

template <class T>
int Encoder::encode(MarkupWriter *writer, const T &value)
{
    const char *name = typeNameOf(value);
    return encode(writer, name ? std::string_view(name) : std::string_view(),
                  [&](MarkupWriter *w, int mode) {
                      return encodeContent(w, value, mode);
                  });
}

template <class T>
int Encoder::printContent(MarkupWriter *writer, const T &value, int mode)
{
    writer->beginContent();
    TypesPrintUtil::print(writer->stream(), value, mode, d_options_p);
    return writer->isGood() ? 0 : -1;
}

template <class T>
int Encoder::encodeContent(MarkupWriter *writer, const T &value, int mode)
{
    using namespace Encoder_Imp;
    switch (categoryOf(value)) {
      case C::e_SEQUENCE:
        if constexpr (isA<T>(C::e_SEQUENCE)) {
            return encodeSequence(writer, value, mode);
        }
        break;
      case C::e_CHOICE:
        if constexpr (isA<T>(C::e_CHOICE)) {
            if (value.selectionId() == -1) {
                logFailure("Undefined selection is not allowed ", "???",
                           mode, -1);
                return -1;
            }
            return value.accessSelection(
                [&](const auto &selection, const kofber::MemberInfo &info) {
                    using S = std::remove_cvref_t<decltype(selection)>;
                    if (categoryOf<S>(selection) == C::e_NULLABLE) {
                        return encodeNullableElement(writer, selection,
                                                     nameOf(info),
                                                     info.formattingMode);
                    }
                    return encodeElement(writer, selection, nameOf(info),
                                         info.formattingMode);
                });
        }
        break;
      case C::e_ENUMERATION:
      case C::e_SIMPLE:
      case C::e_ARRAY:
        return printContent(writer, value, mode);
      case C::e_NULLABLE:
        if constexpr (isA<T>(C::e_NULLABLE)) {
            if (kofber::CodecTypeUtil::isNull(value)) {
                return -1;
            }
            return kofber::CodecTypeUtil::accessValue(
                value, [&](const auto &held) {
                    return encodeContent(writer, held, mode);
                });
        }
        break;
      default:
        break;
    }
    return -1;
}

template <class T>
int Encoder::encodeSequence(MarkupWriter *writer, const T &value, int)
{
    using namespace Encoder_Imp;
    int  simpleContentId  = 0;
    bool hasSimpleContent = false;
    bool hasSubElements   = false;
    int  rc               = value.accessAttributes(
        [&](const auto &member, const kofber::MemberInfo &info) {
            const int mode = info.formattingMode;
            if (mode & FM::e_SIMPLE_CONTENT) {
                simpleContentId  = info.id;
                hasSimpleContent = true;
                return 0;
            }
            if (mode & FM::e_ATTRIBUTE) {
                return isNullValue(member)
                           ? 0
                           : encodeAttribute(writer, member, nameOf(info),
                                             mode);
            }
            hasSubElements = true;
            return 0;
        });
    if (rc != 0) {
        return -1;
    }
    if (hasSimpleContent) {
        return value.accessAttribute(
                   [&](const auto &member, const kofber::MemberInfo &info) {
                       // A nullable member has no content form.
                       if (categoryOf(member) == C::e_NULLABLE) {
                           return -1;
                       }
                       return encodeContent(writer, member,
                                            info.formattingMode);
                   },
                   simpleContentId) == 0
                   ? 0
                   : -1;
    }
    if (!hasSubElements) {
        return 0;
    }
    rc = value.accessAttributes(
        [&](const auto &member, const kofber::MemberInfo &info) {
            const int mode = info.formattingMode;
            if (mode & FM::e_ATTRIBUTE) {
                return 0;
            }
            if (categoryOf(member) == C::e_NULLABLE) {
                return encodeNullableElement(writer, member, nameOf(info),
                                             mode);
            }
            return encodeElement(writer, member, nameOf(info), mode);
        });
    return rc == 0 ? 0 : -1;
}

template <class T>
int Encoder::encodeTaggedContent(MarkupWriter    *writer,
                                 const T         &value,
                                 std::string_view tag,
                                 int              mode)
{
    const bool tagged = (mode & FM::e_UNTAGGED) == 0;
    if (tagged) {
        writer->startTag(tag);
    }
    if (0 != encodeContent(writer, value, mode)) {
        logFailure("Unable to encode value", tag, mode, -1);
        return -1;
    }
    if (tagged) {
        writer->endTag(tag);
    }
    if (!writer->isGood()) {
        logFailure("Formatter was invalidated for", tag, mode, -1);
        return -1;
    }
    return 0;
}

template <class T>
int Encoder::encodeArrayElements(MarkupWriter    *writer,
                                 const T         &value,
                                 std::string_view tag,
                                 int              mode)
{
    using namespace Encoder_Imp;
    if (mode & FM::e_LIST) {
        // One element (tagged even when UNTAGGED), closed in any case.
        writer->startTag(tag);
        writer->beginContent();
        TypesPrintUtil::print(writer->stream(), value, mode, d_options_p);
        writer->endTag(tag);
        if (!writer->isGood()) {
            logFailure("Error while encoding list for", tag, 0, -1);
            return -1;
        }
        return 0;
    }
    const int size = kofber::CodecTypeUtil::size(value);
    for (int i = 0; i < size; ++i) {
        const int rc = kofber::CodecTypeUtil::accessElement(
            value,
            [&](const auto &element) {
                if (categoryOf(element) == C::e_NULLABLE) {
                    return encodeNullableElement(writer, element, tag, mode);
                }
                return encodeElement(writer, element, tag, mode);
            },
            i);
        if (rc != 0) {
            logFailure("Error while encoding array element", tag, mode, i);
            return -1;
        }
    }
    return 0;
}

template <class T>
int Encoder::encodeElement(MarkupWriter    *writer,
                           const T         &value,
                           std::string_view tag,
                           int              mode)
{
    using namespace Encoder_Imp;
    switch (categoryOf(value)) {
      case C::e_SEQUENCE:
      case C::e_CHOICE:
      case C::e_ENUMERATION:
        return encodeTaggedContent(writer, value, tag, mode);
      case C::e_SIMPLE:
        if constexpr (kofber::isByteVector<T>) {
            return encodeBytes(writer, value.data(), value.size(), tag,
                               mode);
        }
        else if constexpr (kofber::codecCategoryOf<T> == C::e_DYNAMIC
                           && kofber::BerHasSimple<T>) {
            int rc = 0;
            value.accessSimple([&](const auto &scalar) {
                using S = std::remove_cvref_t<decltype(scalar)>;
                if constexpr (kofber::isByteVector<S>) {
                    rc = encodeBytes(writer, scalar.data(), scalar.size(),
                                     tag, mode);
                }
                else {
                    rc = encodeTaggedContent(writer, scalar, tag, mode);
                }
                return 0;
            });
            return rc;
        }
        else {
            return encodeTaggedContent(writer, value, tag, mode);
        }
      case C::e_NULLABLE:
        if constexpr (isA<T>(C::e_NULLABLE)) {
            if (kofber::CodecTypeUtil::isNull(value)) {
                return -1;
            }
            return kofber::CodecTypeUtil::accessValue(
                value, [&](const auto &held) {
                    return encodeElement(writer, held, tag, mode);
                });
        }
        break;
      case C::e_ARRAY:
        if constexpr (isA<T>(C::e_ARRAY)) {
            return encodeArrayElements(writer, value, tag, mode);
        }
        break;
      default:
        break;
    }
    return -1;
}

template <class T>
int Encoder::encodeNullableElement(MarkupWriter    *writer,
                                   const T         &value,
                                   std::string_view tag,
                                   int              mode)
{
    using namespace Encoder_Imp;
    if constexpr (isA<T>(C::e_NULLABLE)) {
        if (!kofber::CodecTypeUtil::isNull(value)) {
            const int rc = kofber::CodecTypeUtil::accessValue(
                value, [&](const auto &held) {
                    return encodeElement(writer, held, tag, mode);
                });
            return rc == 0 && writer->isGood() ? 0 : -1;
        }
        if (mode & FM::e_NILLABLE) {
            writer->startTag(tag);
            if (!d_options_p->objectNamespace().empty()
                && d_options_p->outputXSIAlias()) {
                writer->addAttribute("xsi:nil", std::string_view("true"),
                                     FM::e_TEXT);
            }
            writer->endTag(tag);
        }
        return writer->isGood() ? 0 : -1;
    }
    else {
        return encodeElement(writer, value, tag, mode);
    }
}

template <class T>
int Encoder::encodeAttribute(MarkupWriter    *writer,
                             const T         &value,
                             std::string_view name,
                             int              mode)
{
    if (Encoder_Imp::isNullValue(value)) {
        return -1;
    }
    if (writer->tagState() == MarkupWriter::e_IN_START_TAG) {
        writer->addAttribute(name, value, mode);
    }
    else {
        // No start tag to carry it (an untagged value after content):
        // writing it would corrupt the content.
        writer->stream().setstate(std::ios_base::failbit);
    }
    if (!writer->isGood()) {
        logFailure("Failed to encode attribute", name, mode, -1);
        return -1;
    }
    return 0;
}

}  // namespace kofxml

#endif
