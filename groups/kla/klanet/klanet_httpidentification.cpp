#include <klanet_httpidentification.h>

#include <klanet_routeoverride.h>
#include <klanet_serviceinformation.h>
#include <klanet_useridentification.h>

#include <kemb_stringutil.h>
#include <kivnet_httpheader.h>

namespace klanet {

void HttpIdentification::setField(kivnet_HttpRequestHeader *header,
                                  std::string_view          name,
                                  std::string_view          value)
{
    kivnet_HttpExtendedHeaderFields &fields = header->extendedFields();
    for (auto it = fields.begin(); it != fields.end();) {
        it = kemb::StringUtil::areEqualCaseless(it->first, name)
                 ? fields.erase(it)
                 : ++it;
    }
    auto &values = fields[std::pmr::string(name, fields.get_allocator())];
    values.emplace_back(value);
}

void HttpIdentification::applyServiceInformation(
    kivnet_HttpRequestHeader *header,
    const ServiceInformation &info)
{
    setField(header, k_SERVICE_ID_FIELD, std::to_string(info.serviceId()));
    setField(header, k_SERVICE_VERSION_FIELD,
             std::to_string(info.majorVersion()) + "."
                 + std::to_string(info.minorVersion()));
}

std::string HttpIdentification::subjectText(const UserIdentification &user)
{
    using U = UserIdentification;
    const struct {
        const char *id;
        U::Offset   field;
    } parts[] = {
        {k_TERMINAL_SERIAL_NUMBER_ID, U::e_TERMINAL_SERIAL_NUMBER},
        {k_FIRM_NUMBER_ID, U::e_FIRM_NUMBER},
        {k_UUID_ID, U::e_UUID},
        {k_SID_ID, U::e_SID},
        {k_LUW_ID, U::e_LUW},
        {k_MACHINE_NUMBER_ID, U::e_MACHINE_NUMBER},
    };
    std::string text;
    for (const auto &part : parts) {
        text += '/';
        text += part.id;
        text += '=';
        text += std::to_string(user.field(part.field));
    }
    return text;
}

void HttpIdentification::applyUserIdentification(
    kivnet_HttpRequestHeader *header,
    const UserIdentification &user)
{
    setField(header, k_SUBJECT_FIELD, subjectText(user));
}

void HttpIdentification::applyRouteOverride(kivnet_HttpRequestHeader *header,
                                            const RouteOverride      &route)
{
    if (route.machine == 0) {
        return;
    }
    setField(header, k_ROUTE_OVERRIDE_FIELD,
             "machine=" + std::to_string(route.machine)
                 + "; instance=" + std::to_string(route.instance)
                 + "; isAdvisory=" + (route.isAdvisory ? "true" : "false")
                 + ";");
}

kivnet_HttpRequestHeader HttpIdentification::masked(
    const kivnet_HttpRequestHeader &header)
{
    kivnet_HttpRequestHeader copy(header);
    kivnet_HttpRequestHeaderFields &r = copy.requestFields();
    if (r.authorization) {
        *r.authorization = k_MASK;
    }
    if (r.proxyAuthorization) {
        *r.proxyAuthorization = k_MASK;
    }
    for (auto &field : copy.extendedFields()) {
        const std::string_view name = field.first;
        if (kemb::StringUtil::areEqualCaseless(name, k_SUBJECT_FIELD)
            || kemb::StringUtil::areEqualCaseless(name, "Authorization")
            || kemb::StringUtil::areEqualCaseless(name,
                                                  "Proxy-Authorization")) {
            for (auto &value : field.second) {
                value = k_MASK;
            }
        }
    }
    return copy;
}

}  // namespace klanet
