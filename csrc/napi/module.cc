// The Node-API module: the kernels of the raw functions (and the BRDF table)
// as quiet calls. Each function has a Promise form that runs on libuv's pool
//   name(onProgress, stopFlag, ...arguments) -> Promise<boolean>
// (true when done, false when stopped by the flag) and a form that runs on
// the calling thread, nameSync(...arguments). Context-aware: it loads in the
// main thread and in any number of Workers; every call shares one pool.
#include <napi.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <memory>
#include <utility>
#include <vector>

#include "../core/brdf.h"
#include "../core/cubemap.h"
#include "../core/diffuse.h"
#include "../core/irradiance.h"
#include "../core/latlong.h"
#include "../core/nextlevel.h"
#include "../core/mapops.h"
#include "../core/pool.h"
#include "../core/prefilter.h"
#include "../core/testlight.h"
#include "args.h"
#include "entry.h"
#include "filter.h"
#include "exr.h"
#include "formats.h"
#include "job.h"
#include "signals.h"
#ifdef ORBISENE_ZSTD
#include "zstd.h"
#endif

namespace orbisene {
namespace napi {
namespace {

class PrefilterTask final : public Task {
 public:
  PrefilterTask(const float* in, float* out, int32_t w, int32_t h, float r) : in_(in), out_(out), w_(w), h_(h), r_(r) {}
  void run(Progress& p) override {
    const int32_t bytes = w_ * h_ * 12;
    prefilterSpecular(in_, w_, h_, r_, out_, bytes, bytes, p);
  }

 private:
  const float* in_;
  float* out_;
  int32_t w_, h_;
  float r_;
};

// A filter's maps: input, width, height, (its parameter), output of the
// same size.
struct MapPair {
  FloatArray in;
  FloatArray out;
  int32_t w = 0;
  int32_t h = 0;
};

MapPair mapPairArgs(const Napi::CallbackInfo& info, size_t at) {
  MapPair p;
  p.in = floatArrayArg(info, at, "input");
  p.w = intArg(info, at + 1, "width", 1, INT32_MAX);
  p.h = intArg(info, at + 2, "height", 1, INT32_MAX);
  p.out = floatArrayArg(info, at + 4, "output");
  const int32_t n = mapFloats(info, p.w, p.h);
  needFloats(info, p.in, n, "input");
  needFloats(info, p.out, n, "output");
  return p;
}

// input, width, height, roughness, output
Decoded decodePrefilter(const Napi::CallbackInfo& info, size_t at) {
  const MapPair p = mapPairArgs(info, at);
  const double r = numberArg(info, at + 3, "roughness", 0.0, 1.0);
  return {std::make_unique<PrefilterTask>(p.in.data, p.out.data, p.w, p.h, static_cast<float>(r)),
          {p.in.value, p.out.value}};
}

class IrradianceTask final : public Task {
 public:
  IrradianceTask(const float* in, float* out, int32_t w, int32_t h, float scale)
      : in_(in), out_(out), w_(w), h_(h), scale_(scale) {}
  void run(Progress& p) override {
    const int32_t bytes = w_ * h_ * 12;
    convolveDiffuse(in_, w_, h_, out_, bytes, scale_, bytes, p);
  }

