#include <nyqt_value.h>

#include <kemb_printer.h>

#include <ostream>

namespace nyqt {

const char Value::k_CLASS_NAME[] = "Value";

std::ostream &Value::print(std::ostream &stream, int level,
                           int spacesPerLevel) const
{
    return printWith<kemb::Printer>(stream, level, spacesPerLevel);
}

}  // namespace nyqt
