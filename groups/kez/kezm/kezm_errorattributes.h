#ifndef INCLUDED_KEZM_ERRORATTRIBUTES
#define INCLUDED_KEZM_ERRORATTRIBUTES

// The outcome of a failed aggregate operation: a code of
// `kezm_AggregateErrorCode` and a description.  Raw aggregate operations
// fill one on failure; an error aggregate owns one.  Descriptions are cut to
// `k_MAX_DESCRIPTION` characters, so that a long field name in a message
// cannot make it grow without bound.
//
// Value semantics; one thread at a time.
//
//   kezm_ErrorAttributes error;
//   if (raw.enterField(&error, "price")) { log(error.description()); }

#include <climits>
#include <string>

struct kezm_AggregateErrorCode {
    enum Code {
        ERR_NONE                = 0,
        ERR_NOT_RECORD          = INT_MIN + 2,
        ERR_NOT_SEQUENCE_DEF    = INT_MIN + 3,
        ERR_NOT_CHOICE          = INT_MIN + 4,
        ERR_NOT_ARRAY           = INT_MIN + 5,
        ERR_FIELD_NAME          = INT_MIN + 6,
        ERR_FIELD_ID            = INT_MIN + 7,
        ERR_FIELD_INDEX         = INT_MIN + 8,
        ERR_ARRAY_INDEX         = INT_MIN + 9,
        ERR_NOT_SELECTED        = INT_MIN + 10,
        ERR_CONVERSION          = INT_MIN + 11,
        ERR_ENUM_VALUE          = INT_MIN + 12,
        ERR_NONCONFORMANT       = INT_MIN + 13,
        ERR_AMBIGUOUS_ANONYMOUS = INT_MIN + 14
    };
};

class kezm_ErrorAttributes {
  public:
    // Descriptions are formatted into 512 bytes: at most 511 characters.
    static constexpr int k_BUFFER_SIZE     = 512;
    static constexpr int k_MAX_DESCRIPTION = k_BUFFER_SIZE - 1;

    // Code 0 and an empty description.
    kezm_ErrorAttributes() : d_code(0) {}

    kezm_ErrorAttributes(int code, const std::string &description)
    : d_description(description.substr(0, k_MAX_DESCRIPTION))
    , d_code(code)
    {
    }

    int code() const { return d_code; }
    const std::string &description() const { return d_description; }

    void setCode(int code) { d_code = code; }

    // Keeps the first 511 characters of `description`.
    void setDescription(const std::string &description)
    {
        d_description.assign(description, 0, k_MAX_DESCRIPTION);
    }

    // Sets the code and the description formatted with printf rules into
    // 512 bytes (longer text is cut); returns `code`.
    int setFormatted(int code, const char *format, ...)
        __attribute__((format(printf, 3, 4)));

    // Code 0, empty description.
    void reset()
    {
        d_code = 0;
        d_description.clear();
    }

  private:
    std::string d_description;
    int         d_code;
};

#endif
