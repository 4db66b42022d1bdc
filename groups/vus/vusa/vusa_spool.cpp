#include <vusa_spool.h>

#include <vusa_gdiarguments.h>
#include <vusa_gdidevmodeutil.h>
#include <vusa_gdiobject.h>
#include <vusa_spoolrecords.h>

#include <vusu_printerutil.h>

#include <gaxi_scriptmanagedeventdispatcher.h>

#include <mefma_taggedallocatorutil.h>

#include <zuki_factoryutil.h>
#include <zukp_scriptobject.h>
#include <zukt_blueprint.h>
#include <zuku_callutil.h>
#include <zuku_datumutil.h>
#include <zuku_reader.h>

#include <kemd_datum.h>
#include <kemma_localsequentialallocator.h>
#include <kemmt_threadpool.h>

#include <kyrma_defaultallocator.h>
#include <kyrmt_threadattributes.h>

#include <wingdi_print.h>

#include <winuser_dialogitem.h>

#include <winbase_lasterror.h>

#include <kemb_charconvertutf16.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <thread>
#include <utility>
#include <vector>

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

void spoolFailure(Spool::ResultPair *pair, const char *text)
{
    pair->first.adopt(kemd::Datum::copyString(text, pair->first.allocator()));
}

// A share of the DC's handle for a job (null for a released DC, which the
// job then passes on as it is).
std::shared_ptr<void> spoolDcShare(Gdi::DC *dc)
{
    return dc ? dc->share() : std::shared_ptr<void>();
}

// The job's own reference to the printer (null for a released handle).
Spool::Handle::Printer spoolPrinterShare(const Spool::Handle *printer)
{
    return printer ? printer->printer() : Spool::Handle::Printer();
}

HDC spoolHdc(const std::shared_ptr<void> &share)
{
    return static_cast<HDC>(share.get());
}

// The most bytes a capability array may take: a count beyond it is no
// driver's honest answer.
constexpr std::size_t k_MAX_CAPABILITY_BYTES = std::size_t(1) << 26;

template <class MEMBER>
void addSpoolMethod(zukt::Blueprint *blueprint, const char *name, MEMBER member)
{
    blueprint->addMethod(name, Spool::bindAdapterMethod(member));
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
    addSpoolMethod(blueprint, "deviceCapabilities", &Spool::deviceCapabilities);
    addSpoolMethod(blueprint, "documentProperties", &Spool::documentProperties);
    addSpoolMethod(blueprint, "endDocument", &Spool::endDocument);
    addSpoolMethod(blueprint, "endPage", &Spool::endPage);
    addSpoolMethod(blueprint, "enumPrinters4", &Spool::enumPrinters4);
    addSpoolMethod(blueprint, "getDefaultPrinter", &Spool::getDefaultPrinter);
    addSpoolMethod(blueprint, "openPrinter", &Spool::openPrinter);
    addSpoolMethod(blueprint, "printDialog", &Spool::printDialog);
    addSpoolMethod(blueprint, "printWindow", &Spool::printWindow);
    addSpoolMethod(blueprint, "setPrinter9", &Spool::setPrinter9);
    addSpoolMethod(blueprint, "startDocument", &Spool::startDocument);
    addSpoolMethod(blueprint, "startPage", &Spool::startPage);
}

void Spool::submit(kemd::ManagedDatum *result, zukp::ScriptObject *callback, Work work)
{
    const Callbacks::iterator position = d_callbacks.insert(d_callbacks.end(), callback);
    std::shared_ptr<gaxi::ScriptManagedEventDispatcher> dispatcher = d_dispatcher;
    Spool *spool = this;  // rides along to the delivery only
    kemmt::ThreadPool::Job job = [spool, position, work = std::move(work), dispatcher] {
        std::shared_ptr<ResultPair> pair = std::make_shared<ResultPair>();
        Completion completion = work(pair.get());
        dispatcher->dispatch([spool, position, pair, completion] {
            spool->deliver(position, pair.get(), completion);
        });
    };
    if (!d_threadPool || d_threadPool->enqueueJob(std::move(job)) != 0) {
        // A call that can never complete must not look accepted.
        d_callbacks.erase(position);
        result->adopt(kemd::Datum::createError(
            2, "The object has already been garbage collected.", result->allocator()));
    }
}

