#include <vusa_shell.h>

#include <vusm_win32conversion.h>

#include <zukt_blueprint.h>
#include <zuku_callutil.h>

#include <kemb_charconvertutf16.h>
#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <wincom_shellfolder.h>

#include <string_view>

namespace vusa {

Shell::Shell(zukp::Engine *engine, kyrma::Allocator *basicAllocator)
: AdaptedObject(engine, nullptr, basicAllocator)
{
}

void Shell::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("Shell");
    blueprint->addMethod("getFolderPath", bindAdapterMethod(&Shell::getFolderPath));
}

kemd::Datum Shell::getFolderPath(kemd::ManagedDatum *result,
                                 HWND                window,
                                 int                 csidl,
                                 unsigned            flags)
{
    WCHAR         path[MAX_PATH] = {};
    const HRESULT status = SHGetFolderPathW(window, csidl, nullptr, flags, path);
    // "No path" (S_FALSE) is a failure too: the script asked for a path.
    if (status != S_OK) {
        zuku::CallUtil::setUnspecifiedError(
            result, "SHGetFolderPath failed with error " + std::to_string(status));
        return result->datum();
    }
    std::string text;
    if (kemb::CharConvertUtf16::utf16ToUtf8(&text, std::u16string_view(path)) != 0) {
        zuku::CallUtil::setUnspecifiedError(result, "");
        return result->datum();
    }
    result->adopt(kemd::Datum::copyString(text, result->allocator()));
    return result->datum();
}

}  // namespace vusa
