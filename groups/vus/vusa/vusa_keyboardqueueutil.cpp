#include <vusa_keyboardqueueutil.h>

#include <vusa_win32argumentlist.h>

#include <zukt_blueprint.h>
#include <zukt_conversionexception.h>
#include <zukt_errorcode.h>
#include <zuku_callutil.h>
#include <zuku_reader.h>

#include <vajque_queueutil.h>

#include <meft_objectpath.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>

#include <winuser_input.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

namespace vusa {
namespace {

const int k_STATE_SIZE = 256;

// A non-negative number's low 8 bits; the mismatch error otherwise.
std::uint8_t lowByte(const zuku::Reader &reader)
{
    const kemd::Datum &value = reader.value();
    switch (value.type()) {
      case kemd::Datum::e_INTEGER:
        if (value.theInteger() >= 0) {
            return std::uint8_t(value.theInteger());
        }
        break;
      case kemd::Datum::e_INTEGER64:
        if (value.theInteger64() >= 0 && value.theInteger64() < (std::int64_t(1) << 32)) {
            return std::uint8_t(value.theInteger64());
        }
        break;
      case kemd::Datum::e_DOUBLE: {
        const double number = value.theDouble();
        if (number >= 0.0 && number < 18446744073709551616.0) {  // NaN fails both
            return std::uint8_t(std::uint64_t(number));
        }
        break;
      }
      default:
        break;
    }
    reader.throwExpected("non-negative number");
}

// The queue of `wrapper`, or null (the rcode -1 set) when it was disposed.
vaji::Queue *queueOf(kemd::ManagedDatum *result, KeyboardQueueUtil::QueueWrapper *wrapper)
{
    vaji::Queue *queue = wrapper ? wrapper->object().get() : nullptr;
    if (!queue) {
        KeyboardQueueUtil::setRcodeResult(result, -1);
    }
    return queue;
}

}  // close unnamed namespace

KeyboardQueueUtil::KeyboardQueueUtil(zukp::Engine *engine, kyrma::Allocator *basicAllocator)
: AdaptedObject(engine, nullptr, basicAllocator)
{
}

void KeyboardQueueUtil::blueprint(zukt::Blueprint *blueprint)
{
    typedef Win32ArgumentList List;
    blueprint->setName("KeyboardQueueUtil");
    blueprint->addMethod("handleMessage", List::bind(&KeyboardQueueUtil::handleMessage));
    blueprint->addMethod("snapshotKeyboardState",
                         List::bind(&KeyboardQueueUtil::snapshotKeyboardState));
    blueprint->addMethod("playQueue", List::bind(&KeyboardQueueUtil::playQueue));
    blueprint->addMethod("addBoundary", List::bind(&KeyboardQueueUtil::addBoundary));
    blueprint->addMethod("removeBoundary", List::bind(&KeyboardQueueUtil::removeBoundary));
    blueprint->addMethod("addEscape", List::bind(&KeyboardQueueUtil::addEscape));
    blueprint->addMethod("removeEscape", List::bind(&KeyboardQueueUtil::removeEscape));
}

void KeyboardQueueUtil::setRcodeResult(kemd::ManagedDatum *result, int rcode)
{
    if (rcode == 0) {
        return;
    }
    zuku::CallUtil::setUnspecifiedError(result, "Failed with rcode: " + std::to_string(rcode));
}

bool KeyboardQueueUtil::handleMessage(kemd::ManagedDatum *result, QueueWrapper *wrapper, MSG message)
{
    vaji::Queue *queue = queueOf(result, wrapper);
    if (!queue) {
        return false;
    }
    bool handled = false;
    setRcodeResult(result, vajque::QueueUtil::pushKeyMessage(message, &handled, queue));
    return handled;
}

void KeyboardQueueUtil::snapshotKeyboardState(kemd::ManagedDatum *result, QueueWrapper *wrapper)
{
    vaji::Queue *queue = queueOf(result, wrapper);
    if (!queue) {
        return;
    }
    BYTE state[k_STATE_SIZE] = {};
    GetKeyboardState(state);  // a failure leaves the zeroed state
    setRcodeResult(result, queue->setState(state));
}

void KeyboardQueueUtil::playQueue(kemd::ManagedDatum *result, QueueWrapper *wrapper)
{
    if (vaji::Queue *queue = queueOf(result, wrapper)) {
        setRcodeResult(result, vajque::QueueUtil::playQueue(queue));
    }
}

void KeyboardQueueUtil::addBoundary(kemd::ManagedDatum *result, QueueWrapper *wrapper, vaji::Key key)
{
    if (vaji::Queue *queue = queueOf(result, wrapper)) {
        setRcodeResult(result, queue->addBoundary(key));
    }
}

void KeyboardQueueUtil::removeBoundary(kemd::ManagedDatum *result,
                                       QueueWrapper       *wrapper,
                                       vaji::Key           key)
{
    if (vaji::Queue *queue = queueOf(result, wrapper)) {
        setRcodeResult(result, queue->removeBoundary(key));
    }
}

void KeyboardQueueUtil::addEscape(kemd::ManagedDatum *result, QueueWrapper *wrapper, vaji::Key key)
{
    if (vaji::Queue *queue = queueOf(result, wrapper)) {
        setRcodeResult(result, queue->addEscape(key));
    }
}

void KeyboardQueueUtil::removeEscape(kemd::ManagedDatum *result, QueueWrapper *wrapper, vaji::Key key)
{
    if (vaji::Queue *queue = queueOf(result, wrapper)) {
        setRcodeResult(result, queue->removeEscape(key));
    }
}

int KeyboardQueueUtil::readKey(kemd::ManagedDatum     *result,
                               vaji::Key              *out,
                               const kemd::Datum      &value,
                               const meft::ObjectPath *path)
{
    std::memset(out, 0, sizeof *out);
    kemma::LocalSequentialAllocator<1024> arena(result->allocator());
    try {
        const zuku::Reader reader(&arena, value, path);
        if (reader.type() != zuku::Reader::e_MAP) {
            reader.asScriptObject();  // raises "object" for anything else
        }
        vaji::Key          key{};
        key.virtualKey = lowByte(reader.property("virtualKey"));
        const zuku::Reader state = reader.property("state");
        const int          length = state.length();
        if (length != k_STATE_SIZE) {
            zukt::ConversionException::raise(state.path(), zukt::ErrorCode::e_UNEXPECTED_TYPE,
                                             "Expected array of size " + std::to_string(k_STATE_SIZE),
                                             &arena);
        }
        for (int i = 0; i < k_STATE_SIZE; ++i) {
            key.state[i] = lowByte(state.element(i));
        }
        *out = key;
        return 0;
    }
    catch (const zukt::ConversionException &exception) {
        zuku::CallUtil::setConversionErrorDatum(result, exception);
        return -1;
    }
}

}  // namespace vusa

namespace zuku {

vaji::Key *ArgumentConverter<vaji::Key>::convert(void              *storage,
                                                 int                index,
                                                 const kemd::Datum *argument,
                                                 kyrma::Allocator  *allocator)
{
    const meft::ObjectPath path(index, meft::ObjectPath::argumentsRoot());
    kemd::ManagedDatum     status(allocator);
    vaji::Key              key;
    if (vusa::KeyboardQueueUtil::readKey(&status, &key, *argument, &path) != 0) {
        const kemd::DatumError error = status.datum().theError();
        zukt::ConversionException::raise(nullptr, error.code(), error.message(), allocator);
    }
    return new (storage) vaji::Key(key);
}

}  // namespace zuku
