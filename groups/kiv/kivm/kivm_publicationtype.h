#ifndef INCLUDED_KIVM_PUBLICATIONTYPE
#define INCLUDED_KIVM_PUBLICATIONTYPE

// How a metric prefers to be published: which of its accumulated figures
// a publisher reports.  Scripts name these through "KivmPublicationType";
// a metric's preferred type is kept in its registry record.
//
// Pure functions; any thread.
//
//   kivm_PublicationType::Value type;
//   if (kivm_PublicationType::fromInt(&type, 2) == 0) { ... }  // COUNT

struct kivm_PublicationType {
    enum Value {
        UNSPECIFIED = 0,
        TOTAL       = 1,
        COUNT       = 2,
        MIN         = 3,
        MAX         = 4,
        AVG         = 5,
        RATE        = 6,
        RATE_COUNT  = 7
    };

    static constexpr int k_NUM_VALUES = 8;

    // The name ("UNSPECIFIED" ... "RATE_COUNT"), or null for another value.
    static const char *toAscii(Value value);

    // 0 with `*result` set for 0 to 7; else -1 and `*result` unchanged.
    static int fromInt(Value *result, int number);
};

#endif
