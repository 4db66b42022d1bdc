#include <corvane_resolveconfigurationresponse.h>

#include <kemb_printer.h>
#include <kyrma_defaultallocator.h>

#include <ostream>

namespace corvane {

const char ResolveConfigurationResponse::k_CLASS_NAME[] = "ResolveConfigurationResponse";

const kofber::MemberInfo ResolveConfigurationResponse::k_SELECTION_INFO[k_NUM_SELECTIONS] = {
    {0, "value", 5, "", kofber::FormattingMode::e_DEFAULT},
    {1, "error", 5, "", kofber::FormattingMode::e_DEFAULT},
};

const kofber::MemberInfo *ResolveConfigurationResponse::lookupSelectionInfo(int id)
{
    return MessageUtil::lookup(k_SELECTION_INFO, k_NUM_SELECTIONS, id);
}

const kofber::MemberInfo *ResolveConfigurationResponse::lookupSelectionInfo(const char *name, int nameLength)
{
    return MessageUtil::lookup(k_SELECTION_INFO, k_NUM_SELECTIONS, name, nameLength);
}

ResolveConfigurationResponse::ResolveConfigurationResponse(kyrma::Allocator *basicAllocator)
: ResolveConfigurationResponse(allocator_type(kyrma::DefaultAllocator::orDefault(basicAllocator)))
{
}

ResolveConfigurationResponse::ResolveConfigurationResponse(const allocator_type &allocator)
: d_allocator(allocator)
{
}

ResolveConfigurationResponse::ResolveConfigurationResponse(const ResolveConfigurationResponse &original, kyrma::Allocator *basicAllocator)
: ResolveConfigurationResponse(original, allocator_type(kyrma::DefaultAllocator::orDefault(basicAllocator)))
{
}

ResolveConfigurationResponse::ResolveConfigurationResponse(const ResolveConfigurationResponse &original, const allocator_type &allocator)
: d_allocator(allocator)
{
    assign(original);
}

ResolveConfigurationResponse::ResolveConfigurationResponse(ResolveConfigurationResponse &&original, const allocator_type &allocator)
: d_allocator(allocator)
{
    assign(std::move(original));
}

ResolveConfigurationResponse::~ResolveConfigurationResponse() = default;

ResolveConfigurationResponse &ResolveConfigurationResponse::operator=(const ResolveConfigurationResponse &rhs)
{
    if (this != &rhs) {
        assign(rhs);
    }
    return *this;
}

ResolveConfigurationResponse &ResolveConfigurationResponse::operator=(ResolveConfigurationResponse &&rhs)
{
    if (this != &rhs) {
        assign(std::move(rhs));
    }
    return *this;
}

void ResolveConfigurationResponse::assign(const ResolveConfigurationResponse &other)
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

void ResolveConfigurationResponse::assign(ResolveConfigurationResponse &&other)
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

void ResolveConfigurationResponse::reset()
{
    d_selection.emplace<0>();
}

int ResolveConfigurationResponse::makeSelection(int id)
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

int ResolveConfigurationResponse::makeSelection(const char *name, int nameLength)
{
    const kofber::MemberInfo *info = lookupSelectionInfo(name, nameLength);
    return info ? makeSelection(info->id) : -1;
}

ResolveConfigurationResponseValue &ResolveConfigurationResponse::makeValue()
{
    return d_selection.emplace<1>(d_allocator);
}

ResolveConfigurationResponseValue &ResolveConfigurationResponse::makeValue(const ResolveConfigurationResponseValue &value)
{
    return d_selection.emplace<1>(value, d_allocator);
}

ResolveConfigurationResponseError &ResolveConfigurationResponse::makeError()
{
    return d_selection.emplace<2>(d_allocator);
}

ResolveConfigurationResponseError &ResolveConfigurationResponse::makeError(const ResolveConfigurationResponseError &value)
{
    return d_selection.emplace<2>(value, d_allocator);
}

const char *ResolveConfigurationResponse::selectionName() const
{
    const kofber::MemberInfo *info = lookupSelectionInfo(selectionId());
    return info ? info->name : nullptr;
}

std::ostream &ResolveConfigurationResponse::print(std::ostream &stream, int level,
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

bool operator==(const ResolveConfigurationResponse &lhs, const ResolveConfigurationResponse &rhs)
{
    if (lhs.selectionId() != rhs.selectionId()) {
        return false;
    }
    switch (lhs.selectionId()) {
      case ResolveConfigurationResponse::e_SELECTION_ID_VALUE:
        return lhs.value() == rhs.value();
      case ResolveConfigurationResponse::e_SELECTION_ID_ERROR:
        return lhs.error() == rhs.error();
      default:
        return true;
    }
}

std::ostream &operator<<(std::ostream &stream, const ResolveConfigurationResponse &value)
{
    return value.print(stream, 0, -1);
}

}  // namespace corvane
