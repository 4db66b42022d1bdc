#ifndef INCLUDED_SQEP_BROKERMSGTYPE
#define INCLUDED_SQEP_BROKERMSGTYPE

// What every generated message type of the message-bus protocol
// (namespace `sqep_brokermsg`) is made of, so that a type states only its
// fields, their defaults and its attribute table: the generated-message
// bases of the codec layer (kofgen_sequence.h, kofgen_choice.h,
// kofgen_enumeration.h, kofgen_messageutil.h), under the names the
// protocol's types have always used.
//
//   class Point : public sqep_brokermsg::Sequence<Point> {
//     public:
//       SQEP_BROKERMSG_SEQUENCE(Point)
//       template <class SELF> static auto tie(SELF &s)
//       { return std::tie(s.d_x, s.d_y); }
//       ...
//   };

#include <kofgen_choice.h>
#include <kofgen_enumeration.h>
#include <kofgen_messageutil.h>
#include <kofgen_recordbase.h>
#include <kofgen_sequence.h>

namespace sqep_brokermsg {

using TypeUtil = kofgen::MessageUtil;
namespace TypeUtil_Imp = kofgen::RecordBase_Imp;

using kofgen::Choice;
using kofgen::Enumeration;
using kofgen::EnumerationTraits;
using kofgen::Sequence;

}  // namespace sqep_brokermsg

#define SQEP_BROKERMSG_SEQUENCE(TYPE) KOFGEN_SEQUENCE(TYPE)

#endif
