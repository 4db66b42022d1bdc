/*
 * Turns a status into text. `toString` and the stream operator both call `print` with level 0 and
 * a negative indent, so the one-line form has a single definition, and `print` gets the category's
 * name from `toAscii`.
 */
#include <moxsc_status.h>

#include <kemb_printer.h>

#include <ostream>
#include <sstream>

namespace moxsc {
namespace {

// Prints a category name bare (the printer would quote a text).
struct CategoryName {
    const char *d_name_p;
};

std::ostream &operator<<(std::ostream &stream, const CategoryName &name)
{
    return stream << name.d_name_p;
}

}  // namespace

const char *Status::toAscii(int category)
{
    // The category is a plain int, so values outside the enumeration, such as 8 or -1, do arrive
    // here and take the default.
    switch (category) {
      case e_SUCCESS:        return "SUCCESS";
      case e_CONNECTION:     return "CONNECTION";
      case e_AUTHENTICATION: return "AUTHENTICATION";
      case e_ALLOCATION:     return "ALLOCATION";
      case e_TIMEOUT:        return "TIMEOUT";
      case e_CANCELED:       return "CANCELED";
      case e_LIMIT:          return "LIMIT";
      case e_GENERIC_ERROR:  return "GENERIC_ERROR";
      default:               return "(* UNKNOWN *)";
    }
}

std::ostream &Status::print(std::ostream &stream,
                            int           level,
                            int           spacesPerLevel) const
{
    kemb::Printer printer(&stream, level, spacesPerLevel);
    printer.start();
    printer.printAttribute("Source", source);
    printer.printAttribute("Category", CategoryName{toAscii(category)});
    printer.printAttribute("Code", code);
    // An absent message prints as NULL, a present one in quotes, so the text "NULL" stays
    // distinguishable.
    printer.printAttribute("Message", message);
    printer.end();
    return stream;
}

std::string Status::toString() const
{
    std::ostringstream stream;
    print(stream, 0, -1);
    return stream.str();
}

std::ostream &operator<<(std::ostream &stream, const Status &status)
{
    return status.print(stream, 0, -1);
}

}  // namespace moxsc
