#ifndef INCLUDED_FUZZ_CONTEXTNATIVES
#define INCLUDED_FUZZ_CONTEXTNATIVES

// What the harnesses that feed script argument lists to the members of
// "DatamodelContext" share: a native of every protocol an argument can
// convert to, an environment factory, the objects of a harness's world
// (`ContextWorld`, which each harness extends with its own), and the reader
// that turns the fuzzer's bytes into one argument.  `ContextArgumentRules`
// says which of its world's objects the reader hands out and how nested
// objects differ.

#include <mejm_datamodelcontext.h>

#include <mejmoq_testbrokeradapter.h>

#include <mejp_zoneinfoprovider.h>
#include <mejt_modeloptions.h>

#include <zukp_garbagecollectable.h>
#include <zukp_scriptobject.h>
#include <zukp_testscriptobject.h>
#include <zukt_scriptvalue.h>
#include <zuku_datumutil.h>

#include <kemd_datum.h>
#include <koftzo_zoneinfocache.h>
#include <kyrma_managedptr.h>

#include "fuzz_input.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fuzz_contextnatives {

// A collectable that keeps no references and ignores its script object.
class Collectable : public zukp::GarbageCollectable {
  public:
    void getReferences(std::pmr::vector<zukp::ScriptObject *> *) override {}
    void setScriptObject(zukp::ScriptObject *) override {}
    void scriptObjectCollected() override {}
};

// A native of every protocol an argument can convert to.
class Everything : public Collectable,
                   public mejgc::Model,
                   public mejgc::Table,
                   public mejgc::DataSource,
                   public mejp::ZoneinfoProvider {
  public:
    void              detach() override {}
    int               nodeId() const override { return 0; }
    std::string_view  kindName() const override { return "Table"; }
    std::string_view  name() const override { return "everything"; }
    kyrma::Allocator *allocator() const override { return nullptr; }
    mejgc::Model     *model() const override { return nullptr; }
    std::shared_ptr<tujg::RecordTemplateTranslator> translator() const override
    {
        return nullptr;
    }
    tukp::Instrumentor *instrumentor() const override { return nullptr; }
    const mejt::ModelOptions &options() const override { return d_options; }
    std::shared_ptr<tuzz::LumoEnvironment> environment() const override { return nullptr; }
    std::string_view  typeName() const override { return "Table"; }
    std::shared_ptr<tukp::Table> table() const override { return nullptr; }
    bool isTransactionActive() const override { return false; }
    bool isAncestorTransactionActive() const override { return false; }
    kyrma::ManagedPtr<koftzo::ZoneinfoCache> zoneinfoCache() override { return nullptr; }

  private:
    mejt::ModelOptions d_options;
};

// An environment factory that, while `d_makes`, makes a stand-in
// environment no call may use; else none.
class EnvironmentFactory : public Collectable, public mejgc::EnvironmentFactory {
  public:
    void              detach() override {}
    int               nodeId() const override { return 0; }
    std::string_view  kindName() const override { return "EnvironmentFactory"; }
    std::string_view  name() const override { return ""; }
    kyrma::Allocator *allocator() const override { return nullptr; }
    kyrma::ManagedPtr<tuzz::LumoEnvironment> createEnvironment(kyrma::Allocator *) override
    {
        if (!d_makes) {
            return nullptr;
        }
        // Never dereferenced and never released.
        return kyrma::ManagedPtr<tuzz::LumoEnvironment>(
            reinterpret_cast<tuzz::LumoEnvironment *>(&d_makes), kyrma::ManagedPtrDeleter());
    }
    bool d_makes = false;
};

// The objects of a harness's world: the context (zone "UTC", its clocks at
// zero) behind `d_this`, the native of every protocol behind `d_native`, the
// test broker behind `d_brokerObject`, the environment factory behind
// `d_environment`, and a function.  A world lives until the process ends.
struct ContextWorld {
    ContextWorld()
    : d_context(nullptr, mejm::DatamodelContext::SubscriptionManagerFunction(),
                [](std::string *zone) { *zone = "UTC"; }, [] { return std::int64_t(0); },
                [] { return kemt::Datetime(); }, std::nullopt, nullptr, nullptr, nullptr,
                std::nullopt)
    {
        d_this.setHostedObject(&d_context);
        d_native.setHostedObject(&d_everything);
        d_brokerObject.setHostedObject(&d_broker);
        d_environment.setHostedObject(&d_environmentFactory);
    }

