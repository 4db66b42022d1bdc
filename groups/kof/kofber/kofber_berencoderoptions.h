/*
 * Carries the settings a BerEncoder reads during a call, as five independent values with defaults.
 * Callers change them through the setters before encoding; the encoder takes a pointer and reads
 * the accessors, and passes the whole object on when it writes dates and times.
 */
#ifndef INCLUDED_KOFBER_BERENCODEROPTIONS
#define INCLUDED_KOFBER_BERENCODEROPTIONS

// The options of the BER encoder, with their defaults, and the table of
// its attributes (id, serialised name, description, formatting mode) in
// member order.  The BER codec gives them their meaning.
//
// A plain value; any thread may use its own copies.
//
//   kofber::BerEncoderOptions options;
//   options.setEncodeEmptyArrays(false);

#include <kofber_memberinfo.h>

namespace kofber {

class BerEncoderOptions {
  public:
    // Ids are not positions: the first member has id 4, so an id must not be used as an index into
    // k_ATTRIBUTE_INFO.
    enum AttributeId {
        e_ATTRIBUTE_ID_DATETIME_FRACTIONAL_SECOND_PRECISION = 4,
        e_ATTRIBUTE_ID_TRACE_LEVEL                          = 0,
        e_ATTRIBUTE_ID_KON_VERSION_CONFORMANCE              = 1,
        e_ATTRIBUTE_ID_ENCODE_EMPTY_ARRAYS                  = 2,
        e_ATTRIBUTE_ID_ENCODE_DATE_AND_TIME_TYPES_AS_BINARY = 3
    };

    // Has to grow with the table. Too small a count does not compile, but too large a one leaves
    // zeroed rows at the end.
    static constexpr int        k_NUM_ATTRIBUTES = 5;
    static const MemberInfo     k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    static constexpr int  k_DEFAULT_DATETIME_FRACTIONAL_SECOND_PRECISION = 3;
    static constexpr int  k_DEFAULT_TRACE_LEVEL                          = 0;
    static constexpr int  k_DEFAULT_KON_VERSION_CONFORMANCE              = 10500;
    static constexpr bool k_DEFAULT_ENCODE_EMPTY_ARRAYS                  = true;
    static constexpr bool k_DEFAULT_ENCODE_DATE_AND_TIME_TYPES_AS_BINARY = false;

    // Every member at its default.
    BerEncoderOptions() = default;

    int datetimeFractionalSecondPrecision() const
    {
        return d_datetimeFractionalSecondPrecision;
    }
    int  traceLevel() const { return d_traceLevel; }
    int  konVersionConformance() const { return d_konVersionConformance; }
    bool encodeEmptyArrays() const { return d_encodeEmptyArrays; }
    bool encodeDateAndTimeTypesAsBinary() const
    {
        return d_encodeDateAndTimeTypesAsBinary;
    }

    // Like the other setters, stores the value as given, without a range check.
    void setDatetimeFractionalSecondPrecision(int value)
    {
        d_datetimeFractionalSecondPrecision = value;
    }
    void setTraceLevel(int value) { d_traceLevel = value; }
    void setKonVersionConformance(int value)
    {
        d_konVersionConformance = value;
    }
    void setEncodeEmptyArrays(bool value) { d_encodeEmptyArrays = value; }
    void setEncodeDateAndTimeTypesAsBinary(bool value)
    {
        d_encodeDateAndTimeTypesAsBinary = value;
    }

    // Compares all data members, and takes in a new one without any change here.
    friend bool operator==(const BerEncoderOptions &,
                           const BerEncoderOptions &) = default;

  private:
    // The defaulted constructor relies on these initialisers; a new member without one would start
    // indeterminate.
    int  d_datetimeFractionalSecondPrecision =
        k_DEFAULT_DATETIME_FRACTIONAL_SECOND_PRECISION;
    int  d_traceLevel            = k_DEFAULT_TRACE_LEVEL;
    int  d_konVersionConformance = k_DEFAULT_KON_VERSION_CONFORMANCE;
    bool d_encodeEmptyArrays     = k_DEFAULT_ENCODE_EMPTY_ARRAYS;
    bool d_encodeDateAndTimeTypesAsBinary =
        k_DEFAULT_ENCODE_DATE_AND_TIME_TYPES_AS_BINARY;
};

}  // namespace kofber

#endif
