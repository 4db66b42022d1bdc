/*
 * Turns a datum, with the script objects it refers to, into JSON text by recursive descent. encode
 * picks the writer call or the helper for the value's type, and the container helpers call encode
 * again with a depth one higher. The levels share one writer, one call context and one path of
 * open script objects, so a nonzero status has to travel up at once: a level stops, closes what it
 * opened and returns it. toJsonString runs the same walk into a private stream, so its output
 * changes only after success.
 */
#include <zuku_jsonutil.h>

#include <zuku_datumutil.h>

#include <zukp_scriptobject.h>
#include <zukt_callcontext.h>

#include <mefs_memoutstream.h>

#include <kemd_datum.h>
#include <kemd_datumjsonwriter.h>
#include <kemma_localsequentialallocator.h>

#include <algorithm>
#include <ostream>
#include <string_view>
#include <vector>

namespace zuku {
namespace {

// One conversion: the writer, the call context of every read, and the
// script objects on the current path.
class Encoder {
  public:
    Encoder(std::ostream &stream, kyrma::Allocator *arena)
    : d_writer(stream, 0, kemd::DatumJsonWriter::k_COMPACT, arena)
    , d_context(arena)
    , d_path(arena)
    , d_arena_p(arena)
    {
    }

    int encode(const kemd::Datum &value, int depth);

  private:
    // Whether `value` is left out of objects (null in arrays).
    static bool isSkipped(const kemd::Datum &value);

    int encodeArray(const kemd::DatumArrayRef &array, int depth);
    int encodeMap(const kemd::DatumMapRef &map, int depth);
    int encodeScriptObject(zukp::ScriptObject *object, int depth);
    int encodeObjectFields(zukp::ScriptObject *object, int depth);
    int encodeElements(zukp::ScriptObject *object, int depth);

