/*
 * Holds the class name and selection table of this choice, and prints the current selection
 * through kemb::Printer.
 */
#include <corvane_resolveconfigurationresponseerror.h>

#include <kemb_printer.h>

#include <ostream>

namespace corvane {

const char ResolveConfigurationResponseError::k_CLASS_NAME[] = "ResolveConfigurationResponseError";

// Rows follow the variant's order, shifted by one: manipulateSelection pairs row 0 with
// std::get<1>, because alternative 0 is the empty state.
const kofber::MemberInfo ResolveConfigurationResponseError::k_SELECTION_INFO[k_NUM_SELECTIONS] = {
    {0, "generic", 7, "", kofber::FormattingMode::e_TEXT},
    {1, "resolution", 10, "", kofber::FormattingMode::e_DEFAULT},
};

std::ostream &ResolveConfigurationResponseError::print(std::ostream &stream, int level,
                                                       int spacesPerLevel) const
{
    return printWith<kemb::Printer>(stream, level, spacesPerLevel);
}

}  // namespace corvane
