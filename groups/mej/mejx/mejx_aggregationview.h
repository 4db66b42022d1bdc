#ifndef INCLUDED_MEJX_AGGREGATIONVIEW
#define INCLUDED_MEJX_AGGREGATIONVIEW

// The script class "AggregationView": a grouped, expandable summary of one
// base table through a `tuzx::AggregationTableTransformer`.  The view reads
// its configuration object once, at construction: a root selector (a
// column or two expressions), the group templates with their header and
// footer rows of summary cells and their column overrides, and optional
// storage columns appended to the base.  Semantic faults of the
// configuration are collected (code 1, the last one wins) and stop the
// parse; the constructor then throws them as `zukt::ConversionException`
// with the path "<root>".  Type faults of the reader leave at once as the
// reader's own exception.  Either way nothing of the half-built engine
// survives: the parse holds every object in managed pointers until the
// transformer takes them.
//
// Four script methods expand and collapse groups by node id or key path
// (with an optional path of template names).  After `releaseTable` they
// fail with DISPOSED_OBJECT and change nothing.
//
// Thread safety: the script thread.

#include <mejpi_tablepartialimp.h>

#include <kyrma_managedptr.h>

#include <memory>
#include <memory_resource>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kemd {
class Datum;
class ManagedDatum;
}
namespace mejgc {
class EnvironmentFactory;
}
namespace tuzg {
class AggregateRowDescriptor;
class BasicBucketDescriptor;
class Bucketizer;
}
namespace tuzx {
class AggregationTableTransformer;
}
namespace tuzz {
class LumoEnvironment;
}
namespace tukx {
class StorageTableTransformer;
}
namespace zukt {
class Blueprint;
}
namespace zuku {
class Reader;
}

namespace mejx {

class AggregationView : public mejpi::TablePartialImp {
  public:
    static constexpr const char k_TYPE_NAME[] = "AggregationView";
    static constexpr const char k_KEY_PATH_ERROR[] =
        "Invalid 'keyPath' argument. The 'keyPath' must be Array of plain "
        "values like Number and String.";
    static constexpr const char k_TYPE_PATH_ERROR[] =
        "Invalid 'typePath' argument. The 'typePath' must be either "
        "Undefined or Array of Strings.";
    static constexpr const char k_PATH_MISMATCH[] =
        "Mismatch of function arguments. When the 'typePath' is specified, "
        "it must have same number of array elements as the 'keyPath' "
        "argument";

    // One element of "groupTemplates" once parsed.
    struct GroupTemplate {
        kyrma::ManagedPtr<tuzg::BasicBucketDescriptor> d_descriptor;
        int                                            d_id = 0;
        std::optional<std::string>                     d_name;
    };

    // A view over `base` configured by `configuration`, whose expressions
    // run in environments of `environments` (may be null: no
    // environments).  Throws `zukt::ConversionException` on a faulty
    // configuration.
    AggregationView(zukp::Engine              *engine,
                    mejgc::Context            *context,
                    mejgc::Model              *model,
                    std::string_view           name,
                    mejgc::Table              *base,
                    zukp::ScriptObject        *configuration,
                    mejgc::EnvironmentFactory *environments,
                    kyrma::Allocator          *basicAllocator = nullptr);
    ~AggregationView() override;

    static void blueprint(zukt::Blueprint *blueprint);

    // The key path of `keyPath` (undefined or null: empty); false when it
    // is not an array of plain values.
    static bool parseKeyPath(std::vector<kemd::ManagedDatum> *path,
                             const kemd::Datum               &keyPath,
                             kyrma::Allocator                *allocator);

    // The template names of `typePath` (undefined or null: empty); false
    // when it is not an array of strings.
    static bool parseTypePath(std::vector<std::string> *path,
                              const kemd::Datum        &typePath);

