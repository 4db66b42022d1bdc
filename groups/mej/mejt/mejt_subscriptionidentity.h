#ifndef INCLUDED_MEJT_SUBSCRIPTIONIDENTITY
#define INCLUDED_MEJT_SUBSCRIPTIONIDENTITY

// Who a data model subscribes as: the credentials type, serial number and
// uuid of the user, the optional application id, asid and seat type (-1
// when not given), and whether API metering is off.  Read from the script
// object a script gives the context's "Model" factory:
// 1. "credentialsType" must be a string (else the reader's type error
//    naming "string"), one of "desktop", "server_api", "server_app" and
//    "terminal" in any case (`meft::CredentialsType`); any other text fails
//    with UNEXPECTED_TYPE "Invalid 'credentialsType' value";
// 2. "serialNumber" and "uuid" must be integers (the reader's "integer"
//    error);
// 3. "appId", "asid" and "seatType" are taken when they are integers;
// 4. "isApiMeteringDisabled" is true only for the boolean true.
// The argument converter `zuku::ArgumentConverter<mejt::SubscriptionIdentity>`
// reads it from script argument i at the path arguments[i].
//
// Thread safety: a plain value; the converter runs on the script thread.
//
//   mejt::SubscriptionIdentity id = mejt::SubscriptionIdentity::fromReader(r);

#include <zuku_argumentconverter.h>

namespace kemd {
class Datum;
}
namespace kyrma {
class Allocator;
}
namespace zuku {
class Reader;
}

namespace mejt {

struct SubscriptionIdentity {
    int  credentialsType       = 0;  // a `meft::CredentialsType::Enum`
    int  serialNumber          = 0;
    int  uuid                  = 0;
    int  appId                 = -1;
    int  asid                  = -1;
    int  seatType              = -1;
    bool isApiMeteringDisabled = false;

    friend bool operator==(const SubscriptionIdentity &,
                           const SubscriptionIdentity &) = default;

    // The identity of `reader`'s value; throws `zukt::ConversionException`
    // as described above.
    static SubscriptionIdentity fromReader(const zuku::Reader &reader);
};

}  // namespace mejt

namespace zuku {

template <>
mejt::SubscriptionIdentity *
ArgumentConverter<mejt::SubscriptionIdentity>::convert(
    void *, int, const kemd::Datum *, kyrma::Allocator *);

}  // namespace zuku

#endif