 private:
  const float* in_;
  float* out_;
  int32_t w_, h_;
  float scale_;
};

// input, width, height, scale, output
Decoded decodeIrradiance(const Napi::CallbackInfo& info, size_t at) {
  const MapPair p = mapPairArgs(info, at);
  // A scale that rounds to a finite float32, converted as the raw function
  // does: beyond FLT_MAX (but within half an ulp) it is FLT_MAX.
  constexpr double kRoundsToInfinity = 3.4028235677973366e38;
  constexpr double kFloatMax = 3.4028234663852886e38;
  const double d = numberArg(info, at + 3, "scale", -kRoundsToInfinity, kRoundsToInfinity);
  if (d == kRoundsToInfinity || d == -kRoundsToInfinity)
    throw Napi::RangeError::New(info.Env(), "scale is out of range");
  const float scale = d > kFloatMax ? static_cast<float>(kFloatMax)
                                    : (d < -kFloatMax ? -static_cast<float>(kFloatMax) : static_cast<float>(d));
  return {std::make_unique<IrradianceTask>(p.in.data, p.out.data, p.w, p.h, scale), {p.in.value, p.out.value}};
}

class DownsampleTask final : public Task {
 public:
  DownsampleTask(const float* in, float* out, int32_t w, int32_t h, int32_t outFloats)
      : in_(in), out_(out), w_(w), h_(h), outFloats_(outFloats) {}
  void run(Progress& p) override {
    // Arguments checked as the kernel checks them: it has nothing to report.
    // A map of even sides is halved in bands on the pool, stopping between
    // them; in place (or a single row or column) it stays one pass in order.
    const int32_t inBytes = w_ * h_ * 12;
    if (w_ > 1 && h_ > 1 && !overlaps(in_, inBytes, out_, static_cast<int64_t>(outFloats_) * 4)) {
      halveMap(in_, w_, h_, out_, p);
      return;
    }
    downsampleHalf(in_, w_, h_, out_, outFloats_ * 4, inBytes, p);
  }

 private:
  const float* in_;
  float* out_;
  int32_t w_, h_, outFloats_;
};

// input, width, height, output
Decoded decodeDownsample(const Napi::CallbackInfo& info, size_t at) {
  const FloatArray in = floatArrayArg(info, at, "input");
  const int32_t w = intArg(info, at + 1, "width", 1, INT32_MAX);
  const int32_t h = intArg(info, at + 2, "height", 1, INT32_MAX);
  const FloatArray out = floatArrayArg(info, at + 3, "output");
  if ((w > 1 && w % 2 != 0) || (h > 1 && h % 2 != 0)) {
    throw Napi::RangeError::New(info.Env(), "width and height must be even or 1");
  }
  const int32_t n = mapFloats(info, w, h);
  const int32_t outFloats = (w == 1 && h == 1) ? 3 : ((w == 1 || h == 1) ? 3 * ((n / 3) / 2) : n / 4);
  needFloats(info, in, n, "input");
  needFloats(info, out, outFloats, "output");
  return {std::make_unique<DownsampleTask>(in.data, out.data, w, h, outFloats), {in.value, out.value}};
}

// A count a task gives back: a Float64Array of at least one number.
double* countArg(const Napi::CallbackInfo& info, size_t at, std::vector<Napi::Value>& holds) {
  Napi::Env env = info.Env();
  const Napi::Value v = info[at];
  if (!v.IsTypedArray() || v.As<Napi::TypedArray>().TypedArrayType() != napi_float64_array) {
    throw Napi::TypeError::New(env, "count must be a Float64Array");
  }
  Napi::Float64Array a = v.As<Napi::Float64Array>();
  if (a.ArrayBuffer().IsDetached()) throw Napi::TypeError::New(env, "count is detached");
  if (a.ElementLength() < 1) throw Napi::RangeError::New(env, "count must hold a number");
  holds.push_back(v);
  return a.Data();
}

class CleanTask final : public Task {
 public:
  CleanTask(float* map, int32_t w, int32_t h, double* count) : map_(map), w_(w), h_(h), count_(count) {}
  void run(Progress& p) override {
    const int64_t n = replaceBadTexels(map_, w_, h_, p);
    if (n >= 0) *count_ = static_cast<double>(n);
  }

