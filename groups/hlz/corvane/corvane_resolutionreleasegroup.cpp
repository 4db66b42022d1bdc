/*
 * Holds the selection table and print of the choice between a group's name and its id.
 */
#include <corvane_resolutionreleasegroup.h>

#include <kemb_printer.h>

#include <ostream>

namespace corvane {

const char ResolutionReleaseGroup::k_CLASS_NAME[] = "ResolutionReleaseGroup";

// Rows follow the type arguments of Choice: row 0 for the string, row 1 for the 64-bit integer.
const kofber::MemberInfo ResolutionReleaseGroup::k_SELECTION_INFO[k_NUM_SELECTIONS] = {
    {0, "name", 4, "", kofber::FormattingMode::e_TEXT},
    {1, "id", 2, "", kofber::FormattingMode::e_DEC},
};

std::ostream &ResolutionReleaseGroup::print(std::ostream &stream, int level,
                                            int spacesPerLevel) const
{
    return printWith<kemb::Printer>(stream, level, spacesPerLevel);
}

}  // namespace corvane
