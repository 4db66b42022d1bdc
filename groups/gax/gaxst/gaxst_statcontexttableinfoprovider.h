#ifndef INCLUDED_GAXST_STATCONTEXTTABLEINFOPROVIDER
#define INCLUDED_GAXST_STATCONTEXTTABLEINFOPROVIDER

// The script class "StatContextTableInfoProvider": a script's way to show a
// table statistics context and its subcontexts as a text table.  It holds a
// `moxst::StatContextTableInfoProvider` (the rows and columns) and adds
// what scripts bring: filters, orders, value columns and cells computed by
// script functions, constant columns, and the stock functions of
// `gaxst::TableStockFunctions` chosen by index.
//
// Scripts get one from the statistics module's factory function (`create`)
// given a `gaxst::StatContextAdapter` whose context is a table; the
// provider reports that adapter's script object to the collector, so the
// context lives as long as the provider.  Script callbacks receive
// `gaxst::StatContextAdapter` views taken from the object factory.
//
// The context may still go (its adapter disposed by the script): "update"
// and the printing functions (`print`) then fail with "Context is
// disposed." and print nothing.  While they run the provider holds the
// context (and, through `StatContextAdapter::tablesInUse`, no context can
// be cleaned up), so a callback cannot free a context under the walk; a
// callback that tries to change the table itself (columns, filter, order,
// "update") fails with `k_BUSY`.  Printing without an update first (the
// orvs report functions) refuses rows whose contexts have gone since the
// last update.
//
// Disposal: when the script object is collected the provider drops its
// script functions (filter, order and column functions; a value column then
// shows -1) and keeps the native provider; the disposable facet's dispose
// (the application's registry) releases the native provider.
//
// Thread safety: the script thread; callbacks run synchronously inside
// "update" (filter, order) and printing (columns).
//
//   // "StatContextTableInfoProvider": gaxst::StatContextTableInfoProvider::create(
//   //     result, engine, allocator, &objectFactory, registry, contextReader)
//   provider->print(stream, gaxst::StatContextTableInfoProvider::e_TABLE,
//                   true, &result);

#include <zuki_adaptedobject.h>

#include <moxst_statcontexttableinfoprovider.h>

#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>

#include <functional>
#include <iosfwd>
#include <list>
#include <memory>
#include <memory_resource>
#include <string_view>
#include <vector>

namespace zuki {
class ObjectFactory;
}

