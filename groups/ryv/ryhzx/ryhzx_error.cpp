/*
 * Builds, extends, copies and prints errors whose details live in a shared frame vector. New
 * frames are filled completely before an error takes them, and a recorded frame is left as it is
 * afterwards, so errors can share a vector without seeing each other change. Without details, the
 * raising functions allocate no frame storage.
 */
#include <ryhzx_error.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <ostream>

namespace ryhzx {
namespace {

// A new, empty shared frame vector in one block of `allocator`.
std::shared_ptr<Error::Frames> newFrames(kyrma::Allocator *allocator)
{
    // The polymorphic allocator is also passed on to the vector, and from there to each frame's
    // strings and argument list, so the whole error draws on one allocator.
    return std::allocate_shared<Error::Frames>(
        std::pmr::polymorphic_allocator<Error::Frames>(
            kyrma::DefaultAllocator::orDefault(allocator)));
}

// An error of one frame {function, message} and copies of the arguments.
Error errorWithFrame(kyrma::Allocator *allocator,
                     std::string_view  function,
                     std::string_view  message,
                     const Value      *arguments,
                     std::size_t       count)
{
    std::shared_ptr<Error::Frames> frames = newFrames(allocator);
    Error::StackFrame &frame = frames->emplace_back();
    frame.function.assign(function);
    frame.message.assign(message);
    // A null `arguments` with a `count` of 0 is fine and gives an empty list.
    frame.arguments.assign(arguments, arguments + count);
    return Error(std::move(frames));
}

}  // namespace

bool Error::pushFrame(kyrma::Allocator *allocator,
                      std::string_view  function,
                      std::string_view  message)
{
    // Tests for a frame, not for a vector: an error may have an empty vector, which still accepts
    // its first frame.
    if (numFrames() != 0) {
        return false;
    }
    if (!d_frames) {
        d_frames = newFrames(allocator);
    }
    // Errors that share this vector see the new frame too.
    StackFrame &frame = d_frames->emplace_back();
    frame.message.assign(message);
    frame.function.assign(function);
    return true;
}

std::ostream &operator<<(std::ostream &stream, const Error &error)
{
    if (!error.hasDetails()) {
        return stream << "(No backtrace available)\n";
    }
    // A vector without frames prints nothing at all. Also, the text ends without a newline here,
    // unlike the line for an error without details.
    const Error::Frames &frames = *error.frames();
    std::size_t          k      = 0;
    for (auto frame = frames.rbegin(); frame != frames.rend(); ++frame, ++k) {
        if (k != 0) {
            stream << '\n';
        }
        // The indent grows by two for each frame: 2 spaces for the first printed, 4 for the next.
        for (std::size_t i = 0; i < 2 * k + 2; ++i) {
            stream << ' ';
        }
        if (!frame->arguments.empty()) {
            stream << '(';
            for (std::size_t i = 0; i < frame->arguments.size(); ++i) {
                if (i != 0) {
                    stream << ',';
                }
                stream << frame->arguments[i];
            }
            stream << ") ";
        }
        stream << frame->function << " : " << frame->message;
    }
    return stream;
}

void ErrorUtil::makeError(Value            *result,
                          kyrma::Allocator *allocator,
                          bool              details,
                          std::string_view  function,
                          std::string_view  message)
{
    raise(result, allocator, details, nullptr, 0, function, message);
}

void ErrorUtil::raise(Value            *result,
                      kyrma::Allocator *allocator,
                      bool              details,
                      const Value      *arguments,
                      unsigned          count,
                      std::string_view  function,
                      std::string_view  message)
{
    if (!details) {
        result->setError(Error());
        return;
    }
    // Built before `*result` changes: it may be one of the arguments.
    result->setError(
        errorWithFrame(allocator, function, message, arguments, count));
}

void ErrorUtil::addFrame(kyrma::Allocator *allocator,
                         Value            *value,
                         bool              details,
                         std::string_view  function,
                         std::string_view  message)
{
    if (!details) {
        return;
    }
    // `hasDetails` is essential here: with a null vector, `pushFrame` would create one in the
    // local copy alone and the frame would be lost. With an existing vector the copy shares it, so
    // the push reaches `*value`.
    if (value->isError() && value->error().hasDetails()) {
        // The frame vector is shared: a frame goes in only while it is
        // empty, so no holder sees a recorded frame change.
        Error error = value->error();
        error.pushFrame(allocator, function, message);
        return;
    }
    // Any value that was not an error is lost here and replaced by the new error.
    makeError(value, allocator, details, function, message);
}

void ErrorUtil::copyError(Value            *result,
                          kyrma::Allocator *allocator,
                          const Error      &error)
{
    // Null both for an error without a vector and for one whose vector is empty, so the copy of
    // the latter no longer accepts a frame through `addFrame`'s sharing path.
    const Error::StackFrame *frame = error.frame();
    if (!frame) {
        result->setError(Error());
        return;
    }
    // Only the first frame can be pushed; an error never holds more.
    result->setError(errorWithFrame(allocator, frame->function,
                                    frame->message, frame->arguments.data(),
                                    frame->arguments.size()));
}

}  // namespace ryhzx
