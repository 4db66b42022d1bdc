/*
 * Turns a typed value into BER by recursion over its codec category, which is known at compile
 * time or, for DYNAMIC types, asked at run time. encode() readies the call with begin(), picks the
 * root tag and enters encodeImpl(), which dispatches to one encoder per category. Those return to
 * encodeImpl() for nested values, handing down tag class, tag number and formatting mode. The
 * stream buffer, the options in force, the depth and the log are shared call state, so begin() has
 * to precede the helpers. A non-zero result travels back up the same path and gathers report lines
 * on the way.
 */
#ifndef INCLUDED_KOFBER_BERENCODER
#define INCLUDED_KOFBER_BERENCODER

// Writes a value that answers the codec type protocol
// (`kofber_codectype.h`) as BER octets into a stream buffer.  The root is
// a UNIVERSAL element (SEQUENCE for sequences and choices), members and
// selections are CONTEXT elements numbered by their id, array elements are
// UNIVERSAL elements tagged by their type, and the value inside a nillable
// wrapper is CONTEXT 0.  Every constructed element uses the indefinite
// length, so nothing is buffered: octets go straight to the stream buffer.
//
// A failure returns non-zero and leaves lines in the diagnostic text, the
// innermost first ("ERROR: depth=2 tag=(CTX-3) name=urls"); the octets
// written so far are incomplete and the caller discards them.
//
// Requires: the options outlive the encoder.  One thread at a time per
// encoder; options may be shared read-only.
//
//   kofber::BerEncoder encoder(&options);
//   if (encoder.encode(&streamBuf, message)) {
//       log(encoder.loggedMessages());
//   }

#include <kofber_berconstants.h>
#include <kofber_berencoderoptions.h>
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

// One encoder serves many calls in turn: after a failed call, the next one starts with an empty
// text and severity 0.
class BerEncoder {
  public:
    // The diagnostic stream, over the encoder's allocator.
    using MemOutStream = kemsb::MemOutStream;

    // An encoder with `options` (null: the defaults for every call).
    explicit BerEncoder(const BerEncoderOptions *options        = nullptr,
                        kyrma::Allocator        *basicAllocator = nullptr);
    BerEncoder(const BerEncoder &)            = delete;
    BerEncoder &operator=(const BerEncoder &) = delete;
    ~BerEncoder();

    // Writes `value` as one element into `streamBuffer` and synchronises
    // the buffer; 0 on success.
    template <class T>
    int encode(std::streambuf *streamBuffer, const T &value);

    // The diagnostic text of the last call (empty after a success).
    std::string_view loggedMessages() const;

    // 0 after a success, 2 after a failure.
    int errorSeverity() const { return d_severity; }

  private:
    // As given to the constructor and possibly null, so the encoding code reads d_callOptions_p
    // instead.
    const BerEncoderOptions    *d_options_p;
    kyrma::Allocator           *d_allocator_p;
    std::optional<MemOutStream> d_logStream;
    int                         d_severity;
    std::streambuf             *d_streamBuf_p;
    // 1 for the root, one more while members, a selection or array elements are written. Each
    // method that raises it lowers it again on failure too, so an enclosing level logs its own
    // depth.
    int                         d_currentDepth;
    const BerEncoderOptions    *d_callOptions_p;  // never null during a call

    // Has to run before binaryDates() or any write, because these dereference d_callOptions_p and
    // d_streamBuf_p.
    void begin(std::streambuf *streamBuffer);
    void end();

    // Appends one report line and raises the severity.
    void logError(int tagClass, int tagNumber, const MemberInfo *info,
                  int index);

    // Usable only during a call. The tag choice reads this flag while BerUtil::putValue receives
    // the whole options object, so tag and contents of a date follow the same setting.
    bool binaryDates() const
    {
        return d_callOptions_p->encodeDateAndTimeTypesAsBinary();
    }

    // Writes the identifier only; the length and contents come from BerUtil::putValue, or from
    // openConstructed() and close().
    int header(int tagClass, int tagType, int tagNumber)
    {
        return BerUtil::putIdentifierOctets(d_streamBuf_p, tagClass, tagType,
                                            tagNumber);
    }
    // Each successful open needs one close() on the success path. On failure the element stays
    // open, since the output is discarded anyway.
    int openConstructed(int tagClass, int tagNumber)
    {
        return header(tagClass, BerConstants::e_CONSTRUCTED, tagNumber)
                       || BerUtil::putIndefiniteLengthOctet(d_streamBuf_p)
                   ? -1
                   : 0;
    }
    // Ends the innermost open element. Nothing records which one that is, so calls must nest
    // exactly like the opens.
    int close() { return BerUtil::putEndOfContentOctets(d_streamBuf_p); }

