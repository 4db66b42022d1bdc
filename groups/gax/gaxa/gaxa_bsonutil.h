#ifndef INCLUDED_GAXA_BSONUTIL
#define INCLUDED_GAXA_BSONUTIL

// The kernel module's "BSON" object (script class "BsonUtil"): scripts turn
// any script value into one BSON document in a new Blob ("serialize") and a
// Blob holding a document back into a script value ("deserialize").
//
// serialize(value): the value is first detached from the engine
// (`meft::ScriptValueUtil::clone` from the root "<root>": objects become
// maps without their undefined and function members, arrays arrays,
// undefined and functions null elsewhere); a value with no plain form fails
// with the clone's text.  The root form: a map is the document itself,
// unless it has exactly one entry under the empty key; every other value
// (numbers, strings, arrays, that map) is wrapped as the single entry of a
// document under the empty key, so that "deserialize" gives it back
// unchanged.  A writer failure gives "error serializing datum to BSON"
// (code 1).
// deserialize(blob): the decoder's value, or its error (code and text, e.g.
// "invalid bson: bad document size"); bytes after a complete document are
// ignored (the decoder logs them).  A binary of a subtype that has no plain
// form reaches the script as the binding layer's unknown-type error.
//
// Thread safety: the script thread only.
//
//   module->addObjectValue("BSON", gaxa::BsonUtil::create(
//       engine, &objectFactory, allocator).get());

#include <gaxa_blobproducingadapter.h>

#include <kyrma_managedptr.h>

namespace kemd {
class ManagedDatum;
}
namespace zukt {
class Blueprint;
}

namespace gaxa {

class Blob;

class BsonUtil : public BlobProducingAdapter<BsonUtil> {
  public:
    // (engine, objectFactory, basicAllocator) and `create`, the latter
    // making a "BsonUtil" script object.
    using BlobProducingAdapter::BlobProducingAdapter;

    static void blueprint(zukt::Blueprint *blueprint);

    // ---- script methods

    kemd::Datum deserialize(kemd::ManagedDatum *result, Blob *blob);
    kyrma::ManagedPtr<zukp::ScriptObject> serialize(
                                                zukt::CallContext *context,
                                                const kemd::Datum &value);
};

}  // namespace gaxa

#endif
