// The cubes of a bake in one call: the map (finite, non-negative: the
// package replaces bad values first), a list of jobs (cubes, the same
// filters at given directions, the map averaged over lat-long patches) and,
// when given, a Float64Array of 27 for the map's SH9 in three.js's order.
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

// Turns one JavaScript call into a task of raw pointers and numbers, then filters from those
// alone. Decoding comes first: decodeFilterCubes checks the map, hands each list entry to jobArg,
// which files it as a cube, a direction set or a patch grid, and tests the buffers for overlap.
// Its exceptions are thrown while decoding, before the task exists, so a refused call has written
// no output. The JavaScript values behind the pointers are collected in one holds list that is
// returned beside the task.
constexpr uint32_t kMostJobs = 64;

class FilterCubesTask final : public Task {
 public:
  // Takes over the job lists by move but only borrows the map, the output buffers and harmonics;
  // the holds list returned with the task keeps their arrays referenced.
  FilterCubesTask(const float* in, int32_t w, int32_t h, std::vector<filter::CubeJob> jobs,
                  std::vector<filter::DirectionJob> directions, std::vector<filter::PatchGrid> patches,
                  double* harmonics)
      : in_(in),
        w_(w),
        h_(h),
        jobs_(std::move(jobs)),
        directions_(std::move(directions)),
        patches_(std::move(patches)),
        harmonics_(harmonics) {}
  // Runs the jobs first and the harmonics second, so a stop or failure in the jobs leaves
  // harmonics unwritten. A false result has two meanings, told apart by stopRequested: a stop ends
  // quietly, anything else is reported through fail.
  void run(Progress& p) override {
    // These are views into the member vectors, which must not grow or move until filterCubes
    // returns.
    filter::OtherJobs others;
    others.directions = directions_.data();
    others.directionCount = static_cast<int32_t>(directions_.size());
    others.patches = patches_.data();
    others.patchCount = static_cast<int32_t>(patches_.size());
    if (!filter::filterCubes(in_, w_, h_, jobs_.data(), static_cast<int32_t>(jobs_.size()), p, others)) {
      if (!p.stopRequested()) p.fail("filterCubes: not enough memory for the pyramid of the map\n");
      return;
    }
    if (harmonics_ && !filter::projectHarmonics(in_, w_, h_, harmonics_, p) && !p.stopRequested())
      p.fail("filterCubes: not enough memory for the harmonics\n");
  }

 private:
  const float* in_;
  int32_t w_, h_;
  std::vector<filter::CubeJob> jobs_;
  std::vector<filter::DirectionJob> directions_;
  std::vector<filter::PatchGrid> patches_;
  double* harmonics_;
};

// The optional Float64Array of 27 for the harmonics; null when not given.
double* harmonicsArg(const Napi::CallbackInfo& info, size_t at, std::vector<Napi::Value>& holds) {
  Napi::Env env = info.Env();
  const Napi::Value v = info[at];
  // A call with fewer arguments reads as undefined here, so leaving harmonics out and passing null
  // are the same.
  if (v.IsUndefined() || v.IsNull()) return nullptr;
  if (!v.IsTypedArray() || v.As<Napi::TypedArray>().TypedArrayType() != napi_float64_array) {
    throw Napi::TypeError::New(env, "harmonics must be a Float64Array");
  }
  Napi::Float64Array a = v.As<Napi::Float64Array>();
  if (a.ArrayBuffer().IsDetached()) throw Napi::TypeError::New(env, "harmonics is detached");
  // A longer array is accepted; the overlap tests later cover only its first 27 numbers.
  if (a.ElementLength() < static_cast<size_t>(filter::kHarmonicsFloats))
    throw Napi::RangeError::New(env, "harmonics must hold 27 numbers");
  holds.push_back(v);
  return a.Data();
}

