/*
 * Holds the settings as independent private members, each read through a getter and replaced by a
 * setter that stores its argument unchecked. Setters may be called in any order, because none
 * touches another member. The three digit limits are optional, so an unset limit can be told from
 * zero. The static table describes the same options by id and name but holds none of their values.
 */
#ifndef INCLUDED_KOFXML_ENCODEROPTIONS
#define INCLUDED_KOFXML_ENCODEROPTIONS

// The options of the XML encoder, with their defaults, and the table of
// its attributes (id, serialised name, description, formatting mode) in
// member order.  The encoder, the markup writer and the value printers
// give them their meaning: namespaces and the root tag, the formatting
// mode of the root value, the pretty layout (indentation, wrap column),
// the decimal digit limits, text escaping and the document frame.
//
// A plain value; any thread may use its own copies.  Strings use the
// default allocator.
//
//   kofxml::EncoderOptions options;
//   options.setEncodingStyle(kofxml::EncodingStyle::e_PRETTY);
//   options.setMaxDecimalTotalDigits(4);

#include <kofber_memberinfo.h>

#include <optional>
#include <string>

namespace kofxml {

// The layout of the encoder's output.
struct EncodingStyle {
    // A plain enum inside a struct: the names need the EncodingStyle prefix, yet the values still
    // convert to int implicitly.
    enum Value { e_COMPACT = 0, e_PRETTY = 1 };
};

class EncoderOptions {
  public:
    enum AttributeId {
        e_ATTRIBUTE_ID_OBJECT_NAMESPACE                     = 0,
        e_ATTRIBUTE_ID_SCHEMA_LOCATION                      = 1,
        e_ATTRIBUTE_ID_TAG                                  = 2,
        e_ATTRIBUTE_ID_FORMATTING_MODE                      = 3,
        e_ATTRIBUTE_ID_INITIAL_INDENT_LEVEL                 = 4,
        e_ATTRIBUTE_ID_SPACES_PER_LEVEL                     = 5,
        e_ATTRIBUTE_ID_WRAP_COLUMN                          = 6,
        // Listed in member order, although its number follows 13. An id is therefore not a row
        // number: id 14 is row 7 of the table and id 7 is row 8.
        e_ATTRIBUTE_ID_DATETIME_FRACTIONAL_SECOND_PRECISION = 14,
        e_ATTRIBUTE_ID_MAX_DECIMAL_TOTAL_DIGITS             = 7,
        e_ATTRIBUTE_ID_MAX_DECIMAL_FRACTION_DIGITS          = 8,
        e_ATTRIBUTE_ID_SIGNIFICANT_DOUBLE_DIGITS            = 9,
        e_ATTRIBUTE_ID_ENCODING_STYLE                       = 10,
        e_ATTRIBUTE_ID_ALLOW_CONTROL_CHARACTERS             = 11,
        e_ATTRIBUTE_ID_OUTPUT_XML_HEADER                    = 12,
        e_ATTRIBUTE_ID_OUTPUT_XSI_ALIAS                     = 13,
        e_ATTRIBUTE_ID_USE_Z_ABBREVIATION_FOR_UTC           = 15
    };

    // The bound of the table and of loops over it. Adding an option means raising this number,
    // adding an id and adding a row; more rows than this do not compile.
    static constexpr int            k_NUM_ATTRIBUTES = 16;
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    static constexpr int k_DEFAULT_FORMATTING_MODE                      = 0;
    static constexpr int k_DEFAULT_INITIAL_INDENT_LEVEL                 = 0;
    // MarkupWriter multiplies the absolute value by the level, so 4 at level 2 gives 8 spaces.
    static constexpr int k_DEFAULT_SPACES_PER_LEVEL                     = 4;
    // MarkupWriter takes a negative column as no line breaks, 0 as line breaks without wrapped
    // attributes, and 1 or more as the limit that attributes must stay below.
    static constexpr int k_DEFAULT_WRAP_COLUMN                          = 80;
    static constexpr int k_DEFAULT_DATETIME_FRACTIONAL_SECOND_PRECISION = 6;

    // Every member at its default.
    EncoderOptions() = default;

