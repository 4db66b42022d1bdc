#ifndef INCLUDED_GAXA_BTARREADER
#define INCLUDED_GAXA_BTARREADER

// The script class "BtarReader": reads the items of a `.btar` archive from
// a StreamBuffer object.  `new BtarReader(streamBuffer)` parses the
// archive's header and table of contents at the stream's current position
// at once; a bad archive still makes a reader, whose three reading methods
// then all fail with the parse's text (code 1), "bad magic signature" for
// instance.
//
// Methods, in order: numItems(), itemInfo(index) (a map with "type",
// "size" and "name", in that order; a size above 2^31 - 1 comes as a
// 64-bit integer, never negative), itemAsBlob(index) (a new Blob sharing
// the buffers the content was read into), dispose(), and the read-only
// property "disposed".  An index outside [0, numItems) fails with "Index
// out of range"; a failed content read with the reader's text, after
// which `numItems` and `itemInfo` still answer from the table.
//
// The reader does not own the StreamBuffer: it reports it to the
// collector (keeping it alive) until disposed.  Disposing the StreamBuffer
// while the reader lives is allowed: every later content read fails with
// code 1 "The StreamBuffer of this BtarReader has been disposed" instead
// of reading a released stream.  `dispose` releases the native reader and
// the StreamBuffer, sets no flag, enters no registry and may be repeated;
// afterwards the reading methods fail with DISPOSED_OBJECT.
//
// Thread safety: the script thread; reads block it while the stream waits.
//
//   zukp::ScriptObject *ctor = gaxa::BtarReader::create(
//                          engine, allocator, &blobBufferFactory, &factory);
//   // script: var r = new BtarReader(s); r.itemAsBlob(0).numBytes()

#include <zuki_adaptedobject.h>

#include <mefbt_btarstreambufreader.h>

#include <kyrma_managedptr.h>

#include <memory_resource>
#include <vector>

namespace kuwb {
class BlobBufferFactory;
}
namespace zuki {
class ObjectFactory;
}

namespace gaxa {

class StreamBuffer;

class BtarReader : public zuki::AdaptedObject<BtarReader,
                                              mefbt::BtarStreamBufReader> {
  public:
    // A reader of `engine` over the live `streamBuffer` (lent), reading
    // item contents into buffers of `blobBufferFactory` (lent) and making
    // Blobs through `objectFactory` (lent).  The archive's header and
    // table are read here.  Memory from `basicAllocator` (null: the
    // default), the native reader's from its "native" tagged allocator.
    BtarReader(zukp::Engine            *engine,
               kuwb::BlobBufferFactory *blobBufferFactory,
               const zuki::ObjectFactory *objectFactory,
               StreamBuffer            *streamBuffer,
               kyrma::Allocator        *basicAllocator = nullptr);

    // Disposes first.
    ~BtarReader() override;

    // The script constructor "BtarReader" with the factories bound; its
    // one argument must be a live StreamBuffer object (else the binding
    // layer's conversion error, or code 1 "The StreamBuffer has been
    // disposed").  Null when the engine cannot make the function.
    static zukp::ScriptObject *create(zukp::Engine            *engine,
                                      kyrma::Allocator        *allocator,
                                      kuwb::BlobBufferFactory *blobBufferFactory,
                                      const zuki::ObjectFactory *objectFactory);

    // The class description: "BtarReader", four methods and "disposed".
    static void blueprint(zukt::Blueprint *blueprint);

    // Releases the native reader and the StreamBuffer; repeats harmlessly.
    void dispose() override;

    // Reports the StreamBuffer's script object while it is held.
    void getReferences(std::pmr::vector<zukp::ScriptObject *> *references)
                                                                  override;

    // ---- script members (result slot first; failures stored there)

    // The number of items, or -1 with the failure.
    int numItems(kemd::ManagedDatum *result);

    // {"type", "size", "name"} of item `index`.
    kemd::Datum itemInfo(kemd::ManagedDatum *result, int index);

    // A new Blob holding item `index`'s content.
    kyrma::ManagedPtr<zukp::ScriptObject> itemAsBlob(
                                                  kemd::ManagedDatum *result,
                                                  int                 index);

    // Whether the native reader has been released.
    bool disposed() const { return !native(); }

    // The StreamBuffer read from; null after `dispose`.
    StreamBuffer *streamBuffer() const { return d_streamBuffer_p; }

  private:
    // The checks every reading member begins with: false with
    // DISPOSED_OBJECT, or with the parse's failure, in `*result`.
    bool checkReadable(kemd::ManagedDatum *result) const;

    // False with "Index out of range" in `*result` unless `index` names an
    // item.
    bool checkIndex(kemd::ManagedDatum *result, int index) const;

    kuwb::BlobBufferFactory *d_blobBufferFactory_p;
    const zuki::ObjectFactory *d_objectFactory_p;
    StreamBuffer            *d_streamBuffer_p;
};

}  // namespace gaxa

#endif
