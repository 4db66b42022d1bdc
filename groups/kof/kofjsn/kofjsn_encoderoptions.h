#ifndef INCLUDED_KOFJSN_ENCODEROPTIONS
#define INCLUDED_KOFJSN_ENCODEROPTIONS

// The options of the JSON encoder: layout (initial indentation, spaces per
// level, compact or pretty), which empty or null members to write, whether
// infinities and NaN may be written as strings, and the precisions of
// fractional seconds, floats and doubles.  The value printers of
// `kofjsn::PrintUtil` read the last four; the encoder reads all of them.
// Defaults are those the program uses when no options are given.
//
// A plain value; any thread may use its own copies, and one object may be
// read by many threads at once.
//
//   kofjsn::EncoderOptions options;
//   options.setEncodeInfAndNaNAsStrings(true);
//   kofjsn::PrintUtil::printDouble(stream, &options, value);
//
// `k_ATTRIBUTE_INFO` lists its attributes (id, serialised name,
// description, formatting mode) in member order for generic codecs.

#include <kofber_memberinfo.h>

namespace kofjsn {

// The layout of the encoder's output.
struct EncodingStyle {
    enum Value { e_COMPACT = 0, e_PRETTY = 1 };
};

class EncoderOptions {
  public:
    enum AttributeId {
        e_ATTRIBUTE_ID_INITIAL_INDENT_LEVEL                 = 0,
        e_ATTRIBUTE_ID_SPACES_PER_LEVEL                     = 1,
        e_ATTRIBUTE_ID_DATETIME_FRACTIONAL_SECOND_PRECISION = 6,
        e_ATTRIBUTE_ID_MAX_FLOAT_PRECISION                  = 7,
        e_ATTRIBUTE_ID_MAX_DOUBLE_PRECISION                 = 8,
        e_ATTRIBUTE_ID_ENCODING_STYLE                       = 2,
        e_ATTRIBUTE_ID_ENCODE_EMPTY_ARRAYS                  = 3,
        e_ATTRIBUTE_ID_ENCODE_NULL_ELEMENTS                 = 4,
        e_ATTRIBUTE_ID_ENCODE_INF_AND_NAN_AS_STRINGS        = 5
    };

    static constexpr int            k_NUM_ATTRIBUTES = 9;
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    static constexpr int k_DEFAULT_INITIAL_INDENT_LEVEL                 = 0;
    static constexpr int k_DEFAULT_SPACES_PER_LEVEL                     = 0;
    static constexpr int k_DEFAULT_DATETIME_FRACTIONAL_SECOND_PRECISION = 3;
    static constexpr int k_DEFAULT_MAX_FLOAT_PRECISION                  = 6;
    static constexpr int k_DEFAULT_MAX_DOUBLE_PRECISION                 = 15;

    // Every member at its default.
    EncoderOptions() = default;

    int  initialIndentLevel() const { return d_initialIndentLevel; }
    int  spacesPerLevel() const { return d_spacesPerLevel; }
    EncodingStyle::Value encodingStyle() const { return d_encodingStyle; }
    bool encodeEmptyArrays() const { return d_encodeEmptyArrays; }
    bool encodeNullElements() const { return d_encodeNullElements; }
    bool encodeInfAndNaNAsStrings() const
    {
        return d_encodeInfAndNaNAsStrings;
    }
    int datetimeFractionalSecondPrecision() const
    {
        return d_datetimeFractionalSecondPrecision;
    }
    int maxFloatPrecision() const { return d_maxFloatPrecision; }
    int maxDoublePrecision() const { return d_maxDoublePrecision; }

    void setInitialIndentLevel(int value) { d_initialIndentLevel = value; }
    void setSpacesPerLevel(int value) { d_spacesPerLevel = value; }
    void setEncodingStyle(EncodingStyle::Value value)
    {
        d_encodingStyle = value;
    }
    void setEncodeEmptyArrays(bool value) { d_encodeEmptyArrays = value; }
    void setEncodeNullElements(bool value) { d_encodeNullElements = value; }
    void setEncodeInfAndNaNAsStrings(bool value)
    {
        d_encodeInfAndNaNAsStrings = value;
    }
    // Requires 0 <= `value` <= 6 where it is used for ISO 8601 text.
    void setDatetimeFractionalSecondPrecision(int value)
    {
        d_datetimeFractionalSecondPrecision = value;
    }
    void setMaxFloatPrecision(int value) { d_maxFloatPrecision = value; }
    void setMaxDoublePrecision(int value) { d_maxDoublePrecision = value; }

    friend bool operator==(const EncoderOptions &,
                           const EncoderOptions &) = default;

  private:
    int  d_initialIndentLevel = k_DEFAULT_INITIAL_INDENT_LEVEL;
    int  d_spacesPerLevel     = k_DEFAULT_SPACES_PER_LEVEL;
    EncodingStyle::Value d_encodingStyle = EncodingStyle::e_COMPACT;
    bool d_encodeEmptyArrays        = false;
    bool d_encodeNullElements       = false;
    bool d_encodeInfAndNaNAsStrings = false;
    int  d_datetimeFractionalSecondPrecision =
        k_DEFAULT_DATETIME_FRACTIONAL_SECOND_PRECISION;
    int d_maxFloatPrecision  = k_DEFAULT_MAX_FLOAT_PRECISION;
    int d_maxDoublePrecision = k_DEFAULT_MAX_DOUBLE_PRECISION;
};

}  // namespace kofjsn

#endif