// A job's output: a Float32Array of at least `floats`, apart from the input.
FloatArray outputArg(const Napi::CallbackInfo& info, const Napi::Object& o, const FloatArray& in, int64_t inFloats,
                     int64_t floats, std::vector<Napi::Value>& holds) {
  Napi::Env env = info.Env();
  const Napi::Value out = o.Get("output");
  if (!out.IsTypedArray() || out.As<Napi::TypedArray>().TypedArrayType() != napi_float32_array) {
    throw Napi::TypeError::New(env, "a job's output must be a Float32Array");
  }
  Napi::Float32Array a = out.As<Napi::Float32Array>();
  if (a.ArrayBuffer().IsDetached()) throw Napi::TypeError::New(env, "a job's output is detached");
  FloatArray f;
  f.data = a.Data();
  f.length = a.ElementLength();
  f.value = out;
  // The size test comes before the overlap test, which takes `floats` as the extent without
  // looking at the array's real length.
  needFloats(info, f, floats, "a job's output");
  if (sharesMemory(in, inFloats, f, floats))
    throw Napi::RangeError::New(env, "a job's output must not share memory with the input");
  holds.push_back(out);
  // From here the length means the floats the job uses, not the array's size. A 4 x 4 cube needs
  // 18 * 4 * 4 = 288 floats, so a 1000-float array counts as 288 in the later overlap tests, and
  // another job may use the rest of the same buffer.
  f.length = static_cast<size_t>(floats);
  return f;
}

// Lets NaN and infinities through, since both are JavaScript numbers; range checks are left to the
// callers.
double numberOf(const Napi::CallbackInfo& info, const Napi::Object& o, const char* key) {
  const Napi::Value v = o.Get(key);
  if (!v.IsNumber()) throw Napi::TypeError::New(info.Env(), std::string("a job's ") + key + " must be a number");
  return v.As<Napi::Number>().DoubleValue();
}

int32_t integerOf(const Napi::CallbackInfo& info, const Napi::Object& o, const char* key, int32_t lo, int32_t hi) {
  const double d = numberOf(info, o, key);
  // The negated range test also rejects NaN, and it runs before the cast so that only values
  // fitting int32 are converted. 2.5 truncates to 2, differs from itself and is refused.
  if (!(d >= lo && d <= hi) || d != static_cast<double>(static_cast<int32_t>(d))) {
    throw Napi::RangeError::New(info.Env(), std::string("a job's ") + key + " must be an integer from " +
                                                std::to_string(lo) + " to " + std::to_string(hi));
  }
  return static_cast<int32_t>(d);
}

// The jobs of one call, sorted by kind, with every output they write.
struct Jobs {
  std::vector<filter::CubeJob> cubes;
  std::vector<filter::DirectionJob> directions;
  std::vector<filter::PatchGrid> patches;
  // Holds one entry per decoded job of whatever kind, in list order, so the last entry belongs to
  // the job just decoded.
  std::vector<FloatArray> outputs;
};

