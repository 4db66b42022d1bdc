#include <nyqt_namedvalue.h>

#include <kemb_printer.h>

#include <ostream>

namespace nyqt {

const char NamedValue::k_CLASS_NAME[] = "NamedValue";

std::ostream &NamedValue::print(std::ostream &stream, int level,
                                int spacesPerLevel) const
{
    return printWith<kemb::Printer>(stream, level, spacesPerLevel);
}

}  // namespace nyqt
