#ifndef INCLUDED_MEJMOQ_TESTMODELADAPTER
#define INCLUDED_MEJMOQ_TESTMODELADAPTER

// The script class "MoqTestModel": a test model (mejmoq_testmodel.h)
// registered with the test broker of a "MoqTestBroker" object under its
// model descriptor, with the model's record, transaction and connection
// operations for scripts.
//
// Members: "publish"(key, values), "erase"(key), "beginTransaction",
// "endTransaction", "isTransactionActive", the properties
// "transactionActive" and "connected" (read and write: true begins /
// connects, false ends / disconnects) and "subscriptionCount" (read only),
// "getSubscription"(index) (the subscription's description; null outside
// [0, subscriptionCount)) and "addFields"(names).  Arguments convert as the
// binding layer converts a boolean, an int and an array of strings; a
// failure is its error, with the argument's path, and nothing runs.
//
// "publish" values that are neither a script object nor a map fail with
// "Expected: map but received: <type>"; nothing changes.  The model's
// record table keeps what it is given beyond the call, so a key that is a
// script object or undefined ("'object'/'array'/'function' is not a valid
// key type", "'undefined' is not a valid key, please use 'null'") and a
// published value that is one ("'object'/'array'/'function' is not a valid
// type", "'undefined' is not a valid type, please use 'null'") are refused
// before anything changes.
//
// `dispose` unregisters the model's descriptor from the broker (whichever
// model it then holds); tables subscribed before keep the model.
// Destroying an adapter that was not disposed does not unregister it.
//
// Thread safety: the script thread.
//
//   kyrma::ManagedPtr<mejmoq::MoqTestModelAdapter> model =
//       kyrma::ManagedPtrUtil::make<mejmoq::MoqTestModelAdapter>(
//           allocator, engine, context, broker->testBroker(), descriptor,
//           fields, allocator);

#include <mejmoq_testbroker.h>
#include <mejmoq_testmodel.h>

#include <moqit_modeldescriptor.h>

#include <zuki_adaptedobject.h>

#include <kemd_datum.h>

#include <memory>
#include <memory_resource>
#include <string>
#include <vector>

namespace kemd {
class ManagedDatum;
}
namespace kyrma {
class Allocator;
}
namespace mejgc {
class Context;
}
namespace zukp {
class Engine;
}
namespace zukt {
class Blueprint;
}

namespace mejmoq {

class MoqTestModelAdapter : public zuki::AdaptedObject<MoqTestModelAdapter,
                                                       MoqTestModelAdapter> {
  public:
    static constexpr char k_CLASS_NAME[] = "MoqTestModel";

    static constexpr char k_OBJECT_KEY[] =
                         "'object'/'array'/'function' is not a valid key type";
    static constexpr char k_UNDEFINED_KEY[] =
                          "'undefined' is not a valid key, please use 'null'";
    static constexpr char k_OBJECT_VALUE[] =
                             "'object'/'array'/'function' is not a valid type";
    static constexpr char k_UNDEFINED_VALUE[] =
                          "'undefined' is not a valid type, please use 'null'";

    // A new model of `descriptor` with `fields`, registered with `broker`
    // (null: with none); `context` (not owned) made it in `engine`; memory
    // from `basicAllocator` (null: the default).
    MoqTestModelAdapter(zukp::Engine                         *engine,
                        mejgc::Context                       *context,
                        const std::shared_ptr<MoqTestBroker> &broker,
                        const moqit::ModelDescriptor         &descriptor,
                        const std::vector<std::string>       &fields,
                        kyrma::Allocator *basicAllocator = nullptr);
    ~MoqTestModelAdapter() override;

    // Unregisters the descriptor; once.
    void dispose() override;

    // The class name and the members above.
    static void registerScriptMethods(zukt::Blueprint *blueprint);

    // ---- script members (errors in `*result`)
    void publish(kemd::ManagedDatum *result,
                 const kemd::Datum  &key,
                 const kemd::Datum  &values);
    void erase(kemd::ManagedDatum *result, const kemd::Datum &key);
    void beginTransaction();
    void endTransaction();
    bool isTransactionActive();
    void setTransactionActive(bool active);
    bool isConnected();
    void setConnected(bool connected);
    int  subscriptionCount();
    const kemd::Datum &getSubscription(kemd::ManagedDatum *result, int index);
    void addFields(const std::pmr::vector<std::pmr::string> &names);

    // ---- accessors
    const std::shared_ptr<MoqTestModel>  &model() const { return d_model; }
    const std::shared_ptr<MoqTestBroker> &testBroker() const { return d_broker; }
    mejgc::Context                       *context() const { return d_context_p; }

  private:
    // Whether `key` may be a record key; false with the refusal in
    // `*result`.
    static bool checkKey(kemd::ManagedDatum *result, const kemd::Datum &key);

    mejgc::Context                *d_context_p;
    std::shared_ptr<MoqTestModel>  d_model;
    std::shared_ptr<MoqTestBroker> d_broker;
};

}  // namespace mejmoq

#endif
