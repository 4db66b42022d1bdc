/*
 * Slow path of a look-up: asks the table and records the answer, null included, at the current
 * step for the next round to compare with.
 */
#include <moqsdk_fieldlookups.h>

namespace moqsdk {

const ModelFieldInfo *FieldLookups::findAndKeep(const FieldTable &table, std::string_view name)
{
    const ModelFieldInfo *info = table.find(name);
    if (d_next < d_steps.size()) {
        Step &step = d_steps[d_next++];   // the round changed here
        step.name.assign(name);
        step.info = info;
    }
    else if (d_next < k_MAX_STEPS) {
        d_steps.push_back(Step{std::string(name), info});
        ++d_next;
    }
    return info;
}

}  // namespace moqsdk