    // ---- script members
    void setNodeExpanded(int nodeId, bool expanded, bool allChildren);
    void toggleNodeExpanded(int nodeId, bool allChildren);
    void setPathExpanded(kemd::ManagedDatum *result,
                         const kemd::Datum  &keyPath,
                         const kemd::Datum  &typePath,
                         bool                expanded,
                         bool                allChildren);
    void togglePathExpanded(kemd::ManagedDatum *result,
                            const kemd::Datum  &keyPath,
                            const kemd::Datum  &typePath,
                            bool                allChildren);

    // The factory's script object (when any), then the base's list.
    void getReferences(
             std::pmr::vector<zukp::ScriptObject *> *references) override;

    // Forgets transformer and factory, then releases.
    void releaseTable() override;

    tuzx::AggregationTableTransformer *transformer() const { return d_transformer_p; }

  private:
    typedef kyrma::ManagedPtr<tuzg::Bucketizer> BucketizerPtr;

    bool buildTransformer(kemd::ManagedDatum *error,
                          mejgc::Table       *base,
                          const zuku::Reader &configuration);
    BucketizerPtr parseSelector(kemd::ManagedDatum *error,
                                const zuku::Reader &selector,
                                bool                isRoot);
    int  parseSubgroupOrder(kemd::ManagedDatum *error, const zuku::Reader &object);
    void parseGroupTemplates(kemd::ManagedDatum         *error,
                             const zuku::Reader         &configuration,
                             std::vector<GroupTemplate> *templates);
    void parseAggregateRow(kemd::ManagedDatum           *error,
                           tuzg::BasicBucketDescriptor  *descriptor,
                           tuzg::AggregateRowDescriptor *row,
                           int                          *counter,
                           const zuku::Reader           &element);
    // The first `count` rows of the array `rows` added to `descriptor` as
    // its header rows, or its footer rows with `footers`; false after a
    // configuration error.
    bool parseAggregateRows(kemd::ManagedDatum          *error,
                            tuzg::BasicBucketDescriptor *descriptor,
                            int                         *counter,
                            const zuku::Reader          &rows,
                            int                          count,
                            bool                         footers);
    // One cell of a header or footer row; false after a configuration
    // error.
    bool parseSummaryCell(kemd::ManagedDatum           *error,
                          tuzg::BasicBucketDescriptor  *descriptor,
                          tuzg::AggregateRowDescriptor *row,
                          int                          *counter,
                          const zuku::Reader           &cell);
    void parseColumnOverrides(kemd::ManagedDatum          *error,
                              tuzg::BasicBucketDescriptor *descriptor,
                              const zuku::Reader          &overrides);
    // One element of "columnOverrides"; false after a configuration error.
    bool parseOverride(kemd::ManagedDatum          *error,
                       tuzg::BasicBucketDescriptor *descriptor,
                       const zuku::Reader          &element);
    bool parseColumns(kemd::ManagedDatum                             *error,
                      kyrma::ManagedPtr<tukp::Table>                 *table,
                      const zuku::Reader                             &configuration);
    static void cellValueTypeError(kemd::ManagedDatum *error, std::string_view name);
    static void unsupportedCellValueError(kemd::ManagedDatum *error,
                                          std::string_view    name);

    // The path members' common start: the transaction check, then the
    // disposed, key-path, type-path and mismatch errors in that order (the
    // type path, when given, names a template per key); false after one of
    // them is set in `*result`.
    bool readPaths(kemd::ManagedDatum              *result,
                   std::vector<kemd::ManagedDatum> *keys,
                   std::vector<std::string>        *types,
                   const kemd::Datum               &keyPath,
                   const kemd::Datum               &typePath);
    void setKeyPathExpanded(const std::vector<kemd::ManagedDatum> &keys,
                            bool                                   expanded,
                            bool                                   allChildren);

    // A new environment of the factory (null without a factory).
    std::shared_ptr<tuzz::LumoEnvironment> newEnvironment();

    tuzx::AggregationTableTransformer *d_transformer_p;
    mejgc::EnvironmentFactory         *d_environments_p;
};

}  // namespace mejx

#endif
