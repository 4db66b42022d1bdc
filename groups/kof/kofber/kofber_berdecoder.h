#ifndef INCLUDED_KOFBER_BERDECODER
#define INCLUDED_KOFBER_BERDECODER

// Reads one BER element from a stream buffer into a value that answers the
// codec type protocol (`kofber_codectype.h`): the twin of
// `kofber::BerEncoder`.  Definite and indefinite lengths are accepted,
// members may come in any order, unknown members and selections are
// skipped and counted (unless the options forbid it), the nesting is
// bounded by `MaxDepth` (clamped to the codec layer's ceiling, skipped
// elements included) and arrays and byte vectors by `MaxSequenceSize`.
//
// A failure returns non-zero and leaves in the diagnostic text the message
// and the path of elements that led to it, innermost first:
//   ERROR: Error reading value for simple type
//    within  depth=2 pos=(4,6) tag=(CTX-P-3) len=5 name=urls
//    within  depth=1 pos=(0,4) tag=(UNV-C-SEQUENCE) len=-1
// The value is then partly decoded and the caller discards it.  Octets
// after the element are not read.
//
// Requires: the options outlive the decoder.  One thread at a time per
// decoder; options may be shared read-only.
//
//   kofber::BerDecoder decoder(&options);
//   if (decoder.decode(&streamBuf, &message)) {
//       log(decoder.loggedMessages());
//   }

#include <kofber_berconstants.h>
#include <kofber_berdecoderoptions.h>
#include <kofber_bertypeutil.h>
#include <kofber_berutil.h>
#include <kofber_codectype.h>
#include <kofber_memberinfo.h>

#include <kemsb_memoutstream.h>

#include <optional>
#include <streambuf>
#include <string_view>

namespace kyrma {
class Allocator;
}

namespace kofber {

class BerDecoder;

// One element being read.  Nodes live on the call stack and chain through
// their parents; destroying one adds its octets to its parent's body.
class BerDecoder_Node {
  public:
    // Links to the decoder's innermost node, raises the depth and inherits
    // the parent's formatting mode.
    explicit BerDecoder_Node(BerDecoder *decoder);
    BerDecoder_Node(const BerDecoder_Node &)            = delete;
    BerDecoder_Node &operator=(const BerDecoder_Node &) = delete;
    ~BerDecoder_Node();

    // The depth check, then the identifier and length octets.
    int readTagHeader();

    // End-of-contents octets, or the check that a definite body was read
    // exactly.
    int readTagTrailer();

    // Whether the body holds more elements.
    bool hasMore();

    // Discards the element whose header was just read.
    int skipField();

    // Records `message` with the path to the root; returns non-zero.
    int logError(const char *message);

    // Takes the member's formatting mode and name.
    void setMember(const MemberInfo &info)
    {
        d_formattingMode  = info.formattingMode;
        d_fieldName       = info.name;
        d_fieldNameLength = info.nameLength;
    }

    // Reads the primitive contents into `value` ("Error reading value for
    // simple type").
    template <class T>
    int readSimple(T *value);

    // Reads a byte vector in its primitive form.
    template <class T>
    int readBytes(T *value);

    int  tagClass() const { return d_tagClass; }
    int  tagType() const { return d_tagType; }
    int  tagNumber() const { return d_tagNumber; }
    int  expectedLength() const { return d_expectedLength; }
    int  formattingMode() const { return d_formattingMode; }
    bool isConstructed() const
    {
        return d_tagType == BerConstants::e_CONSTRUCTED;
    }
    bool isPrimitive() const { return d_tagType == BerConstants::e_PRIMITIVE; }

  private:
    friend class BerDecoder;

    BerDecoder      *d_decoder_p;
    BerDecoder_Node *d_parent_p;
    int              d_tagClass;
    int              d_tagType;
    int              d_tagNumber;
    int              d_expectedLength;
    int              d_headerLength;
    int              d_consumedBodyLength;
    int              d_consumedTailLength;
    int              d_formattingMode;
    const char      *d_fieldName;
    int              d_fieldNameLength;