    // The string getters return references into this object: they end with it, and a later setter
    // call changes the text seen through them.
    const std::string &objectNamespace() const { return d_objectNamespace; }
    const std::string &schemaLocation() const { return d_schemaLocation; }
    const std::string &tag() const { return d_tag; }
    int  formattingMode() const { return d_formattingMode; }
    int  initialIndentLevel() const { return d_initialIndentLevel; }
    int  spacesPerLevel() const { return d_spacesPerLevel; }
    int  wrapColumn() const { return d_wrapColumn; }
    int  datetimeFractionalSecondPrecision() const
    {
        return d_datetimeFractionalSecondPrecision;
    }
    // Test the optional before reading it: empty means that no limit was set, while a stored 0 is
    // a value of its own.
    const std::optional<int> &maxDecimalTotalDigits() const
    {
        return d_maxDecimalTotalDigits;
    }
    const std::optional<int> &maxDecimalFractionDigits() const
    {
        return d_maxDecimalFractionDigits;
    }
    const std::optional<int> &significantDoubleDigits() const
    {
        return d_significantDoubleDigits;
    }
    EncodingStyle::Value encodingStyle() const { return d_encodingStyle; }
    bool allowControlCharacters() const { return d_allowControlCharacters; }
    bool outputXMLHeader() const { return d_outputXMLHeader; }
    bool outputXSIAlias() const { return d_outputXSIAlias; }
    bool useZAbbreviationForUtc() const { return d_useZAbbreviationForUtc; }

    void setObjectNamespace(const std::string &value)
    {
        d_objectNamespace = value;
    }
    void setSchemaLocation(const std::string &value)
    {
        d_schemaLocation = value;
    }
    void setTag(const std::string &value) { d_tag = value; }
    // Negative and very large numbers are stored as they are; the int setters neither clamp nor
    // report anything.
    void setFormattingMode(int value) { d_formattingMode = value; }
    void setInitialIndentLevel(int value) { d_initialIndentLevel = value; }
    void setSpacesPerLevel(int value) { d_spacesPerLevel = value; }
    void setWrapColumn(int value) { d_wrapColumn = value; }
    void setDatetimeFractionalSecondPrecision(int value)
    {
        d_datetimeFractionalSecondPrecision = value;
    }
    // Takes the optional by value, so a plain int converts on the call, and std::nullopt removes a
    // limit set earlier.
    void setMaxDecimalTotalDigits(std::optional<int> value)
    {
        d_maxDecimalTotalDigits = value;
    }
    void setMaxDecimalFractionDigits(std::optional<int> value)
    {
        d_maxDecimalFractionDigits = value;
    }
    void setSignificantDoubleDigits(std::optional<int> value)
    {
        d_significantDoubleDigits = value;
    }
    void setEncodingStyle(EncodingStyle::Value value)
    {
        d_encodingStyle = value;
    }
    void setAllowControlCharacters(bool value)
    {
        d_allowControlCharacters = value;
    }
    void setOutputXMLHeader(bool value) { d_outputXMLHeader = value; }
    void setOutputXSIAlias(bool value) { d_outputXSIAlias = value; }
    void setUseZAbbreviationForUtc(bool value)
    {
        d_useZAbbreviationForUtc = value;
    }

    // Compares member by member, so a member added later takes part without a change here. An
    // empty limit is unequal to a limit of 0.
    friend bool operator==(const EncoderOptions &,
                           const EncoderOptions &) = default;

  private:
    std::string          d_objectNamespace;
    std::string          d_schemaLocation;
    std::string          d_tag;
    // The scalar members need these initialisers: the defaulted constructor would otherwise leave
    // them indeterminate in a default-initialised object, while strings and optionals start empty
    // by themselves.
    int                  d_formattingMode = k_DEFAULT_FORMATTING_MODE;
    int                  d_initialIndentLevel = k_DEFAULT_INITIAL_INDENT_LEVEL;
    int                  d_spacesPerLevel = k_DEFAULT_SPACES_PER_LEVEL;
    int                  d_wrapColumn     = k_DEFAULT_WRAP_COLUMN;
    int                  d_datetimeFractionalSecondPrecision =
        k_DEFAULT_DATETIME_FRACTIONAL_SECOND_PRECISION;
    std::optional<int>   d_maxDecimalTotalDigits;
    std::optional<int>   d_maxDecimalFractionDigits;
    std::optional<int>   d_significantDoubleDigits;
    // Independent of the indentation and wrap members: calling setWrapColumn(100) alone leaves the
    // style at e_COMPACT.
    EncodingStyle::Value d_encodingStyle          = EncodingStyle::e_COMPACT;
    bool                 d_allowControlCharacters = false;
    bool                 d_outputXMLHeader        = true;
    bool                 d_outputXSIAlias         = true;
    bool                 d_useZAbbreviationForUtc = false;
};

}  // namespace kofxml

#endif
