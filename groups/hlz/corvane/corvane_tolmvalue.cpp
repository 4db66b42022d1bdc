/*
 * Holds one override as two integers and prints them; the constructors funnel into the one taking
 * `allocator_type`, and copying and assigning go through `assignFields`.
 */
#include <corvane_tolmvalue.h>

#include <kemb_printer.h>

#include <ostream>
#include <utility>

namespace corvane {

const char TolmValue::k_CLASS_NAME[] = "TolmValue";

// The first field is named "class" here but `classValue` in C++, where `class` is a keyword. The
// third column is the length of the name, 5 and 2, and must follow any renaming.
const kofber::MemberInfo TolmValue::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    {0, "class", 5, "", kofber::FormattingMode::e_DEC},
    {1, "id", 2, "", kofber::FormattingMode::e_DEC},
};

TolmValue::TolmValue(kyrma::Allocator *basicAllocator)
: TolmValue(MessageUtil::allocator(basicAllocator))
{
}

// An `int` has no value of its own until set, so both are zeroed here; the other constructors rely
// on it by delegating.
TolmValue::TolmValue(const allocator_type &allocator)
: Record(allocator)
, d_classValue(0)
, d_id(0)
{
}

TolmValue::TolmValue(const TolmValue &original, kyrma::Allocator *basicAllocator)
: TolmValue(original, MessageUtil::allocator(basicAllocator))
{
}

TolmValue::TolmValue(const TolmValue &original, const allocator_type &allocator)
: TolmValue(allocator)
{
    assignFields(original);
}

TolmValue::TolmValue(TolmValue &&original, const allocator_type &allocator)
: TolmValue(allocator)
{
    assignFields(std::move(original));
}

TolmValue &TolmValue::operator=(const TolmValue &rhs)
{
    assignFields(rhs);
    return *this;
}

TolmValue &TolmValue::operator=(TolmValue &&rhs)
{
    assignFields(std::move(rhs));
    return *this;
}

std::ostream &TolmValue::print(std::ostream &stream,
                               int           level,
                               int           spacesPerLevel) const
{
    kemb::Printer printer(&stream, level, spacesPerLevel);
    printer.start();
    // Printed as "classValue", unlike the "class" of `k_ATTRIBUTE_INFO`.
    printer.printAttribute("classValue", d_classValue);
    printer.printAttribute("id", d_id);
    printer.end();
    return stream;
}

}  // namespace corvane
