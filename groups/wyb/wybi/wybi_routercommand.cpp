/*
 * Emits the pieces of the attribute-style text: brackets, separators, names and scalar values. The
 * recursive `value` template decides which piece comes next. `item`, `close` and `undefined` write
 * their own leading newline or space, so callers add no separators.
 */
#include <wybi_routercommand.h>

#include <kemb_printutil.h>

#include <ostream>

namespace wybi {
namespace RouterCommand_Imp {

void Printer::open()
{
    stream << '[';
}

void Printer::item(int level, const MemberInfo &info)
{
    if (spacesPerLevel >= 0) {
        stream << '\n';
        kemb::PrintUtil::writeIndent(stream, level * spacesPerLevel);
    }
    else {
        stream << ' ';
    }
    // Array elements come with a name length of 0 and get just the separator.
    if (info.nameLength > 0) {
        // Printed names are the element names with a lower-case first letter.
        char first = info.name[0];
        if (first >= 'A' && first <= 'Z') {
            first = char(first - 'A' + 'a');
        }
        // "Urls" prints as 'u' followed by the three characters "rls". The explicit length means
        // the name is not scanned for a terminator.
        stream << first << std::string_view(info.name + 1, info.nameLength - 1)
               << " = ";
    }
}

void Printer::close(int level)
{
    if (spacesPerLevel >= 0) {
        stream << '\n';
        kemb::PrintUtil::writeIndent(stream, level * spacesPerLevel);
    }
    else {
        stream << ' ';
    }
    stream << ']';
}

void Printer::undefined(int level)
{
    if (spacesPerLevel >= 0) {
        stream << '\n';
        kemb::PrintUtil::writeIndent(stream, level * spacesPerLevel);
    }
    else {
        stream << ' ';
    }
    stream << "SELECTION UNDEFINED\n";
}

void Printer::printString(const std::string &text)
{
    kemb::PrintUtil::printQuoted(stream, text);
}

void Printer::printInt(long long value)
{
    stream << value;
}

void Printer::printBool(bool value)
{
    stream << (value ? "true" : "false");
}

void Printer::printNull()
{
    stream << "NULL";
}

}  // namespace RouterCommand_Imp
}  // namespace wybi
