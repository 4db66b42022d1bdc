#ifndef INCLUDED_MEJARC_ARCHIVEREADER
#define INCLUDED_MEJARC_ARCHIVEREADER

// Loads a trace archive (typically a data-layer recording) on a thread of
// its own and builds the index a script browses: the recorded objects
// with their lifetimes ("instances": instanceCookie, typeCookie, created,
// destroyed, name, modelCookie), one row per top-level event ("archive":
// typeCookie, instanceCookie, functionCookie, timestamp, duration), the
// calls of every event (child records with their nesting level and a
// 48-bit duration), the type and function registrations and the header.
// Every time is in ticks after the header's base timestamp.  A top-level
// transaction (TRANSACT_BEGIN ... TRANSACT_END) is one event.
//
// Progress reaches the script's callback on the script thread, through a
// managed dispatcher over the context's: each new percentage current *
// 100 / end (never 0), then 100 once when every item was read (the
// archive then stays open for re-reading events), or -1 once when the
// archive cannot be opened, an item cannot be read or the archive is
// malformed (an unknown function kind, a return without a call, an event
// of an instance never constructed, a TRANSACT_END at top level without a
// transaction).  An empty body or a stop gives no notification.  With a
// header version beginning "MER", a top-level "setName" call renames its
// object ("MEJ.1.1", the context's own recordings, does not).
//
// `dispose` (and the destructor) stops the loading thread and joins it:
// nothing of the model changes afterwards, and no queued notification
// runs.  The model is read on the script thread once `isLoaded`.
//
// Thread safety: construction, notifications, `dispose` and the accessors
// on the script thread; the model is built by the loading thread alone.
//
//   ArchiveReader reader(engine, context, "file:a.merecord", model,
//                        dispatcher, callback, allocator);

#include <nyqt_archiveheader.h>
#include <nyqt_functiontable.h>
#include <nyqt_simpledictionary.h>
#include <nyqt_typeentry.h>

#include <zuki_adaptedobject.h>

#include <kyrma_managedptr.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace kemd {
class Datum;
class ManagedDatum;
}
namespace kyrma {
class Allocator;
}
namespace zukt {
class Blueprint;
class CallContext;
}
namespace mefm {
class ManagedEventDispatcher;
}
namespace mefp {
class EventDispatcher;
}
namespace mejgc {
class Context;
class Model;
}
namespace nyqt {
class ArchiveItem;
}
namespace tucp {
class ArchiveReader;
}
namespace tukb {
class BasicTable;
class IndexedTable;
}
namespace zukp {
class Engine;
class ScriptObject;
}

namespace mejarc {

class ArchiveReader : public zuki::AdaptedObject<ArchiveReader, ArchiveReader> {
  public:
    // One call of an event.
    struct ChildRecord {
        int           instance;
        int           function;
        std::int64_t  start;         // ticks after the base timestamp
        std::uint32_t durationLow;   // the 48-bit duration: low 32 bits
        std::uint16_t durationHigh;  // and high 16
        std::int16_t  level;         // 0 for the top-level call

        // The duration, sign-extended from 48 bits.
        std::int64_t duration() const;
        void         setDuration(std::int64_t ticks);
    };
    typedef std::pmr::vector<ChildRecord> ChildList;

    enum LoadMode {
        e_THREAD      = 0,  // on the reader's own thread
        e_SYNCHRONOUS = 1   // in the constructor (tests and fuzzing)
    };

    // Starts loading `archive name` (mejarc_archiveopener.h).
    ArchiveReader(zukp::Engine          *engine,
                  mejgc::Context        *context,
                  std::string_view       archiveName,
                  mejgc::Model          *model,
                  mefp::EventDispatcher *dispatcher,
                  zukp::ScriptObject    *callback,
                  kyrma::Allocator      *basicAllocator = nullptr);
    ArchiveReader(zukp::Engine          *engine,
                  mejgc::Context        *context,
                  std::string_view       archiveName,
                  mejgc::Model          *model,
                  mefp::EventDispatcher *dispatcher,
                  zukp::ScriptObject    *callback,
                  LoadMode               mode,
                  kyrma::Allocator      *basicAllocator = nullptr);
    ~ArchiveReader() override;

    // Stops and joins the loading thread, drops queued notifications,
    // releases the tables and the archive, forgets model and context.
    void dispose() override;

    void getReferences(std::pmr::vector<zukp::ScriptObject *> *references) override;

    // The loading thread's body.
    void run();

