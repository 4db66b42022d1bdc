#ifndef INCLUDED_VUSA_SPOOL
#define INCLUDED_VUSA_SPOOL

// `vusa::Spool`, the script adapter of the print spooler and the printer
// dialogs: one object per desktop module, published as "winspool", of the
// script class "Spool" with 48 integer constants.  Its methods are
// asynchronous: each queues its work on the object's own pool of exactly
// one worker thread (spooler calls and dialogs block for as long as the
// spooler or the user takes) and completes the script's callback, its
// last argument, later on the script thread with (error, result), in call
// order, through a `gaxi::ScriptManagedEventDispatcher` over the event
// dispatcher given.
//
// `Spool::Handle` ("SpoolHandle") owns one open printer through a shared
// reference whose last holder calls `ClosePrinter`; jobs that use the
// printer hold a reference of their own, and jobs that use a DC a share of
// its handle (`Gdi::Object::share`), so a handle the script disposes while
// its call is pending never reaches the system closed.
//
// Disposal switches the dispatcher off (no completion is delivered from
// then on) and stops the pool without waiting for it on the script
// thread: a job sitting in a modal dialog owned by a script window would
// otherwise hold the script thread for good.  The jobs queued still run;
// their deliveries are dropped.
//
// Thread safety: the script thread, except where a member says otherwise.
//
//   auto spool = zuki::FactoryUtil::create(
//       engine, kyrma::ManagedPtrUtil::make<vusa::Spool>(a, engine, dispatcher, a));
//   // script: winspool.getDefaultPrinter((error, name) => ...);

#include <vusa_gdi.h>

#include <zuki_adaptedobject.h>

#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>

#include <winuser_types.h>

#include <functional>
#include <list>
#include <memory>
#include <memory_resource>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace gaxi {
class ScriptManagedEventDispatcher;
}
namespace kemmt {
class ThreadPool;
}
namespace mefp {
class EventDispatcher;
}
namespace zukt {
class Blueprint;
}
namespace zuku {
class Reader;
}

namespace vusa {

class Spool : public zuki::AdaptedObject<Spool, Spool, zukp::GarbageCollectable> {
  public:
    class Handle;
    struct DocInfo;       // vusa_spoolrecords.h
    struct PrinterInfo4;  // vusa_spoolrecords.h

    struct Constant {
        const char *name;
        int         value;
    };

    typedef std::pmr::list<zukp::ScriptObject *> Callbacks;

    // The (error, result) of one call, made with the default allocator.
    typedef std::pair<kemd::ManagedDatum, kemd::ManagedDatum> ResultPair;

    // What a job leaves for the script thread, run there on the pair just
    // before the callback (script objects can only be made there); the
    // object it gives back is held until the callback returns.  Empty:
    // nothing to do.
    typedef std::function<kyrma::ManagedPtr<zukp::ScriptObject>(Spool *, ResultPair *)>
        Completion;

    // A call's work on the worker thread: fills the pair, or hands back a
    // completion.  It holds copies of its arguments and touches no member.
    typedef std::function<Completion(ResultPair *)> Work;

    // The adapter of `engine`, completing calls through `dispatcher` (not
    // owned; it runs its events on the script thread); memory from
    // `basicAllocator` (null: the default).  The pool is started last.
    Spool(zukp::Engine          *engine,
          mefp::EventDispatcher *dispatcher,
          kyrma::Allocator      *basicAllocator = nullptr);
    Spool(const Spool &) = delete;
    Spool &operator=(const Spool &) = delete;

    // Deliveries still queued never run; the pool is retired as by
    // `dispose` but its queued jobs are discarded.
    ~Spool() override;

    // The script class "Spool": the constants, then the methods.
    static void blueprint(zukt::Blueprint *blueprint);

    // The 48 constants in registration order.
    static std::span<const Constant> constants();

    // Once: marks the object disposed, switches the dispatcher off and
    // stops the pool without joining it (the queued jobs still run).
    void dispose() override;

    // The pending callbacks, so that an inline callback outlives a
    // collection while its call runs.
    void getReferences(std::pmr::vector<zukp::ScriptObject *> *references) override;

    // Stores the script object and makes it the dispatcher's owner.
    void setScriptObject(zukp::ScriptObject *scriptObject) override;

    // ---- Asynchronous calls

    // Records `callback` at the end of the pending list and queues `work`;
    // its delivery calls the callback with (error, result) and removes the
    // entry.  A pool that refuses the job (after disposal) drops the entry
    // again and leaves DISPOSED_OBJECT in `*result`, so the call fails
    // instead of never completing.
    void submit(kemd::ManagedDatum *result, zukp::ScriptObject *callback, Work work);

    // ---- The methods (each returns nothing; the callback comes later)

