#ifndef INCLUDED_CORVANE_MESSAGEUTIL
#define INCLUDED_CORVANE_MESSAGEUTIL

// What the message types of the resolution service share: the utilities
// of every generated message type of the codec layer
// (kofgen_messageutil.h), under the name the service's types have always
// used.
//
//   const kofber::MemberInfo *info =
//       corvane::MessageUtil::lookup(k_ATTRIBUTE_INFO, 3, "contentName", 11);

#include <kofgen_messageutil.h>

namespace corvane {

using MessageUtil = kofgen::MessageUtil;

}  // namespace corvane

#endif
