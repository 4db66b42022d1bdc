/*
 * Reads a model's options from a script argument: the converter wraps the raw argument in a reader
 * that knows its path, `fromReader` picks out the property, and the finished value is copied into
 * the caller's storage.
 */
#include <mejt_modeloptions.h>

#include <mejt_argumentreader.h>

#include <zuku_reader.h>
#include <zukt_conversionexception.h>

#include <meft_objectpath.h>

#include <kemd_datum.h>
#include <kyrma_defaultallocator.h>

#include <kyrma_allocator.h>

#include <new>

namespace mejt {

ModelOptions ModelOptions::fromReader(const zuku::Reader &reader)
{
    ModelOptions     options;
    const zuku::Reader value = reader.property("immediateCompute");
    // Testing for undefined first lets the property be absent; any other type goes to `asBool`, so
    // a number 1 raises an error instead of counting as true.
    if (value.type() != zuku::Reader::e_UNDEFINED) {
        options.immediateCompute = value.asBool();
    }
    return options;
}

}  // namespace mejt

namespace zuku {

template <>
mejt::ModelOptions *ArgumentConverter<mejt::ModelOptions>::convert(
                                                void              *storage,
                                                int                index,
                                                const kemd::Datum *argument,
                                                kyrma::Allocator  *allocator)
{
    // Reading finishes before the placement new, so a throw leaves no object in `storage`.
    const mejt::ModelOptions options = mejt::ModelOptions::fromReader(
                         mejt::ArgumentReader::read(index, *argument, allocator));
    return new (storage) mejt::ModelOptions(options);
}

}  // namespace zuku
