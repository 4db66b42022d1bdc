#ifndef INCLUDED_WINCOM_STREAM
#define INCLUDED_WINCOM_STREAM

// The byte-stream interfaces through which image coders read and write
// memory: `ISequentialStream` (read, write) and `IStream` (seek, size,
// statistics and the rest), with the `STATSTG` record that `Stat` fills.
//
// The record passes only between our own modules, so it has its natural
// 64-bit layout with the fields in their usual order.
//
// Thread safety: a declaration; each stream states its own rules.
//
//   ULONG read = 0;
//   stream->Read(buffer, sizeof buffer, &read);
//   stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);

#include <wincom_unknown.h>

#include <winbase_filetime.h>  // FILETIME, only carried in `STATSTG` here
#include <winbase_types.h>

typedef WCHAR *LPOLESTR;

enum STREAM_SEEK : DWORD {
    STREAM_SEEK_SET = 0,
    STREAM_SEEK_CUR = 1,
    STREAM_SEEK_END = 2
};

enum STATFLAG : DWORD {
    STATFLAG_DEFAULT = 0,
    STATFLAG_NONAME  = 1
};

enum STGTY : DWORD {
    STGTY_STORAGE   = 1,
    STGTY_STREAM    = 2,
    STGTY_LOCKBYTES = 3,
    STGTY_PROPERTY  = 4
};

struct STATSTG {
    LPOLESTR       pwcsName;
    DWORD          type;
    ULARGE_INTEGER cbSize;
    FILETIME       mtime;
    FILETIME       ctime;
    FILETIME       atime;
    DWORD          grfMode;
    DWORD          grfLocksSupported;
    CLSID          clsid;
    DWORD          grfStateBits;
    DWORD          reserved;
};

// The identifiers of this platform (chosen once; see platform/README.md).
// {B7C1E0A2-5D3F-4E61-9A8B-2C4D6E8F0A11}
inline constexpr IID IID_ISequentialStream = {
    0xB7C1E0A2, 0x5D3F, 0x4E61, {0x9A, 0x8B, 0x2C, 0x4D, 0x6E, 0x8F, 0x0A, 0x11}};
// {B7C1E0A3-5D3F-4E61-9A8B-2C4D6E8F0A11}
inline constexpr IID IID_IStream = {
    0xB7C1E0A3, 0x5D3F, 0x4E61, {0x9A, 0x8B, 0x2C, 0x4D, 0x6E, 0x8F, 0x0A, 0x11}};

struct ISequentialStream : IUnknown {
    virtual HRESULT Read(void *pv, ULONG cb, ULONG *pcbRead)              = 0;  // 3
    virtual HRESULT Write(const void *pv, ULONG cb, ULONG *pcbWritten)    = 0;  // 4

  protected:
    ~ISequentialStream() = default;
};

struct IStream : ISequentialStream {
    virtual HRESULT Seek(LARGE_INTEGER   dlibMove,
                         DWORD           dwOrigin,
                         ULARGE_INTEGER *plibNewPosition)                 = 0;  // 5
    virtual HRESULT SetSize(ULARGE_INTEGER libNewSize)                    = 0;  // 6
    virtual HRESULT CopyTo(IStream        *pstm,
                           ULARGE_INTEGER  cb,
                           ULARGE_INTEGER *pcbRead,
                           ULARGE_INTEGER *pcbWritten)                    = 0;  // 7
    virtual HRESULT Commit(DWORD grfCommitFlags)                          = 0;  // 8
    virtual HRESULT Revert()                                              = 0;  // 9
    virtual HRESULT LockRegion(ULARGE_INTEGER libOffset,
                               ULARGE_INTEGER cb,
                               DWORD          dwLockType)                 = 0;  // 10
    virtual HRESULT UnlockRegion(ULARGE_INTEGER libOffset,
                                 ULARGE_INTEGER cb,
                                 DWORD          dwLockType)               = 0;  // 11
    virtual HRESULT Stat(STATSTG *pstatstg, DWORD grfStatFlag)            = 0;  // 12
    virtual HRESULT Clone(IStream **ppstm)                                = 0;  // 13

  protected:
    ~IStream() = default;
};

inline const IID &comInterfaceId(const ISequentialStream *) { return IID_ISequentialStream; }
inline const IID &comInterfaceId(const IStream *) { return IID_IStream; }

#endif
