/*
 * Holds the class name and selection table of a choice between a value and an error, and prints it
 * through kemb::Printer.
 */
#include <corvane_resolvecontentresponse.h>

#include <kemb_printer.h>

#include <ostream>

namespace corvane {

const char ResolveContentResponse::k_CLASS_NAME[] = "ResolveContentResponse";

// Each length must match its name, 5 for both here.
const kofber::MemberInfo ResolveContentResponse::k_SELECTION_INFO[k_NUM_SELECTIONS] = {
    {0, "value", 5, "", kofber::FormattingMode::e_DEFAULT},
    {1, "error", 5, "", kofber::FormattingMode::e_DEFAULT},
};

std::ostream &ResolveContentResponse::print(std::ostream &stream, int level,
                                            int spacesPerLevel) const
{
    return printWith<kemb::Printer>(stream, level, spacesPerLevel);
}

}  // namespace corvane
