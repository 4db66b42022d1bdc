#include <vusa_spool.h>

#include <gaxi_scriptmanagedeventdispatcher.h>

#include <mefma_taggedallocatorutil.h>

#include <zuki_factoryutil.h>
#include <zukt_blueprint.h>

#include <kemd_datum.h>
#include <kemmt_threadpool.h>

#include <kyrma_defaultallocator.h>
#include <kyrmt_threadattributes.h>

#include <wingdi_print.h>

#include <iterator>
#include <thread>
#include <utility>

namespace vusa {
namespace {

const Spool::Constant k_SPOOL_CONSTANTS[] = {
    {"DI_APPBANDING", 1},
    {"DI_ROPS_READ_DESTINATION", 2},
    {"PRINTER_ENUM_LOCAL", 2},
    {"PRINTER_ENUM_NAME", 8},
    {"PRINTER_ENUM_SHARED", 32},
    {"PRINTER_ENUM_CONNECTIONS", 4},
    {"PRINTER_ENUM_NETWORK", 64},
    {"PRINTER_ENUM_REMOTE", 16},
    {"PRINTER_ATTRIBUTE_LOCAL", 64},
    {"PRINTER_ATTRIBUTE_NETWORK", 16},
    {"DC_BINNAMES", 12},
    {"DC_BINS", 6},
    {"DC_COLLATE", 22},
    {"DC_COLORDEVICE", 32},
    {"DC_COPIES", 18},
    {"DC_DRIVER", 11},
    {"DC_DUPLEX", 7},
    {"DC_ENUMRESOLUTIONS", 13},
    {"DC_EXTRA", 9},
    {"DC_FIELDS", 1},
    {"DC_FILEDEPENDENCIES", 14},
    {"DC_MAXEXTENT", 5},
    {"DC_MEDIAREADY", 29},
    {"DC_MEDIATYPENAMES", 34},
    {"DC_MEDIATYPES", 35},
    {"DC_MINEXTENT", 4},
    {"DC_ORIENTATION", 17},
    {"DC_NUP", 33},
    {"DC_PAPERNAMES", 16},
    {"DC_PAPERS", 2},
    {"DC_PAPERSIZE", 3},
    {"DC_PERSONALITY", 25},
    {"DC_PRINTERMEM", 28},
    {"DC_PRINTRATE", 26},
    {"DC_PRINTRATEPPM", 31},
    {"DC_PRINTRATEUNIT", 27},
    {"DC_SIZE", 8},
    {"DC_STAPLE", 30},
    {"DC_TRUETYPE", 15},
    {"DC_VERSION", 10},
    {"PRINTRATEUNIT_CPS", 2},
    {"PRINTRATEUNIT_IPM", 4},
    {"PRINTRATEUNIT_LPM", 3},
    {"PRINTRATEUNIT_PPM", 1},
    {"DCTT_BITMAP", 1},
    {"DCTT_DOWNLOAD", 2},
    {"DCTT_SUBDEV", 4},
    {"PW_CLIENTONLY", 1},
};

kyrma::Allocator *spoolMemberAllocator(kyrma::Allocator *allocator, const char *name)
{
    return mefma::TaggedAllocatorUtil::allocatorFor(allocator, name, 1);
}

}  // close unnamed namespace

// ---- Spool

Spool::Spool(zukp::Engine          *engine,
             mefp::EventDispatcher *dispatcher,
             kyrma::Allocator      *basicAllocator)
: AdaptedObject(engine, nullptr, basicAllocator)
, d_dispatcher(std::make_shared<gaxi::ScriptManagedEventDispatcher>(
      engine, dispatcher, spoolMemberAllocator(allocator(), "d_dispatcher")))
, d_threadPool(std::make_shared<kemmt::ThreadPool>(kyrmt::ThreadAttributes(), 1, 1, 500))
, d_callbacks(spoolMemberAllocator(allocator(), "d_callbacks"))
{
    d_threadPool->start();
}

Spool::~Spool()
{
    d_callbacks.clear();  // the script objects belong to the engine
    retirePool(false);
    d_dispatcher->kill();  // nothing queued for this object runs after it
}

std::span<const Spool::Constant> Spool::constants()
{
    return k_SPOOL_CONSTANTS;
}

void Spool::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("Spool");
    for (const Constant &constant : k_SPOOL_CONSTANTS) {
        blueprint->addConstant(constant.name, kemd::Datum::createInteger(constant.value));
    }
}

void Spool::dispose()
{
    if (isDisposed()) {
        return;
    }
    AdaptedObject::dispose();
    d_dispatcher->kill();
    retirePool(true);
}

void Spool::getReferences(std::pmr::vector<zukp::ScriptObject *> *references)
{
    for (zukp::ScriptObject *callback : d_callbacks) {
        if (callback) {
            references->push_back(callback);
        }
    }
}

void Spool::setScriptObject(zukp::ScriptObject *scriptObject)
{
    AdaptedObject::setScriptObject(scriptObject);
    d_dispatcher->setOwner(scriptObject);
}

void Spool::retirePool(bool runQueued)
{
    if (!d_threadPool) {
        return;
    }
    // Stopping joins the worker, which may sit in a dialog that only the
    // script thread's loop can end: let a thread of its own wait instead.
    std::thread([pool = std::move(d_threadPool), runQueued] {
        if (runQueued) {
            pool->stop();
        }
        else {
            pool->shutdown();
        }
    }).detach();
}

// ---- Spool::Handle

Spool::Handle::Handle(zukp::Engine *engine, Printer printer, kyrma::Allocator *basicAllocator)
: AdaptedObject(engine, nullptr, basicAllocator)
, d_printer(std::move(printer))
{
}

Spool::Handle::~Handle() = default;  // drops the reference still held

kyrma::ManagedPtr<zukp::ScriptObject> Spool::Handle::create(zukp::Engine     *engine,
                                                            kyrma::Allocator *allocator,
                                                            Printer           printer)
{
    return zuki::FactoryUtil::create(
        engine,
        kyrma::ManagedPtrUtil::make<Handle>(allocator, engine, std::move(printer), allocator),
        &Handle::blueprint);
}

void Spool::Handle::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("SpoolHandle");
    blueprint->addMethod("dispose", bindAdapterMethod(&Handle::dispose));
}

Spool::Handle::Printer Spool::Handle::open(const std::u16string &name)
{
    HANDLE printer = nullptr;
    if (!OpenPrinterW(name.c_str(), &printer, nullptr) || !printer) {
        return Printer();
    }
    return Printer(printer, [](void *opened) { ClosePrinter(opened); });
}

void Spool::Handle::dispose()
{
    d_printer.reset();
}

}  // namespace vusa