    int  skipDefinite();
    void printNode(std::ostream &out, int depth) const;
    void trace(const char *what);
};

class BerDecoder {
  public:
    // The diagnostic stream, over the decoder's allocator.
    using MemOutStream = kemsb::MemOutStream;

    // A decoder with `options` (null: the defaults for every call).
    explicit BerDecoder(const BerDecoderOptions *options        = nullptr,
                        kyrma::Allocator        *basicAllocator = nullptr);
    BerDecoder(const BerDecoder &)            = delete;
    BerDecoder &operator=(const BerDecoder &) = delete;
    ~BerDecoder();

    // Resets `*value` and reads one element into it; 0 on success, 2 (the
    // error severity) on failure, with the diagnostic text written.
    template <class T>
    int decode(std::streambuf *streamBuffer, T *value);

    // The diagnostic text of the last call.
    std::string_view loggedMessages() const;

    // 0 after a success, 2 after a failure.
    int errorSeverity() const { return d_severity; }

    // Unknown members and selections skipped by the last call.
    int numUnknownElementsSkipped() const
    {
        return d_numUnknownElementsSkipped;
    }

    // Forwarders under the names other callers use.
    static int readTagAndLength(BerDecoder_Node *node)
    {
        return node->readTagHeader();
    }
    static int readEndOfContents(BerDecoder_Node *node)
    {
        return node->readTagTrailer();
    }

  private:
    friend class BerDecoder_Node;

    const BerDecoderOptions    *d_options_p;
    kyrma::Allocator           *d_allocator_p;
    std::optional<MemOutStream> d_logStream;
    int                         d_severity;
    std::streambuf             *d_streamBuf_p;
    int                         d_currentDepth;
    int                         d_numUnknownElementsSkipped;
    BerDecoder_Node            *d_topNode_p;
    const BerDecoderOptions    *d_callOptions_p;  // never null during a call
    int                         d_maxDepth;       // clamped

    void          begin(std::streambuf *streamBuffer);
    void          end();
    MemOutStream &logStream();

    template <class T>
    int decodeRoot(T *value);
    template <class T>
    int decodeImpl(BerDecoder_Node *node, T *value);
    template <class T>
    int decodeSequence(BerDecoder_Node *node, T *value);
    template <class T>
    int decodeChoice(BerDecoder_Node *node, T *value);
    template <class T>
    int decodeSelection(BerDecoder_Node *node, T *value);
    template <class T>
    int decodeArray(BerDecoder_Node *node, T *value);
    template <class T>
    int decodeNullable(BerDecoder_Node *node, T *value);
    template <class T>
    int decodeEnumeration(BerDecoder_Node *node, T *value);
    template <class T>
    int decodeCustomized(BerDecoder_Node *node, T *value);
    template <class T>
    int decodeSimple(BerDecoder_Node *node, T *value);
    template <class T>
    int decodeByteArray(BerDecoder_Node *node, T *value);

