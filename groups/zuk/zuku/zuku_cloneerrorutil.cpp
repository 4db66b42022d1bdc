#include <zuku_cloneerrorutil.h>

#include <zukt_callcontext.h>

#include <meft_cloneerrorutil.h>
#include <meft_objectpath.h>

#include <kemd_datum.h>
#include <kyrs_assert.h>

#include <string_view>

namespace zuku {

bool CloneErrorUtil::errorFromContext(const zukt::CallContext &context,
                                      kemd::DatumError        *error,
                                      const meft::ObjectPath  *path)
{
    KYRS_ASSERT(error);
    if (!context.hasError()) {
        return false;
    }
    // The context's own message is not carried over: the copying code
    // reports where the script object failed, not what it said.
    std::string_view text;
    meft::CloneErrorUtil::addPathToMessage(&text, path, context.allocator());
    *error = kemd::DatumError(context.error().theError().code(), text);
    return true;
}

}  // namespace zuku
