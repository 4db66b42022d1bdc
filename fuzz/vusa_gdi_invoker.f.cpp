// Calls of the "Gdi" script class's bound methods with random receivers and
// argument arrays: any method, `this` the adapter, another object or none,
// up to thirteen arguments of every kind (handle objects of each class, a
// disposed one, the adapter itself, numbers on their edges, strings,
// booleans, null, undefined, maps shaped like rectangles, headers, bitmap
// information, transforms and colour adjustments, arrays).  Nothing may
// crash or hang; a call either leaves no error or leaves one whose code is
// the binding layer's (UNSPECIFIED_ERROR 1, DISPOSED_OBJECT 2,
// UNEXPECTED_TYPE 5) or a conversion's (-1), and then returns null.
//
// The region, brush, icon and image members run too: regions (a round one
// among them), icons and a cursor are among the handle objects, maps take
// the colour keys, and texts name files; the texts given to `saveIcon` as
// its path name files in a folder of the run's own, so that it writes
// nothing elsewhere.
//
// Input: a byte choosing the method, one choosing `this`, one the number of
// arguments, then the arguments' choices.
//
// Fuzz it with -detect_leaks=0: V8 keeps pointers to its own allocations
// in heap pages the per-input leak check does not scan.

#include <fuzz_input.h>

#include <vusa_gdi.h>
#include <vusa_gdiobject.h>
#include <vusa_gdipaintstruct.h>

#include <gaxm_scriptenvironmenttestutil.h>

#include <gaxa_blob.h>
#include <vusu_gdiutil.h>

#include <zuki_factoryutil.h>
#include <zukt_blueprint.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zukt_scriptvalue.h>
#include <zuku_datumutil.h>
#include <zuku_typenameutil.h>

#include <kuwb_blobutil.h>

#include <kemd_datum.h>
#include <kemma_localsequentialallocator.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_datummapbuilder.h>

#include <wingdi_dc.h>
#include <wingdi_draw.h>
#include <wingdi_icon.h>
#include <wingdi_object.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <stdlib.h>

namespace fuzz_vusa_gdi_invoker {
namespace {

using vusa::Gdi;
typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;

const char *const k_KEYS[] = {"left", "top", "right", "bottom", "x", "y", "header", "colors",
                              "masks", "red", "green", "blue", "width", "height", "planes",
                              "bitCount", "compression", "imageSize", "xPixelsPerMeter",
                              "yPixelsPerMeter", "usedColorIndices", "requiredColorIndices",
                              "eM11", "eM21", "eM22", "eDx", "eDy", "flags", "redGamma",
                              "contrast", "deviceName", "orientation"};

const int k_EDGES[] = {0, 1, -1, 2, 3, 4, 8, 16, 24, 32, 255, 256, 65535, 65536,
                       0x00CC0020, 0x7FFFFFFF, -0x7FFFFFFF - 1};

// What every input shares: the engine, the adapter and objects of each
// class, made on the first call.
struct World {
    gaxm::ScriptEnvironmentTestUtil env;
    Gdi                            *gdi = nullptr;
    ObjectPtr                       wingdi;
    ObjectPtr                       disposedGdi;
    std::vector<ObjectPtr>          objects;
    std::vector<std::string>        methods;
    zukt::Blueprint                 blueprint;
    std::string                     folder;

