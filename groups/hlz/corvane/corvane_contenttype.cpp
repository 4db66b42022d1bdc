#include <corvane_contenttype.h>

#include <corvane_messageutil.h>

#include <ostream>

namespace corvane {

const kofber::MemberInfo ContentType::k_ENUMERATOR_INFO[k_NUM_ENUMERATORS] = {
    {e_BUNDLE, "BUNDLE", 6, "", 0},
    {e_OSTL_COMPONENT, "OSTL_COMPONENT", 14, "", 0},
};

const char *ContentType::toString(Value value)
{
    const kofber::MemberInfo *info =
        MessageUtil::lookup(k_ENUMERATOR_INFO, k_NUM_ENUMERATORS, int(value));
    return info ? info->name : nullptr;
}

int ContentType::fromInt(Value *result, int number)
{
    if (!MessageUtil::lookup(k_ENUMERATOR_INFO, k_NUM_ENUMERATORS, number)) {
        return -1;
    }
    *result = Value(number);
    return 0;
}

int ContentType::fromString(Value *result, const char *name, int nameLength)
{
    const kofber::MemberInfo *info = MessageUtil::lookup(
        k_ENUMERATOR_INFO, k_NUM_ENUMERATORS, name, nameLength);
    if (!info) {
        return -1;
    }
    *result = Value(info->id);
    return 0;
}

std::ostream &operator<<(std::ostream &stream, ContentType::Value value)
{
    const char *name = ContentType::toString(value);
    return stream << (name ? name : "(* UNKNOWN *)");
}

}  // namespace corvane