 private:
  float* map_;
  int32_t w_, h_;
  double* count_;
};

// map (cleaned in place), width, height, count (receives the texels that had
// a NaN, infinite or negative value)
Decoded decodeClean(const Napi::CallbackInfo& info, size_t at) {
  const FloatArray map = floatArrayArg(info, at, "map");
  const int32_t w = intArg(info, at + 1, "width", 1, INT32_MAX);
  const int32_t h = intArg(info, at + 2, "height", 1, INT32_MAX);
  needFloats(info, map, mapFloats(info, w, h), "map");
  Decoded d;
  d.holds.push_back(map.value);
  double* count = countArg(info, at + 3, d.holds);
  if (overlaps(count, 8, map.data, static_cast<int64_t>(mapFloats(info, w, h)) * 4))
    throw Napi::RangeError::New(info.Env(), "count must not share memory with the map");
  d.task = std::make_unique<CleanTask>(map.data, w, h, count);
  return d;
}

class ClampTask final : public Task {
 public:
  ClampTask(const float* in, float* out, int32_t w, int32_t h, double limit, double* count)
      : in_(in), out_(out), w_(w), h_(h), limit_(limit), count_(count) {}
  void run(Progress& p) override {
    const int64_t n = clampLuminance(in_, out_, w_, h_, limit_, p);
    if (n >= 0) *count_ = static_cast<double>(n);
  }

 private:
  const float* in_;
  float* out_;
  int32_t w_, h_;
  double limit_;
  double* count_;
};

// input, width, height, maxLuminance, output (the same map or one apart),
// count (receives the texels scaled down)
Decoded decodeClamp(const Napi::CallbackInfo& info, size_t at) {
  Napi::Env env = info.Env();
  const MapPair p = mapPairArgs(info, at);
  const double limit = numberArg(info, at + 3, "maxLuminance", 0.0, 1.7976931348623157e308);
  if (!(limit > 0.0)) throw Napi::RangeError::New(env, "maxLuminance must be positive");
  const int64_t bytes = static_cast<int64_t>(mapFloats(info, p.w, p.h)) * 4;
  // Element by element, the output may be the input itself, but not a
  // shifted view of it.
  if (p.in.data != p.out.data && overlaps(p.in.data, bytes, p.out.data, bytes))
    throw Napi::RangeError::New(env, "output must be the input itself or not share memory with it");
  Decoded d;
  d.holds = {p.in.value, p.out.value};
  double* count = countArg(info, at + 5, d.holds);
  if (overlaps(count, 8, p.in.data, bytes) || overlaps(count, 8, p.out.data, bytes))
    throw Napi::RangeError::New(env, "count must not share memory with the maps");
  d.task = std::make_unique<ClampTask>(p.in.data, p.out.data, p.w, p.h, limit, count);
  return d;
}

class CubeFacesTask final : public Task {
 public:
  CubeFacesTask(const float* in, int32_t w, int32_t h, int32_t size, std::vector<int32_t> faces,
                std::vector<float*> outs)
      : in_(in), w_(w), h_(h), size_(size), faces_(std::move(faces)), outs_(std::move(outs)) {}
  void run(Progress& p) override {
    // The view only reads: renderCubeFace takes it const.
    const LatLongImage image(const_cast<float*>(in_), w_, h_);
    const int32_t n = static_cast<int32_t>(faces_.size());
    for (int32_t k = 0; k < n; ++k) {
      if (p.stopRequested()) return;
      p.row(k, n);
      renderCubeFace(image, faces_[k], size_, outs_[k], size_ * size_ * 12, p);
    }
  }