void Spool::deliver(Callbacks::iterator position, ResultPair *pair, const Completion &completion)
{
    kyrma::ManagedPtr<zukp::ScriptObject> made;  // alive through the callback
    if (completion) {
        made = completion(this, pair);
    }
    zukp::ScriptObject *callback = *position;
    {
        kemma::LocalSequentialAllocator<256> arena;
        const kemd::Datum arguments[2] = {pair->first.datum(), pair->second.datum()};
        zuku::CallUtil::callFunction(callback, 2, nullptr, arguments, &arena);
    }
    d_callbacks.erase(position);
}

void Spool::openPrinter(kemd::ManagedDatum        *result,
                        const std::pmr::u16string &name,
                        zukp::ScriptObject        *callback)
{
    std::u16string copy(name.begin(), name.end());
    submit(result, callback, [copy](ResultPair *) -> Completion {
        std::shared_ptr<void> printer = vusu::PrinterUtil::openPrinter(copy.c_str());
        return [printer](Spool *spool, ResultPair *pair) {
            kyrma::ManagedPtr<zukp::ScriptObject> object;
            if (!printer) {
                spoolFailure(pair, "Failed to open printer");
                return object;
            }
            object = Handle::create(spool->engine(), spool->allocator(), printer);
            pair->second.adopt(zuku::DatumUtil::createScriptObject(object.get()));
            return object;
        };
    });
}

void Spool::printDialog(kemd::ManagedDatum *result, HWND owner, zukp::ScriptObject *callback)
{
    submit(result, callback, [owner](ResultPair *) -> Completion {
        std::shared_ptr<HDC__> dc = vusu::PrinterUtil::printDialog(owner);
        return [dc](Spool *spool, ResultPair *pair) {
            if (!dc) {
                // Zero: the user cancelled, and both values stay null.
                if (const DWORD code = CommDlgExtendedError()) {
                    pair->first.adopt(kemd::Datum::createInteger(static_cast<int>(code)));
                }
                return kyrma::ManagedPtr<zukp::ScriptObject>();
            }
            // The DC object takes its own share of the printer DC.
            kyrma::ManagedPtr<zukp::ScriptObject> object = Gdi::Object::create<Gdi::DC>(
                spool->engine(), spool->allocator(), Gdi::Object::fromShare(dc));
            pair->second.adopt(zuku::DatumUtil::createScriptObject(object.get()));
            return object;
        };
    });
}

void Spool::startDocument(kemd::ManagedDatum *result,
                          Gdi::DC            *dc,
                          const zuku::Reader &document,
                          zukp::ScriptObject *callback)
{
    Spool::DocInfo doc;  // default allocator: it travels to the worker
    SpoolRecords::readDocInfo(result, &doc, document.value(), document.path());
    if (result->datum().type() == kemd::Datum::e_ERROR) {
        return;  // the document's error fails the call; nothing is queued
    }
    submit(result, callback, [dc = spoolDcShare(dc), doc](ResultPair *pair) -> Completion {
        const auto orNull = [](const std::pmr::u16string &text) {
            return text.empty() ? nullptr : text.c_str();
        };
        const DOCINFOW info = {static_cast<int>(sizeof(DOCINFOW)), orNull(doc.documentName),
                               orNull(doc.output), orNull(doc.datatype),
                               static_cast<DWORD>(doc.type)};
        const int job = StartDocW(spoolHdc(dc), &info);
        if (job <= 0) {
            spoolFailure(pair, "failed to start document");
        }
        else {
            pair->second.adopt(kemd::Datum::createInteger(job));
        }
        return Completion();
    });
}

