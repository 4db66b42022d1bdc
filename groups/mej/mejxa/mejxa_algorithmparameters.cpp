/*
 * Converts script objects into property bags and back. Loading enters through the overload that
 * takes a datum, which opens a reader; the overload that takes a reader then walks the properties
 * and hands each to loadValue, which calls back for nested objects and itself for array elements.
 * A nonzero return means the error is already set in `result`, and it is passed up unchanged.
 * Unloading is a separate recursion that builds an owned map for each bag.
 */
#include <mejxa_algorithmparameters.h>

#include <tuzxa_propertybag.h>

#include <zuku_callutil.h>
#include <zuku_datumutil.h>
#include <zuku_reader.h>
#include <zukt_conversionexception.h>

#include <meft_objectpath.h>

#include <kemd_datum.h>
#include <kemd_datummapowningkeysbuilder.h>
#include <kemd_manageddatum.h>

#include <kemma_localsequentialallocator.h>

#include <kivl_logstream.h>

#include <kyrma_defaultallocator.h>

#include <memory_resource>
#include <sstream>
#include <string>
#include <vector>

KIVL_LOG_SET_CATEGORY("MEJXA.ALGORITHMPARAMETERS");

namespace mejxa {
namespace {

bool isScalar(int type)
{
    return type == zuku::Reader::e_INT || type == zuku::Reader::e_DOUBLE ||
           type == zuku::Reader::e_BOOL || type == zuku::Reader::e_STRING;
}

}  // namespace

// Sorts a value into array, scalar or object. An array becomes a bag of unnamed properties in
// element order: [5, [6, 7]] gives two properties, the first holding 5 and the second a bag of
// two. An empty array gives an empty bag.
int PropertyBagUtil::loadValue(kemd::ManagedDatum *result,
                               tuzxa::Property    *property,
                               std::string_view    name,
                               const zuku::Reader &value,
                               kyrma::Allocator   *allocator)
{
    const int type = value.type();
    if (type == zuku::Reader::e_ARRAY) {
        // Filled locally and set on the property only when complete, so a failing element leaves
        // the property without a half-built bag.
        tuzxa::PropertyBag local(allocator);
        const int          length = value.length();
        for (int i = 0; i < length; ++i) {
            tuzxa::Property *element = local.addProperty();
            if (int rc = loadValue(result, element, std::string_view(),
                                   value.element(i), allocator)) {
                return rc;
            }
        }
        property->setBag(local);
        return 0;
    }
    if (!zuku::DatumUtil::isScriptObject(value.value())) {
        // Neither an array, a script object nor one of the four scalar types: the load stops here
        // with an error.
        if (!isScalar(type)) {
            reportInvalidValue(result, name);
            return 1;
        }
        property->setDatum(value.value());
        return 0;
    }
    tuzxa::PropertyBag local(allocator);
    // Picks the overload that takes a reader, so nested objects go on using the outer reader and
    // its arena.
    if (int rc = loadObject(result, &local, value, allocator)) {
        return rc;
    }
    property->setBag(local);
    return 0;
}

int PropertyBagUtil::loadObject(kemd::ManagedDatum *result,
                                tuzxa::PropertyBag *bag,
                                const kemd::Datum  &object,
                                kyrma::Allocator   *allocator)
{
    // The reader keeps what it reads until it goes: an arena of its own.
    kemma::LocalSequentialAllocator<2048> arena(
        kyrma::DefaultAllocator::orDefault(allocator));
    // The one place where conversion exceptions are caught; it covers the whole recursion, because
    // nested objects do not come back through this overload.
    try {
        return loadObject(result, bag, zuku::Reader(&arena, object), allocator);
    }
    catch (const zukt::ConversionException &error) {
        raiseDetached(error);
    }
}

void PropertyBagUtil::raiseDetached(const zukt::ConversionException &error)
{
    // Writes the message and the path into text of its own while the caller's arena still exists,
    // since that arena is gone once the new exception leaves loadObject. The text reads as the
    // message, then " from " and the path if there is one.
    std::ostringstream text;
    text << error.message();
    if (error.path()) {
        text << " from ";
        error.path()->print(text);
    }
    zukt::ConversionException::raise(nullptr, error.code(), text.str());
}

int PropertyBagUtil::loadObject(kemd::ManagedDatum *result,
                                tuzxa::PropertyBag *bag,
                                const zuku::Reader &object,
                                kyrma::Allocator   *allocator)
{
    std::pmr::vector<std::pmr::string> names(object.allocator());
    object.propertyNames(&names);
    for (const std::pmr::string &name : names) {
        tuzxa::Property *property = bag->addProperty();
        // The property is already in the bag at this point, so on failure the bag keeps the
        // entries loaded so far plus an unnamed one. A caller must not use the bag after a nonzero
        // return.
        if (int rc = loadValue(result, property, name, object.property(name),
                               allocator)) {
            return rc;
        }
        property->setName(name);
    }
    return 0;
}

void PropertyBagUtil::reportInvalidValue(kemd::ManagedDatum *result,
                                         std::string_view    name)
{
    kemma::LocalSequentialAllocator<512> arena;
    // The fixed text followed by the property's name; for an array element the name is empty, so
    // the text ends there.
    std::pmr::string message(k_INVALID_VALUE, &arena);
    message.append(name);
    KIVL_LOG_ERROR << message;
    zuku::CallUtil::setUnspecifiedError(result, message);
}

void PropertyBagUtil::unload(kemd::ManagedDatum *out, const tuzxa::PropertyBag &bag)
{
    kyrma::Allocator *allocator = out->allocator();
    const int         count     = bag.numProperties();
    int               keyBytes  = 0;
    for (int i = 0; i < count; ++i) {
        // The builder is given its entry count and total key length up front: keys "a" and "bc"
        // make a count of 2 and 3 key bytes.
        keyBytes += int(bag.property(i)->name().size());
    }
    kemd::DatumMapOwningKeysBuilder builder(count, keyBytes, allocator);
    for (int i = 0; i < count; ++i) {
        const tuzxa::Property *property = bag.property(i);
        if (const kemd::Datum *datum = property->datum()) {
            // Cloned with the output's allocator, so the result does not depend on the bag staying
            // alive.
            builder.pushBack(property->name(), kemd::Datum::clone(*datum, allocator));
        }
        else if (const tuzxa::PropertyBag *nested = property->bag()) {
            kemd::ManagedDatum inner(allocator);
            unload(&inner, *nested);
            // release() hands the nested map to the builder; otherwise `inner` would still own it
            // and free it at the end of this block.
            builder.pushBack(property->name(), inner.release());
        }
        else {
            // An empty property (never made by a load) unloads as null.
            builder.pushBack(property->name(), kemd::Datum::createNull());
        }
    }
    out->adopt(builder.commit());
}

}  // namespace mejxa