// { kind: 'specular' | 'irradiance', size | directions, roughness, output }
// or { kind: 'patches', columns, rows, u0, du, v0, dv, output }.
void jobArg(const Napi::CallbackInfo& info, Napi::Value v, const FloatArray& in, int64_t inFloats, Jobs& jobs,
            std::vector<Napi::Value>& holds) {
  Napi::Env env = info.Env();
  if (!v.IsObject()) throw Napi::TypeError::New(env, "a job must be an object");
  Napi::Object o = v.As<Napi::Object>();
  const Napi::Value kind = o.Get("kind");
  const char* kinds = "a job's kind must be 'specular', 'irradiance' or 'patches'";
  if (!kind.IsString()) throw Napi::TypeError::New(env, kinds);
  const std::string k = kind.As<Napi::String>().Utf8Value();
  // A kind of the wrong type is a TypeError, an unknown string a RangeError.
  if (k != "specular" && k != "irradiance" && k != "patches") throw Napi::RangeError::New(env, kinds);
  if (k == "patches") {
    filter::PatchGrid g{};
    g.columns = integerOf(info, o, "columns", 1, 65536);
    g.rows = integerOf(info, o, "rows", 1, 65536);
    g.u0 = numberOf(info, o, "u0");
    g.du = numberOf(info, o, "du");
    g.v0 = numberOf(info, o, "v0");
    g.dv = numberOf(info, o, "dv");
    // Starting from a 64-bit 3 keeps the whole product in 64 bits: 65536 x 65536 passes both
    // limits above and gives 12884901888, which int32 could not hold for the test below.
    const int64_t floats = int64_t{3} * g.columns * g.rows;
    if (floats > INT32_MAX) throw Napi::RangeError::New(env, "a patch grid holds at most 2^31 - 1 floats");
    const FloatArray f = outputArg(info, o, in, inFloats, floats, holds);
    g.out = f.data;
    // u0, du, v0 and dv have had no range check until now, so this must come before the grid joins
    // the list.
    if (!filter::validPatchGrid(g)) {
      throw Napi::RangeError::New(env, "a patch grid needs du in (0, 1], dv > 0, v from -1 to 2 and |u0| at most 2^20");
    }
    jobs.patches.push_back(g);
    jobs.outputs.push_back(f);
    return;
  }
  // Stays 0 for irradiance jobs, whose roughness property is not read.
  float roughness = 0.0f;
  if (k == "specular") {
    const double r = numberOf(info, o, "roughness");
    if (!(r >= 0.0 && r <= 1.0)) throw Napi::RangeError::New(env, "a job's roughness must be from 0 to 1");
    roughness = static_cast<float>(r);
  }
  const filter::CubeKind cubeKind = k == "specular" ? filter::CubeKind::kSpecular : filter::CubeKind::kIrradiance;
  const Napi::Value dirs = o.Get("directions");
  // The presence of directions decides between the two forms: when given, size is not read. Only
  // undefined counts as absent; null goes on to the type check and throws.
  if (!dirs.IsUndefined()) {
    if (!dirs.IsTypedArray() || dirs.As<Napi::TypedArray>().TypedArrayType() != napi_float32_array) {
      throw Napi::TypeError::New(env, "a job's directions must be a Float32Array");
    }
    Napi::Float32Array a = dirs.As<Napi::Float32Array>();
    if (a.ArrayBuffer().IsDetached()) throw Napi::TypeError::New(env, "a job's directions are detached");
    // An empty array passes, as 0 is a multiple of 3, and makes a job with a count of 0.
    if (a.ElementLength() % 3 != 0 || a.ElementLength() > static_cast<size_t>(INT32_MAX)) {
      throw Napi::RangeError::New(env, "a job's directions must be (x, y, z) triples, at most 2^31 - 1 floats");
    }
    // Tests the value after narrowing to float: 1e-50 passes the 0 to 1 check as a double but
    // becomes 0.0f and is refused here. The cube form below does accept 0.
    if (k == "specular" && !(roughness > 0.0f))
      throw Napi::RangeError::New(env, "directions of a specular job need a roughness above 0");
    const int64_t count = static_cast<int64_t>(a.ElementLength() / 3);
    FloatArray df;
    df.data = a.Data();
    df.length = a.ElementLength();
    df.value = dirs;
    holds.push_back(dirs);
    const FloatArray f = outputArg(info, o, in, inFloats, count * 3, holds);
    // Compares the job's own two buffers; its directions are compared with the other jobs' outputs
    // once the full list is decoded.
    if (sharesMemory(df, count * 3, f, count * 3))
      throw Napi::RangeError::New(env, "a job's output must not share memory with its directions");
    jobs.directions.push_back(filter::DirectionJob{cubeKind, roughness, df.data, count, f.data, 0});
    jobs.outputs.push_back(f);
    return;
  }
  const int32_t size = integerOf(info, o, "size", 1, 1024);
  // At the largest size this is 18 * 1024 * 1024 = 18874368 floats, well within int32.
  const FloatArray f = outputArg(info, o, in, inFloats, int64_t{18} * size * size, holds);
  jobs.cubes.push_back(filter::CubeJob{cubeKind, size, roughness, f.data, 0});
  jobs.outputs.push_back(f);
}

