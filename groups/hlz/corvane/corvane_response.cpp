/*
 * Supplies the name, selection table and printing of a two-way choice; rows follow the order of
 * the alternatives in the base class, so id, row and type move together.
 */
#include <corvane_response.h>

#include <kemb_printer.h>

#include <ostream>

namespace corvane {

const char Response::k_CLASS_NAME[] = "Response";

const kofber::MemberInfo Response::k_SELECTION_INFO[k_NUM_SELECTIONS] = {
    {0, "resolveContent", 14, "", kofber::FormattingMode::e_DEFAULT},
    {1, "resolveConfiguration", 20, "", kofber::FormattingMode::e_DEFAULT},
};

std::ostream &Response::print(std::ostream &stream, int level,
                              int spacesPerLevel) const
{
    return printWith<kemb::Printer>(stream, level, spacesPerLevel);
}

}  // namespace corvane
