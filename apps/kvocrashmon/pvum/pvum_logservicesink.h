#ifndef INCLUDED_KVOCRASHMON_PVUM_LOGSERVICESINK
#define INCLUDED_KVOCRASHMON_PVUM_LOGSERVICESINK

// The interface of an outside logging service (of the ZLQ or the Pramo
// kind) as the log observers reach it: a component-object-model interface
// whose three base methods (query an interface, add a reference, release a
// reference) come first, then the write method (flags, NUL-terminated
// text).  The service behind it is outside this system; a program may pass
// one to the logging set-up (kvocrashmon passes none).
// `LogServiceSinkReference` holds one reference for an observer's life.
//
// Thread safety: as the service says; the observers call it from the
// threads that publish.
//
//   sink->AddRef();
//   sink->Write(flags, "kvocrashmon: CRASHMON: Starting");
//   sink->Release();

#include <winbase_types.h>

namespace kvocrashmon {
namespace pvum {

struct LogServiceSink {
    virtual HRESULT QueryInterface(const void *interfaceId, void **object) = 0;
    virtual ULONG   AddRef()                                               = 0;
    virtual ULONG   Release()                                              = 0;
    virtual HRESULT Write(DWORD flags, const char *text)                   = 0;

  protected:
    // Released, never deleted through the interface.
    ~LogServiceSink() = default;
};

// Holds one reference of a sink (none for null) for its own life.
class LogServiceSinkReference {
  public:
    explicit LogServiceSinkReference(LogServiceSink *sink);
    LogServiceSinkReference(const LogServiceSinkReference &) = delete;
    LogServiceSinkReference &operator=(const LogServiceSinkReference &) = delete;
    ~LogServiceSinkReference();

    LogServiceSink *get() const { return d_sink_p; }

  private:
    LogServiceSink *d_sink_p;
};

}  // namespace pvum
}  // namespace kvocrashmon

#endif
