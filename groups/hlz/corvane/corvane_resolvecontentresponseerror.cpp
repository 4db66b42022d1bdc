/*
 * Supplies the class name, selection table and printing for a choice whose constructors are
 * inherited from ErrorChoice.
 */
#include <corvane_resolvecontentresponseerror.h>

#include <kemb_printer.h>

#include <ostream>

namespace corvane {

const char ResolveContentResponseError::k_CLASS_NAME[] = "ResolveContentResponseError";

// Row position equals id, and the number after the name counts its characters, 10 for
// "resolution".
const kofber::MemberInfo ResolveContentResponseError::k_SELECTION_INFO[k_NUM_SELECTIONS] = {
    {0, "generic", 7, "", kofber::FormattingMode::e_TEXT},
    {1, "resolution", 10, "", kofber::FormattingMode::e_DEFAULT},
};

std::ostream &ResolveContentResponseError::print(std::ostream &stream, int level,
                                                 int spacesPerLevel) const
{
    return printWith<kemb::Printer>(stream, level, spacesPerLevel);
}

}  // namespace corvane
