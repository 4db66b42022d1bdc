/*
 * Orders and prints correlators, in both cases by branching on the alternative the variant holds.
 */
#include <hudt_correlator.h>

#include <kemb_printer.h>

#include <functional>
#include <ostream>

namespace hudt {

bool operator<(const Correlator &lhs, const Correlator &rhs)
{
    // Different kinds compare by variant index alone: integer 5 (index 1) precedes any object
    // (index 2). Past this check both sides hold the same alternative, so the accessors below are
    // valid for both.
    if (lhs.d_value.index() != rhs.d_value.index()) {
        return lhs.d_value.index() < rhs.d_value.index();
    }
    if (lhs.isInteger()) {
        return lhs.integer() < rhs.integer();
    }
    if (lhs.isObject()) {
        // std::less gives a total order even for unrelated pointers, which the built-in < does not
        // promise.
        return std::less<void *>()(lhs.object().get(), rhs.object().get());
    }
    return false;  // both unset
}

std::ostream &Correlator::print(std::ostream &stream, int level, int spacesPerLevel) const
{
    kemb::Printer printer(&stream, level, spacesPerLevel);
    printer.start();
    if (isInteger()) {
        printer.printAttribute("INTEGER", integer());
    }
    else if (isObject()) {
        printer.printPointerAttribute(object().get());
    }
    else {
        // An unset tag has no name and value pair, so its line is assembled by hand.
        printer.printIndentation();
        stream << "UNSET";
        kemb::PrintUtil::endLine(stream, spacesPerLevel);
    }
    printer.end();
    return stream;
}

std::ostream &operator<<(std::ostream &stream, const Correlator &correlator)
{
    return correlator.print(stream, 0, -1);
}

}  // namespace hudt
