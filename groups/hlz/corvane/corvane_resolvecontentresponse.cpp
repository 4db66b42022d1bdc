#include <corvane_resolvecontentresponse.h>

#include <kemb_printer.h>
#include <kyrma_defaultallocator.h>

#include <ostream>

namespace corvane {

const char ResolveContentResponse::k_CLASS_NAME[] = "ResolveContentResponse";

const kofber::MemberInfo ResolveContentResponse::k_SELECTION_INFO[k_NUM_SELECTIONS] = {
    {0, "value", 5, "", kofber::FormattingMode::e_DEFAULT},
    {1, "error", 5, "", kofber::FormattingMode::e_DEFAULT},
};

const kofber::MemberInfo *ResolveContentResponse::lookupSelectionInfo(int id)
{
    return MessageUtil::lookup(k_SELECTION_INFO, k_NUM_SELECTIONS, id);
}

const kofber::MemberInfo *ResolveContentResponse::lookupSelectionInfo(const char *name, int nameLength)
{
    return MessageUtil::lookup(k_SELECTION_INFO, k_NUM_SELECTIONS, name, nameLength);
}

ResolveContentResponse::ResolveContentResponse(kyrma::Allocator *basicAllocator)
: ResolveContentResponse(allocator_type(kyrma::DefaultAllocator::orDefault(basicAllocator)))
{
}

ResolveContentResponse::ResolveContentResponse(const allocator_type &allocator)
: d_allocator(allocator)
{
}

ResolveContentResponse::ResolveContentResponse(const ResolveContentResponse &original, kyrma::Allocator *basicAllocator)
: ResolveContentResponse(original, allocator_type(kyrma::DefaultAllocator::orDefault(basicAllocator)))
{
}

ResolveContentResponse::ResolveContentResponse(const ResolveContentResponse &original, const allocator_type &allocator)
: d_allocator(allocator)
{
    assign(original);
}

ResolveContentResponse::ResolveContentResponse(ResolveContentResponse &&original, const allocator_type &allocator)
: d_allocator(allocator)
{
    assign(std::move(original));
}

ResolveContentResponse::~ResolveContentResponse() = default;

ResolveContentResponse &ResolveContentResponse::operator=(const ResolveContentResponse &rhs)
{
    if (this != &rhs) {
        assign(rhs);
    }
    return *this;
}

ResolveContentResponse &ResolveContentResponse::operator=(ResolveContentResponse &&rhs)
{
    if (this != &rhs) {
        assign(std::move(rhs));
    }
    return *this;
}

void ResolveContentResponse::assign(const ResolveContentResponse &other)
{
    switch (other.selectionId()) {
      case e_SELECTION_ID_VALUE:
        d_selection.emplace<1>(other.value(), d_allocator);
        break;
      case e_SELECTION_ID_ERROR:
        d_selection.emplace<2>(other.error(), d_allocator);
        break;
      default:
        d_selection.emplace<0>();
    }
}

void ResolveContentResponse::assign(ResolveContentResponse &&other)
{
    switch (other.selectionId()) {
      case e_SELECTION_ID_VALUE:
        d_selection.emplace<1>(std::move(other.value()), d_allocator);
        break;
      case e_SELECTION_ID_ERROR:
        d_selection.emplace<2>(std::move(other.error()), d_allocator);
        break;
      default:
        d_selection.emplace<0>();
    }
}

void ResolveContentResponse::reset()
{
    d_selection.emplace<0>();
}

int ResolveContentResponse::makeSelection(int id)
{
    switch (id) {
      case e_SELECTION_ID_VALUE:
        makeValue();
        return 0;
      case e_SELECTION_ID_ERROR:
        makeError();
        return 0;
      default:
        return -1;
    }
}

int ResolveContentResponse::makeSelection(const char *name, int nameLength)
{
    const kofber::MemberInfo *info = lookupSelectionInfo(name, nameLength);
    return info ? makeSelection(info->id) : -1;
}

ResolveContentResponseValue &ResolveContentResponse::makeValue()
{
    return d_selection.emplace<1>(d_allocator);
}

ResolveContentResponseValue &ResolveContentResponse::makeValue(const ResolveContentResponseValue &value)
{
    return d_selection.emplace<1>(value, d_allocator);
}

ResolveContentResponseError &ResolveContentResponse::makeError()
{
    return d_selection.emplace<2>(d_allocator);
}

ResolveContentResponseError &ResolveContentResponse::makeError(const ResolveContentResponseError &value)
{
    return d_selection.emplace<2>(value, d_allocator);
}

const char *ResolveContentResponse::selectionName() const
{
    const kofber::MemberInfo *info = lookupSelectionInfo(selectionId());
    return info ? info->name : nullptr;
}

std::ostream &ResolveContentResponse::print(std::ostream &stream, int level,
                                            int spacesPerLevel) const
{
    kemb::Printer printer(&stream, level, spacesPerLevel);
    printer.start();
    switch (selectionId()) {
      case e_SELECTION_ID_VALUE:
        printer.printAttribute("value", value());
        break;
      case e_SELECTION_ID_ERROR:
        printer.printAttribute("error", error());
        break;
      default:
        MessageUtil::printUndefined(printer);
    }
    printer.end();
    return stream;
}

bool operator==(const ResolveContentResponse &lhs, const ResolveContentResponse &rhs)
{
    if (lhs.selectionId() != rhs.selectionId()) {
        return false;
    }
    switch (lhs.selectionId()) {
      case ResolveContentResponse::e_SELECTION_ID_VALUE:
        return lhs.value() == rhs.value();
      case ResolveContentResponse::e_SELECTION_ID_ERROR:
        return lhs.error() == rhs.error();
      default:
        return true;
    }
}

std::ostream &operator<<(std::ostream &stream, const ResolveContentResponse &value)
{
    return value.print(stream, 0, -1);
}

}  // namespace corvane
