#ifndef INCLUDED_MEJX_DATASOURCEOBSERVER
#define INCLUDED_MEJX_DATASOURCEOBSERVER

// The script class "DataSourceObserver": a script's window on the records
// of one data source.  It shares the data source's record-template
// translator (which outlives the data source while the observer holds it)
// and offers the record count ("rows"), the cells of a range of records
// handed one by one to a script callback ("dataForRange"), the template
// type of each record of a range ("idsForRange"), the name of a name id
// ("propertyName"), and, once a function is installed ("eventListener"),
// each record event of the translator as a script object
// {deletes, moves, inserts, updates} (`eventToDatum`).
//
// The translator has one listener.  An observer installs itself when a
// function is set; it clears the translator's listener only while it is
// the listener itself (on null, at release and in the destructor), so an
// observer that another replaced never silences its successor, and the
// translator never calls an observer that is gone.
//
// Thread safety: the script thread.
//
//   mejx::DataSourceObserver observer(engine, context, dataSource, a);
//   observer.setEventListener(&result, function);

#include <mejpi_objectpartialimp.h>

#include <mejgc_object.h>

#include <mejp_instrumentable.h>

#include <tujg_eventlistener.h>

#include <memory>
#include <string_view>

namespace kemd {
class Datum;
class ManagedDatum;
}
namespace mejgc {
class DataSource;
}
namespace tujg {
class RecordTemplateTranslator;
struct RecordEvent;
}
namespace tukp {
class Instrumentor;
}
namespace zukt {
class Blueprint;
class CallArgs;
class CallContext;
}

namespace mejx {

class DataSourceObserver
: public mejpi::ObjectPartialImp<DataSourceObserver, mejgc::Object>,
  public mejp::Instrumentable,
  public tujg::EventListener {
  public:
    static constexpr const char k_OBJECT_TYPE[] = "DataSourceObserver";

    DataSourceObserver(zukp::Engine      *engine,
                       mejgc::Context    *context,
                       mejgc::DataSource *dataSource,
                       kyrma::Allocator  *basicAllocator = nullptr);

    // Clears the translator's listener when it is still this observer.
    ~DataSourceObserver() override;

    static void blueprint(zukt::Blueprint *blueprint);

    // The event object of `event`, made with `allocator`.
    static kemd::Datum eventToDatum(const tujg::RecordEvent &event,
                                    kyrma::Allocator        *allocator);

    // ---- tujg::EventListener

    void processEvent(const tujg::RecordEvent &event) override;

    // ---- mejp::Instrumentable

    std::string_view setInstrumentor(
              const std::shared_ptr<tukp::Instrumentor> &instrumentor) override;
    void clearInstrumentor() override;

    // ---- zukp::GarbageCollectable

    void getReferences(
               std::pmr::vector<zukp::ScriptObject *> *references) override;

    void releaseResources() override;

    // ---- script members

    // Raw arguments: start, length, [options,] ..., callback (last).
    void dataForRange(kemd::ManagedDatum   *result,
                      zukt::CallContext    *context,
                      const zukt::CallArgs &arguments);
    const kemd::Datum &idsForRange(kemd::ManagedDatum *result, int start, int length);
    const kemd::Datum &propertyName(kemd::ManagedDatum *result, int id);
    int  getRows();
    void setEventListener(kemd::ManagedDatum *result, const kemd::Datum &value);

    // ---- state

    mejgc::DataSource *dataSource() const { return d_dataSource_p; }
    const std::shared_ptr<tujg::RecordTemplateTranslator> &translator() const
    {
        return d_translator;
    }
    zukp::ScriptObject *listenerFunction() const { return d_listener_p; }

  private:
    mejpi::CallFrame call(const char *label) const;
    tukp::Instrumentor *sourceInstrumentor() const;
    bool checkRange(kemd::ManagedDatum *result, std::int64_t start,
                    std::int64_t length) const;
    void stopListening();

    mejgc::DataSource                              *d_dataSource_p;
    std::shared_ptr<tujg::RecordTemplateTranslator> d_translator;
    zukp::ScriptObject                             *d_listener_p;
    std::shared_ptr<tukp::Instrumentor>             d_instrumentor;
};

}  // namespace mejx

#endif
