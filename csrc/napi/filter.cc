// The cubes of a bake in one call: the map (finite, non-negative: the
// package replaces bad values first), a list of cubes to fill and, when
// given, a Float64Array of 27 for the map's SH9 in three.js's order.
#include "filter.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../filter/cubes.h"
#include "../filter/harmonics.h"
#include "args.h"
#include "entry.h"

namespace orbisene {
namespace napi {
namespace {

constexpr uint32_t kMostJobs = 64;

class FilterCubesTask final : public Task {
 public:
  FilterCubesTask(const float* in, int32_t w, int32_t h, std::vector<filter::CubeJob> jobs, double* harmonics)
      : in_(in), w_(w), h_(h), jobs_(std::move(jobs)), harmonics_(harmonics) {}
  void run(Progress& p) override {
    if (!filter::filterCubes(in_, w_, h_, jobs_.data(), static_cast<int32_t>(jobs_.size()), p)) {
      if (!p.stopRequested()) p.fail("filterCubes: not enough memory for the pyramid of the map\n");
      return;
    }
    if (harmonics_ && !filter::projectHarmonics(in_, w_, h_, harmonics_))
      p.fail("filterCubes: not enough memory for the harmonics\n");
  }

 private:
  const float* in_;
  int32_t w_, h_;
  std::vector<filter::CubeJob> jobs_;
  double* harmonics_;
};

// The optional Float64Array of 27 for the harmonics; null when not given.
double* harmonicsArg(const Napi::CallbackInfo& info, size_t at, std::vector<Napi::Value>& holds) {
  Napi::Env env = info.Env();
  const Napi::Value v = info[at];
  if (v.IsUndefined() || v.IsNull()) return nullptr;
  if (!v.IsTypedArray() || v.As<Napi::TypedArray>().TypedArrayType() != napi_float64_array) {
    throw Napi::TypeError::New(env, "harmonics must be a Float64Array");
  }
  Napi::Float64Array a = v.As<Napi::Float64Array>();
  if (a.ArrayBuffer().IsDetached()) throw Napi::TypeError::New(env, "harmonics is detached");
  if (a.ElementLength() < static_cast<size_t>(filter::kHarmonicsFloats))
    throw Napi::RangeError::New(env, "harmonics must hold 27 numbers");
  holds.push_back(v);
  return a.Data();
}

filter::CubeJob jobArg(const Napi::CallbackInfo& info, Napi::Value v, const FloatArray& in, int64_t inFloats,
                       std::vector<Napi::Value>& holds) {
  Napi::Env env = info.Env();
  if (!v.IsObject()) throw Napi::TypeError::New(env, "a job must be an object");
  Napi::Object o = v.As<Napi::Object>();
  const Napi::Value kind = o.Get("kind");
  if (!kind.IsString()) throw Napi::TypeError::New(env, "a job's kind must be 'specular' or 'irradiance'");
  const std::string k = kind.As<Napi::String>().Utf8Value();
  if (k != "specular" && k != "irradiance")
    throw Napi::RangeError::New(env, "a job's kind must be 'specular' or 'irradiance'");
  const Napi::Value size = o.Get("size");
  if (!size.IsNumber()) throw Napi::TypeError::New(env, "a job's size must be a number");
  const double s = size.As<Napi::Number>().DoubleValue();
  if (!(s >= 1 && s <= 1024) || s != static_cast<double>(static_cast<int32_t>(s))) {
    throw Napi::RangeError::New(env, "a job's size must be an integer from 1 to 1024");
  }
  double roughness = 0.0;
  if (k == "specular") {
    const Napi::Value r = o.Get("roughness");
    if (!r.IsNumber()) throw Napi::TypeError::New(env, "a specular job's roughness must be a number");
    roughness = r.As<Napi::Number>().DoubleValue();
    if (!(roughness >= 0.0 && roughness <= 1.0))
      throw Napi::RangeError::New(env, "a job's roughness must be from 0 to 1");
  }
  const Napi::Value out = o.Get("output");
  if (!out.IsTypedArray() || out.As<Napi::TypedArray>().TypedArrayType() != napi_float32_array) {
    throw Napi::TypeError::New(env, "a job's output must be a Float32Array");
  }
  Napi::Float32Array a = out.As<Napi::Float32Array>();
  if (a.ArrayBuffer().IsDetached()) throw Napi::TypeError::New(env, "a job's output is detached");
  const int64_t floats = int64_t{18} * static_cast<int64_t>(s) * static_cast<int64_t>(s);
  FloatArray f;
  f.data = a.Data();
  f.length = a.ElementLength();
  f.value = out;
  needFloats(info, f, floats, "a job's output");
  if (sharesMemory(in, inFloats, f, floats))
    throw Napi::RangeError::New(env, "a job's output must not share memory with the input");
  holds.push_back(out);
  return filter::CubeJob{k == "specular" ? filter::CubeKind::kSpecular : filter::CubeKind::kIrradiance,
                         static_cast<int32_t>(s), static_cast<float>(roughness), f.data, 0};
}

// input, width, height, jobs[, harmonics]
Decoded decodeFilterCubes(const Napi::CallbackInfo& info, size_t at) {
  Napi::Env env = info.Env();
  const FloatArray in = floatArrayArg(info, at, "input");
  const int32_t w = intArg(info, at + 1, "width", 2, INT32_MAX);
  const int32_t h = intArg(info, at + 2, "height", 1, INT32_MAX);
  const int32_t n = mapFloats(info, w, h);
  needFloats(info, in, n, "input");
  if (!info[at + 3].IsArray()) throw Napi::TypeError::New(env, "jobs must be an array");
  Napi::Array list = info[at + 3].As<Napi::Array>();
  if (list.Length() > kMostJobs) throw Napi::RangeError::New(env, "at most 64 jobs");
  Decoded d;
  d.holds.push_back(in.value);
  std::vector<filter::CubeJob> jobs;
  std::vector<FloatArray> outs;
  for (uint32_t k = 0; k < list.Length(); ++k) {
    jobs.push_back(jobArg(info, list.Get(k), in, n, d.holds));
    FloatArray o;
    o.data = jobs.back().out;
    o.length = static_cast<size_t>(18) * jobs.back().size * jobs.back().size;
    for (const FloatArray& other : outs) {
      if (sharesMemory(o, static_cast<int64_t>(o.length), other, static_cast<int64_t>(other.length))) {
        throw Napi::RangeError::New(env, "the jobs' outputs must not share memory");
      }
    }
    outs.push_back(o);
  }
  double* harmonics = harmonicsArg(info, at + 4, d.holds);
  if (harmonics) {
    // Its bytes as floats, for the same overlap test as the cubes'.
    FloatArray hf;
    hf.data = reinterpret_cast<float*>(harmonics);
    const int64_t hFloats = 2 * filter::kHarmonicsFloats;
    if (sharesMemory(hf, hFloats, in, n))
      throw Napi::RangeError::New(env, "harmonics must not share memory with the input");
    for (const FloatArray& o : outs) {
      if (sharesMemory(hf, hFloats, o, static_cast<int64_t>(o.length)))
        throw Napi::RangeError::New(env, "harmonics must not share memory with the jobs' outputs");
    }
  }
  d.task = std::make_unique<FilterCubesTask>(in.data, w, h, std::move(jobs), harmonics);
  return d;
}

}  // namespace

void addFilterFunctions(Napi::Env env, Napi::Object exports) {
  addPair<decodeFilterCubes>(env, exports, "filterCubes");
}

}  // namespace napi
}  // namespace orbisene
