/*
 * Carries the selection table and print of the choice between a result value and an error.
 */
#include <corvane_resolveconfigurationresponse.h>

#include <kemb_printer.h>

#include <ostream>

namespace corvane {

const char ResolveConfigurationResponse::k_CLASS_NAME[] = "ResolveConfigurationResponse";

// manipulateSelection and accessSelection pass row n with variant alternative n + 1, as
// alternative 0 is monostate: error is row 1, alternative 2.
const kofber::MemberInfo ResolveConfigurationResponse::k_SELECTION_INFO[k_NUM_SELECTIONS] = {
    {0, "value", 5, "", kofber::FormattingMode::e_DEFAULT},
    {1, "error", 5, "", kofber::FormattingMode::e_DEFAULT},
};

std::ostream &ResolveConfigurationResponse::print(std::ostream &stream, int level,
                                                  int spacesPerLevel) const
{
    return printWith<kemb::Printer>(stream, level, spacesPerLevel);
}

}  // namespace corvane
