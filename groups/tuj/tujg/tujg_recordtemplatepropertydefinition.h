#ifndef INCLUDED_TUJG_RECORDTEMPLATEPROPERTYDEFINITION
#define INCLUDED_TUJG_RECORDTEMPLATEPROPERTYDEFINITION

// One property of a cell definition: a name index and a value that is a
// literal, a nested list of properties, an expression (with an optional
// column or fallback text) or a column binding; plus the write-back
// column and formula used when the property is edited.
//
//   auto p = tujg::RecordTemplatePropertyDefinition::expression(5, "A * 2");
//   p.writeBackColumn = 1;

#include <tujt_propertybag.h>

#include <kemd_manageddatum.h>

#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace tujg {

class RecordTemplatePropertyDefinition;

// An expression text with an optional column index (1) or fallback text (2).
struct RecordTemplateExpressionDefinition {
    std::string                                   text;
    std::variant<std::monostate, int, std::string> extra;
};

class RecordTemplatePropertyDefinition {
  public:
    typedef std::vector<RecordTemplatePropertyDefinition> List;

    struct Literal {
        kemd::ManagedDatum value;
    };
    typedef std::shared_ptr<List> Nested;
    // A column by index or by name.
    struct ColumnBinding {
        std::variant<int, std::string> column;
    };

    // Index 0 is "no value"; then kinds 1 to 4.
    typedef std::variant<std::monostate,
                         Literal,
                         Nested,
                         RecordTemplateExpressionDefinition,
                         ColumnBinding>
        Value;

    static RecordTemplatePropertyDefinition literal(int                nameIndex,
                                                    const kemd::Datum &value);
    static RecordTemplatePropertyDefinition nested(int         nameIndex,
                                                   const List &properties);
    static RecordTemplatePropertyDefinition expression(
                                   int                                 nameIndex,
                                   const std::string                  &text,
                                   const std::variant<std::monostate, int,
                                                      std::string> &extra = {});
    static RecordTemplatePropertyDefinition column(int nameIndex, int column);
    static RecordTemplatePropertyDefinition column(int                nameIndex,
                                                   const std::string &name);

    int                  nameIndex = 0;
    Value                value;
    bool                 secondary = false;
    tujt::WriteBackColumn writeBackColumn;
    std::string          writeBackFormula;   // empty: "__newValue"
};

}  // namespace tujg

#endif
