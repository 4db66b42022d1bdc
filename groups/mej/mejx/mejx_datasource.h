#ifndef INCLUDED_MEJX_DATASOURCE
#define INCLUDED_MEJX_DATASOURCE

// The script class "DataSource": named record templates and an ordered list
// of sections, each shaping the rows of one script table into records
// through a selector expression and a template of its own.  The records
// live in the data source's `tujg::RecordTemplateTranslator` (shared with
// its observers, one allocation in the data source's allocator); changes
// inside a transaction reach the translator's listener as one merged event
// at "endTransaction".
//
// Templates are script values: an array of levels, each an array of named
// templates ({name: {cell: value, ...}}), a cell value being a number, a
// string, a boolean or {expr: "text"}.  `makeTemplateFactory` checks such
// a value and turns it into a `tujg::BasicRecordTemplateFactory`, or leaves
// exactly one message in the result datum and nothing half-built.
//
// Name ids: template and cell names share one id space, kept in the
// translator's property-name registry.  The names the templates give a
// meaning to are registered first under their fixed ids ("cellId" 79,
// "logicalRow" 80, "logicalRowNumber" 110, "alwaysReported" 120,
// "numLogicalRows" 147); any other name gets the next id of the data
// source's counter (from 0) that no name holds.  Ids are never freed.
//
// Section names key the section-table map: inserting a section under a
// name in use fails ("section, '<name>', already exists!") and changes
// nothing.  Sections over one table link its node once; removing either
// unlinks it.
//
// Thread safety: the script thread.
//
//   mejx::DataSource source(engine, context, model, "ds", environment, a);
//   source.addTemplate(&result, "big", bigTemplate);
//   source.appendSection(&result, "trades", tradesTable, "Kind", template);

#include <mejpi_objectpartialimp.h>

#include <mejgc_datasource.h>

#include <mejp_instrumentable.h>

#include <tujg_recordtemplatecelldefinition.h>
#include <tujg_recordtemplatefactory.h>
#include <tujg_recordtemplatepropertydefinition.h>

#include <kyrma_managedptr.h>

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kemd {
class Datum;
class ManagedDatum;
}
namespace mejgc {
class Model;
class Table;
}
namespace tujg {
class RecordTemplateTranslator;
}
namespace tukp {
class Instrumentor;
}
namespace tuzz {
class LumoEnvironment;
}
namespace zukt {
class Blueprint;
}