    template <class T>
    int encodeImpl(const T &value, int tagClass, int tagNumber, int mode);
    template <class T>
    int encodeSequence(const T &value, int tagClass, int tagNumber);
    template <class T>
    int encodeChoice(const T &value, int tagClass, int tagNumber, int mode);
    template <class T>
    int encodeArray(const T &value, int tagClass, int tagNumber, int mode);
    template <class T>
    int encodeNullable(const T &value, int tagClass, int tagNumber, int mode);
    template <class T>
    int encodeEnumeration(const T &value, int tagClass, int tagNumber);
    template <class T>
    int encodeSimple(const T &value, int tagClass, int tagNumber, int mode);
    template <class T>
    int encodeBytes(const T &value, int tagClass, int tagNumber, int mode);
};

// ============================================================================
//                           template implementations
// ============================================================================

template <class T>
int BerEncoder::encode(std::streambuf *streamBuffer, const T &value)
{
    begin(streamBuffer);
    d_currentDepth = 1;
    // Needs begin() first, as binaryDates() reads the options of the call. A negative tag means a
    // DYNAMIC value without a usable category; nothing is written for it, but the failure is still
    // logged below.
    const int tag  = BerTypeUtil::universalTag(value, 0, binaryDates());
    int       rc   = tag < 0 ? -1
                             : encodeImpl(value, BerConstants::e_UNIVERSAL, tag,
                                          FormattingMode::e_DEFAULT);
    if (rc) {
        logError(BerConstants::e_UNIVERSAL, tag, nullptr, -1);
    }
    end();
    return rc;
}

// Selects the encoder for the category of T. Tag class and number come from the caller, because
// the same value is CONTEXT as a member but UNIVERSAL as an array element.
template <class T>
int BerEncoder::encodeImpl(const T &value, int tagClass, int tagNumber,
                           int mode)
{
    using C               = CodecCategory;
    constexpr int k_CAT   = codecCategoryOf<T>;
    // Every case is compiled for T although only one is taken at run time, hence the inner `if
    // constexpr`: a type without, say, selectionId() would not compile otherwise. A category that
    // T does not offer breaks out to the -1 below.
    if constexpr (k_CAT == C::e_DYNAMIC) {
        switch (value.codecCategory()) {
          case C::e_SEQUENCE:
            if constexpr (BerHasSequence<T>) {
                return encodeSequence(value, tagClass, tagNumber);
            }
            break;
          case C::e_CHOICE:
            if constexpr (BerHasChoice<T>) {
                return encodeChoice(value, tagClass, tagNumber, mode);
            }
            break;
          case C::e_ARRAY:
            if constexpr (BerHasArray<T>) {
                return encodeArray(value, tagClass, tagNumber, mode);
            }
            break;
          case C::e_NULLABLE:
            if constexpr (BerHasNullable<T>) {
                return encodeNullable(value, tagClass, tagNumber, mode);
            }
            break;
          case C::e_ENUMERATION:
            if constexpr (BerHasEnumeration<T>) {
                return encodeEnumeration(value, tagClass, tagNumber);
            }
            break;
          case C::e_SIMPLE:
            if constexpr (BerHasSimple<T>) {
                // The visitor receives the scalar with its concrete type, so encodeSimple() is
                // instantiated for that type and not for the DYNAMIC wrapper.
                return value.accessSimple([&](const auto &scalar) {
                    return encodeSimple(scalar, tagClass, tagNumber, mode);
                });
            }
            break;
        }
        return -1;
    }
    else if constexpr (k_CAT == C::e_SEQUENCE) {
        // The mode stops here: each member brings its own in its MemberInfo.
        return encodeSequence(value, tagClass, tagNumber);
    }
    else if constexpr (k_CAT == C::e_CHOICE) {
        return encodeChoice(value, tagClass, tagNumber, mode);
    }
    else if constexpr (k_CAT == C::e_ARRAY) {
        return encodeArray(value, tagClass, tagNumber, mode);
    }
    else if constexpr (k_CAT == C::e_NULLABLE) {
        return encodeNullable(value, tagClass, tagNumber, mode);
    }
    else if constexpr (k_CAT == C::e_ENUMERATION) {
        return encodeEnumeration(value, tagClass, tagNumber);
    }
    else if constexpr (k_CAT == C::e_CUSTOMIZED) {
        // The base value takes over the tag unchanged, so the wrapper costs no octets: member 7
        // holding 100 is 87 01 64.
        return encodeImpl(value.baseValue(), tagClass, tagNumber, mode);
    }
    else {
        return encodeSimple(value, tagClass, tagNumber, mode);
    }
}