    World()
    {
        // The files `saveIcon` writes go to a folder of the run's own.
        char pattern[] = "/tmp/fuzz_vusa_gdi_invoker.XXXXXX";
        if (!mkdtemp(pattern)) {
            std::abort();
        }
        folder = pattern;
        auto native = kyrma::ManagedPtrUtil::make<Gdi>(nullptr, &env.engine(),
                                                       &env.objectFactory(), nullptr, nullptr);
        gdi    = native.get();
        wingdi = zuki::FactoryUtil::create(&env.engine(), std::move(native));
        auto other = kyrma::ManagedPtrUtil::make<Gdi>(nullptr, &env.engine(), nullptr, nullptr,
                                                      nullptr);
        other->dispose();
        disposedGdi = zuki::FactoryUtil::create(&env.engine(), std::move(other));
        Gdi::blueprint(&blueprint);
        for (const auto &[name, entry] : blueprint.entries()) {
            if (entry.method()) {
                methods.emplace_back(name);
            }
        }
        zukp::Engine *e = &env.engine();
        HDC           memory = CreateCompatibleDC(nullptr);
        SelectObject(memory, CreateCompatibleBitmap(memory, 4, 4));  // kept for the run
        objects.push_back(Gdi::Object::create<Gdi::DC>(e, nullptr, Gdi::Object::Handle(memory, nullptr, nullptr)));
        objects.push_back(Gdi::Object::create<Gdi::DC>(
            e, nullptr, Gdi::Object::Handle(vusu::GdiUtil::createCompatibleDC())));
        objects.push_back(Gdi::Object::create<Gdi::Bitmap>(
            e, nullptr, Gdi::Object::Handle(vusu::GdiUtil::createCompatibleBitmap(nullptr, 3, 2))));
        objects.push_back(Gdi::Object::create<Gdi::Brush>(
            e, nullptr, Gdi::Object::Handle(CreateSolidBrush(RGB(1, 2, 3)), nullptr, nullptr)));
        objects.push_back(Gdi::Object::create<Gdi::Region>(
            e, nullptr, Gdi::Object::Handle(vusu::GdiUtil::createRectRgn(RECT{0, 0, 2, 2}))));
        objects.push_back(Gdi::Object::create<Gdi::Region>(
            e, nullptr,
            Gdi::Object::Handle(CreateRoundRectRgn(0, 0, 8, 6, 2, 2), nullptr,
                                [](void *r, void *) { DeleteObject(r); })));
        objects.push_back(Gdi::Object::create<Gdi::Object>(e, nullptr, nullptr));
        // Icons with and without colour, and a cursor.
        HBITMAP  mask   = CreateCompatibleBitmap(nullptr, 4, 8);
        HBITMAP  colour = CreateCompatibleBitmap(nullptr, 4, 4);
        ICONINFO parts  = {TRUE, 0, 0, mask, colour};
        const auto destroyIcon = [](void *i, void *) { DestroyIcon(static_cast<HICON>(i)); };
        objects.push_back(Gdi::Object::create<Gdi::Icon>(
            e, nullptr, Gdi::Object::Handle(CreateIconIndirect(&parts), nullptr, destroyIcon)));
        parts.hbmColor = nullptr;
        objects.push_back(Gdi::Object::create<Gdi::Icon>(
            e, nullptr, Gdi::Object::Handle(CreateIconIndirect(&parts), nullptr, destroyIcon)));
        parts = ICONINFO{FALSE, 1, 2, mask, colour};
        objects.push_back(Gdi::Object::create<Gdi::Cursor>(
            e, nullptr, Gdi::Object::Handle(CreateIconIndirect(&parts), nullptr, destroyIcon)));
        DeleteObject(mask);
        DeleteObject(colour);
        ObjectPtr disposed = Gdi::Object::create<Gdi::DC>(
            e, nullptr, Gdi::Object::Handle(vusu::GdiUtil::createCompatibleDC()));
        dynamic_cast<Gdi::Object *>(disposed->hostedObject())->dispose();
        objects.push_back(std::move(disposed));
        PAINTSTRUCT paint;
        std::memset(&paint, 0, sizeof paint);
        objects.push_back(Gdi::PaintStruct::create(e, nullptr, paint));

        // A metafile, and a blob of its bytes.
        HDC recording = CreateEnhMetaFileW(nullptr, nullptr, nullptr, nullptr);
        const RECT square = {0, 0, 2, 2};
        FillRect(recording, &square, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        HENHMETAFILE      metafile = CloseEnhMetaFile(recording);
        std::vector<BYTE> bytes(GetEnhMetaFileBits(metafile, 0, nullptr));
        GetEnhMetaFileBits(metafile, UINT(bytes.size()), bytes.data());
        objects.push_back(Gdi::Object::create<Gdi::Metafile>(
            e, nullptr, Gdi::Object::Handle(metafile, nullptr, [](void *m, void *) {
                DeleteEnhMetaFile(static_cast<HENHMETAFILE>(m));
            })));
        ObjectPtr         blob;
        zukt::CallContext context;
        env.objectFactory().create(&blob, &context, zuku::TypeNameUtil::name<gaxa::Blob>());
        kuwb::BlobUtil::appendBytes(gaxa::Blob::fromObject(blob.get())->data(),
                                    reinterpret_cast<const char *>(bytes.data()), int(bytes.size()));
        objects.push_back(std::move(blob));
    }

    // The run's folder goes with the run, with whatever `saveIcon` left in it.
    ~World()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

World &world()
{
    static World s_world;  // lives for the run; the engine goes at its end
    return s_world;
}

kemd::Datum generate(FuzzInput *in, int depth, bool small);

kemd::Datum integer(FuzzInput *in, bool small)
{
    // Values in maps stay small: headers size buffers by them.
    if (small) {
        return kemd::Datum::createInteger(in->takeInRange(-3, 64));
    }
    return kemd::Datum::createInteger(k_EDGES[in->takeInRange(0, int(std::size(k_EDGES)) - 1)]);
}

kemd::Datum generate(FuzzInput *in, int depth, bool small)
{
    World &w = world();
    switch (in->takeInRange(0, 11)) {
      case 0:
      case 1: {
        const int index = in->takeInRange(0, int(w.objects.size()));
        zukp::ScriptObject *object =
            index == int(w.objects.size()) ? w.wingdi.get() : w.objects[std::size_t(index)].get();
        return zuku::DatumUtil::createScriptObject(object);
      }
      case 2:
      case 3: return integer(in, small);
      case 4: return kemd::Datum::createDouble(in->takeBool() ? 2.0 : in->takeDouble());
      case 5: {
        static const char *const k_TEXTS[] = {"", "DISPLAY", "WINSPOOL", "\xff\xfe", "x",
                                              "saved.ico", "saved.ico", "no/such/dir.ico"};
        return kemd::Datum::copyString(k_TEXTS[in->takeInRange(0, 7)], nullptr);
      }
      case 6: return kemd::Datum::createBoolean(in->takeBool());
      case 7: return kemd::Datum::createNull();
      case 8: return kemd::Datum::createInteger64(in->takeIntegral<std::int64_t>(), nullptr);
      case 9: {
        if (depth >= 3) {
            return integer(in, true);
        }
        const int               count = in->takeInRange(0, 8);
        kemd::DatumArrayBuilder builder(0, nullptr);
        for (int i = 0; i < count; ++i) {
            const kemd::Datum element = generate(in, depth + 1, true);
            builder.append(&element, 1);
        }
        return builder.commit();
      }
      default: {
        if (depth >= 3) {
            return integer(in, true);
        }
        const int             count = in->takeInRange(0, 12);
        kemd::DatumMapBuilder builder(count, nullptr);
        for (int i = 0; i < count; ++i) {
            builder.pushBack(k_KEYS[in->takeInRange(0, int(std::size(k_KEYS)) - 1)],
                             generate(in, depth + 1, true));
        }
        return builder.commit();
      }
    }
}

}  // close unnamed namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    World    &w = world();
    FuzzInput in(data, size);
    const std::string &name = w.methods[std::size_t(in.takeInRange(0, int(w.methods.size()) - 1))];
    zukp::ScriptObject *self = nullptr;
    switch (in.takeInRange(0, 4)) {
      case 0: break;
      case 1: self = w.objects[0].get(); break;
      case 2: self = w.disposedGdi.get(); break;
      default: self = w.wingdi.get(); break;
    }
    const int                count = in.takeInRange(0, 13);
    std::vector<kemd::Datum> arguments;
    for (int i = 0; i < count; ++i) {
        arguments.push_back(in.takeBool() ? zukt::ScriptValue::undefined()
                                          : generate(&in, 0, false));
    }
    if (name == "saveIcon" && arguments.size() > 1 && arguments[1].type() == kemd::Datum::e_STRING) {
        // The text names a file in the folder and nowhere else: a slash in it
        // would let the input climb out and truncate any file the run may write.
        std::string leaf(arguments[1].theString());
        std::replace(leaf.begin(), leaf.end(), '/', '_');
        const std::string path = w.folder + "/" + leaf;
        kemd::Datum::destroy(arguments[1], nullptr);
        arguments[1] = kemd::Datum::copyString(path, nullptr);
    }
    {
        // The call's memory, as the engine gives it: an arena that lets go
        // of everything at once.
        kemma::LocalSequentialAllocator<4096> arena;
        zukt::CallContext                     context(&arena);
        const kemd::Datum result = w.blueprint.entries().find(std::string_view(name))->second.method()(
            self, &context, zukt::CallArgs(arguments.data(), int(arguments.size())));
        if (context.hasError()) {
            const int code = context.pendingError().code();
            FUZZ_CHECK(code == -1 || code == 1 || code == 2 || code == 5);
            FUZZ_CHECK(result.type() == kemd::Datum::e_NIL);
        }
        kemd::Datum::destroy(result, &arena);
    }
    for (const kemd::Datum &argument : arguments) {
        kemd::Datum::destroy(argument, nullptr);
    }
    // What the calls made goes with the collector.
    static int s_calls = 0;
    if (++s_calls % 64 == 0) {
        w.env.collectGarbage();
    }
    return 0;
}

}  // namespace fuzz_vusa_gdi_invoker
