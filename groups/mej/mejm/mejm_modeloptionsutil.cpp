/*
 * Fills a model descriptor and a list of field names from a script options object: the name comes
 * first, then the caller's tags, then the system tags, and the fields last.
 */
#include <mejm_modeloptionsutil.h>

#include <moqit_modeldescriptor.h>
#include <moxu_symbol.h>

#include <zuku_reader.h>

#include <string_view>

namespace mejm {
namespace {

// Whether an optional property was given (undefined: left out).
bool given(const zuku::Reader &value)
{
    return value.type() != zuku::Reader::e_UNDEFINED;
}

}  // close unnamed namespace

// Writes into the caller's `descriptor` and appends to `fields`, whose earlier entries stay; names
// keep their order and repeated ones are not merged.
void ModelOptionsUtil::readModelDescriptor(
                                  moqit::ModelDescriptor             *descriptor,
                                  std::pmr::vector<std::pmr::string> *fields,
                                  const zuku::Reader                 &options)
{
    const std::string_view modelName = options.property("modelName").asString();
    const zuku::Reader     useApi    = options.property("useAPI");
    std::string name;
    // The type is tested first, so a `useAPI` that is not a boolean, such as the number 1, adds no
    // prefix.
    if (useApi.type() == zuku::Reader::e_BOOL && useApi.asBool()) {
        name = k_API_PREFIX;
    }
    name.append(modelName);
    descriptor->name = moxu::Symbol(name);
    descriptor->clearHashes();

    const zuku::Reader tags = options.property("tags");
    if (given(tags)) {
        std::pmr::vector<std::pmr::string> names(options.allocator());
        tags.propertyNames(&names);
        for (const std::pmr::string &tag : names) {
            descriptor->setTag(tag, tags.property(tag).asString());
        }
    }

    const zuku::Reader systemTags = options.property("systemTags");
    if (given(systemTags)) {
        static const char *const k_SYSTEM[] = {"uuid", "customer", "firm", "serialNumber"};
        const int                count      = systemTags.length();
        for (int i = 0; i < count; ++i) {
            const std::string_view tag = systemTags.element(i).asString();
            // Only the four listed names count and others are passed over. "uuid" becomes the tag
            // "@uuid", whose value is the placeholder `k_UNDEFINED` and nothing from the options.
            for (const char *system : k_SYSTEM) {
                if (tag == system) {
                    descriptor->setTag(std::string("@") + system, k_UNDEFINED);
                }
            }
        }
    }

    const zuku::Reader fieldList = options.property("fields");
    const int          count     = fieldList.length();
    for (int i = 0; i < count; ++i) {
        fields->emplace_back(fieldList.element(i).asString());
    }
}

}  // namespace mejm
