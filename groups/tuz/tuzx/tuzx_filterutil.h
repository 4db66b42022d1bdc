#ifndef INCLUDED_TUZX_FILTERUTIL
#define INCLUDED_TUZX_FILTERUTIL

// Turns the text of a filter equation into a row filter criterion.
// Equations simple enough are tested natively, without the expression
// language: a bare column name becomes a truthy criterion on that column;
// a literal that is true becomes no criterion at all (every row passes),
// any other literal a truthy criterion that passes no row; a comparison
// (==, =, !=, <>, <, <=, >, >=) of two names or literals becomes a
// `tuzx::ComparisonFilterCriterion` with the operands in source order;
// "&&" and "||" of such comparisons become the and- and or-criteria of the
// table foundation, at most two levels of them above a comparison.
// Anything else (arithmetic, calls, deeper nesting, a bare name or literal
// under "&&" or "||", a text that does not parse, a text holding a NUL
// byte or the deprecated "[.]", which the record expression set refuses or
// removes) becomes an
// `tuzx::EquationFilterCriterion`, whose compilation reports the errors.
//
// `extractEquality` recognises "column = literal" (or "==", either order),
// which a filter over an index provider needs to look its key up.
//
// Thread safety: functions of their arguments.
//
//   bool native = false;
//   kyrma::ManagedPtr<tukf::FilterCriterion> criterion =
//       tuzx::FilterUtil::createCriterion(a, "(a = 1) && (b <> 2)",
//                                         environment, id, &native);

#include <kyrma_managedptr.h>

#include <memory>
#include <string>
#include <string_view>

namespace kemd {
class ManagedDatum;
}
namespace kyrma {
class Allocator;
}
namespace tukf {
class FilterCriterion;
}
namespace tuzz {
class LumoEnvironment;
}

namespace tuzx {

struct FilterUtil {
    // Codes of the operators `operatorCode` knows.
    enum OperatorCode {
        e_EQUAL         = 0,   // "==", "="
        e_NOT_EQUAL     = 1,   // "!=", "<>"
        e_LESS          = 2,   // "<"
        e_LESS_EQUAL    = 3,   // "<="
        e_GREATER       = 4,   // ">"
        e_GREATER_EQUAL = 5,   // ">="
        e_AND           = 6,   // "&&"
        e_OR            = 7,   // "||"
        e_OTHER         = 8
    };

    // How many levels of calls a native translation may use.
    static constexpr int k_DEPTH_BUDGET = 3;

    // The criterion of `equation`, made with `allocator` (null: the
    // default allocator) and deleted through it; empty when every row
    // passes.  `*isNative` (when given) tells whether the result is native
    // (true, also for the empty result) or an equation criterion (false).
    // `environment` and `namespaceId` serve the equation criterion only.
    static kyrma::ManagedPtr<tukf::FilterCriterion>
    createCriterion(kyrma::Allocator                             *allocator,
                    std::string_view                              equation,
                    const std::shared_ptr<tuzz::LumoEnvironment> &environment,
                    int                                           namespaceId,
                    bool                                         *isNative = nullptr);

    // The code of the operator `text` (compared byte for byte).
    static int operatorCode(std::string_view text);

    // The comparison operation of `ComparisonFilterCriterion` for the
    // operator code `code` (0 to 5); -2 for any other code.
    static int toOperation(int code);

    // Whether `equation` is a name compared with "=" or "==" to a literal
    // (either order); if so `*column` is the name and `*value` the
    // literal's value; otherwise (also for a text that is not translated
    // for its NUL byte or "[.]") both are left unchanged.
    static bool extractEquality(kyrma::Allocator   *allocator,
                                std::string_view    equation,
                                std::string        *column,
                                kemd::ManagedDatum *value);
};

}  // namespace tuzx

#endif
