// mejrtd_scripttreeutil.cpp                                          -*-C++-*-
#include <mejrtd_scripttreeutil.h>

#include <zukp_scriptobject.h>
#include <zukt_callcontext.h>
#include <zuku_datumutil.h>

#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_datummapowningkeysbuilder.h>
#include <kemma_sequentialallocator.h>

#include <memory_resource>
#include <string>
#include <vector>

namespace mejrtd {
namespace {

// One conversion: its reads of script objects go to `d_reads`, released
// when it ends; the tree goes to `d_allocator_p`.
class TreeBuilder {
  public:
    explicit TreeBuilder(kyrma::Allocator *allocator)
    : d_allocator_p(allocator)
    {
    }

    // All three return zero on success and non-zero on failure, and on failure leave `*result` as
    // it was, since it is assigned only once a conversion is complete. `value` picks the case and
    // recurses through the other two; `depth` counts the containers already entered.
    int value(kemd::Datum *result, const kemd::Datum &value, int depth);
    int object(kemd::Datum *result, zukp::ScriptObject *object, int depth);
    int array(kemd::Datum *result, zukp::ScriptObject *array, int depth);

  private:
    kyrma::Allocator          *d_allocator_p;
    kemma::SequentialAllocator d_reads;
};

int TreeBuilder::value(kemd::Datum *result, const kemd::Datum &value, int depth)
{
    if (zuku::DatumUtil::isUndefined(value)) {
        *result = kemd::Datum::createNull();
        return 0;
    }
    if (!zuku::DatumUtil::isScriptObject(value)) {
        if (value.type() == kemd::Datum::e_USERDEFINED) {
            // A value of some other binding: nothing a tree can keep.
            *result = kemd::Datum::createNull();
            return 0;
        }
        *result = kemd::Datum::clone(value, d_allocator_p);
        return 0;
    }
    zukp::ScriptObject *object = zuku::DatumUtil::scriptObject(value);
    // Functions and objects hosting something native become null instead of failing the
    // conversion, so one such field does not cost the rest of the map.
    if (!object || object->hostedObject() ||
        object->kind() == zukp::ScriptObject::e_FUNCTION) {
        *result = kemd::Datum::createNull();
        return 0;
    }
    // The limit also ends the recursion for an object that contains itself, which fails here. With
    // a limit of 2, `toTree` would accept [[1]] and fail on [[[1]]], whose innermost array is met
    // at depth 2.
    if (depth >= ScriptTreeUtil::k_MAX_DEPTH) {
        return -1;
    }
    return object->kind() == zukp::ScriptObject::e_ARRAY
               ? array(result, object, depth + 1)
               : this->object(result, object, depth + 1);
}

int TreeBuilder::object(kemd::Datum *result, zukp::ScriptObject *object, int depth)
{
    zukt::CallContext                  names(&d_reads);
    std::pmr::vector<std::pmr::string> fields(&d_reads);
    if (!object->fieldNames(&names, &fields) || names.hasError()) {
        return -1;
    }
    kemd::DatumMapOwningKeysBuilder map(0, 0, d_allocator_p);
    for (const std::pmr::string &name : fields) {
        // A fresh context for each field ties the error check to that read. One failed read or
        // conversion abandons the whole map, so no partial map is returned.
        zukt::CallContext read(&d_reads);
        const kemd::Datum field = object->getField(&read, name);
        kemd::Datum       converted = kemd::Datum::createNull();
        if (read.hasError() || this->value(&converted, field, depth)) {
            return -1;
        }
        map.pushBack(name, converted);
    }
    *result = map.commit();
    return 0;
}

int TreeBuilder::array(kemd::Datum *result, zukp::ScriptObject *array, int depth)
{
    zukt::CallContext  count(&d_reads);
    const kemd::Datum  length = array->numberOfElements(&count);
    // A length that is not an integer is a failure, not an empty array. A length of 0 skips the
    // loop and commits an empty array.
    if (count.hasError() || length.type() != kemd::Datum::e_INTEGER) {
        return -1;
    }
    kemd::DatumArrayBuilder elements(0, d_allocator_p);
    for (int i = 0; i < length.theInteger(); ++i) {
        zukt::CallContext read(&d_reads);
        const kemd::Datum element = array->getElement(&read, i);
        kemd::Datum       converted = kemd::Datum::createNull();
        if (read.hasError() || value(&converted, element, depth)) {
            return -1;
        }
        // Elements that convert to null are appended too, so the later ones keep their index.
        elements.append(&converted, 1);
    }
    *result = elements.commit();
    return 0;
}

}  // close unnamed namespace

int ScriptTreeUtil::toTree(kemd::Datum       *result,
                           const kemd::Datum &value,
                           kyrma::Allocator  *allocator)
{
    TreeBuilder builder(allocator);
    return builder.value(result, value, 0);
}

int ScriptTreeUtil::toMap(kemd::Datum        *result,
                          zukp::ScriptObject *object,
                          kyrma::Allocator   *allocator)
{
    // Goes straight to `object`, so the argument is read by its field names whatever its kind, and
    // the result is a map even where `toTree` would give an array or null. The outermost object is
    // not counted in the depth, which allows one more level of nesting than `toTree`.
    TreeBuilder builder(allocator);
    return builder.object(result, object, 0);
}

}  // namespace mejrtd
