#ifndef INCLUDED_MEJX_VIEWFRAME
#define INCLUDED_MEJX_VIEWFRAME

// What every script table and view class of the data layer does the same
// way around its own work:
// - construction: `ViewConstructionFrame` opens the construction record (kind
//   CONSTRUCTOR, labelled with the class's type name) inside the scope
//   hook; at level 2 or 3 it writes "modelId", "baseId" (a view with one
//   base) and "name", and the class writes its own arguments after them
//   through `arguments()` (`ViewConstructionFrame`).  `checkBases` runs the ancestor-transaction
//   check on each base before the transformer is built; `addBases` counts
//   one use of each base once the table is installed (the first use links
//   the nodes in the context graph); `setSingleBaseTable` does both around
//   installing the table of a view over one base;
// - script calls: `call` opens the call frame of a member, by its label
//   and recording choice: standard recording writes the arguments at level
//   2 (kind FUNCTION) and the bare label at level 3 (kind PROFILER); full
//   recording writes the arguments at level 2 and 3 (kind FUNCTION);
//   `checkNotInTransaction` is the optional check on the object and its
//   table arguments;
// - the shared bounds text of the row conversions: prefix, index, " is out
//   of bounds.", then (after a blank unless the class drops it) "Bounds
//   are:  [0, " count ")." (two blanks after the colon).
// Level and session are those the object copied at its construction
// (`initRecording`); the frames leave the scope hook before they end the
// record, also on unwinding (`mejpi::CallFrame`).
//
// Thread safety: the script thread.
//
//   MyView::MyView(...) : TablePartialImp(...)
//   {
//       initRecording();
//       mejx::ViewConstructionFrame frame(*this, "MyView", base);
//       mejx::ViewFrame::checkBases(*this, {base});
//       setTable(makeTransformer(base->table()));
//       mejx::ViewFrame::addBases(this, {base});
//   }
//   // A view over one base does the last three steps in one:
//   MyView::MyView(...) : TablePartialImp(...)
//   {
//       initRecording();
//       mejx::ViewConstructionFrame frame(*this, "MyView", base);
//       d_transformer_p = mejx::ViewFrame::setSingleBaseTable(
//           this, base, [&](kyrma::ManagedPtr<tukp::Table> baseTable) {
//               return makeTransformer(std::move(baseTable));
//           });
//   }
//   // and one whose record holds no more than the base does all of it:
//   MyView::MyView(...)
//   : TablePartialImp(...)
//   , d_transformer_p(mejx::ViewFrame::constructOverBase<MyTransformer>(
//         this, "MyView", base, mejx::ViewFrame::k_BASE_TABLE, allocator()))
//   {
//   }
//   int MyView::baseToView(kemd::ManagedDatum *result, int row)
//   {
//       mejpi::CallFrame frame = mejx::ViewFrame::call(*this, "baseToView");
//       ...
//   }

#include <mejpi_callframe.h>

#include <kyrma_managedptr.h>

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <type_traits>
#include <utility>

namespace kemd {
class Datum;
class ManagedDatum;
}
namespace mejgc {
class Table;
}
namespace mejpi {
class TablePartialImp;
}
namespace tukp {
class Table;
}

namespace mejx {

struct ViewFrame {
    // Which calls of a member are recorded with their arguments.
    enum Recording {
        e_STANDARD,  // arguments at level 2, the label alone at level 3
        e_FULL       // arguments at level 2 and 3
    };

    static constexpr const char k_BASE_ROW_PREFIX[] = "Base row index ";
    static constexpr const char k_VIEW_ROW_PREFIX[] = "View row index ";

    // The frame of the member `label` (a literal) of `view`.
    static mejpi::CallFrame call(const mejpi::TablePartialImp &view,
                                 const char                   *label,
                                 Recording recording = e_STANDARD);

    // The ancestor-transaction check of each of `bases` for `view`.
    static void checkBases(const mejpi::TablePartialImp             &view,
                           std::initializer_list<const mejgc::Table *> bases);

    // The check on `view` itself, then on each of `tables`.
    static void checkNotInTransaction(
                       const mejpi::TablePartialImp               &view,
                       std::initializer_list<const mejgc::Table *> tables = {});

    // One use of each of `bases` by `view` (null entries skipped).
    static void addBases(mejpi::TablePartialImp                *view,
                         std::initializer_list<mejgc::Table *> bases);

    // The bounds text, as an UNSPECIFIED_ERROR in `*result`.
    static void setBoundsError(kemd::ManagedDatum *result,
                               std::string_view    prefix,
                               std::int64_t        index,
                               std::int64_t        count,
                               bool                blankBeforeBounds = true);