    // Whether `tagNumber` is the universal tag of `value` under `mode`, or
    // its accepted alternative (binary dates).
    template <class T>
    static bool isExpectedTag(const T &value, int mode, int tagNumber)
    {
        return tagNumber == BerTypeUtil::universalTag(value, mode, false)
               || tagNumber == BerTypeUtil::universalTag(value, mode, true);
    }
};

// ============================================================================
//                           template implementations
// ============================================================================

template <class T>
int BerDecoder_Node::readSimple(T *value)
{
    if (!isPrimitive()) {
        return logError("Expected PRIMITIVE tag type for simple type");
    }
    if (BerUtil::getValue(d_decoder_p->d_streamBuf_p, value,
                          d_expectedLength)) {
        return logError("Error reading value for simple type");
    }
    d_consumedBodyLength = d_expectedLength;
    return 0;
}

template <class T>
int BerDecoder_Node::readBytes(T *value)
{
    if (!isPrimitive()) {
        return logError("Expected PRIMITIVE tag type for 'vector<char>'");
    }
    if (d_expectedLength < 0) {
        return logError(
            "'vector<char>' with indefinite length is not supported at this "
            "time");
    }
    if (d_expectedLength > d_decoder_p->d_callOptions_p->maxSequenceSize()) {
        return logError("'vector<char>' length more then limit");
    }
    if (BerUtil::getValue(d_decoder_p->d_streamBuf_p, value,
                          d_expectedLength)) {
        return logError("Stream error while reading 'vector<char>'");
    }
    d_consumedBodyLength = d_expectedLength;
    return 0;
}

template <class T>
int BerDecoder::decode(std::streambuf *streamBuffer, T *value)
{
    begin(streamBuffer);
    CodecTypeUtil::reset(value);
    const int rc = decodeRoot(value);
    end();
    return rc == 0 ? 0 : 2;
}

template <class T>
int BerDecoder::decodeRoot(T *value)
{
    BerDecoder_Node root(this);
    if (int rc = root.readTagHeader()) {
        return rc;
    }
    if (root.tagClass() != BerConstants::e_UNIVERSAL) {
        return root.logError("Expected UNIVERSAL tag class");
    }
    if (!isExpectedTag(*value, FormattingMode::e_DEFAULT, root.tagNumber())) {
        return root.logError("Unexpected tag number");
    }
    if (int rc = decodeImpl(&root, value)) {
        return rc;
    }
    return root.readTagTrailer();
}

template <class T>
int BerDecoder::decodeImpl(BerDecoder_Node *node, T *value)
{
    using C             = CodecCategory;
    constexpr int k_CAT = codecCategoryOf<T>;
    if constexpr (k_CAT == C::e_DYNAMIC) {
        switch (value->codecCategory()) {
          case C::e_SEQUENCE:
            if constexpr (BerHasSequence<T>) {
                return decodeSequence(node, value);
            }
            break;
          case C::e_CHOICE:
            if constexpr (BerHasChoice<T>) {
                return decodeChoice(node, value);
            }
            break;
          case C::e_ARRAY:
            if constexpr (BerHasArray<T>) {
                return decodeArray(node, value);
            }
            break;
          case C::e_NULLABLE:
            if constexpr (BerHasNullable<T>) {
                return decodeNullable(node, value);
            }
            break;
          case C::e_ENUMERATION:
            if constexpr (BerHasEnumeration<T>) {
                return decodeEnumeration(node, value);
            }
            break;
          case C::e_SIMPLE:
            if constexpr (BerHasSimple<T>) {
                return value->manipulateSimple([&](auto &scalar) {
                    return decodeSimple(node, &scalar);
                });
            }
            break;
        }
        return -1;  // a category without a rule
    }
    else if constexpr (k_CAT == C::e_SEQUENCE) {
        return decodeSequence(node, value);
    }
    else if constexpr (k_CAT == C::e_CHOICE) {
        return decodeChoice(node, value);
    }
    else if constexpr (k_CAT == C::e_ARRAY) {
        return decodeArray(node, value);
    }
    else if constexpr (k_CAT == C::e_NULLABLE) {
        return decodeNullable(node, value);
    }
    else if constexpr (k_CAT == C::e_ENUMERATION) {
        return decodeEnumeration(node, value);
    }
    else if constexpr (k_CAT == C::e_CUSTOMIZED) {
        return decodeCustomized(node, value);
    }
    else {
        return decodeSimple(node, value);
    }
}

template <class T>
int BerDecoder::decodeSequence(BerDecoder_Node *node, T *value)
{
    if (!node->isConstructed()) {
        return node->logError("Expected CONSTRUCTED tag type for sequence");
    }
    while (node->hasMore()) {
        BerDecoder_Node child(this);
        if (int rc = child.readTagHeader()) {
            return rc;
        }
        if (child.tagClass() != BerConstants::e_CONTEXT) {
            return child.logError("Expected CONTEXT tag class inside sequence");
        }
        const MemberInfo *info = value->lookupAttributeInfo(child.tagNumber());
        if (!info) {
            if (int rc = child.skipField()) {
                return rc;
            }
            ++d_numUnknownElementsSkipped;
        }
        else {
            child.setMember(*info);
            const int rc = value->manipulateAttribute(
                [&](auto &member, const MemberInfo &) {
                    return decodeImpl(&child, &member);
                },
                child.tagNumber());
            if (rc) {
                return rc;
            }
        }
        if (int rc = child.readTagTrailer()) {
            return rc;
        }
    }
    return 0;
}

template <class T>
int BerDecoder::decodeChoice(BerDecoder_Node *node, T *value)
{
    if (!node->isConstructed()) {
        return node->logError("Expected CONSTRUCTED tag type for choice");
    }
    if (node->formattingMode() & FormattingMode::e_UNTAGGED) {
        return node->hasMore() ? decodeSelection(node, value) : 0;
    }
    BerDecoder_Node wrapper(this);
    if (int rc = wrapper.readTagHeader()) {
        return rc;
    }
    if (wrapper.tagClass() != BerConstants::e_CONTEXT) {
        return wrapper.logError("Expected CONTEXT tag class for tagged choice");
    }
    if (!wrapper.isConstructed()) {
        return wrapper.logError(
            "Expected CONSTRUCTED tag type for tagged choice");
    }
    if (wrapper.tagNumber() != 0) {
        return wrapper.logError("Expected 0 as a tag number for tagged choice");
    }
    if (wrapper.hasMore()) {
        if (int rc = decodeSelection(&wrapper, value)) {
            return rc;
        }
    }
    return wrapper.readTagTrailer();
}

template <class T>
int BerDecoder::decodeSelection(BerDecoder_Node *, T *value)
{
    BerDecoder_Node child(this);
    if (int rc = child.readTagHeader()) {
        return rc;
    }
    if (child.tagClass() != BerConstants::e_CONTEXT) {
        return child.logError("Expected CONTEXT tag class for internal choice");
    }
    const MemberInfo *info = value->lookupSelectionInfo(child.tagNumber());
    if (!info) {
        if (int rc = child.skipField()) {
            return rc;
        }
        ++d_numUnknownElementsSkipped;
    }
    else {
        if (value->makeSelection(child.tagNumber())) {
            return child.logError("Unable to make choice selection");
        }
        child.setMember(*info);
        const int rc = value->manipulateSelection(
            [&](auto &selection, const MemberInfo &) {
                return decodeImpl(&child, &selection);
            });
        if (rc) {
            return rc;
        }
    }
    return child.readTagTrailer();
}

template <class T>
int BerDecoder::decodeArray(BerDecoder_Node *node, T *value)
{
    if (!node->isConstructed()) {
        return node->logError("Expected CONSTRUCTED tag class for array");
    }
    while (node->hasMore()) {
        const int size = CodecTypeUtil::size(*value);
        if (size + 1 > d_callOptions_p->maxSequenceSize()) {
            return node->logError("Array size exceeds the limit");
        }
        CodecTypeUtil::resize(value, size + 1);
        const int rc = CodecTypeUtil::manipulateElement(
            value,
            [&](auto &element) {
                BerDecoder_Node child(this);
                if (int r = child.readTagHeader()) {
                    return r;
                }
                if (child.tagClass() != BerConstants::e_UNIVERSAL) {
                    return child.logError("Expected UNIVERSAL tag class");
                }
                if (!isExpectedTag(element, child.formattingMode(),
                                   child.tagNumber())) {
                    return child.logError("Unexpected tag number");
                }
                if (int r = decodeImpl(&child, &element)) {
                    return r;
                }
                return child.readTagTrailer();
            },
            size);
        if (rc) {
            node->logError("Error in decoding array element");
            return rc;
        }
    }
    return 0;
}

template <class T>
int BerDecoder::decodeNullable(BerDecoder_Node *node, T *value)
{
    if ((node->formattingMode() & FormattingMode::e_NILLABLE) == 0) {
        CodecTypeUtil::makeValue(value);
        return CodecTypeUtil::manipulateValue(value, [&](auto &held) {
            return decodeImpl(node, &held);
        });
    }
    if (!node->isConstructed()) {
        return node->logError("Expected CONSTRUCTED tag type for nullable");
    }
    if (!node->hasMore()) {
        CodecTypeUtil::reset(value);
        return 0;
    }
    BerDecoder_Node child(this);
    if (int rc = child.readTagHeader()) {
        return rc;
    }
    if (child.tagClass() != BerConstants::e_CONTEXT) {
        return child.logError("Expected CONTEXT tag class for inner nillable");
    }
    if (child.tagNumber() != 0) {
        return child.logError("Expected 0 as tag number for inner nillable");
    }
    child.d_formattingMode &= ~FormattingMode::e_NILLABLE;
    CodecTypeUtil::makeValue(value);
    const int rc = CodecTypeUtil::manipulateValue(value, [&](auto &held) {
        return decodeImpl(&child, &held);
    });
    return rc ? rc : child.readTagTrailer();
}

template <class T>
int BerDecoder::decodeEnumeration(BerDecoder_Node *node, T *value)
{
    if (!node->isPrimitive()) {
        return node->logError("Expected PRIMITIVE tag type for simple type");
    }
    int number = 0;
    if (node->expectedLength() > 4) {
        return node->logError("Error reading value for simple type");
    }
    if (int rc = node->readSimple(&number)) {
        return rc;
    }
    if (CodecTypeUtil::fromInt(value, number)) {
        return node->logError("Error converting enumeration value");
    }
    return 0;
}

template <class T>
int BerDecoder::decodeCustomized(BerDecoder_Node *node, T *value)
{
    typename T::BaseType base{};
    if (int rc = decodeImpl(node, &base)) {
        return rc;
    }
    if (value->fromBase(base)) {
        return node->logError(
            "Error converting from base type for customized");
    }
    return 0;
}

template <class T>
int BerDecoder::decodeSimple(BerDecoder_Node *node, T *value)
{
    if constexpr (isByteVector<T>) {
        const int part = node->formattingMode() & FormattingMode::e_TYPE_MASK;
        if (part == FormattingMode::e_DEC || part > FormattingMode::e_TEXT) {
            return decodeByteArray(node, value);
        }
        return node->readBytes(value);
    }
    else {
        return node->readSimple(value);
    }
}

template <class T>
int BerDecoder::decodeByteArray(BerDecoder_Node *node, T *value)
{
    if (!node->isConstructed()) {
        return node->logError("Expected CONSTRUCTED tag class for array");
    }
    while (node->hasMore()) {
        if (int(value->size()) + 1 > d_callOptions_p->maxSequenceSize()) {
            return node->logError("Array size exceeds the limit");
        }
        char byte = 0;
        int  rc   = 0;
        {
            BerDecoder_Node child(this);
            rc = child.readTagHeader();
            if (!rc && child.tagClass() != BerConstants::e_UNIVERSAL) {
                rc = child.logError("Expected UNIVERSAL tag class");
            }
            if (!rc && child.tagNumber() != BerUniversalTagNumber::e_INT) {
                rc = child.logError("Unexpected tag number");
            }
            if (!rc) {
                rc = child.readSimple(&byte);  // primitive, one octet
            }
            if (!rc) {
                rc = child.readTagTrailer();
            }
        }
        if (rc) {
            node->logError("Error in decoding array element");
            return rc;
        }
        value->push_back(byte);
    }
    return 0;
}

}  // namespace kofber

#endif