namespace mejx {

class DataSource
: public mejpi::ObjectPartialImp<DataSource, mejgc::DataSource>,
  public mejp::Instrumentable {
  public:
    static constexpr const char k_OBJECT_TYPE[] = "DataSource";

    // The names with a fixed meaning to the templates, in their ids.
    struct FixedName {
        const char *name;
        int         id;
    };
    static const FixedName k_FIXED_NAMES[5];

    DataSource(zukp::Engine                                 *engine,
               mejgc::Context                               *context,
               mejgc::Model                                 *model,
               std::string_view                              name,
               const std::shared_ptr<tuzz::LumoEnvironment> &environment,
               kyrma::Allocator                             *basicAllocator = nullptr);

    ~DataSource() override;

    // The common object members, the class name, then the own members.
    static void blueprint(zukt::Blueprint *blueprint);

    // ---- mejgc::DataSource

    mejgc::Model *model() const override { return d_model_p; }
    std::shared_ptr<tujg::RecordTemplateTranslator> translator() const override
    {
        return d_translator;
    }
    tukp::Instrumentor *instrumentor() const override
    {
        return d_instrumentor.get();
    }

    // ---- mejp::Instrumentable

    std::string_view setInstrumentor(
              const std::shared_ptr<tukp::Instrumentor> &instrumentor) override;
    void clearInstrumentor() override;

    // ---- zukp::GarbageCollectable

    void getReferences(
               std::pmr::vector<zukp::ScriptObject *> *references) override;

    void releaseResources() override;

    // ---- template parsing (failures leave one message in `*result`)

    kyrma::ManagedPtr<tujg::RecordTemplateFactory> makeTemplateFactory(
                                              kemd::ManagedDatum *result,
                                              zukp::ScriptObject *templateValue);
    int parseNamedTemplate(kemd::ManagedDatum                 *result,
                           tujg::RecordTemplateCellDefinition *output,
                           zukp::ScriptObject                 *namedTemplate);
    int parseTemplateCells(kemd::ManagedDatum                           *result,
                           tujg::RecordTemplatePropertyDefinition::List *output,
                           zukp::ScriptObject                           *cells);
    void parseCellValue(tujg::RecordTemplatePropertyDefinition::Value *output,
                        kemd::ManagedDatum                            *result,
                        const kemd::Datum                             &value);

    // The id of `name`, registering it with the next free id when new.
    int internName(std::string_view name);

    // ---- script members

    void addTemplate(kemd::ManagedDatum *result,
                     std::string_view    name,
                     const kemd::Datum  &templateValue);
    void replaceTemplate(kemd::ManagedDatum *result,
                         std::string_view    name,
                         const kemd::Datum  &templateValue);
    void removeTemplate(kemd::ManagedDatum *result, std::string_view name);
    bool hasTemplate(std::string_view name);
    void insertSection(kemd::ManagedDatum *result,
                       int                 index,
                       std::string_view    name,
                       const kemd::Datum  &table,
                       std::string_view    selector,
                       const kemd::Datum  &templateValue);
    void appendSection(kemd::ManagedDatum *result,
                       std::string_view    name,
                       const kemd::Datum  &table,
                       std::string_view    selector,
                       const kemd::Datum  &templateValue);
    void removeSection(kemd::ManagedDatum *result, std::string_view name);
    void useGetColumnIndexFast();
    int  getNumSections();
    bool getTransactionActive();
    void setTransactionActive(bool active);
    void beginTransaction();
    void endTransaction();

    // ---- state

    const std::vector<std::string> &sectionNames() const { return d_sectionNames; }
    mejgc::Table *sectionTable(std::string_view name) const;
    bool isUsingGetColumnIndexFast() const { return d_useGetColumnIndexFast; }

  private:
    mejpi::CallFrame call(const char *label, bool full = false) const;
    void checkSectionsNotInTransaction() const;
    void checkTableNotInTransaction(const mejgc::Table &table) const;
    // A member's "name" argument written, then the transaction check.
    void startNamedCall(mejpi::CallFrame *frame, std::string_view name) const;
    void writeTemplate(mejpi::CallFrame *frame, const kemd::Datum &value) const;
    bool isTableInUse(const mejgc::Table *table) const;
    // A template member's "name" and template written, the transaction
    // check made, then the factory of `templateValue` (null with the error
    // in `*result`).
    kyrma::ManagedPtr<tujg::RecordTemplateFactory> readTemplate(
                                      kemd::ManagedDatum *result,
                                      mejpi::CallFrame   *frame,
                                      std::string_view    name,
                                      const kemd::Datum  &templateValue);

    // `addTemplate` (`replace` false: a name in use keeps its template)
    // and `replaceTemplate` (a name not in use is an error).
    void putTemplate(kemd::ManagedDatum *result,
                     bool                replace,
                     std::string_view    name,
                     const kemd::Datum  &templateValue);

    // `insertSection` at `index` (checked, and written as an argument) and
    // `appendSection` (`append`: at the end, `index` unused).
    void putSection(kemd::ManagedDatum *result,
                    bool                append,
                    int                 index,
                    std::string_view    name,
                    const kemd::Datum  &tableValue,
                    std::string_view    selector,
                    const kemd::Datum  &templateValue);

    // A section member's arguments after its own first ones (name, table,
    // selector, template), then the transaction checks.
    void startSection(mejpi::CallFrame   *frame,
                      std::string_view    name,
                      const mejgc::Table &table,
                      std::string_view    selector,
                      const kemd::Datum  &templateValue) const;
    // The section `name` over `table` at `index` (`append`: the last, and
    // the translator's answer is not checked); false with the error in
    // `*result` when the name is taken, the template is faulty or the
    // translator refuses the index.
    bool addSection(kemd::ManagedDatum *result,
                    int                 index,
                    bool                append,
                    std::string_view    name,
                    mejgc::Table       *table,
                    std::string_view    selector,
                    const kemd::Datum  &templateValue);
    int  nextFreeId();

    mejgc::Model                                   *d_model_p;
    std::shared_ptr<tuzz::LumoEnvironment>          d_environment;
    std::shared_ptr<tujg::RecordTemplateTranslator> d_translator;
    int                                             d_nextNameId;
    std::vector<std::string>                        d_sectionNames;
    std::unordered_map<std::string, mejgc::Table *> d_sectionTables;
    std::shared_ptr<tukp::Instrumentor>             d_instrumentor;
    bool                                            d_useGetColumnIndexFast;
};

}  // namespace mejx

#endif
