#ifndef INCLUDED_KOFBER_BERCONSTANTS
#define INCLUDED_KOFBER_BERCONSTANTS

// The identifier vocabulary of the BER codec: tag classes (the top two
// bits of the first identifier octet), tag types (bit 0x20), the indefinite
// length as it is held in an int, and the eight universal tag numbers the
// codec uses, with the names its diagnostics print.
//
// Constant data; any thread.
//
//   kofber::BerUtil::putIdentifierOctets(sb, kofber::BerConstants::e_CONTEXT,
//                                        kofber::BerConstants::e_PRIMITIVE, 3);
//   kofber::BerUniversalTagNumber::toString(16);   // "SEQUENCE"

namespace kofber {

struct BerConstants {
    enum TagClass {
        e_UNIVERSAL   = 0x00,
        e_APPLICATION = 0x40,
        e_CONTEXT     = 0x80,
        e_PRIVATE     = 0xC0
    };

    enum TagType { e_PRIMITIVE = 0x00, e_CONSTRUCTED = 0x20 };

    // A length held as an int: -1 stands for the indefinite form.
    static constexpr int k_INDEFINITE_LENGTH = -1;
};

struct BerUniversalTagNumber {
    enum Value {
        e_BOOL           = 1,
        e_INT            = 2,
        e_OCTET_STRING   = 4,
        e_REAL           = 9,
        e_ENUMERATION    = 10,
        e_UTF8_STRING    = 12,
        e_SEQUENCE       = 16,
        e_VISIBLE_STRING = 26
    };

    // The name of `number` ("BOOL", "INT", ...), or "(* UNKNOWN *)".
    static const char *toString(int number);

    // Stores `number` and returns 0 when it is one of the eight; else -1.
    static int fromInt(Value *result, int number);

    // Whether `number` is one of the eight.
    static bool isKnown(int number);
};

}  // namespace kofber

#endif