 private:
  const float* in_;
  int32_t w_, h_, size_;
  std::vector<int32_t> faces_;
  std::vector<float*> outs_;
};

// input, width, height, size, faces (array of 0..5), outputs (array of Float32Array)
Decoded decodeCubeFaces(const Napi::CallbackInfo& info, size_t at) {
  Napi::Env env = info.Env();
  const FloatArray in = floatArrayArg(info, at, "input");
  const int32_t w = intArg(info, at + 1, "width", 1, INT32_MAX);
  const int32_t h = intArg(info, at + 2, "height", 1, INT32_MAX);
  const int32_t size = intArg(info, at + 3, "size", 8, 1024);
  if ((size & (size - 1)) != 0) throw Napi::RangeError::New(env, "size must be a power of two from 8 to 1024");
  needFloats(info, in, mapFloats(info, w, h), "input");
  if (!info[at + 4].IsArray() || !info[at + 5].IsArray())
    throw Napi::TypeError::New(env, "faces and outputs must be arrays");
  Napi::Array faceList = info[at + 4].As<Napi::Array>();
  Napi::Array outList = info[at + 5].As<Napi::Array>();
  if (faceList.Length() != outList.Length() || faceList.Length() > 6) {
    throw Napi::RangeError::New(env, "faces and outputs must have the same length, at most 6");
  }
  Decoded d;
  d.holds.push_back(in.value);
  std::vector<int32_t> faces;
  std::vector<float*> outs;
  for (uint32_t k = 0; k < faceList.Length(); ++k) {
    Napi::Value face = faceList.Get(k);
    if (!face.IsNumber()) throw Napi::TypeError::New(env, "a face must be a number");
    const double f = face.As<Napi::Number>().DoubleValue();
    if (!(f == 0 || f == 1 || f == 2 || f == 3 || f == 4 || f == 5))
      throw Napi::RangeError::New(env, "a face must be 0..5");
    Napi::Value o = outList.Get(k);
    if (!o.IsTypedArray() || o.As<Napi::TypedArray>().TypedArrayType() != napi_float32_array) {
      throw Napi::TypeError::New(env, "an output must be a Float32Array");
    }
    Napi::Float32Array out = o.As<Napi::Float32Array>();
    if (out.ArrayBuffer().IsDetached()) throw Napi::TypeError::New(env, "an output is detached");
    if (out.ElementLength() < static_cast<size_t>(size) * size * 3)
      throw Napi::RangeError::New(env, "an output is too small");
    faces.push_back(static_cast<int32_t>(f));
    outs.push_back(out.Data());
    d.holds.push_back(o);
  }
  d.task = std::make_unique<CubeFacesTask>(in.data, w, h, size, std::move(faces), std::move(outs));
  return d;
}

// calcSH9's record for separate buffers: the coefficients, then the
// matrices; false when stopped. The record sizes are right, so nothing is
// reported.
bool shRecord(LatLongImage& image, float* sh, float* mat, Progress& p) {
  if (!projectSH9(image, sh, 108, p) || p.stopRequested()) return false;
  SH9Coefficients coefficients;
  std::memcpy(static_cast<void*>(&coefficients), sh, sizeof coefficients);
  return buildIrradianceMatrices(coefficients, mat, 192, p) && !p.stopRequested();
}

// A map with its record: map, width, height, coefficients (27), matrices (48)
// from `at` on, checked, none sharing memory with another.
struct ShArgs {
  FloatArray map;
  int32_t w, h;
  FloatArray sh, mat;
  int32_t n;
};

// In the order the arguments come, so the first bad one is the one named.
ShArgs shArgs(const Napi::CallbackInfo& info, size_t at) {
  ShArgs a{floatArrayArg(info, at, "map"),
           intArg(info, at + 1, "width", 1, INT32_MAX),
           intArg(info, at + 2, "height", 1, INT32_MAX),
           floatArrayArg(info, at + 3, "coefficients"),
           floatArrayArg(info, at + 4, "matrices"),
           0};
  a.n = mapFloats(info, a.w, a.h);
  needFloats(info, a.map, a.n, "map");
  needFloats(info, a.sh, 27, "coefficients");
  needFloats(info, a.mat, 48, "matrices");
  if (sharesMemory(a.map, a.n, a.sh, 27) || sharesMemory(a.map, a.n, a.mat, 48) || sharesMemory(a.sh, 27, a.mat, 48)) {
    throw Napi::RangeError::New(info.Env(), "map, coefficients and matrices must not share memory");
  }
  return a;
}

class ShTask final : public Task {
 public:
  ShTask(float* map, int32_t w, int32_t h, float* sh, float* mat, const float* source)
      : map_(map), w_(w), h_(h), sh_(sh), mat_(mat), source_(source) {}
  void run(Progress& p) override {
    // The map copied from its source first, when one is given, in bands on
    // the pool: the caller's thread has no copy of its size to make.
    if (source_ != nullptr && !copyMap(p)) return;
    LatLongImage image(map_, w_, h_);
    if (!shRecord(image, sh_, mat_, p)) return;
    IrradianceMatrices matrices;
    std::memcpy(static_cast<void*>(&matrices), mat_, sizeof matrices);
    renderFromIrradianceMatrices(image, matrices);
  }

