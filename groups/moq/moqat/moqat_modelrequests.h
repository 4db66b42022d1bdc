#ifndef INCLUDED_MOQAT_MODELREQUESTS
#define INCLUDED_MOQAT_MODELREQUESTS

// The requests through which the publishing SDK drives an application
// publisher: resolve a requested model name, start a model, change the
// fields and groups it publishes, recap it for one subscription, stop it.
// Each is created inside a shared pointer and handed to the publisher, who
// may keep it and answer later on another thread; none is changed after it
// is handed over.  Names and tags are text (tag name to tag value).
//
// Thread safety: value types, read-only once handed over.
//
//   auto start = std::allocate_shared<moqat::StartModelRequest>(
//       alloc, "IBM.PRICE", tags, fields, groups, allocator);
//   publisher->startModel(model, start);

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

namespace kyrma { class Allocator; }

namespace moqat {

typedef std::map<std::string, std::string> ModelTags;
typedef std::vector<std::string>           NameList;

struct ResolveModelRequest {
    ResolveModelRequest(std::string       modelName,
                        ModelTags         tags,
                        kyrma::Allocator *allocator = nullptr);

    // "[ ModelName = <name> TagList = <tags> ]", the tags as
    // ResolveModelContext::printTags writes them.
    std::ostream &print(std::ostream &stream) const;

    std::string modelName;
    ModelTags   tags;
};

std::ostream &operator<<(std::ostream &stream, const ResolveModelRequest &request);

struct StartModelRequest {
    StartModelRequest(std::string       modelName,
                      ModelTags         tags,
                      NameList          fields,
                      NameList          groups,
                      kyrma::Allocator *allocator = nullptr);

    std::string modelName;
    ModelTags   tags;
    NameList    fields;
    NameList    groups;
};

struct ChangeModelRequest {
    ChangeModelRequest(std::string       modelName,
                       ModelTags         tags,
                       NameList          addedFields,
                       NameList          removedFields,
                       NameList          addedGroups,
                       NameList          removedGroups,
                       kyrma::Allocator *allocator = nullptr);

    std::string modelName;
    ModelTags   tags;
    NameList    addedFields;
    NameList    removedFields;
    NameList    addedGroups;
    NameList    removedGroups;
};

struct RecapModelRequest {
    static constexpr std::uint64_t k_OPEN_END = ~std::uint64_t(0);

    RecapModelRequest(std::string       modelName,
                      ModelTags         tags,
                      NameList          fields,
                      NameList          groups,
                      std::uint64_t     beginSeqId,
                      std::uint64_t     endSeqId,
                      std::uint32_t     requestId,
                      kyrma::Allocator *allocator = nullptr);

    std::string   modelName;
    ModelTags     tags;
    NameList      fields;
    NameList      groups;
    std::uint64_t beginSeqId;
    std::uint64_t endSeqId;     // all ones: open-ended
    std::uint32_t requestId;    // carried by every recap message it leads to
};

struct StopModelRequest {
    StopModelRequest(std::string modelName, ModelTags tags, kyrma::Allocator *allocator = nullptr);

    std::string modelName;
    ModelTags   tags;
};

}  // namespace moqat

#endif
