#include <corvane_request.h>

#include <kemb_printer.h>

#include <ostream>

namespace corvane {

const char Request::k_CLASS_NAME[] = "Request";

const kofber::MemberInfo Request::k_SELECTION_INFO[k_NUM_SELECTIONS] = {
    {0, "resolveContent", 14, "", kofber::FormattingMode::e_DEFAULT},
    {1, "resolveConfiguration", 20, "", kofber::FormattingMode::e_DEFAULT},
};

std::ostream &Request::print(std::ostream &stream, int level,
                             int spacesPerLevel) const
{
    return printWith<kemb::Printer>(stream, level, spacesPerLevel);
}

}  // namespace corvane
