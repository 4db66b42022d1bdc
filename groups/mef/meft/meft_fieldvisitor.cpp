#include <meft_fieldvisitor.h>

namespace meft {

void FieldVisitor::expect(int)
{
}

FieldVisitor::~FieldVisitor() = default;

void ElementVisitor::expect(int)
{
}

ElementVisitor::~ElementVisitor() = default;

}  // namespace meft