void Spool::pageCall(kemd::ManagedDatum *result,
                     Gdi::DC            *dc,
                     zukp::ScriptObject *callback,
                     int (*call)(HDC),
                     const char         *failure)
{
    submit(result, callback, [dc = spoolDcShare(dc), call, failure](ResultPair *pair) -> Completion {
        if (call(spoolHdc(dc)) <= 0) {
            spoolFailure(pair, failure);
        }
        return Completion();
    });
}

void Spool::startPage(kemd::ManagedDatum *result, Gdi::DC *dc, zukp::ScriptObject *callback)
{
    pageCall(result, dc, callback, &StartPage, "failed to start page");
}

void Spool::endPage(kemd::ManagedDatum *result, Gdi::DC *dc, zukp::ScriptObject *callback)
{
    pageCall(result, dc, callback, &EndPage, "failed to end page");
}

void Spool::endDocument(kemd::ManagedDatum *result, Gdi::DC *dc, zukp::ScriptObject *callback)
{
    pageCall(result, dc, callback, &EndDoc, "Failed to end document");
}

// ---- Printers, capabilities, device modes and windows

void Spool::enumPrinters4(kemd::ManagedDatum *result, int flags, zukp::ScriptObject *callback)
{
    submit(result, callback, [flags](ResultPair *pair) -> Completion {
        const DWORD wanted = static_cast<DWORD>(flags);
        DWORD       needed = 0;
        DWORD       count  = 0;
        (void)EnumPrintersW(wanted, nullptr, 4, nullptr, 0, &needed, &count);  // sizes only
        std::vector<std::byte> buffer(needed);
        count = 0;
        std::vector<PrinterInfo4> printers;
        if (!EnumPrintersW(wanted, nullptr, 4, reinterpret_cast<BYTE *>(buffer.data()), needed,
                           &needed, &count)
            || SpoolRecords::readPrinterInfos(&printers, buffer, count) != 0) {
            spoolFailure(pair, "failed to decode printer name");
            return Completion();
        }
        SpoolRecords::writePrinterInfos(&pair->second, printers);
        return Completion();
    });
}

void Spool::getDefaultPrinter(kemd::ManagedDatum *result, zukp::ScriptObject *callback)
{
    submit(result, callback, [](ResultPair *pair) -> Completion {
        DWORD size = 0;
        (void)GetDefaultPrinterW(nullptr, &size);  // sizes only
        std::u16string name(size, u'\0');
        if (!GetDefaultPrinterW(name.data(), &size)) {
            const DWORD code = GetLastError();
            spoolFailure(pair, code == ERROR_FILE_NOT_FOUND
                                   ? "Failed to retrieve default printer: No default printer"
                               : code == ERROR_INSUFFICIENT_BUFFER
                                   ? "Failed to retrieve default printer: Insufficient buffer size"
                                   : "Failed to retrieve default printer: Unknown error");
            return Completion();
        }
        name.resize(std::min(name.find(u'\0'), name.size()));
        std::string utf8;
        if (kemb::CharConvertUtf16::utf16ToUtf8(&utf8, name) != 0) {
            spoolFailure(pair, "Failed to decode printer name");
            return Completion();
        }
        pair->second.adopt(kemd::Datum::copyString(utf8, pair->second.allocator()));
        return Completion();
    });
}

void Spool::deviceCapabilities(kemd::ManagedDatum        *result,
                               const std::pmr::u16string &device,
                               const std::pmr::u16string &port,
                               int                        capability,
                               zukp::ScriptObject        *callback)
{
    std::u16string deviceCopy(device.begin(), device.end());
    std::u16string portCopy(port.begin(), port.end());
    submit(result, callback,
           [deviceCopy, portCopy, capability](ResultPair *pair) -> Completion {
        const WORD which = static_cast<WORD>(capability);
        const int  count =
            DeviceCapabilitiesW(deviceCopy.c_str(), portCopy.c_str(), which, nullptr, nullptr);
        // The capability numbers are WORDs: a wider number names none.
        const int size =
            which == capability ? SpoolRecords::capabilityElementSize(capability) : 0;
        if (count < 0 || (size && std::size_t(count) > k_MAX_CAPABILITY_BYTES / std::size_t(size))) {
            spoolFailure(pair, "Failed to get capability");
            return Completion();
        }
        if (!size) {
            pair->second.adopt(kemd::Datum::createInteger(count));
            return Completion();
        }
        std::vector<std::byte> buffer(std::size_t(count) * std::size_t(size));
        if (DeviceCapabilitiesW(deviceCopy.c_str(), portCopy.c_str(), which,
                                reinterpret_cast<LPWSTR>(buffer.data()), nullptr)
            < 0) {
            spoolFailure(pair, "Failed to get capability");
            return Completion();
        }
        SpoolRecords::writeCapabilities(&pair->second, capability, buffer, count);
        return Completion();
    });
}

