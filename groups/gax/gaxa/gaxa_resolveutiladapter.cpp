#include <gaxa_resolveutiladapter.h>

#include <kuqso_ipv4address.h>
#include <kuqso_resolveutil.h>

#include <zuki_factoryutil.h>
#include <zukt_blueprint.h>
#include <zukt_callcontext.h>
#include <zukt_errorcode.h>

#include <kemd_datummapbuilder.h>
#include <kivl_log.h>
#include <kivl_logstream.h>

#include <cstdint>
#include <string>

#include <arpa/inet.h>

namespace gaxa {
namespace {

KIVL_LOG_SET_CATEGORY("GAXA.RESOLVEUTILADAPTER");

const char k_RESOLVE_FAILED[] = "Failed to resolve host.";

}  // close unnamed namespace

ResolveUtilAdapter::ResolveUtilAdapter(zukp::Engine     *engine,
                                       kyrma::Allocator *basicAllocator)
: AdaptedObject(engine, nullptr, basicAllocator)
{
}

kyrma::ManagedPtr<zukp::ScriptObject> ResolveUtilAdapter::create(
                                                 zukp::Engine     *engine,
                                                 kyrma::Allocator *allocator)
{
    return zuki::FactoryUtil::create(
        engine, kyrma::ManagedPtrUtil::make<ResolveUtilAdapter>(
                    allocator, engine, allocator));
}

bool ResolveUtilAdapter::isValidAddress(std::string_view address)
{
    if (address.find('\0') != std::string_view::npos) {
        return false;  // the system reader would see a shorter text
    }
    const std::string text(address);
    // The reader answers all ones both for an error and for the broadcast
    // address; the second check tells them apart.
    return ::inet_addr(text.c_str()) != INADDR_NONE
           || kuqso_IPv4Address::isAllOnesAddress(text.c_str());
}

kemd::Datum ResolveUtilAdapter::getAddress(zukt::CallContext *context,
                                           std::string_view   host) const
{
    if (host.empty()) {
        context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR, k_RESOLVE_FAILED);
        return kemd::Datum::createNull();
    }
    if (host.find('\0') != std::string_view::npos
        || host.size() > k_MAX_HOST_LENGTH) {
        // No name looks like this: asking the resolver about a cut or
        // oversized text would answer for another name, or waste its time.
        KIVL_LOG_WARN << "Refusing host name of " << host.size()
                      << " bytes: not a name the resolver can look up"
;
        context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR, k_RESOLVE_FAILED);
        return kemd::Datum::createNull();
    }
    const std::string name(host);
    kuqso_IPv4Address address;
    if (kuqso_ResolveUtil::getAddress(&address, name.c_str()) != 0) {
        context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR, k_RESOLVE_FAILED);
        return kemd::Datum::createNull();
    }
    // The bytes in network order, read as a host integer: the first octet
    // ends up least significant.
    const std::int32_t bits = static_cast<std::int32_t>(address.ipAddress());
    kemd::DatumMapBuilder builder(2, context->allocator());
    builder.pushBack("ipAddress", kemd::Datum::createInteger(bits));
    builder.pushBack("portNumber", kemd::Datum::createInteger(0));
    return builder.commit();
}

void ResolveUtilAdapter::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("ResolveUtilAdapter");
    blueprint->addMethod("getAddress",
                         bindMethod(&ResolveUtilAdapter::getAddress));
    blueprint->addMethod("isValidAddress",
                         bindMethod(&ResolveUtilAdapter::isValid));
}

}  // namespace gaxa