    // On the script thread: records `progress`, and calls the callback.
    void notifyProgress(int progress);

    // The kind of a call of `function` on `instance` (FUNCTION when
    // unknown).
    int functionKind(int instance, int function) const;

    // ---- script members ("ArchiveReader"); each refuses with an error
    // value until the load has completed, and once disposed

    const kemd::Datum &getHeader(kemd::ManagedDatum *result) const;
    const kemd::Datum &getTypes(kemd::ManagedDatum *result) const;
    const kemd::Datum &getFunctions(kemd::ManagedDatum *result) const;
    const kemd::Datum &getStats(kemd::ManagedDatum *result) const;
    const kemd::Datum &getChildEvents(kemd::ManagedDatum *result, int index) const;

    // The event `index` re-read from the archive in full: its call with
    // arguments and nested calls (a transaction as "tx" with its calls).
    const kemd::Datum &getEvent(kemd::ManagedDatum *result, int index);

    // Nesting deeper than this gives an error value instead of an event.
    static constexpr int k_MAX_EVENT_DEPTH = 200;
    kyrma::ManagedPtr<zukp::ScriptObject> getObjects(zukt::CallContext *context);
    kyrma::ManagedPtr<zukp::ScriptObject> getArchive(zukt::CallContext *context);
    int numEvents() const;
    int version() const { return 1; }

    // The class's members.
    static void blueprint(zukt::Blueprint *blueprint);

    // ---- the model

    bool isLoaded() const { return d_loaded; }
    const std::pmr::vector<int> &progressNotified() const { return d_progress; }
    const nyqt::ArchiveHeader   &header() const { return d_header; }
    const std::pmr::unordered_map<int, nyqt::TypeEntry> &types() const
    {
        return d_types;
    }
    const nyqt::FunctionTable    &functions() const { return d_functions; }
    const nyqt::SimpleDictionary &argumentNames() const { return d_argumentNames; }
    const std::shared_ptr<tukb::IndexedTable> &objects() const { return d_objects; }
    const std::shared_ptr<tukb::BasicTable>   &events() const { return d_events; }
    const std::pmr::vector<ChildList>         &childLists() const { return d_childLists; }
    const std::pmr::vector<std::int64_t>      &eventPositions() const
    {
        return d_eventPositions;
    }
    std::size_t   reservedPositions() const { return d_eventPositions.capacity(); }
    std::int64_t  maxEventDuration() const { return d_maxEventDuration; }
    tucp::ArchiveReader *archive() const { return d_archive.get(); }
    std::int64_t  currentPosition() const { return d_current; }
    std::int64_t  endPosition() const { return d_end; }
    void          setCurrentPosition(std::int64_t position) { d_current = position; }

  private:
    struct Object {
        int row;
        int typeCookie;
    };
    struct Loader;
    friend struct Loader;
    struct EventBuilder;
    friend struct EventBuilder;

    void start(LoadMode mode);

    // Whether the model may be read; else puts the error into `result`.
    bool checkReadable(kemd::ManagedDatum *result) const;
    bool checkReadable(zukt::CallContext *context) const;
    void post(int progress);
    void stopWorker();

    mejgc::Context                                 *d_context_p;
    mejgc::Model                                   *d_model_p;
    zukp::ScriptObject                             *d_callback_p;
    std::thread                                     d_worker;
    nyqt::ArchiveHeader                             d_header;
    std::pmr::unordered_map<int, nyqt::TypeEntry>   d_types;
    nyqt::FunctionTable                             d_functions;
    nyqt::SimpleDictionary                          d_argumentNames;
    std::pmr::unordered_map<int, Object>            d_objectRows;
    std::shared_ptr<tukb::IndexedTable>             d_objects;
    std::shared_ptr<tukb::BasicTable>               d_events;
    std::pmr::vector<ChildList>                     d_childLists;
    std::pmr::vector<std::int64_t>                  d_eventPositions;
    std::int64_t                                    d_maxEventDuration;
    std::shared_ptr<mefm::ManagedEventDispatcher>   d_dispatcher;
    std::pmr::string                                d_archiveName;
    std::atomic<bool>                               d_stop;
    kyrma::ManagedPtr<tucp::ArchiveReader>          d_archive;
    kyrma::ManagedPtr<tucp::ArchiveReader>          d_loadedArchive;  // handed over at the end
    std::int64_t                                    d_current;
    std::int64_t                                    d_end;
    bool                                            d_loaded;
    std::pmr::vector<int>                           d_progress;
};

}  // namespace mejarc

#endif
