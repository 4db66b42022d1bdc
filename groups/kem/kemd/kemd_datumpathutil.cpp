/*
 * Follows up to ten steps from a root datum by moving one pointer down the tree, checking the type
 * of the current value before viewing it as a map or an array. The walk ends early at a null or
 * end step, and a step that does not fit gives null. Nothing is copied, so the result is an
 * address inside the root's tree.
 */
#include <kemd_datumpathutil.h>

namespace kemd {

const Datum *DatumPathUtil::lookup(const Datum         &root,
                                   const DatumPathStep *step0,
                                   const DatumPathStep *step1,
                                   const DatumPathStep *step2,
                                   const DatumPathStep *step3,
                                   const DatumPathStep *step4,
                                   const DatumPathStep *step5,
                                   const DatumPathStep *step6,
                                   const DatumPathStep *step7,
                                   const DatumPathStep *step8,
                                   const DatumPathStep *step9)
{
    // Gathering the arguments lets one loop treat them alike; with ten real steps it simply runs
    // out, and no end step is needed.
    const DatumPathStep *const steps[k_MAX_STEPS] = {
        step0, step1, step2, step3, step4, step5, step6, step7, step8, step9};
    const Datum *current = &root;
    for (const DatumPathStep *step : steps) {
        if (!step || step->kind() == DatumPathStep::e_END) {
            break;
        }
        switch (step->kind()) {
          case DatumPathStep::e_KEY:
            if (current->type() != Datum::e_MAP) {
                return nullptr;
            }
            current = current->theMap().find(step->key());
            if (!current) {
                return nullptr;
            }
            break;
          case DatumPathStep::e_INDEX: {
            if (current->type() != Datum::e_ARRAY) {
                return nullptr;
            }
            const DatumArrayRef array = current->theArray();
            if (step->index() < 0 || step->index() >= array.length()) {
                return nullptr;
            }
            // `array` is only a view that dies with this block; the element it refers to lives in
            // the tree, so its address stays good.
            current = &array[step->index()];
            break;
          }
          default:
            return nullptr;
        }
    }
    return current;
}

}  // namespace kemd