    // The table behind the script value `value`, or null with the type
    // error (path "<root>", expected "mejgc::Table") in `*result`.
    static mejgc::Table *readTable(kemd::ManagedDatum *result,
                                   const kemd::Datum  &value);

    // The underlying table of `base` (null: none) as a managed pointer
    // on `allocator`, for a transformer that takes its base over.
    static kyrma::ManagedPtr<tukp::Table> baseTable(mejgc::Table     *base,
                                                    kyrma::Allocator *allocator);

    // Writes the result `value` of a row conversion as "value" when the
    // call records its arguments.
    static void writeResult(mejpi::CallFrame *frame, int value);

    // The native table of `view` over its one `base` (null: none): the
    // ancestor check of `base`, then `make(baseTable)` (given the base's
    // table as `baseTable` makes it) installed with `setTable`, then one
    // use of `base`.  Returns what `make` made (a managed pointer's target),
    // which the view keeps to reach its transformer.
    template <class VIEW, class MAKE>
    static auto setSingleBaseTable(VIEW *view, mejgc::Table *base, MAKE &&make)
    {
        checkBases(*view, {base});
        auto  table  = make(baseTable(base, view->allocator()));
        auto *result = table.get();
        view->setTable(kyrma::ManagedPtr<tukp::Table>(std::move(table)));
        addBases(view, {base});
        return result;
    }

    // Stands for the base's table among a transformer's arguments.
    struct BaseTableArgument {};
    static constexpr BaseTableArgument k_BASE_TABLE{};

    // The whole construction of `view` over its one `base`, for a view
    // whose record holds "baseId" alone: recording set up, the record
    // labelled `typeName` (a literal) opened, then `setSingleBaseTable`
    // with a TRANSFORMER made on the view's allocator from `arguments`, in
    // which `k_BASE_TABLE` stands for the base's table.
    template <class TRANSFORMER, class VIEW, class... ARGS>
    static TRANSFORMER *constructOverBase(VIEW         *view,
                                          const char   *typeName,
                                          mejgc::Table *base,
                                          ARGS &&...    arguments);

  private:
    // `argument`, or the base's table where it stands for it.
    template <class ARG>
    static decltype(auto) argumentOf(ARG                            &&argument,
                                     kyrma::ManagedPtr<tukp::Table> &table)
    {
        if constexpr (std::is_same_v<std::decay_t<ARG>, BaseTableArgument>) {
            return std::move(table);
        }
        else {
            return std::forward<ARG>(argument);
        }
    }
};

class ViewConstructionFrame {
  public:
    // One construction argument that a class writes between "modelId" and
    // "name" (an integer, or a string when made by `text`).
    struct Argument {
        const char      *d_name;
        int              d_integer = 0;
        std::string_view d_text;
        bool             d_isText = false;

        static Argument integer(const char *name, int value)
        {
            return {name, value, {}, false};
        }
        static Argument text(const char *name, std::string_view value)
        {
            return {name, 0, value, true};
        }
    };

    // The construction record of `view` labelled `typeName` (a literal),
    // with "modelId", "baseId" when `base` is given, and "name" written.
    ViewConstructionFrame(const mejpi::TablePartialImp &view,
                          const char                   *typeName,
                          const mejgc::Table           *base = nullptr);

    // The same record with `beforeName` written, in order, between
    // "modelId" and "name" (for classes whose record has no single
    // "baseId" or puts an argument of their own before the name).
    ViewConstructionFrame(const mejpi::TablePartialImp     &view,
                          const char                       *typeName,
                          std::initializer_list<Argument>   beforeName);

    ViewConstructionFrame(const ViewConstructionFrame &)            = delete;
    ViewConstructionFrame &operator=(const ViewConstructionFrame &) = delete;

    // Where the class writes its own construction arguments; null when
    // nothing is recorded.
    tukp::InstrumentorArguments *arguments() { return d_frame.arguments(); }

  private:
    mejpi::CallFrame d_frame;
};

// ============================================================================
//                           template definitions
// ============================================================================

template <class TRANSFORMER, class VIEW, class... ARGS>
TRANSFORMER *ViewFrame::constructOverBase(VIEW         *view,
                                          const char   *typeName,
                                          mejgc::Table *base,
                                          ARGS &&...    arguments)
{
    view->initRecording();
    ViewConstructionFrame frame(*view, typeName, base);
    return setSingleBaseTable(
        view, base, [&](kyrma::ManagedPtr<tukp::Table> baseTable) {
            return kyrma::ManagedPtrUtil::make<TRANSFORMER>(
                view->allocator(),
                argumentOf(std::forward<ARGS>(arguments), baseTable)...);
        });
}

}  // namespace mejx

#endif
