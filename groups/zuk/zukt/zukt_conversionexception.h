#ifndef INCLUDED_ZUKT_CONVERSIONEXCEPTION
#define INCLUDED_ZUKT_CONVERSIONEXCEPTION

// The one exception of the binding layer: a script value that failed to
// convert to what a native function wanted.  Converters and readers throw
// it; the invoker that called them catches it (by reference) and stores it
// as the call's error (`zuku::CallUtil::setConversionError`), so it never
// leaves the binding layer.  It carries a code (a `zukt::ErrorCode`, or -1
// from the datum conversion rules), a message, and optionally the path of
// the value inside the arguments ("arguments[1].items[2]"), which the
// stored error text names after " from ".
//
// The exception owns a copy of the message and of the path's chain of
// elements with their names (`meft::ObjectPath::cloneWithNames`): readers
// keep the names they read in scratch storage that may be gone by the time
// the exception is caught.
//
// Thread safety: a value; one thread at a time.
//
//   meft::ObjectPath index(2, meft::ObjectPath::argumentsRoot());
//   zukt::ConversionException::raise(&index, zukt::ErrorCode::e_UNEXPECTED_TYPE,
//                                    "not a string", allocator);

#include <exception>
#include <iosfwd>
#include <memory_resource>
#include <string>
#include <string_view>

namespace kyrma {
class Allocator;
}
namespace meft {
class ObjectPath;
}

namespace zukt {

class ConversionException : public std::exception {
  public:
    // An exception with `code`, a copy of `message` and a copy of the chain
    // of `path` (none when null), both in `basicAllocator` (null: the
    // default allocator).  Allocation failure propagates.
    ConversionException(int                     code,
                        std::string_view        message,
                        const meft::ObjectPath *path,
                        kyrma::Allocator       *basicAllocator = nullptr);

    // Copies message and path again, into the default allocator.
    ConversionException(const ConversionException &original);

    // Takes over `original`'s message and path (and their allocator);
    // `original` keeps its code and is left without message and path.
    ConversionException(ConversionException &&original) noexcept;

    ConversionException &operator=(const ConversionException &) = delete;

    // Frees the path's copy, then the message.
    ~ConversionException() override;

    // Throws `ConversionException(code, message, path, allocator)`.
    [[noreturn]] static void raise(const meft::ObjectPath *path,
                                   int                     code,
                                   std::string_view        message,
                                   kyrma::Allocator       *allocator = nullptr);

    int                     code() const { return d_code; }
    std::string_view        message() const { return d_message; }
    const meft::ObjectPath *path() const { return d_path_p; }

    // The message (NUL-terminated).
    const char *what() const noexcept override;

    // Writes "ConversionException: " and the code's enumerator name (the
    // name only while `stream` is good); when the message is not empty,
    // ": " and the message in double quotes; when there is a path,
    // " from: " and the printed path.  Returns `stream`.
    std::ostream &print(std::ostream &stream) const;

  private:
    int                     d_code;
    std::pmr::string        d_message;
    meft::ObjectPath       *d_path_p;       // owned copy, or null
    kyrma::Allocator       *d_allocator_p;  // of the path's copy
};

// `exception.print(stream)`.
std::ostream &operator<<(std::ostream              &stream,
                         const ConversionException &exception);

}  // namespace zukt

#endif
