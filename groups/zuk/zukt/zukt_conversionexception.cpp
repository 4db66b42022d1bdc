/*
 * Implements an exception that owns its text and a deep copy of the path to the offending value.
 * Message and path come from one allocator, which is remembered so that the destructor can return
 * the path to it. Copying moves the storage to the default allocator, while moving hands over both
 * the storage and its allocator.
 */
#include <zukt_conversionexception.h>

#include <zukt_errorcode.h>

#include <meft_objectpath.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <new>
#include <ostream>
#include <utility>

namespace zukt {
namespace {

// A copy of `path`'s chain in `allocator`, names included (an exception
// outlives the storage of the reads that raised it), or null for no path.
meft::ObjectPath *clonePath(const meft::ObjectPath *path,
                            kyrma::Allocator       *allocator)
{
    if (!path) {
        return nullptr;
    }
    // A failed clone is reported as null; throwing here keeps it from passing for an exception
    // without a path.
    meft::ObjectPath *copy = path->cloneWithNames(allocator);
    if (!copy) {
        throw std::bad_alloc();
    }
    return copy;
}

}  // namespace

ConversionException::ConversionException(int                     code,
                                         std::string_view        message,
                                         const meft::ObjectPath *path,
                                         kyrma::Allocator *basicAllocator)
: d_code(code)
, d_message(message, kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_path_p(nullptr)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
    // If this throws, the destructor does not run, but the finished message member is still
    // destroyed, so nothing leaks.
    d_path_p = clonePath(path, d_allocator_p);
}

ConversionException::ConversionException(const ConversionException &original)
: std::exception(original)
, d_code(original.d_code)
, d_message(original.d_message, kyrma::DefaultAllocator::instance())
, d_path_p(nullptr)
, d_allocator_p(kyrma::DefaultAllocator::instance())
{
    d_path_p = clonePath(original.d_path_p, d_allocator_p);
}

ConversionException::ConversionException(
                                   ConversionException &&original) noexcept
: std::exception(original)
, d_code(original.d_code)
, d_message(std::move(original.d_message))
, d_path_p(std::exchange(original.d_path_p, nullptr))
, d_allocator_p(original.d_allocator_p)
{}

ConversionException::~ConversionException()
{
    meft::ObjectPath::deleteClone(d_path_p, d_allocator_p);
}

void ConversionException::raise(const meft::ObjectPath *path,
                                int                     code,
                                std::string_view        message,
                                kyrma::Allocator       *allocator)
{
    // The thrown object keeps its storage in the given allocator, which must therefore outlive the
    // handler.
    throw ConversionException(code, message, path, allocator);
}

const char *ConversionException::what() const noexcept
{
    return d_message.c_str();
}

std::ostream &ConversionException::print(std::ostream &stream) const
{
    stream << "ConversionException: ";
    if (stream.good()) {
        stream << ErrorCode::toString(d_code);
    }
    if (!d_message.empty()) {
        stream << ": \"" << d_message << '"';
    }
    if (d_path_p) {
        stream << " from: ";
        d_path_p->print(stream);
    }
    return stream;
}

std::ostream &operator<<(std::ostream              &stream,
                         const ConversionException &exception)
{
    return exception.print(stream);
}

}  // namespace zukt
