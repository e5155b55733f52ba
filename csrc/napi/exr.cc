// OpenEXR files from their bytes:
//   exrHeaderSync(bytes) -> { width, height, part, parts, compression, tiled, luminance }
//     (the header only; a RangeError with the reason when it reads no image)
//   exrPixels(onProgress, stopFlag, bytes, part, width, height, output) -> Promise
//     (the pixels on the pool, a stop asked between chunks), exrPixelsSync(...)
//   exrLibrary: the OpenEXR version the module was built with, or undefined.
#include "exr.h"

#include <cstdint>
#include <memory>

#include "../formats/exr.h"
#include "args.h"
#include "entry.h"

namespace orbisene {
namespace napi {
namespace {

struct Bytes {
  const uint8_t* data = nullptr;
  size_t length = 0;
  Napi::Value value;
};

Bytes bytesArg(const Napi::CallbackInfo& info, size_t at) {
  Napi::Env env = info.Env();
  const Napi::Value v = info[at];
  if (!v.IsTypedArray() || v.As<Napi::TypedArray>().TypedArrayType() != napi_uint8_array) {
    throw Napi::TypeError::New(env, "bytes must be a Uint8Array or Buffer");
  }
  Napi::Uint8Array a = v.As<Napi::Uint8Array>();
  if (a.ArrayBuffer().IsDetached()) throw Napi::TypeError::New(env, "bytes are detached");
  return Bytes{a.Data(), a.ElementLength(), v};
}

Napi::Value exrHeader(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  const Bytes bytes = bytesArg(info, 0);
  formats::ExrImage image;
  char message[formats::kExrMessageBytes];
  if (!formats::readExrHeader(bytes.data, bytes.length, image, message)) throw Napi::RangeError::New(env, message);
  Napi::Object o = Napi::Object::New(env);
  o.Set("width", image.width);
  o.Set("height", image.height);
  o.Set("part", image.part);
  o.Set("parts", image.parts);
  o.Set("compression", image.compression);
  o.Set("tiled", image.tiled);
  o.Set("luminance", image.luminance);
  return o;
}

class ExrPixelsTask final : public Task {
 public:
  ExrPixelsTask(const Bytes& bytes, const formats::ExrImage& image, float* out)
      : bytes_(bytes.data), size_(bytes.length), image_(image), out_(out) {}
  void run(Progress& p) override {
    char message[formats::kExrMessageBytes];
    if (!formats::readExrPixels(bytes_, size_, image_, out_, p, message) && !p.stopRequested()) p.fail(message);
  }

 private:
  const uint8_t* bytes_;
  size_t size_;
  formats::ExrImage image_;
  float* out_;
};

// bytes, part, width, height, output (width x height RGB floats)
Decoded decodeExrPixels(const Napi::CallbackInfo& info, size_t at) {
  Napi::Env env = info.Env();
  const Bytes bytes = bytesArg(info, at);
  formats::ExrImage image;
  image.part = intArg(info, at + 1, "part", 0, INT32_MAX);
  image.width = intArg(info, at + 2, "width", 1, INT32_MAX);
  image.height = intArg(info, at + 3, "height", 1, INT32_MAX);
  const FloatArray out = floatArrayArg(info, at + 4, "output");
  needFloats(info, out, mapFloats(info, image.width, image.height), "output");
  if (overlaps(bytes.data, static_cast<int64_t>(bytes.length), out.data, static_cast<int64_t>(out.length) * 4))
    throw Napi::RangeError::New(env, "output must not share memory with the bytes");
  // The header is read again by the task; the part's kind comes from there.
  char message[formats::kExrMessageBytes];
  formats::ExrImage found;
  if (!formats::readExrHeader(bytes.data, bytes.length, found, message)) throw Napi::RangeError::New(env, message);
  if (found.part != image.part || found.width != image.width || found.height != image.height)
    throw Napi::RangeError::New(env, "part, width and height must be those exrHeader gives");
  return {std::make_unique<ExrPixelsTask>(bytes, found, out.data), {bytes.value, out.value}};
}

}  // namespace

void addExrFunctions(Napi::Env env, Napi::Object exports) {
  exports.Set("exrHeaderSync", Napi::Function::New(env, exrHeader, "exrHeaderSync"));
  addPair<decodeExrPixels>(env, exports, "exrPixels");
  const char* version = formats::exrLibraryVersion();
  exports.Set("exrLibrary", version != nullptr ? Napi::Value(Napi::String::New(env, version)) : env.Undefined());
}

}  // namespace napi
}  // namespace orbisene
