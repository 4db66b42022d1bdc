#include <mejt_modeloptions.h>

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
    allocator = kyrma::DefaultAllocator::orDefault(allocator);
    // The reader, its paths and the errors it raises live on the call's
    // allocator (the call's arena): an error names a path made by the
    // reader, so nothing of it may live on a shorter-lived buffer.
    void *block = allocator->allocate(sizeof(meft::ObjectPath));
    if (!block) {
        throw std::bad_alloc();
    }
    const meft::ObjectPath *path = ::new (block)
                     meft::ObjectPath(index, meft::ObjectPath::argumentsRoot());
    const mejt::ModelOptions options =
                mejt::ModelOptions::fromReader(Reader(allocator, *argument, path));
    return new (storage) mejt::ModelOptions(options);
}

}  // namespace zuku