    kemd::DatumJsonWriter                 d_writer;
    // An error left here by a read ends the conversion, so no later read starts with an old error
    // pending.
    zukt::CallContext                     d_context;
    // Outermost first; an object is listed only while its own fields or elements are being
    // written. The depth limit keeps the list at k_MAX_DEPTH entries or fewer, so a linear search
    // will do.
    std::pmr::vector<zukp::ScriptObject *> d_path;
    kyrma::Allocator                     *d_arena_p;
};

bool Encoder::isSkipped(const kemd::Datum &value)
{
    if (DatumUtil::isUndefined(value)) {
        return true;
    }
    if (DatumUtil::isScriptObject(value)) {
        zukp::ScriptObject *object = DatumUtil::scriptObject(value);
        // A null pointer is not skipped: a map entry that holds one becomes a null member, while
        // an entry that holds a function is dropped.
        return object && object->kind() == zukp::ScriptObject::e_FUNCTION;
    }
    return false;
}

int Encoder::encode(const kemd::Datum &value, int depth)
{
    switch (value.type()) {
      case kemd::Datum::e_NIL:
        d_writer.writeNull();
        return 0;
      case kemd::Datum::e_INTEGER:
        d_writer.writeInteger(value.theInteger());
        return 0;
      case kemd::Datum::e_INTEGER64:
        d_writer.writeInteger64(value.theInteger64());
        return 0;
      case kemd::Datum::e_DOUBLE:
        // The one scalar write whose status is passed on, since a NaN or an infinity has no JSON
        // form.
        return d_writer.writeDouble(value.theDouble());
      case kemd::Datum::e_STRING:
        d_writer.writeString(value.theString());
        return 0;
      case kemd::Datum::e_BOOLEAN:
        d_writer.writeBoolean(value.theBoolean());
        return 0;
      case kemd::Datum::e_ARRAY:
        return encodeArray(value.theArray(), depth);
      case kemd::Datum::e_MAP:
        return encodeMap(value.theMap(), depth);
      case kemd::Datum::e_USERDEFINED:
        if (DatumUtil::isUndefined(value)) {
            d_writer.writeNull();
            return 0;
        }
        if (DatumUtil::isScriptObject(value)) {
            return encodeScriptObject(DatumUtil::scriptObject(value), depth);
        }
        return -1;
      default:
        return -1;
    }
}

int Encoder::encodeArray(const kemd::DatumArrayRef &array, int depth)
{
    // The root has depth 0, so the hundredth nested container has depth 99 and passes; one inside
    // it has depth 100 and is refused before its bracket is opened. A scalar at depth 100 is still
    // written.
    if (depth >= JsonUtil::k_MAX_DEPTH) {
        return -1;
    }
    int status = 0;
    d_writer.openArray();
    for (const kemd::Datum &element : array) {
        // No isSkipped test is needed here: encode itself writes functions and undefined as null,
        // which is what an array wants.
        if ((status = encode(element, depth + 1)) != 0) {
            break;
        }
    }
    // Reached after a failed element too, so that the brackets in the stream stay balanced.
    d_writer.closeArray();
    return status;
}

int Encoder::encodeMap(const kemd::DatumMapRef &map, int depth)
{
    if (depth >= JsonUtil::k_MAX_DEPTH) {
        return -1;
    }
    int status = 0;
    d_writer.openObject();
    for (const kemd::DatumMapEntry &entry : map) {
        // Has to come before the member name, because once the name is written a value must follow
        // it.
        if (isSkipped(entry.value())) {
            continue;
        }
        d_writer.writeMemberName(entry.key());
        if ((status = encode(entry.value(), depth + 1)) != 0) {
            break;
        }
    }
    d_writer.closeObject();
    return status;
}

int Encoder::encodeScriptObject(zukp::ScriptObject *object, int depth)
{
    // Tested before depth and path, so a null object or a function is written as null even at the
    // depth limit.
    if (!object || object->kind() == zukp::ScriptObject::e_FUNCTION) {
        d_writer.writeNull();
        return 0;
    }
    if (depth >= JsonUtil::k_MAX_DEPTH
        || std::find(d_path.begin(), d_path.end(), object) != d_path.end()) {
        return -1;  // too deep, or a cycle
    }
    d_path.push_back(object);
    int status;
    switch (object->kind()) {
      case zukp::ScriptObject::e_OBJECT:
        status = encodeObjectFields(object, depth);
        break;
      case zukp::ScriptObject::e_ARRAY:
        status = encodeElements(object, depth);
        break;
      default:
        status = -1;
        break;
    }
    // Removed after success and failure alike; if it stayed, a second reference to the same object
    // further along would pass for a cycle.
    d_path.pop_back();
    return status;
}

int Encoder::encodeObjectFields(zukp::ScriptObject *object, int depth)
{
    std::pmr::vector<std::pmr::string> names(d_arena_p);
    // The names are listed before the brace is opened, so an object that cannot list them adds no
    // brace to the stream.
    if (!object->fieldNames(&d_context, &names) || d_context.hasError()) {
        return -1;
    }
    int status = 0;
    d_writer.openObject();
    for (const std::pmr::string &name : names) {
        const kemd::Datum field = object->getField(&d_context, name);
        // Checked before the member name goes out: a throwing getter ends the object right after
        // the fields already written.
        if (d_context.hasError()) {
            status = -1;
            break;
        }
        if (isSkipped(field)) {
            continue;
        }
        d_writer.writeMemberName(name);
        if ((status = encode(field, depth + 1)) != 0) {
            break;
        }
    }
    d_writer.closeObject();
    return status;
}

int Encoder::encodeElements(zukp::ScriptObject *object, int depth)
{
    const kemd::Datum count = object->numberOfElements(&d_context);
    if (d_context.hasError() || count.type() != kemd::Datum::e_INTEGER) {
        return -1;
    }
    int status = 0;
    d_writer.openArray();
    // The count was read once, so elements that a getter adds during the loop are not visited. A
    // count of zero or less gives an empty array.
    for (int i = 0; i < count.theInteger(); ++i) {
        const kemd::Datum element = object->getElement(&d_context, i);
        if (d_context.hasError()) {
            status = -1;
            break;
        }
        if (isSkipped(element)) {
            d_writer.writeNull();
            continue;
        }
        if ((status = encode(element, depth + 1)) != 0) {
            break;
        }
    }
    d_writer.closeArray();
    return status;
}

}  // namespace

int JsonUtil::writeValue(std::ostream &stream, const kemd::Datum &value)
{
    // Declared before encoder, which uses its memory and so has to be destroyed first.
    kemma::LocalSequentialAllocator<8192> arena;
    Encoder                               encoder(stream, &arena);
    return encoder.encode(value, 0) == 0 ? 0 : -1;
}

int JsonUtil::toJsonString(std::pmr::string *output, const kemd::Datum &value)
{
    mefs::MemOutStream stream;
    if (writeValue(stream, value) != 0) {
        return -1;
    }
    output->assign(stream.str());
    return 0;
}

}  // namespace zuku
