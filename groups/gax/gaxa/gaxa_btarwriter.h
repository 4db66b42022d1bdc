#ifndef INCLUDED_GAXA_BTARWRITER
#define INCLUDED_GAXA_BTARWRITER

// The script class "BtarWriter": scripts write a `.btar` archive into a
// "StreamBuffer" (a file, an encrypting stream ...) with
//   var w = new BtarWriter(stream);   // the header is written at once
//   w.appendFile(name, blob);         // one item, written at once
//   w.dispose();                      // table of contents, footer, flush
// and read "disposed".  An item the writer refuses (a name of 8,192 bytes
// or more, the 50,001st item, an item that would end past 4 GiB - 1) or
// fails to write gives "Failed to append file" (code 1); "appendFile" on
// a disposed writer gives the disposed error, while "dispose" and
// "disposed" keep answering (a second "dispose" does nothing).  A writer
// whose script object is collected finishes its archive as "dispose" does.
//
// The writer keeps the StreamBuffer's script object alive but does not own
// its stream buffer: once the script disposes the StreamBuffer, the writer
// never touches that buffer again ("appendFile" fails with "Failed to
// append file", and disposing finishes nothing).
//
// Thread safety: the script thread only.
//
//   module->addObjectValue("BtarWriter",
//                          gaxa::BtarWriter::constructor(engine, allocator));

#include <zuki_adaptedobject.h>

#include <mefbt_btarwriter.h>

#include <kyrma_managedptr.h>

#include <memory_resource>
#include <string_view>
#include <vector>


namespace gaxa {

class Blob;
class StreamBuffer;

class BtarWriter
: public zuki::AdaptedObject<BtarWriter, mefbt::BtarWriter> {
  public:
    // A writer of `engine` into the live `stream`'s stream buffer; the
    // archive header is written before the constructor returns.
    BtarWriter(zukp::Engine     *engine,
               StreamBuffer     *stream,
               kyrma::Allocator *basicAllocator = nullptr);

    // Finishes the archive unless disposed.
    ~BtarWriter() override;

    // The constructor function scripts call with `new` (one StreamBuffer
    // argument); null when the engine cannot make it.
    static zukp::ScriptObject *constructor(zukp::Engine     *engine,
                                           kyrma::Allocator *allocator);

    static void blueprint(zukt::Blueprint *blueprint);

    // Once: finishes the archive (a failure is not reported) while the
    // stream buffer is live, releases the writer and drops the stream.
    void dispose() override;

    // Reports the StreamBuffer's script object while it is held.
    void getReferences(std::pmr::vector<zukp::ScriptObject *> *references)
                                                                    override;

    // ---- script members

    void appendFile(zukt::CallContext *context,
                    std::string_view   name,
                    Blob              *content);
    bool disposed() const { return isDisposed(); }

  private:
    // Whether the stream buffer the writer was made over is still live.
    bool streamIsLive() const;

    StreamBuffer   *d_stream_p;        // null once disposed
    std::streambuf *d_streamBuffer_p;  // what the writer writes into
};

}  // namespace gaxa

#endif