    void openPrinter(kemd::ManagedDatum        *result,
                     const std::pmr::u16string &name,
                     zukp::ScriptObject        *callback);
    void printDialog(kemd::ManagedDatum *result, HWND owner, zukp::ScriptObject *callback);
    void startDocument(kemd::ManagedDatum *result,
                       Gdi::DC            *dc,
                       const zuku::Reader &document,
                       zukp::ScriptObject *callback);
    void startPage(kemd::ManagedDatum *result, Gdi::DC *dc, zukp::ScriptObject *callback);
    void endPage(kemd::ManagedDatum *result, Gdi::DC *dc, zukp::ScriptObject *callback);
    void endDocument(kemd::ManagedDatum *result, Gdi::DC *dc, zukp::ScriptObject *callback);

    // The printers `flags` (PRINTER_ENUM_ bits) ask for, as printer
    // records; the default printer's name; a capability of a printer by
    // device name and port, as a number or an array; the device mode the
    // user settles in the printer's document-properties dialog (null
    // after Cancel); the printer's per-user default device mode; a window
    // rendered into a DC.
    void enumPrinters4(kemd::ManagedDatum *result, int flags, zukp::ScriptObject *callback);
    void getDefaultPrinter(kemd::ManagedDatum *result, zukp::ScriptObject *callback);
    void deviceCapabilities(kemd::ManagedDatum        *result,
                            const std::pmr::u16string &device,
                            const std::pmr::u16string &port,
                            int                        capability,
                            zukp::ScriptObject        *callback);
    void documentProperties(kemd::ManagedDatum        *result,
                            HWND                       owner,
                            Handle                    *printer,
                            const std::pmr::u16string &device,
                            zukp::ScriptObject        *callback);
    void setPrinter9(kemd::ManagedDatum *result,
                     Handle             *printer,
                     const DEVMODEW     &mode,
                     zukp::ScriptObject *callback);
    void printWindow(kemd::ManagedDatum *result,
                     HWND                window,
                     Gdi::DC            *dc,
                     int                 flags,
                     zukp::ScriptObject *callback);

    // ---- For the calls and tests

    // The callbacks not delivered yet, in call order.
    const Callbacks &callbacks() const { return d_callbacks; }

    // The completion dispatcher that every job holds a copy of.
    const std::shared_ptr<gaxi::ScriptManagedEventDispatcher> &dispatcher() const
    {
        return d_dispatcher;
    }

    // The worker pool; null once disposed.
    kemmt::ThreadPool *threadPool() const { return d_threadPool.get(); }

  private:
    // Runs on the script thread: the completion, the callback, the
    // removal of its entry.
    void deliver(Callbacks::iterator position, ResultPair *pair, const Completion &completion);

    // A page or document call on `dc`: `call` with the HDC (the job holds
    // a share of it), `failure` when it answers zero or less.
    void pageCall(kemd::ManagedDatum *result,
                  Gdi::DC            *dc,
                  zukp::ScriptObject *callback,
                  int (*call)(HDC),
                  const char         *failure);

    // Hands the pool to a thread of its own that stops it (`runQueued`) or
    // shuts it down and then destroys it, so the caller never waits.
    void retirePool(bool runQueued);

    std::shared_ptr<gaxi::ScriptManagedEventDispatcher> d_dispatcher;
    std::shared_ptr<kemmt::ThreadPool>                  d_threadPool;
    Callbacks                                           d_callbacks;
};

class Spool::Handle
: public zuki::AdaptedObject<Spool::Handle, Spool::Handle, zukp::GarbageCollectable> {
  public:
    // The open printer; the deleter closes it.
    typedef std::shared_ptr<void> Printer;

    // An object of `engine` holding `printer` (null: none); memory from
    // `basicAllocator` (null: the default).
    Handle(zukp::Engine *engine, Printer printer, kyrma::Allocator *basicAllocator = nullptr);
    ~Handle() override;

    // A new handle object holding `printer`, made in `allocator` and
    // wrapped as a "SpoolHandle" script object of `engine`; the process
    // ends when the engine makes none.
    static kyrma::ManagedPtr<zukp::ScriptObject> create(zukp::Engine     *engine,
                                                        kyrma::Allocator *allocator,
                                                        Printer           printer);

    // The script class "SpoolHandle": `dispose` only.
    static void blueprint(zukt::Blueprint *blueprint);

    // Drops this object's reference now (once; later calls do nothing).
    // The object stays a valid argument, holding nothing.
    void dispose() override;

    // The printer handle (null once released) and a shared reference to
    // it for a job.
    void          *get() const { return d_printer.get(); }
    const Printer &printer() const { return d_printer; }

  private:
    Printer d_printer;
};

}  // namespace vusa

#endif
