/*
 * Converts request methods and transfer codings between enumeration value, number and wire name.
 * Methods go through one table indexed by value, while the two codings are spelled out case by
 * case. Failed conversions return -1 and leave the result untouched, and a value without a name
 * yields null, which the stream operators turn into a marker text.
 */
#include <kivnet_httpenums.h>

#include <cstring>
#include <ostream>

namespace {

// The position is the enumeration number, so the order must match Value in the header:
// k_METHODS[2] is "GET".
const char *const k_METHODS[] = {"CONNECT", "DELETE", "GET",
                                 "HEAD",    "OPTIONS", "POST",
                                 "PUT",     "TRACE",   "PATCH"};

// Folds only `text`, so `name` must be given in lower case: "Chunked" matches "chunked", but a
// name "Chunked" would match nothing.
bool equalsCodingName(const char *text, int length, const char *name)
{
    // Equal lengths keep name[i] inside the name in the loop below.
    if (int(std::strlen(name)) != length) {
        return false;
    }
    for (int i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<unsigned char>(c - 'A' + 'a');
        }
        if (c != static_cast<unsigned char>(name[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

const char *kivnet_HttpRequestMethod::toAscii(Value value)
{
    return int(value) >= 0 && int(value) <= 8 ? k_METHODS[value] : nullptr;
}

int kivnet_HttpRequestMethod::fromString(Value *result, const char *text,
                                         int length)
{
    for (int i = 0; i <= 8; ++i) {
        // Comparing lengths first keeps memcmp inside the table name and stops a prefix such as
        // "GE" from matching; `text` needs no terminating NUL.
        if (int(std::strlen(k_METHODS[i])) == length
            && std::memcmp(k_METHODS[i], text, length) == 0) {
            *result = Value(i);
            return 0;
        }
    }
    return -1;
}

int kivnet_HttpRequestMethod::fromInt(Value *result, int number)
{
    if (number < 0 || number > 8) {
        return -1;
    }
    *result = Value(number);
    return 0;
}

const char *kivnet_HttpTransferEncoding::toAscii(Value value)
{
    switch (value) {
      case CHUNKED:  return "chunked";
      case IDENTITY: return "identity";
    }
    // Reached for a number cast to Value that is neither 0 nor 1.
    return nullptr;
}

int kivnet_HttpTransferEncoding::fromString(Value *result, const char *text,
                                            int length)
{
    if (equalsCodingName(text, length, "chunked")) {
        *result = CHUNKED;
        return 0;
    }
    if (equalsCodingName(text, length, "identity")) {
        *result = IDENTITY;
        return 0;
    }
    return -1;
}

int kivnet_HttpTransferEncoding::fromInt(Value *result, int number)
{
    if (number != 0 && number != 1) {
        return -1;
    }
    *result = Value(number);
    return 0;
}

std::ostream &operator<<(std::ostream &out, kivnet_HttpRequestMethod::Value v)
{
    const char *name = kivnet_HttpRequestMethod::toAscii(v);
    // Inserting a null char pointer into a stream is undefined, hence the substitute text.
    return name ? out << name : out << "(* UNKNOWN *)";
}

std::ostream &operator<<(std::ostream                      &out,
                         kivnet_HttpTransferEncoding::Value v)
{
    const char *name = kivnet_HttpTransferEncoding::toAscii(v);
    return name ? out << name : out << "(* UNKNOWN *)";
}
