#ifndef INCLUDED_KYQAPI_ENCODINGTYPE
#define INCLUDED_KYQAPI_ENCODINGTYPE

// The payload encodings and their names, which the bundle service
// transport puts into its service URLs.
//
// Constant data; any thread.
//
//   url += kyqapi::EncodingType::toAscii(kyqapi::EncodingType::e_BER);  // "BER"
//   kyqapi::EncodingType::Value type;
//   kyqapi::EncodingType::fromAscii(&type, "json", 4);   // e_JSON

namespace kyqapi {

struct EncodingType {
    enum Value {
        e_RAW  = 0,
        e_XML  = 1,
        e_BER  = 2,
        e_KONX = 3,
        e_KONM = 4,
        e_JSON = 5
    };

    // "RAW", "XML", "BER", "KONX", "KONM", "JSON", or "(* UNKNOWN *)" for
    // any other value.
    static const char *toAscii(int value);

    // Sets `*result` to the value whose name (of the ones above) equals the
    // `length` characters at `name` ignoring letter case, and returns 0;
    // returns -1, `*result` unchanged, when none does (an empty name
    // included).
    static int fromAscii(Value *result, const char *name, int length);
};

}  // namespace kyqapi

#endif
