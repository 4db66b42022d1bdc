/*
 * Builds the request records by moving each by-value argument into the member of the same name,
 * and prints the resolve request. A caller that passes temporaries or moved values therefore pays
 * for no copy of the maps and lists. Nothing is validated: names, tags and ranges are stored as
 * given.
 */
#include <moqat_modelrequests.h>

#include <moqat_resolvemodelcontext.h>

#include <ostream>
#include <utility>

namespace moqat {

// In the initializers the name outside the parentheses is the member and the one inside is the
// parameter, which is left moved-from.
ResolveModelRequest::ResolveModelRequest(std::string modelName, ModelTags tags, kyrma::Allocator *)
: modelName(std::move(modelName))
, tags(std::move(tags))
{
}

std::ostream &ResolveModelRequest::print(std::ostream &stream) const
{
    stream << "[ ModelName = " << modelName << " TagList = ";
    // With name x.y and tags a=1, b=2 the whole text is "[ ModelName = x.y TagList = [ [ a 1 ] [ b
    // 2 ] ] ]".
    ResolveModelContext::printTags(stream, tags);
    return stream << " ]";
}

std::ostream &operator<<(std::ostream &stream, const ResolveModelRequest &request)
{
    return request.print(stream);
}

StartModelRequest::StartModelRequest(std::string modelName,
                                     ModelTags   tags,
                                     NameList    fields,
                                     NameList    groups,
                                     kyrma::Allocator *)
: modelName(std::move(modelName))
, tags(std::move(tags))
, fields(std::move(fields))
, groups(std::move(groups))
{
}

// The four lists share one type, so swapped arguments still compile. The order is fields before
// groups, and added before removed within each.
ChangeModelRequest::ChangeModelRequest(std::string modelName,
                                       ModelTags   tags,
                                       NameList    addedFields,
                                       NameList    removedFields,
                                       NameList    addedGroups,
                                       NameList    removedGroups,
                                       kyrma::Allocator *)
: modelName(std::move(modelName))
, tags(std::move(tags))
, addedFields(std::move(addedFields))
, removedFields(std::move(removedFields))
, addedGroups(std::move(addedGroups))
, removedGroups(std::move(removedGroups))
{
}

// The two sequence numbers are neither compared nor adjusted here; k_OPEN_END is stored like any
// other end.
RecapModelRequest::RecapModelRequest(std::string   modelName,
                                     ModelTags     tags,
                                     NameList      fields,
                                     NameList      groups,
                                     std::uint64_t beginSeqId,
                                     std::uint64_t endSeqId,
                                     std::uint32_t requestId,
                                     kyrma::Allocator *)
: modelName(std::move(modelName))
, tags(std::move(tags))
, fields(std::move(fields))
, groups(std::move(groups))
, beginSeqId(beginSeqId)
, endSeqId(endSeqId)
, requestId(requestId)
{
}

StopModelRequest::StopModelRequest(std::string modelName, ModelTags tags, kyrma::Allocator *)
: modelName(std::move(modelName))
, tags(std::move(tags))
{
}

}  // namespace moqat