// input, width, height, jobs[, harmonics]
Decoded decodeFilterCubes(const Napi::CallbackInfo& info, size_t at) {
  Napi::Env env = info.Env();
  const FloatArray in = floatArrayArg(info, at, "input");
  const int32_t w = intArg(info, at + 1, "width", 2, INT32_MAX);
  const int32_t h = intArg(info, at + 2, "height", 1, INT32_MAX);
  // Also caps the map at INT32_MAX bytes, so n fits int32: 4096 x 2048 gives 25165824 floats.
  const int32_t n = mapFloats(info, w, h);
  needFloats(info, in, n, "input");
  if (!info[at + 3].IsArray()) throw Napi::TypeError::New(env, "jobs must be an array");
  Napi::Array list = info[at + 3].As<Napi::Array>();
  // An empty list passes. The cap also bounds the pairwise overlap tests below, at 64 * 63 / 2 =
  // 2016 for a full list.
  if (list.Length() > kMostJobs) throw Napi::RangeError::New(env, "at most 64 jobs");
  Decoded d;
  d.holds.push_back(in.value);
  Jobs jobs;
  for (uint32_t k = 0; k < list.Length(); ++k) {
    jobArg(info, list.Get(k), in, n, jobs, d.holds);
    // jobArg adds exactly one output whenever it returns, so back() exists and is this job's.
    const FloatArray& o = jobs.outputs.back();
    // Comparing with the earlier outputs only still covers each pair once: the third job is tested
    // against entries 0 and 1. The bound leaves out the job itself.
    for (size_t j = 0; j + 1 < jobs.outputs.size(); ++j) {
      const FloatArray& other = jobs.outputs[j];
      if (sharesMemory(o, static_cast<int64_t>(o.length), other, static_cast<int64_t>(other.length))) {
        throw Napi::RangeError::New(env, "the jobs' outputs must not share memory");
      }
    }
  }
  const std::vector<FloatArray>& outs = jobs.outputs;
  double* harmonics = harmonicsArg(info, at + 4, d.holds);
  if (harmonics) {
    // Its bytes as floats, for the same overlap test as the cubes'.
    FloatArray hf;
    // The cast pointer serves for its address only and is not read as floats. A double is as wide
    // as two floats, so 27 numbers count as 54 floats, or 216 bytes.
    hf.data = reinterpret_cast<float*>(harmonics);
    const int64_t hFloats = 2 * filter::kHarmonicsFloats;
    if (sharesMemory(hf, hFloats, in, n))
      throw Napi::RangeError::New(env, "harmonics must not share memory with the input");
    for (const FloatArray& o : outs) {
      if (sharesMemory(hf, hFloats, o, static_cast<int64_t>(o.length)))
        throw Napi::RangeError::New(env, "harmonics must not share memory with the jobs' outputs");
    }
  }
  // Directions are read while the outputs are written: none may lie in an output.
  for (const filter::DirectionJob& dj : jobs.directions) {
    FloatArray df;
    // FloatArray wants a mutable pointer, hence the const_cast; nothing is written through it. The
    // extent is passed separately, so df.length stays unset.
    df.data = const_cast<float*>(dj.dirs);
    for (const FloatArray& o : outs) {
      if (sharesMemory(df, dj.count * 3, o, static_cast<int64_t>(o.length)))
        throw Napi::RangeError::New(env, "a job's directions must not share memory with an output");
    }
  }
  // The lists are moved out only now, after the last loop over jobs.directions; moving them
  // earlier would leave that check with nothing to compare.
  d.task = std::make_unique<FilterCubesTask>(in.data, w, h, std::move(jobs.cubes), std::move(jobs.directions),
                                             std::move(jobs.patches), harmonics);
  return d;
}

}  // namespace

void addFilterFunctions(Napi::Env env, Napi::Object exports) {
  // Registers both forms from the one decoder, filterCubes returning a Promise and
  // filterCubesSync, so they share the same checks.
  addPair<decodeFilterCubes>(env, exports, "filterCubes");
}

}  // namespace napi
}  // namespace orbisene
