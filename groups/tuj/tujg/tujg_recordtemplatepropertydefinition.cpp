/*
 * Builds property definitions, one function for each kind of value. Each sets the name index and
 * the value alternative and leaves `secondary` and the write-back members at their defaults, for
 * the caller to fill in on the returned object.
 */
#include <tujg_recordtemplatepropertydefinition.h>

namespace tujg {

RecordTemplatePropertyDefinition
RecordTemplatePropertyDefinition::literal(int nameIndex, const kemd::Datum &value)
{
    RecordTemplatePropertyDefinition result;
    result.nameIndex = nameIndex;
    Literal literal;
    literal.value.assign(value);
    result.value = std::move(literal);
    return result;
}

RecordTemplatePropertyDefinition
RecordTemplatePropertyDefinition::nested(int nameIndex, const List &properties)
{
    RecordTemplatePropertyDefinition result;
    result.nameIndex = nameIndex;
    // The list is copied once, so later changes to the caller's list don't show here; copies of
    // this definition share that one list through the pointer.
    result.value     = std::make_shared<List>(properties);
    return result;
}

RecordTemplatePropertyDefinition RecordTemplatePropertyDefinition::expression(
                int                                                   nameIndex,
                const std::string                                    &text,
                const std::variant<std::monostate, int, std::string> &extra)
{
    RecordTemplatePropertyDefinition result;
    result.nameIndex = nameIndex;
    result.value     = RecordTemplateExpressionDefinition{text, extra};
    return result;
}

RecordTemplatePropertyDefinition
RecordTemplatePropertyDefinition::column(int nameIndex, int column)
{
    RecordTemplatePropertyDefinition result;
    result.nameIndex = nameIndex;
    result.value     = ColumnBinding{column};
    return result;
}

RecordTemplatePropertyDefinition
RecordTemplatePropertyDefinition::column(int nameIndex, const std::string &name)
{
    RecordTemplatePropertyDefinition result;
    result.nameIndex = nameIndex;
    // The string alternative marks a binding by name; the other overload stores an index.
    result.value     = ColumnBinding{name};
    return result;
}

}  // namespace tujg
