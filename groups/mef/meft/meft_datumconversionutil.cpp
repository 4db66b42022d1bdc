#include <meft_datumconversionutil.h>

#include <meft_objectpath.h>

#include <mefs_memoutstream.h>

#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kivl_log.h>
#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <cstring>
#include <new>
#include <ostream>
#include <string>

namespace meft {
namespace {

const char k_LOG_CATEGORY[] = "MEFT.DATUMCONVERSIONUTIL";

// Writes the name of `datum`'s kind in lower case.
void printKindName(std::ostream &stream, const kemd::Datum &datum)
{
    for (const char *name = kemd::Datum::typeName(datum.type()); *name;
         ++name) {
        const char c = *name;
        stream.put(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
    }
}

// Writes the received name of `datum`.
void printReceivedName(std::ostream        &stream,
                       const kemd::Datum   &datum,
                       const UserTypeNamer &namer)
{
    if (namer && datum.type() == kemd::Datum::e_USERDEFINED) {
        kemma::LocalSequentialAllocator<64> arena;
        std::pmr::string                    name(&arena);
        namer(&name, datum);
        stream.write(name.data(), std::streamsize(name.size()));
        return;
    }
    printKindName(stream, datum);
}

// Composes the type-error text in `stream` and logs it.
void composeTypeError(mefs::MemOutStream  *stream,
                      std::string_view     expected,
                      const kemd::Datum   &received,
                      const ObjectPath    *path,
                      const UserTypeNamer &namer)
{
    DatumConversionUtil::printTypeError(*stream, expected, received, path,
                                        namer);
    const std::string_view text = stream->str();
    KIVL_LOG_SET_CATEGORY(k_LOG_CATEGORY);
    KIVL_LOGF_DEBUG("%.*s", int(text.size()), text.data());
}

}  // namespace

std::ostream &DatumConversionUtil::printTypeError(std::ostream      &stream,
                                                  std::string_view   expected,
                                                  const kemd::Datum &received,
                                                  const ObjectPath  *path,
                                                  const UserTypeNamer &namer)
{
    stream << "Type Error: expected '";
    stream.write(expected.data(), std::streamsize(expected.size()));
    stream << "', but received '";
    printReceivedName(stream, received, namer);
    stream << '\'';
    if (path) {
        stream << " from ";
        path->print(stream);
    }
    return stream;
}

int DatumConversionUtil::typeError(kemd::DatumError    *error,
                                   kyrma::Allocator    *allocator,
                                   std::string_view     expected,
                                   const kemd::Datum   &received,
                                   const ObjectPath    *path,
                                   const UserTypeNamer &namer)
{
    *error = typeError(allocator, expected, received, path, namer);
    return k_TYPE_ERROR_CODE;
}

kemd::DatumError DatumConversionUtil::typeError(kyrma::Allocator  *allocator,
                                                std::string_view   expected,
                                                const kemd::Datum &received,
                                                const ObjectPath  *path,
                                                const UserTypeNamer &namer)
{
    kyrma::Allocator *target = kyrma::DefaultAllocator::orDefault(allocator);
    kemma::LocalSequentialAllocator<256> arena(target);
    mefs::MemOutStream                   stream(&arena);
    composeTypeError(&stream, expected, received, path, namer);
    if (stream.bad()) {
        throw std::bad_alloc();
    }
    const std::string_view text = stream.str();
    char *message = static_cast<char *>(target->allocate(text.size()));
    if (!message) {
        throw std::bad_alloc();
    }
    std::memcpy(message, text.data(), text.size());
    return kemd::DatumError(k_TYPE_ERROR_CODE,
                            std::string_view(message, text.size()));
}

int DatumConversionUtil::setTypeError(kemd::ManagedDatum  *result,
                                      std::string_view     expected,
                                      const kemd::Datum   &received,
                                      const ObjectPath    *path,
                                      const UserTypeNamer &namer)
{
    kemma::LocalSequentialAllocator<256> arena;
    mefs::MemOutStream                   stream(&arena);
    composeTypeError(&stream, expected, received, path, namer);
    if (stream.bad()) {
        throw std::bad_alloc();
    }
    result->adopt(kemd::Datum::createError(k_TYPE_ERROR_CODE, stream.str(),
                                           result->allocator()));
    return k_TYPE_ERROR_CODE;
}

}  // namespace meft
