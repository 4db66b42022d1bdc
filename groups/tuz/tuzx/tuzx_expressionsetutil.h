#ifndef INCLUDED_TUZX_EXPRESSIONSETUTIL
#define INCLUDED_TUZX_EXPRESSIONSETUTIL

// What the expression filters and history plug-ins share about their
// record expression sets: making one in a shared pointer over a shared
// environment (on the tagged allocator of the member that holds it, when
// allocation tagging is on), reading a table's column names for
// `setColumns`, and the accessor of a variable that reads one datum of its
// owner at every evaluation.
//
// Thread safety: functions of their arguments.
//
//   auto set = tuzx::ExpressionSetUtil::makeSet(id, environment, a,
//                                               "d_recordSet_sp");
//   set->addVariable("__lastValue",
//                    tuzx::ExpressionSetUtil::datumAccessor(&d_lastValue));
//   set->setColumns(tuzx::ExpressionSetUtil::columnNames(table));

#include <tuzr_recordexpressionset.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kemd {
class Datum;
}
namespace kyrma {
class Allocator;
}
namespace tukp {
class Table;
}
namespace tuzz {
class LumoEnvironment;
}

namespace tuzx {

struct ExpressionSetUtil {
    // A new set for `namespaceId` over `environment` (may be null; the set
    // holds one more reference), no resolver.  It and its storage come
    // from the allocator for `tag` of `allocator` (null: the default) when
    // tagging is on, from `allocator` otherwise.
    static std::shared_ptr<tuzr::RecordExpressionSet>
    makeSet(int                                           namespaceId,
            const std::shared_ptr<tuzz::LumoEnvironment> &environment,
            kyrma::Allocator                             *allocator,
            const char                                   *tag);

    // Whether `text` can be given to a set whole: the set takes its texts
    // as C strings, so a NUL byte would cut it short and change its
    // meaning.  A text with one is refused with an ERROR record ("tuzx").
    // (String literals spell a NUL as the escape "\0".)
    static bool isWhole(std::string_view text);

    // The names of `table`'s columns, in column order.
    static std::vector<std::string> columnNames(const tukp::Table &table);

    // An accessor that replaces its result by a deep copy of `*bound`
    // (read at every call, so later changes of it are seen), made with the
    // result's allocator; the record is ignored.  `bound` must outlive
    // every set the accessor is added to.
    static tuzr::RecordExpressionSet::RecordAccessor
    datumAccessor(const kemd::Datum *bound);
};

}  // namespace tuzx

#endif
