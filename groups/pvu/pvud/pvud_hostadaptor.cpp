#include <pvud_hostadaptor.h>

#include <pvud_tableadaptors.h>

#include <pvudp_context.h>

#include <tuzxa_algorithmhost.h>

#include <vibu_bstrutil.h>

#include <kemb_charconvertutf16.h>

#include <string>

namespace pvud {
namespace {

std::string utf8Name(BSTR name)
{
    std::string result;
    kemb::CharConvertUtf16::utf16ToUtf8(&result, std::u16string_view(name, SysStringLen(name)));
    return result;
}

}  // close unnamed namespace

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
    TableSchemaReaderComAdaptor *&cached = d_schemaReaders[table];
    if (!cached) {
        cached = vibm::ComObjectUtil::create<TableSchemaReaderComAdaptor>(allocator(), table);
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

HRESULT AlgorithmHostComAdaptor::dependenciesChanged()
{
    if (d_host_p) {
        d_host_p->dependenciesChanged();
    }
    return S_OK;
}

HRESULT AlgorithmHostComAdaptor::requestCompute()
{
    std::lock_guard<std::mutex> guard(d_lock);
    if (d_detached) {
        return S_FALSE;
    }
    if (d_host_p) {
        d_host_p->requestCompute();
    }
    return S_OK;
}

HRESULT AlgorithmHostComAdaptor::reportError(LONG code, BSTR message)
{
    std::lock_guard<std::mutex> guard(d_lock);
    if (d_detached) {
        return S_FALSE;
    }
    if (d_host_p) {
        std::string text;
        vibu::BstrUtil::toUtf8(&text, message);
        d_host_p->reportError(code, text);
    }
    return S_OK;
}

void AlgorithmHostComAdaptor::detach()
{
    std::lock_guard<std::mutex> guard(d_lock);
    d_detached = true;
}

bool AlgorithmHostComAdaptor::isDetached() const
{
    std::lock_guard<std::mutex> guard(d_lock);
    return d_detached;
}

TableReaderComAdaptor *AlgorithmHostComAdaptor::cachedReader(const tukp::Table *table) const
{
    const auto found = d_readers.find(table);
    return found == d_readers.end() ? nullptr : found->second;
}

}  // namespace pvud
