/*
 * Lets a native algorithm reach its tables and its data layer host through COM. Table requests
 * turn the name into UTF-8, look the table up in the host and answer from a cache keyed by table,
 * which holds one reference per adaptor until destruction. Compute requests and error reports take
 * another path through `callHost`, which counts them under a lock so that `detach` can shut them
 * out.
 */
#include <pvud_hostadaptor.h>

#include <pvud_tableadaptors.h>

#include <pvudp_context.h>

#include <tuzxa_algorithmhost.h>

#include <vibu_bstrutil.h>

#include <string>

namespace pvud {
namespace {

std::string utf8Name(BSTR name)
{
    std::string result;
    vibu::BstrUtil::toUtf8(&result, name);
    return result;
}

}  // close unnamed namespace

// `allocator` has been moved into the base class by the time the maps are built, so they ask the
// base for it.
AlgorithmHostComAdaptor::AlgorithmHostComAdaptor(std::shared_ptr<kyrma::Allocator> allocator,
                                                 tuzxa::AlgorithmHost             *host,
                                                 bool                              managingRows,
                                                 std::shared_ptr<pvudp::Context>   context)
: ComObject(std::move(allocator))
, d_host_p(host)
, d_managingRows(managingRows)
, d_readers(this->allocator())
, d_schemaReaders(this->allocator())
, d_writer_p(nullptr)
, d_detached(false)
, d_context(std::move(context))
{}

// Drops just the cache's references; an adaptor the algorithm still holds lives on until it is
// released there.
AlgorithmHostComAdaptor::~AlgorithmHostComAdaptor()
{
    for (const auto &entry : d_readers) {
        entry.second->Release();
    }
    for (const auto &entry : d_schemaReaders) {
        entry.second->Release();
    }
    if (d_writer_p) {
        static_cast<ITableWriter *>(d_writer_p)->Release();
    }
    d_context.reset();
}

HRESULT AlgorithmHostComAdaptor::getTableSchema(BSTR name, ITableSchemaReader **schema)
{
    if (!d_host_p || !schema) {
        return E_FAIL;
    }
    tukp::Table *const table = d_host_p->getTable(utf8Name(name));
    if (!table) {
        return E_FAIL;
    }
    // The key is the table and not the name, so two names the host resolves to one table share an
    // adaptor.
    TableSchemaReaderComAdaptor *&cached = d_schemaReaders[table];
    if (!cached) {
        cached = vibm::ComObjectUtil::create<TableSchemaReaderComAdaptor>(allocator(), table);
        // This reference belongs to the cache and the one below to the caller, so a first request
        // adds two and a repeated one adds one.
        cached->AddRef();
    }
    cached->AddRef();
    *schema = cached;
    return S_OK;
}

HRESULT AlgorithmHostComAdaptor::getReaderTable(BSTR name, ITableReader **reader)
{
    if (!d_host_p || !reader) {
        return E_FAIL;
    }
    tukp::Table *const table = d_host_p->getReaderTable(utf8Name(name));
    if (!table) {
        return E_FAIL;
    }
    TableReaderComAdaptor *&cached = d_readers[table];
    if (!cached) {
        cached = vibm::ComObjectUtil::create<TableReaderComAdaptor>(
                   allocator(), table, "AlgorithmReaderTableAdaptor", "ReaderSource", d_context);
        cached->AddRef();
    }
    cached->AddRef();
    *reader = cached;
    return S_OK;
}

HRESULT AlgorithmHostComAdaptor::getOutputTable(ITableWriter **writer)
{
    // The writer is made once; later requests skip the host and return the same object.
    if (!d_writer_p && d_host_p) {
        if (tukp::Table *const table = d_host_p->getOutputTable()) {
            d_writer_p = vibm::ComObjectUtil::create<TableWriterComAdaptor>(
                allocator(), table,
                d_managingRows ? "AlgorithmBasicTableAdaptor" : "AlgorithmTableAdaptor",
                d_managingRows ? "ManagedOutputTable" : "nonManagedOutputTable",
                d_host_p, d_context);
            static_cast<ITableWriter *>(d_writer_p)->AddRef();
        }
    }
    if (!d_writer_p || !writer) {
        return E_FAIL;
    }
    *writer = d_writer_p;
    (*writer)->AddRef();
    return S_OK;
}

// Goes to the host without the counting done in `callHost`, so it belongs on the script thread.
// Without a host it still answers S_OK.
HRESULT AlgorithmHostComAdaptor::dependenciesChanged()
{
    if (d_host_p) {
        d_host_p->dependenciesChanged();
    }
    return S_OK;
}

// The adaptor whose call into the host runs on this thread, if any.
static thread_local const AlgorithmHostComAdaptor *t_callingAdaptor = nullptr;

bool AlgorithmHostComAdaptor::enterCall()
{
    // The flag is tested and the call counted under one lock, so a call is either seen by `detach`
    // or refused.
    std::lock_guard<std::mutex> guard(d_lock);
    if (d_detached) {
        return false;
    }
    ++d_callsInFlight;
    return true;
}

void AlgorithmHostComAdaptor::leaveCall()
{
    std::lock_guard<std::mutex> guard(d_lock);
    if (--d_callsInFlight == 0) {
        d_callsDone.notify_all();
    }
}

template <class CALL>
HRESULT AlgorithmHostComAdaptor::callHost(CALL &&call)
{
    if (!enterCall()) {
        return S_FALSE;
    }
    // The host is called outside the lock, so that the lock never orders
    // against the locks the host takes (a view's, which its release holds
    // while it detaches this adaptor).
    const AlgorithmHostComAdaptor *const outer = t_callingAdaptor;
    // The previous value is put back afterwards. If a call through adaptor A leads to one through
    // B on the same thread, A is the calling one again when B's ends.
    t_callingAdaptor                           = this;
    struct Leave {
        AlgorithmHostComAdaptor       *adaptor;
        const AlgorithmHostComAdaptor *outer;
        // Runs also when the host throws, so the call is counted out either way.
        ~Leave()
        {
            t_callingAdaptor = outer;
            adaptor->leaveCall();
        }
    } leave{this, outer};
    // A call without a host is still let in and answers S_OK; S_FALSE is kept for the detached
    // state.
    if (d_host_p) {
        call(d_host_p);
    }
    return S_OK;
}

HRESULT AlgorithmHostComAdaptor::requestCompute()
{
    return callHost([](tuzxa::AlgorithmHost *host) { host->requestCompute(); });
}

HRESULT AlgorithmHostComAdaptor::reportError(LONG code, BSTR message)
{
    // The lambda runs before `callHost` returns, so `message` need only last for this call. Once
    // detached, the text is not converted at all.
    return callHost([code, message](tuzxa::AlgorithmHost *host) {
        std::string text;
        vibu::BstrUtil::toUtf8(&text, message);
        host->reportError(code, text);
    });
}

void AlgorithmHostComAdaptor::detach()
{
    // The wait needs a lock it can give up while sleeping, or `leaveCall` could not get in to
    // lower the count.
    std::unique_lock<std::mutex> guard(d_lock);
    d_detached = true;
    // Calls of other threads that got in before finish first; one of this
    // thread's own (a detach from inside a call) is not waited for.
    const int own = t_callingAdaptor == this ? 1 : 0;
    d_callsDone.wait(guard, [this, own] { return d_callsInFlight <= own; });
}

bool AlgorithmHostComAdaptor::isDetached() const
{
    std::lock_guard<std::mutex> guard(d_lock);
    return d_detached;
}

TableReaderComAdaptor *AlgorithmHostComAdaptor::cachedReader(const tukp::Table *table) const
{
    // Uses `find` because indexing would add a null entry, which the destructor would then try to
    // release.
    const auto found = d_readers.find(table);
    return found == d_readers.end() ? nullptr : found->second;
}

}  // namespace pvud
