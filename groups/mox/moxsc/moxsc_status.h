#ifndef INCLUDED_MOXSC_STATUS
#define INCLUDED_MOXSC_STATUS

// The outcome of a messaging-channel operation: which component produced
// it (`source`), what kind of outcome it is (`category`), the producer's
// own code and an optional message.  A default status is success.
//
// Thread safety: a value type.
//
//   moxsc::Status status(7, moxsc::Status::e_CONNECTION, -5);
//   log << "write failed, status: " << status;
//   // [ Source = 7 Category = CONNECTION Code = -5 Message = NULL ]

#include <iosfwd>
#include <optional>
#include <string>

namespace moxsc {

struct Status {
    enum Category {
        e_SUCCESS        = 0,
        e_CONNECTION     = 1,
        e_AUTHENTICATION = 2,
        e_ALLOCATION     = 3,
        e_TIMEOUT        = 4,
        e_CANCELED       = 5,
        e_LIMIT          = 6,
        e_GENERIC_ERROR  = 7
    };

    int                        source   = 0;
    int                        category = e_SUCCESS;
    int                        code     = 0;
    std::optional<std::string> message;

    Status() = default;
    Status(int sourceId, int categoryValue, int codeValue)
    : source(sourceId), category(categoryValue), code(codeValue)
    {
    }
    Status(int sourceId, int categoryValue, int codeValue, std::string text)
    : source(sourceId)
    , category(categoryValue)
    , code(codeValue)
    , message(std::move(text))
    {
    }

    // The name of a category ("SUCCESS" ... "GENERIC_ERROR"), or
    // "(* UNKNOWN *)" for any other value.  The text is static.
    static const char *toAscii(int category);

    bool isSuccess() const { return e_SUCCESS == category; }

    // Prints the attributes "Source", "Category" (by name), "Code" and
    // "Message" in the bracketed attribute form (one line when
    // `spacesPerLevel` is negative).
    std::ostream &print(std::ostream &stream,
                        int           level          = 0,
                        int           spacesPerLevel = -1) const;

    // The one-line form, as log messages embed it.
    std::string toString() const;

    friend bool operator==(const Status &, const Status &) = default;
};

// The one-line print.
std::ostream &operator<<(std::ostream &stream, const Status &status);

}  // namespace moxsc

#endif
