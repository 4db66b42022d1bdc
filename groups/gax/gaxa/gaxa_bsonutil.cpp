/*
 * Converts between script values and BSON documents held in Blobs. Serializing runs in three
 * steps, each of which can end the call: clone the value into plain data, have the factory make a
 * Blob, write the document into it. Deserializing decodes the Blob straight into the caller's
 * result.
 */
#include <gaxa_bsonutil.h>

#include <gaxa_blob.h>

#include <mefbsn_bsontodatum.h>
#include <mefbsn_bsonutil.h>
#include <meft_objectpath.h>
#include <meft_scriptvalueutil.h>

#include <zukp_scriptobject.h>
#include <zukt_blueprint.h>
#include <zukt_callcontext.h>
#include <zukt_errorcode.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>

#include <string>

namespace gaxa {

void BsonUtil::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("BsonUtil");
    blueprint->addMethod("deserialize", bindMethod(&BsonUtil::deserialize));
    blueprint->addMethod("serialize", bindMethod(&BsonUtil::serialize));
}

kemd::Datum BsonUtil::deserialize(kemd::ManagedDatum *result, Blob *blob)
{
    // Binaries of other subtypes point into this list; the binding layer
    // refuses such values without following the pointer.
    mefbsn::BsonSpecialTypeList specials(result->allocator());
    mefbsn::BsonToDatum::convert(result, &specials, *blob->data());
    return result->datum();
}

kyrma::ManagedPtr<zukp::ScriptObject> BsonUtil::serialize(
                                                zukt::CallContext *context,
                                                const kemd::Datum &value)
{
    // Declared before `converted`, so the clone is destroyed while its memory still exists.
    kemma::LocalSequentialAllocator<2048> arena(context->allocator());
    kemd::ManagedDatum                    converted(&arena);
    const meft::ObjectPath                root("<root>");
    meft::ScriptValueUtil::clone(&converted, &root, value);
    // The clone reports failure as an error datum, not by a return value. Testing it before the
    // Blob is made means a failed clone creates none.
    if (converted.datum().type() == kemd::Datum::e_ERROR) {
        // The error is copied because it lives in the arena, which ends with this call.
        context->copyError(converted.datum().theError());
        return nullptr;
    }

    kyrma::ManagedPtr<zukp::ScriptObject> object =
                               Blob::createThrough(objectFactory(), context);
    // Empty means that the factory made no Blob, so there is nothing to write into.
    if (!object) {
        return object;
    }
    Blob *blob = Blob::fromObject(object.get());
    // For the value 5 this writes 11 bytes (0x0b): 4 of size, a type byte, the zero ending the
    // empty name, 4 of value and a closing zero. On failure the Blob is dropped with whatever was
    // written.
    if (!mefbsn::BsonUtil::serialize(blob->data(), converted.datum())) {
        context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR,
                          "error serializing datum to BSON");
        return nullptr;
    }
    return object;
}

}  // namespace gaxa