 private:
  bool copyMap(Progress& p) {
    const int64_t floats = static_cast<int64_t>(w_) * h_ * 3;
    constexpr int64_t kBand = int64_t{1} << 22;  // floats a task copies
    const int32_t bands = static_cast<int32_t>((floats + kBand - 1) / kBand);
    std::atomic<bool> stopped{false};
    runRows(bands, true, [&](int32_t b) {
      if (stopped.load(std::memory_order_relaxed) || p.stopRequested()) {
        stopped.store(true, std::memory_order_relaxed);
        return;
      }
      const int64_t first = b * kBand, n = std::min(kBand, floats - first);
      std::memcpy(map_ + first, source_ + first, static_cast<size_t>(n) * sizeof(float));
    });
    return !stopped.load();
  }

  float* map_;
  int32_t w_, h_;
  float* sh_;
  float* mat_;
  const float* source_;
};

// map (rendered back in place), width, height, coefficients (27), matrices
// (48)[, source (copied into map first)]
Decoded decodeSh(const Napi::CallbackInfo& info, size_t at) {
  const ShArgs a = shArgs(info, at);
  const FloatArray &map = a.map, &sh = a.sh, &mat = a.mat;
  const int32_t w = a.w, h = a.h, n = a.n;
  Decoded d{nullptr, {map.value, sh.value, mat.value}};
  // An optional source, copied into map before anything else.
  const float* source = nullptr;
  if (!info[at + 5].IsUndefined()) {
    const FloatArray src = floatArrayArg(info, at + 5, "source");
    needFloats(info, src, n, "source");
    if (sharesMemory(src, n, map, n) || sharesMemory(src, n, sh, 27) || sharesMemory(src, n, mat, 48)) {
      throw Napi::RangeError::New(info.Env(), "source must not share memory with the map, coefficients or matrices");
    }
    source = src.data;
    d.holds.push_back(src.value);
  }
  d.task = std::make_unique<ShTask>(map.data, w, h, sh.data, mat.data, source);
  return d;
}

// calcSH9's record alone: the coefficients and matrices of a map it only
// reads (the bake renders its previews of them row by row).
class ShRecordTask final : public Task {
 public:
  ShRecordTask(const float* map, int32_t w, int32_t h, float* sh, float* mat)
      : map_(map), w_(w), h_(h), sh_(sh), mat_(mat) {}
  void run(Progress& p) override {
    // projectSH9 reads the pixels only.
    LatLongImage image(const_cast<float*>(map_), w_, h_);
    shRecord(image, sh_, mat_, p);
  }

 private:
  const float* map_;
  int32_t w_, h_;
  float* sh_;
  float* mat_;
};

// map (read only), width, height, coefficients (27), matrices (48)
Decoded decodeShRecord(const Napi::CallbackInfo& info, size_t at) {
  const ShArgs a = shArgs(info, at);
  return {std::make_unique<ShRecordTask>(a.map.data, a.w, a.h, a.sh.data, a.mat.data),
          {a.map.value, a.sh.value, a.mat.value}};
}

class TestLightTask final : public Task {
 public:
  TestLightTask(float* out, int32_t w, int32_t h) : out_(out), w_(w), h_(h) {}
  void run(Progress&) override {
    LatLongImage image(out_, w_, h_);
    fillFromSource(image, TestLightSource());
  }

 private:
  float* out_;
  int32_t w_, h_;
};

// output, width, height
Decoded decodeTestLight(const Napi::CallbackInfo& info, size_t at) {
  const FloatArray out = floatArrayArg(info, at, "output");
  const int32_t w = intArg(info, at + 1, "width", 1, INT32_MAX);
  const int32_t h = intArg(info, at + 2, "height", 1, INT32_MAX);
  needFloats(info, out, mapFloats(info, w, h), "output");
  return {std::make_unique<TestLightTask>(out.data, w, h), {out.value}};
}

class BrdfTask final : public Task {
 public:
  BrdfTask(int32_t size, int32_t samples, float* out) : size_(size), samples_(samples), out_(out) {}
  void run(Progress& p) override { brdfTable(size_, samples_, out_, p); }

