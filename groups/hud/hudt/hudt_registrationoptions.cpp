/*
 * Prints registration options as a bracketed group with the priority as its one attribute.
 */
#include <hudt_registrationoptions.h>

#include <kemb_printer.h>

#include <ostream>

namespace hudt {

std::ostream &RegistrationOptions::print(std::ostream &stream,
                                         int           level,
                                         int           spacesPerLevel) const
{
    kemb::Printer printer(&stream, level, spacesPerLevel);
    printer.start();
    printer.printAttribute("priority", priority);
    printer.end();
    return stream;
}

std::ostream &operator<<(std::ostream &stream, const RegistrationOptions &options)
{
    // Level 0 with a negative spacing gives the one-line form, such as [ priority = 3 ].
    return options.print(stream, 0, -1);
}

}  // namespace hudt
