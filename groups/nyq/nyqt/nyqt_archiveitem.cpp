/*
 * Holds the selection table of the archive item and prints the item through `kemb::Printer`.
 */
#include <nyqt_archiveitem.h>

#include <kemb_printer.h>

#include <ostream>

namespace nyqt {

const char ArchiveItem::k_CLASS_NAME[] = "ArchiveItem";

// The ids follow the order of the types given to `corvane::Choice` and the indexes in `make<N>()`,
// so a new selection must be added at the same position in all three places.
const kofber::MemberInfo ArchiveItem::k_SELECTION_INFO[k_NUM_SELECTIONS] = {
    {0, "archiveHeader", 13, "", kofber::FormattingMode::e_DEFAULT},
    {1, "functionRegistration", 20, "", kofber::FormattingMode::e_DEFAULT},
    {2, "argumentRegistration", 20, "", kofber::FormattingMode::e_DEFAULT},
    {3, "functionCall", 12, "", kofber::FormattingMode::e_DEFAULT},
    {4, "functionData", 12, "", kofber::FormattingMode::e_DEFAULT},
    {5, "functionReturn", 14, "", kofber::FormattingMode::e_DEFAULT},
};

std::ostream &ArchiveItem::print(std::ostream &stream, int level,
                                 int spacesPerLevel) const
{
    return printWith<kemb::Printer>(stream, level, spacesPerLevel);
}

}  // namespace nyqt
