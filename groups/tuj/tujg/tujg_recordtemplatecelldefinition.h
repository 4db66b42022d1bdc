#ifndef INCLUDED_TUJG_RECORDTEMPLATECELLDEFINITION
#define INCLUDED_TUJG_RECORDTEMPLATECELLDEFINITION

// One cell of a template definition: a type and either a list of
// properties (plain cell, kind 1) or a selector expression choosing one of
// several rows of sub-cells (switch cell, kind 2).
//
//   tujg::RecordTemplateCellDefinition cell =
//       tujg::RecordTemplateCellDefinition::plain(3, {prop1, prop2});

#include <tujg_recordtemplatepropertydefinition.h>

#include <string>
#include <utility>
#include <vector>

namespace tujg {

struct RecordTemplateCellDefinition {
    enum Kind { e_PLAIN = 1, e_SWITCH = 2 };

    typedef std::vector<RecordTemplateCellDefinition> Alternative;

    // `properties` by value: a caller handing its list over (`std::move`)
    // makes no copy of it.
    static RecordTemplateCellDefinition plain(
                   int                                    typeIndex,
                   RecordTemplatePropertyDefinition::List properties)
    {
        RecordTemplateCellDefinition result;
        result.typeIndex  = typeIndex;
        result.properties = std::move(properties);
        return result;
    }

    static RecordTemplateCellDefinition switchCell(
                                 int                             typeIndex,
                                 const std::string              &selector,
                                 const std::vector<Alternative> &alternatives)
    {
        RecordTemplateCellDefinition result;
        result.typeIndex    = typeIndex;
        result.kind         = e_SWITCH;
        result.selector     = selector;
        result.alternatives = alternatives;
        return result;
    }

    int                                    typeIndex = 0;
    Kind                                   kind      = e_PLAIN;
    RecordTemplatePropertyDefinition::List properties;    // plain
    std::string                            selector;      // switch
    std::vector<Alternative>               alternatives;  // switch
};

}  // namespace tujg

#endif
