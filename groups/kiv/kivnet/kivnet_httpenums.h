#ifndef INCLUDED_KIVNET_HTTPENUMS
#define INCLUDED_KIVNET_HTTPENUMS

// The two enumerations of HTTP header values: request methods (exact,
// case-sensitive names) and transfer codings ("chunked" and "identity",
// read without regard to ASCII case).  Both answer the codec type protocol
// as enumerations.
//
// Pure functions; any thread.
//
//   kivnet_HttpRequestMethod::Value m;
//   kivnet_HttpRequestMethod::fromString(&m, "GET", 3);   // 0

#include <kofber_codectype.h>

#include <iosfwd>

struct kivnet_HttpRequestMethod {
    enum Value {
        CONNECT = 0,
        DELETE  = 1,
        GET     = 2,
        HEAD    = 3,
        OPTIONS = 4,
        POST    = 5,
        PUT     = 6,
        TRACE   = 7,
        PATCH   = 8
    };

    // The name, or null for another value.
    static const char *toAscii(Value value);

    // Exactly one of the names (case matters): 0; else -1.
    static int fromString(Value *result, const char *text, int length);

    // 0 for 0..8; else -1.
    static int fromInt(Value *result, int number);
};

struct kivnet_HttpTransferEncoding {
    enum Value { CHUNKED = 0, IDENTITY = 1 };

    // "chunked" or "identity", or null for another value.
    static const char *toAscii(Value value);

    // "chunked" or "identity" in any ASCII case: 0; else -1.
    static int fromString(Value *result, const char *text, int length);

    static int fromInt(Value *result, int number);
};

std::ostream &operator<<(std::ostream &, kivnet_HttpRequestMethod::Value);
std::ostream &operator<<(std::ostream &, kivnet_HttpTransferEncoding::Value);

template <>
struct kofber::CodecEnumTraits<kivnet_HttpRequestMethod::Value> {
    using E = kivnet_HttpRequestMethod;
    static int toInt(E::Value v) { return int(v); }
    static int fromInt(E::Value *v, int n) { return E::fromInt(v, n); }
    static const char *toString(E::Value v) { return E::toAscii(v); }
    static int fromString(E::Value *v, const char *s, int n)
    {
        return E::fromString(v, s, n);
    }
};

template <>
struct kofber::CodecEnumTraits<kivnet_HttpTransferEncoding::Value> {
    using E = kivnet_HttpTransferEncoding;
    static int toInt(E::Value v) { return int(v); }
    static int fromInt(E::Value *v, int n) { return E::fromInt(v, n); }
    static const char *toString(E::Value v) { return E::toAscii(v); }
    static int fromString(E::Value *v, const char *s, int n)
    {
        return E::fromString(v, s, n);
    }
};

#endif
