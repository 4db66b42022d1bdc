#ifndef INCLUDED_MEJM_MODELOPTIONSUTIL
#define INCLUDED_MEJM_MODELOPTIONSUTIL

// The options of a test model as a script gives them ("MoqTestModel"): an
// object read into the model's descriptor and its field names.
//   "modelName"   required string: the model name
//   "useAPI"      the boolean true puts "app.@api." before the name; any
//                 other value is ignored
//   "tags"        optional object: every property is a tag of the model,
//                 its value a required string
//   "systemTags"  optional array of strings: "uuid", "customer", "firm" and
//                 "serialNumber" add the tags "@uuid", "@customer", "@firm"
//                 and "@serialNumber" with the value "@undef"; other strings
//                 are ignored
//   "fields"      required array of strings: the field names
// A value of the wrong kind throws the reader's `zukt::ConversionException`
// (its text ends with the value's path); "undefined" counts as left out
// for the optional ones.  Tag names and values are interned symbols.
//
// Thread safety: the script thread (script objects are read).
//
//   mejm::ModelOptionsUtil::readModelDescriptor(&descriptor, &fields, reader);

#include <memory_resource>
#include <string>
#include <vector>

namespace moqit {
class ModelDescriptor;
}
namespace zuku {
class Reader;
}

namespace mejm {

struct ModelOptionsUtil {
    static constexpr char k_API_PREFIX[]   = "app.@api.";
    static constexpr char k_UNDEFINED[]    = "@undef";

    // Loads `*descriptor` and `*fields` from the options `options` reads;
    // on a throw either may hold part of the options.
    static void readModelDescriptor(moqit::ModelDescriptor             *descriptor,
                                    std::pmr::vector<std::pmr::string> *fields,
                                    const zuku::Reader                 &options);
};

}  // namespace mejm

#endif