template <class T>
int BerEncoder::encodeSequence(const T &value, int tagClass, int tagNumber)
{
    if (openConstructed(tagClass, tagNumber)) {
        return -1;
    }
    ++d_currentDepth;
    // The member's line is logged inside the visitor, while the depth still counts the member's
    // level; the caller of this method then adds the line for the sequence itself.
    const int rc = value.accessAttributes(
        [&](const auto &member, const MemberInfo &info) {
            const int r = encodeImpl(member, BerConstants::e_CONTEXT, info.id,
                                     info.formattingMode);
            if (r) {
                logError(BerConstants::e_CONTEXT, info.id, &info, -1);
            }
            return r;
        });
    --d_currentDepth;
    return rc ? rc : close();
}

template <class T>
int BerEncoder::encodeChoice(const T &value, int tagClass, int tagNumber,
                             int mode)
{
    // A tagged choice puts an extra CONTEXT 0 element around the selection. Selection 1 holding 7
    // gives 30 80 A0 80 81 01 07 00 00 00 00 at the root; as untagged member 2 it is A2 80 81 01
    // 07 00 00.
    const bool tagged = (mode & FormattingMode::e_UNTAGGED) == 0;
    if (openConstructed(tagClass, tagNumber)
        || (tagged && openConstructed(BerConstants::e_CONTEXT, 0))) {
        return -1;
    }
    const int id = value.selectionId();
    // With nothing selected (-1) the choice is still written, as empty constructed elements.
    if (id != -1) {
        // Checked before the depth is raised and without a line of its own, so the first line
        // reported is that of the element holding the choice.
        if (!value.lookupSelectionInfo(id)) {
            return -1;  // a selection the type does not know
        }
        ++d_currentDepth;
        const int rc = value.accessSelection(
            [&](const auto &selection, const MemberInfo &info) {
                const int r = encodeImpl(selection, BerConstants::e_CONTEXT,
                                         info.id, info.formattingMode);
                if (r) {
                    logError(BerConstants::e_CONTEXT, info.id, &info, -1);
                }
                return r;
            });
        --d_currentDepth;
        if (rc) {
            return rc;
        }
    }
    // Two elements were opened for a tagged choice, so two end markers are due; an untagged one
    // needs only the last.
    if (tagged && close()) {
        return -1;
    }
    return close();
}

template <class T>
int BerEncoder::encodeArray(const T &value, int tagClass, int tagNumber,
                            int mode)
{
    if (tagClass == BerConstants::e_UNIVERSAL) {
        return -1;  // an array only below the root, never inside an array
    }
    const int size = CodecTypeUtil::size(value);
    // Omits the element altogether, tag included, so a reader cannot tell an empty array from an
    // absent one.
    if (size == 0 && !d_callOptions_p->encodeEmptyArrays()) {
        return 0;
    }
    if (openConstructed(tagClass, tagNumber)) {
        return -1;
    }
    ++d_currentDepth;
    for (int i = 0; i < size; ++i) {
        const int rc = CodecTypeUtil::accessElement(
            value,
            [&](const auto &element) {
                // The tag depends on the element's type and on the array's mode, which the
                // elements inherit: a string under e_HEX is tagged OCTET STRING (04), not UTF8
                // STRING.
                const int tag =
                    BerTypeUtil::universalTag(element, mode, binaryDates());
                const int r =
                    tag < 0 ? -1
                            : encodeImpl(element, BerConstants::e_UNIVERSAL,
                                         tag, mode);
                if (r) {
                    logError(BerConstants::e_UNIVERSAL, tag, nullptr, -1);
                }
                return r;
            },
            i);
        if (rc) {
            // The depth drops first, so the line with the index carries the array's own level. A
            // bad element 1 of member 4 logs depth=3 for the element, then depth=2 tag=(CTX-4)[1],
            // then the member's line with its name.
            --d_currentDepth;
            logError(tagClass, tagNumber, nullptr, i);
            return rc;
        }
    }
    --d_currentDepth;
    return close();
}

