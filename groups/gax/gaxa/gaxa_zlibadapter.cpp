/*
 * Binds zlib's version text, deflation and inflation to script methods. Both Blob methods end in
 * `transform`, which makes the result Blob, lets `ZlibUtil` write into its data through that
 * Blob's own buffer factory, and turns a nonzero code into a script error carrying the collected
 * text. Whether a level is present is what selects the direction there.
 */
#include <gaxa_zlibadapter.h>

#include <gaxa_blob.h>
#include <gaxa_zlibutil.h>

#include <mefs_memoutstream.h>
#include <zukp_scriptobject.h>
#include <zukt_blueprint.h>
#include <zukt_callcontext.h>
#include <zukt_errorcode.h>

#include <kemd_datum.h>

#include <string>

#include <zlib.h>

namespace gaxa {

void ZlibAdapter::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("gaxa::ZlibAdapter");
    blueprint->addMethod("version", bindMethod(&ZlibAdapter::version));
    blueprint->addMethod("deflateFromBlob",
                         bindMethod(&ZlibAdapter::deflateFromBlob));
    blueprint->addMethod("inflateFromBlob",
                         bindMethod(&ZlibAdapter::inflateFromBlob));
}

kemd::Datum ZlibAdapter::version(zukt::CallContext *context)
{
    return kemd::Datum::copyString(::zlibVersion(), context->allocator());
}

kyrma::ManagedPtr<zukp::ScriptObject> ZlibAdapter::deflateFromBlob(
                                          zukt::CallContext  *context,
                                          Blob               *source,
                                          std::optional<int>  level)
{
    // Checked before `transform`, so a bad level makes no Blob. An absent level skips the test.
    if (level && (*level < -1 || *level > 9)) {
        context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR,
                          "'level' must be in the range '[-1..9]'");
        return nullptr;
    }
    // `value_or` matters: an empty level would make `transform` inflate. Absent becomes
    // `Z_DEFAULT_COMPRESSION`, which is -1.
    return transform(context, source, level.value_or(Z_DEFAULT_COMPRESSION));
}

kyrma::ManagedPtr<zukp::ScriptObject> ZlibAdapter::inflateFromBlob(
                                          zukt::CallContext *context,
                                          Blob              *source)
{
    return transform(context, source, std::nullopt);
}

kyrma::ManagedPtr<zukp::ScriptObject> ZlibAdapter::transform(
                                          zukt::CallContext  *context,
                                          Blob               *source,
                                          std::optional<int>  level)
{
    kyrma::ManagedPtr<zukp::ScriptObject> object =
                               Blob::createThrough(objectFactory(), context);
    // Without an object there is no Blob to write into, so the empty handle goes straight back.
    if (!object) {
        return object;
    }
    // `result` belongs to what `object` holds, so it is usable only while `object` lives.
    Blob *result = Blob::fromObject(object.get());
    mefs::MemOutStream errors(context->allocator());
    const int rc =
        level ? ZlibUtil::deflateBlob(result->data(), result->factory(),
                                      *source->data(), *level, &errors)
              : ZlibUtil::inflateBlob(result->data(), result->factory(),
                                      *source->data(), &errors);
    if (rc != 0) {
        context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR, errors.str());
        return nullptr;  // the partly filled Blob goes with its handle
    }
    return object;
}

}  // namespace gaxa