 private:
  int32_t size_, samples_;
  float* out_;
};

// size, samples, output (size * size * 2 floats)
Decoded decodeBrdf(const Napi::CallbackInfo& info, size_t at) {
  const int32_t size = intArg(info, at, "size", 2, 4096);
  const int32_t samples = intArg(info, at + 1, "samples", 1, 1 << 20);
  const FloatArray out = floatArrayArg(info, at + 2, "output");
  needFloats(info, out, static_cast<int64_t>(size) * size * 2, "output");
  return {std::make_unique<BrdfTask>(size, samples, out.data), {out.value}};
}

// The pool's threads for every call of the process (Workers included): n >= 1
// caps them, 0 lifts the cap. Returns the threads a call now uses.
Napi::Value setConcurrency(const Napi::CallbackInfo& info) {
  setThreadLimit(intArg(info, 0, "concurrency", 0, 1 << 16));
  return Napi::Number::New(info.Env(), poolThreads());
}

Napi::Value concurrency(const Napi::CallbackInfo& info) { return Napi::Number::New(info.Env(), poolThreads()); }

Napi::Value processors(const Napi::CallbackInfo& info) { return Napi::Number::New(info.Env(), availableProcessors()); }

Napi::Value releaseLarge(const Napi::CallbackInfo& info) {
  return Napi::Number::New(info.Env(), static_cast<double>(releaseLargeBuffers(info.Env())));
}

// ORBISENE_THREADS=n caps the pool as setConcurrency(n) would, once per
// process (Workers share the pool); anything but a positive integer is
// ignored, as libuv ignores a bad UV_THREADPOOL_SIZE.
void threadsFromEnvironment() {
  static std::once_flag once;
  std::call_once(once, [] {
    const char* text = std::getenv("ORBISENE_THREADS");
    if (text == nullptr || *text == '\0') return;
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    if (*end == '\0' && n >= 1 && n <= (1 << 16)) setThreadLimit(static_cast<int>(n));
  });
}

Napi::Object init(Napi::Env env, Napi::Object exports) {
  threadsFromEnvironment();
  ModuleState* state = new ModuleState;
  env.SetInstanceData(state);  // deleted with the environment
  ClosingFlag closing = state->closing;
  // Calls still running when their environment goes stop at the next row.
  env.AddCleanupHook([closing]() { closing->store(true); });
  addPair<decodePrefilter>(env, exports, "prefilter");
  addPair<decodeIrradiance>(env, exports, "irradiance");
  addPair<decodeDownsample>(env, exports, "downsample");
  addPair<decodeClean>(env, exports, "replaceBadTexels");
  addPair<decodeClamp>(env, exports, "clampLuminance");
  addPair<decodeCubeFaces>(env, exports, "cubeFaces");
  addPair<decodeSh>(env, exports, "sphericalHarmonics");
  addPair<decodeShRecord>(env, exports, "sphericalHarmonicsRecord");
  addPair<decodeTestLight>(env, exports, "testLight");
  addPair<decodeBrdf>(env, exports, "brdf");
  addFilterFunctions(env, exports);
  addSignalFunctions(env, exports);
  addFormatFunctions(env, exports);
#ifdef ORBISENE_ZSTD
  addZstdFunctions(env, exports);
#endif
  addExrFunctions(env, exports);
  exports.Set("releaseLargeBuffers", Napi::Function::New(env, releaseLarge, "releaseLargeBuffers"));
  exports.Set("setConcurrency", Napi::Function::New(env, setConcurrency, "setConcurrency"));
  exports.Set("concurrency", Napi::Function::New(env, concurrency, "concurrency"));
  exports.Set("availableProcessors", Napi::Function::New(env, processors, "availableProcessors"));
  return exports;
}

}  // namespace
}  // namespace napi
}  // namespace orbisene

static Napi::Object InitOrbisene(Napi::Env env, Napi::Object exports) { return orbisene::napi::init(env, exports); }

NODE_API_MODULE(orbisene_napi, InitOrbisene)
