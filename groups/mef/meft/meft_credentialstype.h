#ifndef INCLUDED_MEFT_CREDENTIALSTYPE
#define INCLUDED_MEFT_CREDENTIALSTYPE

// The kind of credentials that accompanies subscription and entitlement
// requests: 0 "desktop", 1 "server_api", 2 "server_app", 3 "terminal".
// Scripts give it as text, in any ASCII case.
//
// Thread safety: pure functions.
//
//   meft::CredentialsType::Enum type = meft::CredentialsType::e_DESKTOP;
//   if (0 != meft::CredentialsType::fromString(&type, text)) {
//       fail("Invalid 'credentialsType' value");
//   }

#include <string_view>

namespace meft {

struct CredentialsType {
    enum Enum {
        e_DESKTOP    = 0,
        e_SERVER_API = 1,
        e_SERVER_APP = 2,
        e_TERMINAL   = 3
    };

    // The name of `value` ("desktop" ...), or "" for another number.
    static const char *toString(Enum value);

    // Compares the whole of `text` with the four names ignoring ASCII case:
    // on a match stores the value in `*result` and returns 0, otherwise
    // returns 1 with `*result` unchanged.  `result` null is a contract
    // violation.
    static int fromString(Enum *result, std::string_view text);
};

}  // namespace meft

#endif