    mejm::DatamodelContext       d_context;
    Everything                   d_everything;
    mejmoq::MoqTestBrokerAdapter d_broker{nullptr, nullptr, nullptr, a_moqme::BrokerOptions()};
    EnvironmentFactory           d_environmentFactory;
    zukp::TestScriptObject       d_brokerObject;
    zukp::TestScriptObject       d_this, d_native, d_environment;
    zukp::TestScriptObject       d_function{zukp::ScriptObject::e_FUNCTION};
};

// The objects one harness's arguments may be, and how its nested objects
// are filled.  All pointers must outlive the reads.
struct ContextArgumentRules {
    zukp::TestScriptObject *d_this;
    zukp::TestScriptObject *d_native;
    zukp::TestScriptObject *d_factory;
    zukp::TestScriptObject *d_function;
    zukp::TestScriptObject *d_broker;
    // The tenth kind of argument.
    kemd::Datum (*d_tenth)(const ContextArgumentRules &rules, kyrma::Allocator *arena);
    zukp::TestScriptObject *d_stranger;     // for a d_tenth that hands out an object
    int                     d_maxEntries;   // entries of a nested object at the most
    const char *const      *d_fields;       // the field names a nested object may have
    int                     d_numFields;
    const char             *d_decoy;        // if set, an entry is this text or an argument
};

// One argument of a kind the input picks; script objects it makes are
// kept in `objects`.
inline kemd::Datum argument(FuzzInput                                            &in,
                            const ContextArgumentRules                           &rules,
                            std::vector<std::unique_ptr<zukp::TestScriptObject>> *objects,
                            kyrma::Allocator                                     *arena,
                            int                                                   depth)
{
    switch (in.takeInRange(0, 14)) {
      case 0: return zukt::ScriptValue::undefined();
      case 1: return kemd::Datum::createNull();
      case 2: return kemd::Datum::createInteger(in.takeIntegral<int>());
      case 3: return kemd::Datum::createDouble(in.takeDouble());
      case 4: return kemd::Datum::createBoolean(in.takeBool());
      case 5: return kemd::Datum::copyString(in.takeUntil('\0'), arena);
      case 6: return zuku::DatumUtil::createScriptObject(rules.d_this);
      case 7: return zuku::DatumUtil::createScriptObject(rules.d_native);
      case 8: return zuku::DatumUtil::createScriptObject(rules.d_factory);
      case 9: return zuku::DatumUtil::createScriptObject(rules.d_function);
      case 10: return rules.d_tenth(rules, arena);
      case 11: return zuku::DatumUtil::createScriptObject(rules.d_broker);
      default: {
        const int kind = in.takeInRange(0, 2);
        objects->push_back(std::make_unique<zukp::TestScriptObject>(kind, arena));
        zukp::TestScriptObject *object = objects->back().get();
        const int count = depth < 2 ? in.takeInRange(0, rules.d_maxEntries) : 0;
        for (int i = 0; i < count; ++i) {
            const kemd::Datum value = rules.d_decoy && in.takeBool()
                                          ? kemd::Datum::copyString(rules.d_decoy, arena)
                                          : argument(in, rules, objects, arena, depth + 1);
            if (kind == zukp::ScriptObject::e_ARRAY) {
                object->pushElement(value);
            }
            else {
                object->putField(rules.d_fields[in.takeInRange(0, rules.d_numFields - 1)],
                                 value);
            }
        }
        return zuku::DatumUtil::createScriptObject(object);
      }
    }
}

// An argument list of 0 to 7 arguments the input picks, in `arguments`.
inline void readArguments(FuzzInput                                            &in,
                          const ContextArgumentRules                           &rules,
                          std::vector<std::unique_ptr<zukp::TestScriptObject>> *objects,
                          kyrma::Allocator                                     *arena,
                          std::vector<kemd::Datum>                             *arguments)
{
    const int count = in.takeInRange(0, 7);
    for (int i = 0; i < count; ++i) {
        arguments->push_back(argument(in, rules, objects, arena, 0));
    }
}

}  // namespace fuzz_contextnatives

#endif
