#include <corvane_tolmvalue.h>

#include <kemb_printer.h>
#include <kyrma_defaultallocator.h>

#include <ostream>

namespace corvane {

const char TolmValue::k_CLASS_NAME[] = "TolmValue";

const kofber::MemberInfo TolmValue::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    {0, "class", 5, "", kofber::FormattingMode::e_DEC},
    {1, "id", 2, "", kofber::FormattingMode::e_DEC},
};

const kofber::MemberInfo *TolmValue::lookupAttributeInfo(int id)
{
    return MessageUtil::lookup(k_ATTRIBUTE_INFO, k_NUM_ATTRIBUTES, id);
}

const kofber::MemberInfo *TolmValue::lookupAttributeInfo(const char *name, int nameLength)
{
    return MessageUtil::lookup(k_ATTRIBUTE_INFO, k_NUM_ATTRIBUTES, name, nameLength);
}

TolmValue::TolmValue(kyrma::Allocator *basicAllocator)
: TolmValue(allocator_type(kyrma::DefaultAllocator::orDefault(basicAllocator)))
{
}

TolmValue::TolmValue(const allocator_type &allocator)
: d_allocator(allocator)
, d_classValue(0)
, d_id(0)
{
}

TolmValue::TolmValue(const TolmValue &original, kyrma::Allocator *basicAllocator)
: TolmValue(original, allocator_type(kyrma::DefaultAllocator::orDefault(basicAllocator)))
{
}

TolmValue::TolmValue(const TolmValue &original, const allocator_type &allocator)
: d_allocator(allocator)
, d_classValue(original.d_classValue)
, d_id(original.d_id)
{
}

TolmValue::TolmValue(TolmValue &&original, const allocator_type &allocator)
: d_allocator(allocator)
, d_classValue(original.d_classValue)
, d_id(original.d_id)
{
}

TolmValue::~TolmValue() = default;

TolmValue &TolmValue::operator=(const TolmValue &rhs)
{
    if (this != &rhs) {
        d_classValue = rhs.d_classValue;
        d_id = rhs.d_id;
    }
    return *this;
}

TolmValue &TolmValue::operator=(TolmValue &&rhs)
{
    if (this != &rhs) {
        d_classValue = std::move(rhs.d_classValue);
        d_id = std::move(rhs.d_id);
    }
    return *this;
}

void TolmValue::reset()
{
    d_classValue = 0;
    d_id = 0;
}

std::ostream &TolmValue::print(std::ostream &stream,
                               int           level,
                               int           spacesPerLevel) const
{
    kemb::Printer printer(&stream, level, spacesPerLevel);
    printer.start();
    printer.printAttribute("classValue", d_classValue);
    printer.printAttribute("id", d_id);
    printer.end();
    return stream;
}

bool operator==(const TolmValue &lhs, const TolmValue &rhs)
{
    return lhs.classValue() == rhs.classValue()
           && lhs.id() == rhs.id();
}

std::ostream &operator<<(std::ostream &stream, const TolmValue &value)
{
    return value.print(stream, 0, -1);
}

}  // namespace corvane