void Spool::documentProperties(kemd::ManagedDatum        *result,
                               HWND                       owner,
                               Handle                    *printer,
                               const std::pmr::u16string &device,
                               zukp::ScriptObject        *callback)
{
    std::u16string name(device.begin(), device.end());
    submit(result, callback,
           [owner, printer = spoolPrinterShare(printer), name](ResultPair *pair) mutable -> Completion {
        const LONG size =
            DocumentPropertiesW(owner, printer.get(), name.data(), nullptr, nullptr, 0);
        if (size <= 0) {
            spoolFailure(pair, "Failed to get DEVMODE size ");
            return Completion();
        }
        // The whole structure is read back below, even from a driver whose
        // mode is shorter: never fewer bytes than that, zeros past its end.
        std::vector<std::byte> buffer(std::max<std::size_t>(std::size_t(size), sizeof(DEVMODEW)));
        auto      *mode   = reinterpret_cast<DEVMODEW *>(buffer.data());
        const LONG answer = DocumentPropertiesW(owner, printer.get(), name.data(), mode, nullptr,
                                                DM_IN_PROMPT | DM_OUT_BUFFER);
        if (answer == IDCANCEL) {
            return Completion();
        }
        if (answer != IDOK) {
            spoolFailure(pair, "Failure closing the document properties prompt");
            return Completion();
        }
        DEVMODEW copy;
        std::memcpy(&copy, buffer.data(), sizeof copy);
        GdiDevModeUtil::write(&pair->second, copy);
        if (pair->second.datum().type() == kemd::Datum::e_ERROR) {
            // A name that does not convert: the error travels as its text.
            const std::string text(pair->second.datum().theError().message());
            pair->second.clear();
            spoolFailure(pair, text.c_str());
        }
        return Completion();
    });
}

void Spool::setPrinter9(kemd::ManagedDatum *result,
                        Handle             *printer,
                        const DEVMODEW     &mode,
                        zukp::ScriptObject *callback)
{
    submit(result, callback,
           [printer = spoolPrinterShare(printer), copy = DEVMODEW(mode)](ResultPair *pair) mutable
           -> Completion {
        PRINTER_INFO_9W info   = {&copy};
        const BOOL      answer = SetPrinterW(printer.get(), 9, reinterpret_cast<BYTE *>(&info), 0);
        if (!answer) {
            spoolFailure(pair, "Failure setting printer defaults");
        }
        else {
            pair->second.adopt(kemd::Datum::createInteger(answer));
        }
        return Completion();
    });
}

void Spool::printWindow(kemd::ManagedDatum *result,
                        HWND                window,
                        Gdi::DC            *dc,
                        int                 flags,
                        zukp::ScriptObject *callback)
{
    submit(result, callback, [window, dc = spoolDcShare(dc), flags](ResultPair *pair) -> Completion {
        const BOOL answer = PrintWindow(window, spoolHdc(dc), static_cast<UINT>(flags));
        if (!answer) {
            spoolFailure(pair, "Failed to print window");
        }
        else {
            pair->second.adopt(kemd::Datum::createInteger(answer));
        }
        return Completion();
    });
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

void Spool::Handle::dispose()
{
    d_printer.reset();
}

}  // namespace vusa
