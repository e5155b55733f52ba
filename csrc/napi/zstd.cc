/*
 * Gives script a synchronous compress and decompress pair over byte arrays. Each call checks its
 * arguments in order, throws a script error at the first bad one, then has the codec write
 * straight into a freshly made Buffer. Nothing is kept between calls.
 */
#include "zstd.h"

#include <cstdint>
#include <string>

#include "../formats/zstandard.h"

namespace orbisene {
namespace napi {
namespace {

// The most bytes one call makes or takes: what a Buffer may hold everywhere.
constexpr double kMostBytes = 4294967295.0;

// Borrowed from the script's array, not owned: the pointer holds only while that memory stays
// attached, so it must not outlive the call.
struct Bytes {
  const uint8_t* data;
  size_t length;
};

// A Node Buffer passes too, being a Uint8Array; other element types are refused, so the element
// count is also the byte count.
Bytes bytesArg(const Napi::CallbackInfo& info, size_t i) {
  Napi::Env env = info.Env();
  const Napi::Value v = info[i];
  if (!v.IsTypedArray() || v.As<Napi::TypedArray>().TypedArrayType() != napi_uint8_array) {
    throw Napi::TypeError::New(env, "bytes must be a Uint8Array");
  }
  Napi::Uint8Array a = v.As<Napi::Uint8Array>();
  if (a.ArrayBuffer().IsDetached()) throw Napi::TypeError::New(env, "bytes are detached");
  return Bytes{a.Data(), a.ElementLength()};
}

double numberArg(const Napi::CallbackInfo& info, size_t i, const char* name, double lo, double hi) {
  const Napi::Value v = info[i];
  if (!v.IsNumber()) throw Napi::TypeError::New(info.Env(), std::string(name) + " must be a number");
  const double d = v.As<Napi::Number>().DoubleValue();
  // The negated range test makes NaN fail too, and it comes first because casting a double beyond
  // int64 is undefined. 2.5 casts to 2, differs, and is refused.
  if (!(d >= lo && d <= hi) || d != static_cast<double>(static_cast<int64_t>(d))) {
    throw Napi::RangeError::New(info.Env(), std::string(name) + " must be an integer from " +
                                                std::to_string(static_cast<int64_t>(lo)) + " to " +
                                                std::to_string(static_cast<int64_t>(hi)));
  }
  return d;
}

Napi::Value compress(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  const Bytes in = bytesArg(info, 0);
  const int level = static_cast<int>(numberArg(info, 1, "level", 1, 22));
  const size_t bound = formats::zstdBound(in.length);
  if (static_cast<double>(bound) > kMostBytes)
    throw Napi::RangeError::New(env, "bytes are too many to compress at once");
  Napi::Buffer<uint8_t> out = Napi::Buffer<uint8_t>::New(env, bound);
  const size_t n = formats::zstdCompress(in.data, in.length, level, out.Data(), bound);
  if (n == 0) throw Napi::Error::New(env, "zstd: not enough memory to compress");
  // The copy holds just the n bytes written, so the result does not keep the larger bound-sized
  // Buffer alive.
  return Napi::Buffer<uint8_t>::Copy(env, out.Data(), n);
}

Napi::Value decompress(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  const Bytes in = bytesArg(info, 0);
  const size_t size = static_cast<size_t>(numberArg(info, 1, "size", 0, kMostBytes));
  // The caller's size alone sets this allocation, made before the data is looked at.
  Napi::Buffer<uint8_t> out = Napi::Buffer<uint8_t>::New(env, size);
  if (!formats::zstdDecompress(in.data, in.length, out.Data(), size)) {
    throw Napi::RangeError::New(env, "not Zstandard data of " + std::to_string(size) + " bytes");
  }
  return out;
}

}  // namespace

void addZstdFunctions(Napi::Env env, Napi::Object exports) {
  exports.Set("zstdCompressSync", Napi::Function::New(env, compress, "zstdCompressSync"));
  exports.Set("zstdDecompressSync", Napi::Function::New(env, decompress, "zstdDecompressSync"));
}

}  // namespace napi
}  // namespace orbisene
