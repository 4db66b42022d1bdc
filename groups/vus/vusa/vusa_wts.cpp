#include <vusa_wts.h>

#include <vusm_win32conversion.h>

#include <zukt_blueprint.h>
#include <zuku_callutil.h>

#include <kemd_manageddatum.h>
#include <kivl_log.h>

#include <winbase_lasterror.h>

#include <string>

namespace vusa {
namespace {

KIVL_LOG_SET_CATEGORY("VUSA.WTS");

// The error of a refused call: the function's name and the system's code.
void setFailure(kemd::ManagedDatum *result, const char *function)
{
    const DWORD error = GetLastError();
    zuku::CallUtil::setUnspecifiedError(result, std::string("'") + function
                                                    + "' failed with error "
                                                    + std::to_string(error));
}

void setUnavailable(kemd::ManagedDatum *result, const char *function)
{
    zuku::CallUtil::setUnspecifiedError(result, std::string("'") + function + "' is unavailable");
}

}  // namespace

WtsApi &WTS::api()
{
    static WtsApi entryPoints;
    return entryPoints;
}

WTS::WTS(zukp::Engine *engine, kyrma::Allocator *basicAllocator)
: AdaptedObject(engine, nullptr, basicAllocator)
{
    std::string failure;
    if (api().load(&failure) != 0) {
        KIVL_LOGF_ERROR("%s", failure.c_str());
    }
}

void WTS::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("WTS");
    blueprint->addMethod("registerSessionNotification",
                         bindAdapterMethod(&WTS::registerSessionNotification));
    blueprint->addMethod("unRegisterSessionNotification",
                         bindAdapterMethod(&WTS::unRegisterSessionNotification));
}

int WTS::registerSessionNotification(kemd::ManagedDatum *result, HWND window, unsigned flags)
{
    static const char k_NAME[] = "WTSRegisterSessionNotification";
    if (!api().registerFn) {
        setUnavailable(result, k_NAME);
        return 0;
    }
    if (!api().registerFn(window, flags)) {
        setFailure(result, k_NAME);
        return 0;
    }
    return 1;
}

int WTS::unRegisterSessionNotification(kemd::ManagedDatum *result, HWND window)
{
    static const char k_NAME[] = "WTSUnRegisterSessionNotification";
    if (!api().unregisterFn) {
        setUnavailable(result, k_NAME);
        return 0;
    }
    if (!api().unregisterFn(window)) {
        setFailure(result, k_NAME);
        return 0;
    }
    return 1;
}

}  // namespace vusa