template <class T>
int BerEncoder::encodeNullable(const T &value, int tagClass, int tagNumber,
                               int mode)
{
    const bool isNull = CodecTypeUtil::isNull(value);
    // Without the nillable bit the wrapper leaves no trace: null writes nothing, and a held value
    // takes the member's tag directly.
    if ((mode & FormattingMode::e_NILLABLE) == 0) {
        if (isNull) {
            return 0;
        }
        return CodecTypeUtil::accessValue(value, [&](const auto &held) {
            return encodeImpl(held, tagClass, tagNumber, mode);
        });
    }
    if (openConstructed(tagClass, tagNumber)) {
        return -1;
    }
    if (!isNull) {
        const int rc = CodecTypeUtil::accessValue(value, [&](const auto &held) {
            // Null is an empty wrapper, while a held true in member 5 is A5 80 80 01 01 00 00. The
            // nillable bit is cleared because this wrapper has used it up; left set, a nullable
            // inside the held value would be wrapped once more.
            return encodeImpl(held, BerConstants::e_CONTEXT, 0,
                              mode & ~FormattingMode::e_NILLABLE);
        });
        if (rc) {
            return rc;
        }
    }
    return close();
}

template <class T>
int BerEncoder::encodeEnumeration(const T &value, int tagClass, int tagNumber)
{
    // The integer code is written, not the name: code 5 in member 6 is 86 01 05.
    return header(tagClass, BerConstants::e_PRIMITIVE, tagNumber)
                   || BerUtil::putValue(d_streamBuf_p,
                                        CodecTypeUtil::toInt(value))
               ? -1
               : 0;
}

template <class T>
int BerEncoder::encodeSimple(const T &value, int tagClass, int tagNumber,
                             int mode)
{
    // Byte vectors branch off before the header is written, because their mode decides between a
    // primitive and a constructed element.
    if constexpr (isByteVector<T>) {
        return encodeBytes(value, tagClass, tagNumber, mode);
    }
    else {
        if (header(tagClass, BerConstants::e_PRIMITIVE, tagNumber)) {
            return -1;
        }
        // Dates and times need the options for their contents: 01:02:03 is the text "01:02:03" at
        // precision 0, but the three octets 38 CE F8 in binary form, which is 3723000, the
        // milliseconds since midnight.
        if constexpr (isBerDateOrTime<T>) {
            return BerUtil::putValue(d_streamBuf_p, value, d_callOptions_p);
        }
        else {
            return BerUtil::putValue(d_streamBuf_p, value);
        }
    }
}

template <class T>
int BerEncoder::encodeBytes(const T &value, int tagClass, int tagNumber,
                            int mode)
{
    const int part = mode & FormattingMode::e_TYPE_MASK;
    // The bytes 1 and FF as member 0 become A0 80 02 01 01 02 01 FF 00 00 here, against 80 02 01
    // FF in the primitive form below. The empty-array option applies to this form only; an empty
    // primitive is always written.
    if (part == FormattingMode::e_DEC || part > FormattingMode::e_TEXT) {
        // One INT element per byte.
        if (value.empty() && !d_callOptions_p->encodeEmptyArrays()) {
            return 0;
        }
        if (openConstructed(tagClass, tagNumber)) {
            return -1;
        }
        ++d_currentDepth;
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (header(BerConstants::e_UNIVERSAL, BerConstants::e_PRIMITIVE,
                       BerUniversalTagNumber::e_INT)
                || BerUtil::putValue(d_streamBuf_p, value[i])) {
                logError(BerConstants::e_UNIVERSAL,
                         BerUniversalTagNumber::e_INT, nullptr, -1);
                // As in encodeArray(), the INT line is logged one level deeper than the line with
                // the index.
                --d_currentDepth;
                logError(tagClass, tagNumber, nullptr, int(i));
                return -1;
            }
        }
        --d_currentDepth;
        return close();
    }
    if (header(tagClass, BerConstants::e_PRIMITIVE, tagNumber)
        || BerUtil::putValue(d_streamBuf_p, value)) {
        logError(tagClass, tagNumber, nullptr, -1);
        return -1;
    }
    return 0;
}

}  // namespace kofber

#endif