namespace gaxst {

class StatContextAdapter;

class StatContextTableInfoProvider
: public zuki::AdaptedObject<StatContextTableInfoProvider,
                             moxst::StatContextTableInfoProvider> {
  public:
    enum PrintType { INT_VALUE = 0, NS_INTERVAL_VALUE = 1 };

    // How `print` writes the table.
    enum Format { e_TABLE, e_CSV };

    typedef moxst::StatValue_SnapshotLocation Location;

    static constexpr const char *k_CONTEXT_DISPOSED = "Context is disposed.";
    static constexpr const char *k_NOT_A_TABLE = "Context must be a table.";
    static constexpr const char *k_INDEX_OUT_OF_RANGE = "Index is out of range.";
    static constexpr const char *k_NOT_A_PRINT_TYPE =
                   "integer is not a StatContextTableInfoProvider::PrintType";
    static constexpr const char *k_INVALID_VALUE_INDEX = "Invalid value index.";
    static constexpr const char *k_INVALID_FUNCTION_INDEX =
                                                    "Invalid function index.";
    static constexpr const char *k_INVALID_VALUE_TYPE = "Invalid value type.";
    static constexpr const char *k_LEVELS_DIFFER =
                                     "The locations must have the same level.";
    static constexpr const char *k_LOCATION_OUTSIDE_HISTORY =
                               "The location is outside the value's history.";
    static constexpr const char *k_BUSY =
                       "The table cannot change while it is updated or printed.";

    // A column that shows one constant in every row.
    class ConstantColumn : public moxst::StatContextTableInfoProviderCustomColumn {
      public:
        // A plain copy of the script value `value` (an uncopyable value
        // leaves the copy's error, which is then shown).
        ConstantColumn(const kemd::Datum &value, kyrma::Allocator *allocator);

        int  width(int, const moxst::StatContext &, int) const override;
        void print(std::ostream &stream,
                   int,
                   const moxst::StatContext &,
                   int) const override;

        const kemd::Datum &constant() const { return d_constant.datum(); }

      private:
        kemd::ManagedDatum d_constant;
    };

    // A column whose cells a script function computes from (level, view of
    // the row's context, value kind).
    class CustomColumn : public moxst::StatContextTableInfoProviderCustomColumn {
      public:
        CustomColumn(kyrma::Allocator    *allocator,
                     zuki::ObjectFactory *objectFactory,
                     zukp::ScriptObject  *function);

        int  width(int                       level,
                   const moxst::StatContext &context,
                   int                       kind) const override;
        void print(std::ostream             &stream,
                   int                       level,
                   const moxst::StatContext &context,
                   int                       kind) const override;

        zukp::ScriptObject *function() const { return d_function_p; }

      private:
        // Writes the cell's text (the call's result or error, printed on
        // one line) to `stream`.
        void printCell(std::ostream             &stream,
                       int                       level,
                       const moxst::StatContext &context,
                       int                       kind) const;

        kyrma::Allocator    *d_allocator_p;
        zuki::ObjectFactory *d_objectFactory_p;
        zukp::ScriptObject  *d_function_p;
    };

    typedef std::pmr::vector<zukp::ScriptObject *> FunctionVector;

    // A provider over `native` showing the context of `contextAdapter`,
    // whose script object is `contextScriptObject`; views from
    // `objectFactory`; registered with `registry` (null: none).
    StatContextTableInfoProvider(
                  zukp::Engine                                         *engine,
                  kyrma::ManagedPtr<moxst::StatContextTableInfoProvider> native,
                  zuki::ObjectFactory                                  *objectFactory,
                  StatContextAdapter                                   *contextAdapter,
                  zukp::ScriptObject                                   *contextScriptObject,
                  zukp::DisposablesRegistry                            *registry,
                  kyrma::Allocator                                     *allocator);

    ~StatContextTableInfoProvider() override;

    // The class "StatContextTableInfoProvider" and its methods.
    static void blueprint(zukt::Blueprint *blueprint);

    // {"INT_VALUE": 0, "NS_INTERVAL_VALUE": 1} into `*result`.
    static void printTypes(kemd::ManagedDatum *result);

    // The module function "StatContextTableInfoProvider": a provider of the
    // table context of the StatContextAdapter that `context` reads, or
    // null with the error in `*result`.
    static kyrma::ManagedPtr<zukp::ScriptObject> create(
                                 kemd::ManagedDatum        *result,
                                 zukp::Engine              *engine,
                                 kyrma::Allocator          *allocator,
                                 zuki::ObjectFactory       *objectFactory,
                                 zukp::DisposablesRegistry *registry,
                                 const zuku::Reader        &context);

    // A snapshot location: an object {"index", "level"} or a number (level
    // 0); throws the reader's "int" type error.
    static Location readLocation(const zuku::Reader &reader);

    // Writes the table to `stream` in `format`, rebuilding its rows first
    // when `refresh` is set.  0; non-zero with the error in `*result` and
    // nothing written when the context (or, without `refresh`, the context
    // of a row) has gone, the provider is disposed or busy.
    int print(std::ostream       &stream,
              Format              format,
              bool                refresh,
              kemd::ManagedDatum *result);

    // Calls `reader` with the native provider, its rows as the last update
    // left them (the orvs report functions read them so), while the
    // provider is marked busy and holds its context.  0; non-zero with the
    // error in `*result`, `reader` not called, as `print` without
    // `refresh`.
    int readRows(kemd::ManagedDatum *result,
                 const std::function<void(const moxst::StatContextTableInfoProvider &)>
                     &reader);

    // ---- script methods

    void setFilter(kemd::ManagedDatum *result, const zuku::Reader &value);
    void setComparator(kemd::ManagedDatum *result, const zuku::Reader &value);
    void setStockFilter(kemd::ManagedDatum *result, int index);
    void setStockComparator(kemd::ManagedDatum *result, int index);
    void addIntColumn(kemd::ManagedDatum *result,
                      std::string_view    name,
                      int                 valueIndex,
                      int                 printType,
                      zukp::ScriptObject *function);
    void addDoubleColumn(kemd::ManagedDatum *result,
                         std::string_view    name,
                         int                 valueIndex,
                         int                 printType,
                         zukp::ScriptObject *function);
    void addStockIntColumn(kemd::ManagedDatum *result,
                           std::string_view    name,
                           int                 valueIndex,
                           int                 functionIndex,
                           const zuku::Reader &first,
                           const zuku::Reader &second);
    void addStockDoubleColumn(kemd::ManagedDatum *result,
                              std::string_view    name,
                              int                 valueIndex,
                              int                 functionIndex,
                              const zuku::Reader &first,
                              const zuku::Reader &second);
    void addConstantColumn(kemd::ManagedDatum *result,
                           std::string_view    name,
                           const kemd::Datum  &constant);
    void addCustomColumn(kemd::ManagedDatum *result,
                         std::string_view    name,
                         const zuku::Reader &function);
    void update(kemd::ManagedDatum *result);
    void setPrecision(int precision);
    void considerChildrenOfFilteredContexts(bool value);
    void printIntsWithSeparator(bool value);
    void setColumnGroup(kemd::ManagedDatum *result, std::string_view name);
    void addDefaultIdColumn(kemd::ManagedDatum *result,
                            std::string_view    name,
                            int                 maxWidth);

    // ---- zukp::GarbageCollectable

    // The column functions, the order, the context's script object, the
    // filter and the custom columns' functions.
    void getReferences(std::pmr::vector<zukp::ScriptObject *> *references) override;

    // Drops the script functions; keeps the native provider.
    void scriptObjectCollected() override;

    StatContextAdapter *contextAdapter() const { return d_contextAdapter_p; }

  private:
    class Activity;  // marks the provider busy and holds its context

    // Whether a changing method may run; stores `k_BUSY` otherwise.
    bool mayChange(kemd::ManagedDatum *result) const;

    // Whether the rows of the last update may still be read.
    bool rowsAreCurrent() const;

    // Rebuilds the rows and remembers their contexts' lifetimes.
    void updateRows();

    bool callFilter(const moxst::StatContext *context, int kind, int level);
    bool callComparator(const moxst::StatContext *a, const moxst::StatContext *b);
    void installScriptFunction(zukp::ScriptObject **slot,
                               const zuku::Reader  &value,
                               bool                 isFilter);
    void addValueColumn(kemd::ManagedDatum *result,
                        std::string_view    name,
                        int                 valueIndex,
                        int                 printType,
                        zukp::ScriptObject *function,
                        bool                isDouble);
    void addStockColumn(kemd::ManagedDatum *result,
                        std::string_view    name,
                        int                 valueIndex,
                        int                 functionIndex,
                        const zuku::Reader &first,
                        const zuku::Reader &second,
                        bool                isDouble);

    std::shared_ptr<FunctionVector>       d_columnFunctions;
    zukp::ScriptObject                   *d_comparator_p;
    std::pmr::list<ConstantColumn>        d_constantColumns;
    StatContextAdapter                   *d_contextAdapter_p;
    zukp::ScriptObject                   *d_contextScriptObject_p;
    std::pmr::list<CustomColumn>          d_customColumns;
    zukp::ScriptObject                   *d_filter_p;
    zuki::ObjectFactory                  *d_objectFactory_p;
    std::weak_ptr<moxst::StatContext>     d_owner;     // empty for a view
    std::weak_ptr<const void>             d_lifetime;  // of the context
    std::vector<std::weak_ptr<const void>> d_rowLifetimes;
    int                                   d_activity;  // nesting of Activity
};

}  // namespace gaxst

#endif
