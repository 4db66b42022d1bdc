/*
 * Renders a script exception as stack-trace text and copies it between allocators. The layout is
 * written in print alone: operator<< passes straight to it, and format runs it into a temporary
 * stream before replacing the caller's string. The optional script name has no allocator until it
 * is set, so setScriptName lends it the message's.
 */
#include <zukt_scripterror.h>

#include <mefs_memoutstream.h>

#include <kemma_localsequentialallocator.h>
#include <kyrma_defaultallocator.h>

#include <charconv>
#include <ostream>

namespace zukt {
namespace {

// Writes `value` in decimal, whatever the stream's settings.
void printDecimal(std::ostream &stream, int value)
{
    // A 32-bit int needs at most 11 characters, as in -2147483648. to_chars adds no terminating
    // null, so the length comes from `end.ptr`; write is unformatted and so ignores base, sign,
    // width and locale.
    char                     buffer[16];
    const std::to_chars_result end =
        std::to_chars(buffer, buffer + sizeof buffer, value);
    stream.write(buffer, end.ptr - buffer);
}

// Writes `name` ":" line ":" column.
void printPosition(std::ostream    &stream,
                   std::string_view name,
                   int              line,
                   int              column)
{
    stream << name << ':';
    printDecimal(stream, line);
    stream << ':';
    printDecimal(stream, column);
}

}  // namespace

ScriptError::ScriptError(kyrma::Allocator *basicAllocator)
: d_stack(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_message(kyrma::DefaultAllocator::orDefault(basicAllocator))
{}

ScriptError::ScriptError(const ScriptError &original,
                         kyrma::Allocator  *basicAllocator)
: d_stack(original.d_stack,
          kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_message(original.d_message,
            kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_line(original.d_line)
, d_column(original.d_column)
{
    if (original.d_scriptName) {
        // Done in the body because copying the optional directly would put the string in the
        // default memory resource instead of this object's.
        setScriptName(*original.d_scriptName);
    }
}

ScriptError &ScriptError::operator=(const ScriptError &rhs)
{
    // Without this check, self-assignment would have setScriptName destroy the very string it is
    // reading. The members keep their own allocator, as pmr containers do not take over the
    // source's on assignment.
    if (this != &rhs) {
        d_stack   = rhs.d_stack;
        d_message = rhs.d_message;
        if (rhs.d_scriptName) {
            setScriptName(*rhs.d_scriptName);
        }
        else {
            d_scriptName.reset();
        }
        d_line   = rhs.d_line;
        d_column = rhs.d_column;
    }
    return *this;
}

void ScriptError::setScriptName(std::string_view name)
{
    // emplace destroys the old string before it builds the new one, so `name` must not view the
    // current script name.
    d_scriptName.emplace(name, d_message.get_allocator());
}

std::ostream &ScriptError::print(std::ostream &stream) const
{
    if (!d_message.empty()) {
        stream << d_message << '\n';
    }
    // Line and column are printed only along with a script name; without one they are silently
    // left out.
    if (d_scriptName) {
        stream << "    at ";
        printPosition(stream, *d_scriptName, d_line, d_column);
        stream << '\n';
    }
    for (const StackFrame &frame : d_stack) {
        stream << "    at ";
        if (frame.functionName()) {
            stream << *frame.functionName() << " (";
        }
        if (frame.scriptName()) {
            printPosition(stream, *frame.scriptName(), frame.line(),
                          frame.column());
        }
        else {
            stream << "<unknown script>";
        }
        if (frame.functionName()) {
            stream << ')';
        }
        stream << '\n';
    }
    return stream;
}

void ScriptError::format(std::pmr::string *result, const ScriptError &error)
{
    kemma::LocalSequentialAllocator<1024> arena;
    mefs::MemOutStream                    stream(&arena);
    error.print(stream);
    // The text is copied into the result's own memory here, before the stream and the arena go out
    // of scope.
    result->assign(stream.str());
}

std::ostream &operator<<(std::ostream &stream, const ScriptError &error)
{
    return error.print(stream);
}

}  // namespace zukt
