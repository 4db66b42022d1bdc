/*
 * Lower-cases the first letter of print names in the caller's buffer, which must outlive the
 * returned view, and writes the undefined-selection text.
 */
#include <kofgen_printform.h>

#include <cctype>
#include <cstring>

namespace kofgen {

std::string_view TypePrinter::printName(char (&buffer)[k_NAME_CAPACITY],
                                        const kofber::MemberInfo &info)
{
    const std::string_view name(info.name, std::size_t(info.nameLength));
    // Exactly 64 bytes still fit, as no terminator is stored; the empty test must precede name[0].
    if (name.empty() || !std::isupper(static_cast<unsigned char>(name[0]))
        || name.size() > sizeof buffer) {
        return name;
    }
    std::memcpy(buffer, name.data(), name.size());
    buffer[0] = char(std::tolower(static_cast<unsigned char>(name[0])));
    return std::string_view(buffer, name.size());
}

void TypePrinter::printUndefined(std::ostream &stream)
{
    stream << "SELECTION UNDEFINED\n";
}

}  // namespace kofgen
