// Argument checks of the Node-API module. The package's JS layer checks
// first and gives the user-facing messages; these make the module safe on its
// own: nothing it is handed can make a kernel read or write outside a buffer,
// or print.
#ifndef ORBISENE_NAPI_ARGS_H
#define ORBISENE_NAPI_ARGS_H

#include <napi.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "../core/pool.h"

namespace orbisene {
namespace napi {

struct FloatArray {
  float* data = nullptr;
  size_t length = 0;  // floats
  Napi::Value value;
};

inline FloatArray floatArrayArg(const Napi::CallbackInfo& info, size_t i, const char* name) {
  Napi::Env env = info.Env();
  Napi::Value v = info[i];
  if (!v.IsTypedArray() || v.As<Napi::TypedArray>().TypedArrayType() != napi_float32_array) {
    throw Napi::TypeError::New(env, std::string(name) + " must be a Float32Array");
  }
  Napi::Float32Array a = v.As<Napi::Float32Array>();
  if (a.ArrayBuffer().IsDetached()) throw Napi::TypeError::New(env, std::string(name) + " is detached");
  FloatArray out;
  out.data = a.Data();
  out.length = a.ElementLength();
  out.value = v;
  return out;
}

inline int32_t intArg(const Napi::CallbackInfo& info, size_t i, const char* name, int32_t lo, int32_t hi) {
  Napi::Env env = info.Env();
  Napi::Value v = info[i];
  if (!v.IsNumber()) throw Napi::TypeError::New(env, std::string(name) + " must be a number");
  const double d = v.As<Napi::Number>().DoubleValue();
  if (!(d >= lo && d <= hi) || d != static_cast<double>(static_cast<int64_t>(d))) {
    throw Napi::RangeError::New(
        env, std::string(name) + " must be an integer from " + std::to_string(lo) + " to " + std::to_string(hi));
  }
  return static_cast<int32_t>(d);
}

inline double numberArg(const Napi::CallbackInfo& info, size_t i, const char* name, double lo, double hi) {
  Napi::Env env = info.Env();
  Napi::Value v = info[i];
  if (!v.IsNumber()) throw Napi::TypeError::New(env, std::string(name) + " must be a number");
  const double d = v.As<Napi::Number>().DoubleValue();
  if (!(d >= lo && d <= hi)) throw Napi::RangeError::New(env, std::string(name) + " is out of range");
  return d;
}

// A width x height RGB map: both sizes at least 1 and its bytes within int32,
// as every kernel requires; returns the float count.
inline int32_t mapFloats(const Napi::CallbackInfo& info, int32_t width, int32_t height) {
  const int64_t pixels = static_cast<int64_t>(width) * height;
  if (pixels > INT32_MAX / 12) throw Napi::RangeError::New(info.Env(), "map is larger than 2^31 - 1 bytes");
  return static_cast<int32_t>(pixels * 3);
}

inline void needFloats(const Napi::CallbackInfo& info, const FloatArray& a, int64_t floats, const char* name) {
  if (static_cast<int64_t>(a.length) < floats) {
    throw Napi::RangeError::New(info.Env(), std::string(name) + " holds " + std::to_string(a.length) + " floats, " +
                                                std::to_string(floats) + " needed");
  }
}

inline bool sharesMemory(const FloatArray& a, int64_t aFloats, const FloatArray& b, int64_t bFloats) {
  return overlaps(a.data, aFloats * 4, b.data, bFloats * 4);
}

}  // namespace napi
}  // namespace orbisene

#endif  // ORBISENE_NAPI_ARGS_H
