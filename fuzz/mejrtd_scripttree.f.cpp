// Script values of random shapes (arrays and objects nesting each other,
// cycles, functions, undefined, native objects, getters that throw) into
// the datum trees that the replay and test services read.  A conversion
// either fails and leaves nothing allocated, or gives a tree that refers
// to nothing of the script; the replay readers take any tree it gives.

#include <fuzz_input.h>

#include <mejrtd_rtdreplayservice.h>
#include <mejrtd_scripttreeutil.h>

#include <zukp_garbagecollectable.h>
#include <zukp_testscriptobject.h>
#include <zuku_datumutil.h>

#include <kemd_datum.h>
#include <kyrma_testallocator.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fuzz_mejrtd_scripttree {

namespace {

// Builds a pool of script objects that refer to one another at random, picks one as the root and
// converts it twice, with toTree() and with toMap(), using one counting allocator. A successful
// conversion must hold no user-defined datum and is destroyed before the blocks are counted; a
// failed one must have released its memory itself. The tree from toTree() is also given to both
// replay parsers, which may accept or refuse it.
typedef mejrtd::ScriptTreeUtil Util;

// A native object with nothing behind it; it exists so that a script object can have something to
// host.
struct Native : zukp::GarbageCollectable {
    void getReferences(std::pmr::vector<zukp::ScriptObject *> *) override {}
    void setScriptObject(zukp::ScriptObject *) override {}
    void scriptObjectCollected() override {}
};

// Whether `value` holds no user-defined datum at any depth.
bool isPlain(const kemd::Datum &value)
{
    // User-defined datums are how script objects and undefined would show up here, so finding one
    // means part of the script got through unconverted.
    switch (value.type()) {
      case kemd::Datum::e_USERDEFINED:
        return false;
      case kemd::Datum::e_ARRAY: {
        kemd::DatumArrayRef elements = value.theArray();
        for (int i = 0; i < elements.length(); ++i) {
            if (!isPlain(elements[i])) {
                return false;
            }
        }
        return true;
      }
      case kemd::Datum::e_MAP:
        for (const kemd::DatumMapEntry &entry : value.theMap()) {
            if (!isPlain(entry.value())) {
                return false;
            }
        }
        return true;
      default:
        // The remaining types have no children to visit.
        return true;
    }
}

// Draws one value for an element or field. The default case picks from the whole pool, including
// the object being filled, which is where nesting, shared objects and cycles come from. The pool
// must not be empty.
kemd::Datum leaf(FuzzInput &in, std::vector<std::unique_ptr<zukp::TestScriptObject>> &pool)
{
    switch (in.takeInRange(0, 6)) {
      case 0: return kemd::Datum::createInteger(in.takeIntegral<int>());
      case 1: return kemd::Datum::createDouble(in.takeDouble());
      case 2: return kemd::Datum::createBoolean(in.takeBool());
      case 3: return kemd::Datum::createNull();
      case 4: return zuku::DatumUtil::undefined();
      // Refers to a string literal, which outlives everything here, so no allocator is needed.
      case 5: return kemd::Datum::createStringRef(std::string_view("STARTED"), nullptr);
      default:
        return zuku::DatumUtil::createScriptObject(
            pool[std::size_t(in.takeInRange(0, int(pool.size()) - 1))].get());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput in(data, size);
    static const char *const k_NAMES[] = {"id", "groupId", "topic", "options", "fields",
                                          "type", "data", "info", "x"};
    // Declared before the pool and so destroyed after it; several objects may host this same
    // instance.
    Native native;
    std::vector<std::unique_ptr<zukp::TestScriptObject>> pool;
    // At least one object, so that leaf() and the choice of root have a valid index to draw.
    const int count = in.takeInRange(1, 8);
    // All objects exist before any is filled, so a value can point forward as well as back in the
    // pool.
    for (int i = 0; i < count; ++i) {
        pool.push_back(std::make_unique<zukp::TestScriptObject>(in.takeInRange(0, 2)));
        if (in.takeInRange(0, 15) == 0) {
            pool.back()->setHostedObject(&native);
        }
    }
    for (auto &object : pool) {
        const int entries = in.takeInRange(0, 4);
        for (int j = 0; j < entries; ++j) {
            const kemd::Datum value = leaf(in, pool);
            // Arrays get elements; objects and functions alike get named fields.
            if (object->kind() == zukp::ScriptObject::e_ARRAY) {
                object->pushElement(value);
            }
            else {
                // Most names are ones the replay parsers could look for, "x" is a stray. The same
                // name may be drawn twice for one object.
                const char *name = k_NAMES[in.takeInRange(0, 8)];
                object->putField(name, value);
                if (in.takeInRange(0, 15) == 0) {
                    // About one field in sixteen throws when read, so a conversion can fail
                    // halfway with part of its result already allocated.
                    object->failField(name, 1, "getter threw");
                }
            }
        }
    }

    kyrma::TestAllocator allocator;
    zukp::ScriptObject  *root = pool[std::size_t(in.takeInRange(0, count - 1))].get();
    kemd::Datum          tree = kemd::Datum::createNull();
    // Zero means success, and from then on the tree has to be destroyed here.
    if (Util::toTree(&tree, zuku::DatumUtil::createScriptObject(root), &allocator) == 0) {
        FUZZ_CHECK(isPlain(tree));
        mejrtd::RtdReplayService::Identities identities;
        mejrtd::RtdReplayService::Events     events;
        std::string                          message;
        // Acceptance is fine too; a refusal has to explain itself and leave no partial list.
        if (mejrtd::RtdReplayService::parseSubscriptions(&identities, &message, tree)) {
            FUZZ_CHECK(!message.empty() && identities.empty());
        }
        // Without this, a message left by the first parser could hide a second one that refuses
        // silently.
        message.clear();
        if (mejrtd::RtdReplayService::parseEvents(&events, &message, tree)) {
            FUZZ_CHECK(!message.empty() && events.empty());
        }
        kemd::Datum::destroy(tree, &allocator);
    }
    // Holds on both paths: after destroy() on success, and straight after the call on failure.
    FUZZ_CHECK(allocator.numBlocksInUse() == 0);
    // The same root again, passed as the object itself. It may be an array or a function, so
    // toMap() has to cope with any kind, and whatever it accepts must come back as a map.
    kemd::Datum map = kemd::Datum::createNull();
    if (Util::toMap(&map, root, &allocator) == 0) {
        FUZZ_CHECK(map.type() == kemd::Datum::e_MAP && isPlain(map));
        kemd::Datum::destroy(map, &allocator);
    }
    FUZZ_CHECK(allocator.numBlocksInUse() == 0);
    return 0;
}

}  // namespace fuzz_mejrtd_scripttree
