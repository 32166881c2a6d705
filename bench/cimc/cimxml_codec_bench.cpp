// How fast answers of N named instances (each with strings, arrays and a reference)
// are encoded and decoded, and how large they are.
#include <benchmark/benchmark.h>

#include "cimxml_codec.h"

namespace {

cimxml::Response answer(int n) {
  cimxml::Response r;
  r.kind = cimxml::ReturnKind::NamedInstances;
  for (int i = 0; i < n; ++i) {
    cimxml::NamedInstance ni;
    ni.path.classname = ni.instance.classname = "CIM_SoftwareIdentity";
    const std::string id = "CIM:ORV:fw-" + std::to_string(i);
    ni.path.keys.push_back({"InstanceID", cimxml::Value::scalar(cimxml::Type::String, id)});
    auto& p = ni.instance.properties;
    p.push_back({"InstanceID", cimxml::Value::scalar(cimxml::Type::String, id), ""});
    p.push_back({"VersionString",
                 cimxml::Value::scalar(cimxml::Type::String, "2.10." + std::to_string(i)), ""});
    p.push_back({"TargetTypes", cimxml::Value::array(cimxml::Type::String, {"BIOS", "ORV2"}), ""});
    p.push_back({"Classifications", cimxml::Value::array(cimxml::Type::Uint16, {"10", "11"}), ""});
    p.push_back({"MajorVersion", cimxml::Value::scalar(cimxml::Type::Uint16, "2"), ""});
    cimxml::ObjectPath ref;
    ref.ns = "root/cimv2";
    ref.classname = "NUV_ManagementController";
    ref.keys.push_back({"Name", cimxml::Value::scalar(cimxml::Type::String, "orv")});
    p.push_back({"Owner", cimxml::Value::reference(ref), "NUV_ManagementController"});
    r.named_instances.push_back(std::move(ni));
  }
  return r;
}

void BM_Decode(benchmark::State& state) {
  const std::string doc =
      cimxml::encode_imethod_response("1", "EnumerateInstances", answer(state.range(0)));
  for (auto _ : state) {
    cimxml::Response r;
    std::string err;
    bool ok = cimxml::decode_response(doc, r, &err);
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(doc.size()));
  state.counters["doc_bytes"] = static_cast<double>(doc.size());
}
BENCHMARK(BM_Decode)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_Encode(benchmark::State& state) {
  const cimxml::Response r = answer(state.range(0));
  for (auto _ : state) {
    std::string doc = cimxml::encode_imethod_response("1", "EnumerateInstances", r);
    benchmark::DoNotOptimize(doc.data());
  }
}
BENCHMARK(BM_Encode)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
