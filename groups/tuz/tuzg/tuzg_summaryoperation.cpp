/*
 * Gives each optional question of a summary operation a neutral answer, so that a derived class
 * overrides only what applies to it and must supply just `evaluate`.
 */
#include <tuzg_summaryoperation.h>

namespace tuzg {

SummaryOperation::~SummaryOperation() = default;

void SummaryOperation::resolveColumns(const tukp::Table &) {}

int SummaryOperation::writeAction(const kemd::Datum &)
{
    return e_REFUSE;
}

void SummaryOperation::setColumnName(std::string_view) {}

void SummaryOperation::setColumnIndex(int) {}

// An operation that reads a column overrides this together with `dependentColumn`, as the standard
// one does.
int SummaryOperation::numDependentColumns() const
{
    return 0;
}

int SummaryOperation::dependentColumn(int) const
{
    return -1;
}

bool SummaryOperation::hasExpression() const
{
    return false;
}

bool SummaryOperation::dependsOnRowOrder() const
{
    return false;
}

bool SummaryOperation::dependsOnCollapseState() const
{
    return false;
}

bool SummaryOperation::isDataIndependent() const
{
    return false;
}

bool SummaryOperation::isConstant() const
{
    return false;
}

bool SummaryOperation::acceptsColumn() const
{
    return false;
}

}  // namespace tuzg
