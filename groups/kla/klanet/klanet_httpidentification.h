#ifndef INCLUDED_KLANET_HTTPIDENTIFICATION
#define INCLUDED_KLANET_HTTPIDENTIFICATION

// The identification header fields the HTTP client adds to a copy of a
// request when its options carry them: the calling service (id and
// "major.minor" version), the user as a subject text of attribute
// identifiers and numbers, and a route override.  Also the replacing
// "set" of an extension field (names compared without regard to case),
// and a copy of a header with its secrets masked, for logging.
//
// Pure functions; any thread.
//
//   klanet::RouteOverride route;  route.machine = 7;  route.instance = 2;
//   klanet::HttpIdentification::applyRouteOverride(&header, route);
//   // DORI-Route-Override: machine=7; instance=2; isAdvisory=false;

#include <string>
#include <string_view>

class kivnet_HttpRequestHeader;

namespace klanet {

struct RouteOverride;
class ServiceInformation;
class UserIdentification;

struct HttpIdentification {
    static constexpr const char *k_SERVICE_ID_FIELD      = "DORI-Service-Id";
    static constexpr const char *k_SERVICE_VERSION_FIELD =
        "DORI-Service-Version";
    static constexpr const char *k_SUBJECT_FIELD        = "DORI-Subject";
    static constexpr const char *k_ROUTE_OVERRIDE_FIELD = "DORI-Route-Override";

    // The attribute identifiers of the subject text, in its order.
    static constexpr const char *k_TERMINAL_SERIAL_NUMBER_ID = "2.999.17.1";
    static constexpr const char *k_FIRM_NUMBER_ID            = "2.999.17.2";
    static constexpr const char *k_UUID_ID                   = "2.999.17.3";
    static constexpr const char *k_SID_ID                    = "2.999.17.4";
    static constexpr const char *k_LUW_ID                    = "2.999.17.5";
    static constexpr const char *k_MACHINE_NUMBER_ID         = "2.999.17.6";

    // What a log shows instead of a secret value.
    static constexpr const char *k_MASK = "********";

    // Replaces every value of the extension field `name` (in any letter
    // case) by `value`, or adds the field.
    static void setField(kivnet_HttpRequestHeader *header,
                         std::string_view          name,
                         std::string_view          value);

    // The service id field and "major.minor" (the patch is not sent).
    static void applyServiceInformation(kivnet_HttpRequestHeader *header,
                                        const ServiceInformation &info);

    // The subject field: "/" id "=" number for each of the six fields.
    static void applyUserIdentification(kivnet_HttpRequestHeader *header,
                                        const UserIdentification &user);

    // The route field, unless the machine is 0 (then nothing).
    static void applyRouteOverride(kivnet_HttpRequestHeader *header,
                                   const RouteOverride      &route);

    static std::string subjectText(const UserIdentification &user);

    // A copy of `header` whose Authorization, Proxy-Authorization and
    // subject values read `k_MASK`: what may go to a log.
    static kivnet_HttpRequestHeader masked(
        const kivnet_HttpRequestHeader &header);
};

}  // namespace klanet

#endif
