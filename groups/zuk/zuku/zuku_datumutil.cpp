/*
 * Walks a datum depth first through arrays and map values, appending each script object it meets
 * to the caller's vector, which is neither cleared first nor rid of duplicates.
 */
#include <zuku_datumutil.h>

// The type-code tests are inline: their tests live in zukt_scriptvalue.

namespace zuku {

void DatumUtil::collectScriptObjects(
                                std::pmr::vector<zukp::ScriptObject *> *objects,
                                const kemd::Datum                      &value)
{
    switch (value.type()) {
      case kemd::Datum::e_USERDEFINED:
        // Other user-defined values are skipped; scriptObject is called only after this test
        // passes.
        if (isScriptObject(value)) {
            objects->push_back(scriptObject(value));
        }
        break;
      case kemd::Datum::e_ARRAY:
        for (const kemd::Datum &element : value.theArray()) {
            collectScriptObjects(objects, element);
        }
        break;
      case kemd::Datum::e_MAP:
        for (const kemd::DatumMapEntry &entry : value.theMap()) {
            collectScriptObjects(objects, entry.value());
        }
        break;
      default:
        break;
    }
}

}  // namespace zuku
