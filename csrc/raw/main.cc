// Module record, registration, argument decoding and the six script handlers.
// Handlers turn script values into plain spans and numbers; the workers never
// see an engine type.
#include <node.h>
#include <v8.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "../core/cubemap.h"
#include "../core/diffuse.h"
#include "../core/irradiance.h"
#include "../core/latlong.h"
#include "../core/nextlevel.h"
#include "../core/prefilter.h"
#include "../core/sizes.h"
#include "../core/testlight.h"
#include "print.h"

namespace orbisene {
namespace {

using v8::FunctionCallbackInfo;
using v8::Local;
using v8::Value;

// Borrowed view of script memory: the engine owns the bytes, so a span is for use within the
// handler call that decoded it.
struct ByteSpan {
  void* data = nullptr;
  uint64_t byteLength = 0;
};

// Why a buffer argument was refused. bufferArg only classifies and prints nothing; takeBuffer
// turns the status into a message.
enum class BufferStatus { kOk, kNotBuffer, kMisaligned, kTooLarge };

Local<Value> argAt(const FunctionCallbackInfo<Value>& info, int i) {
  return info[i];  // undefined past the argument count
}

// A view means exactly its own bytes: writing through a subarray or a pooled
// Buffer must never touch the rest of the underlying memory.
BufferStatus bufferArg(Local<Value> value, ByteSpan* span) {
  if (value->IsArrayBuffer()) {
    Local<v8::ArrayBuffer> buffer = value.As<v8::ArrayBuffer>();
    span->data = buffer->Data();
    span->byteLength = buffer->ByteLength();
  } else if (value->IsArrayBufferView()) {
    Local<v8::ArrayBufferView> view = value.As<v8::ArrayBufferView>();
    Local<v8::ArrayBuffer> buffer = view->Buffer();
    const size_t length = view->ByteLength();
    char* base = static_cast<char*>(buffer->Data());
    // No offset is added to a null base. An empty view reports the base as well, so an empty view
    // at offset 2 is not refused as misaligned.
    span->data = (base == nullptr || length == 0) ? base : base + view->ByteOffset();
    span->byteLength = length;
  } else {
    return BufferStatus::kNotBuffer;
  }
  // Pixels are float32: a view at an odd offset cannot hold them.
  if ((reinterpret_cast<uintptr_t>(span->data) & 3u) != 0) return BufferStatus::kMisaligned;
  // The span is already filled in at this point, which lets takeBuffer print the refused length.
  if (span->byteLength > static_cast<uint64_t>(INT32_MAX)) return BufferStatus::kTooLarge;
  return BufferStatus::kOk;
}

// Converts as JavaScript's ToInt32 does, modulo 2^32: 2.9 gives 2, 4294967297 gives 1, 2147483648
// gives -2147483648 and NaN gives 0. Values that are not numbers are refused rather than coerced,
// so the string "8" fails. On false, *out is untouched.
bool wrappedIntArg(v8::Isolate* isolate, Local<Value> value, int32_t* out) {
  if (!value->IsNumber()) return false;
  v8::Local<v8::Int32> converted;
  if (!value->ToInt32(isolate->GetCurrentContext()).ToLocal(&converted)) return false;
  *out = converted->Value();
  return true;
}

// Differs from wrappedIntArg outside int32: 4294967297 gives INT32_MIN here, not 1, so an
// oversized size turns negative instead of becoming a small plausible one. Inside the range both
// drop the fraction toward zero.
bool truncatedIntArg(v8::Isolate* isolate, Local<Value> value, int32_t* out) {
  if (!value->IsNumber()) return false;
  v8::Local<v8::Number> converted;
  if (!value->ToNumber(isolate->GetCurrentContext()).ToLocal(&converted)) return false;
  // Truncating before the range test lets 2147483647.5 through as 2147483647.
  const double d = std::trunc(converted->Value());
  // NaN, the infinities and everything outside int32 saturate to INT32_MIN.
  *out = (d >= -2147483648.0 && d <= 2147483647.0) ? static_cast<int32_t>(d) : INT32_MIN;
  return true;
}

// Narrows a script number to float. On false, *out keeps its value, which jsPrefilterDiff relies
// on for its default scale.
bool floatArg(v8::Isolate* isolate, Local<Value> value, float* out) {
  if (!value->IsNumber()) return false;
  v8::Local<v8::Number> converted;
  if (!value->ToNumber(isolate->GetCurrentContext()).ToLocal(&converted)) return false;
  const double d = converted->Value();
  // Beyond the float range the nearest float is an infinity of the same sign;
  // a plain conversion there would be undefined behaviour.
  constexpr double kRoundsToInfinity = 3.4028235677973366e38;  // FLT_MAX + half an ulp
  // The comparison includes the limit itself: a tie between FLT_MAX and the next step rounds to
  // even, which is infinity. NaN fails both comparisons and reaches the plain cast, which keeps it
  // NaN.
  if (d >= kRoundsToInfinity) {
    *out = HUGE_VALF;
  } else if (d <= -kRoundsToInfinity) {
    *out = -HUGE_VALF;
  } else {
    *out = static_cast<float>(d);
  }
  return true;
}

// Decodes a buffer argument; on failure prints `notBuffer` (formatted with the
// index where it has a %d) or the line for a misaligned or oversized view.
bool takeBuffer(const FunctionCallbackInfo<Value>& info, int index, const char* name, const char* notBuffer,
                ByteSpan* span) {
  switch (bufferArg(argAt(info, index), span)) {
    case BufferStatus::kOk:
      return true;
    case BufferStatus::kNotBuffer:
      // Some callers' messages have the parameter number written in, others leave a %d for it; the
      // index is passed only where the format consumes it.
      if (std::strstr(notBuffer, "%d") != nullptr) {
        say(notBuffer, index);
      } else {
        say(notBuffer);
      }
      return false;
    case BufferStatus::kMisaligned:
      say("param %d error: %s view starts at a byte offset that is not a multiple of 4\n", index, name);
      return false;
    case BufferStatus::kTooLarge:
      say("param %d error: %s holds %llu bytes, more than 2147483647\n", index, name,
          static_cast<unsigned long long>(span->byteLength));
      return false;
  }
  return false;
}

// The narrowing loses nothing for a span that bufferArg accepted, since its limit is INT32_MAX. Do
// not use it on a span that was refused.
inline int32_t lengthOf(const ByteSpan& span) { return static_cast<int32_t>(span.byteLength); }

// The map behind `span` must hold width x height pixels whenever both sizes are
// positive, since then all of it may be read.
bool checkMapBuffer(const ByteSpan& span, int32_t width, int32_t height, const char* name) {
  // A size of zero or below asks for no pixels, so it passes here whatever the buffer holds. A
  // caller that needs a real map must test the sizes itself, as jsGetCubmap does.
  if (width <= 0 || height <= 0) return true;
  int32_t bytes = 0;
  if (!mapBytes(width, height, &bytes)) {
    say("map size %d x %d too large! should be at most 2147483647 bytes \n", width, height);
    return false;
  }
  // A pixel takes 12 bytes, three floats: a 4 x 2 map needs 96. A longer buffer is accepted.
  if (lengthOf(span) < bytes) {
    say("%s size [%d] too small! should %d \n", name, lengthOf(span), bytes);
    return false;
  }
  return true;
}

// Arguments are decoded in order, and the first bad one prints a line and ends the call: nothing
// is thrown, and script gets undefined either way. Results go back through obuff, whose memory is
// handed over directly. Both byte lengths travel with the pointers.
void jsPrefilter(const FunctionCallbackInfo<Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  ByteSpan input, output;
  int32_t width = 0, height = 0;
  float roughness = 0.0f;
  if (!takeBuffer(info, 0, "inbuff", "param %d error, need ArrayBuffer\n", &input)) return;
  if (!wrappedIntArg(isolate, argAt(info, 1), &width)) return say("param 2 error: width {number}\n");
  if (!wrappedIntArg(isolate, argAt(info, 2), &height)) return say("param 3 error: height {number}\n");
  if (!floatArg(isolate, argAt(info, 3), &roughness)) return say("param 4 error: roughness {number}\n");
  if (!takeBuffer(info, 4, "obuff", "param 5 error: obuff {ArrayBuffer}\n", &output)) return;
  PrintedProgress printed;
  prefilterSpecular(static_cast<const float*>(input.data), width, height, roughness, static_cast<float*>(output.data),
                    lengthOf(output), lengthOf(input), printed);
}

// Same decoding pattern as jsPrefilter, with an optional fifth argument after the required ones.
void jsPrefilterDiff(const FunctionCallbackInfo<Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  ByteSpan input, output;
  int32_t width = 0, height = 0;
  if (!takeBuffer(info, 0, "inbuff", "param 1 error:inbuff {ArrayBuffer}\n", &input)) return;
  if (!wrappedIntArg(isolate, argAt(info, 1), &width)) return say("param 2 error: width {number}\n");
  if (!wrappedIntArg(isolate, argAt(info, 2), &height)) return say("param 3 error: height {number}\n");
  if (!takeBuffer(info, 3, "obuff", "param 4 error: obuff {ArrayBuffer}\n", &output)) return;
  float scale = 1.0f;
  // A missing or non-number scale is no error: floatArg returns false, scale stays 1 and nothing
  // is printed. The line therefore appears only when the script passed a number.
  if (floatArg(isolate, argAt(info, 4), &scale)) say("scale=%f\n", static_cast<double>(scale));
  PrintedProgress printed;
  convolveDiffuse(static_cast<const float*>(input.data), width, height, static_cast<float*>(output.data),
                  lengthOf(output), scale, lengthOf(input), printed);
}

// The sizes use the truncating conversion, unlike the two handlers above: a width of 4294967298
// arrives as INT32_MIN, where wrapping would have made it 2.
void jsNextLevel(const FunctionCallbackInfo<Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  ByteSpan input, output;
  int32_t width = 0, height = 0;
  if (!takeBuffer(info, 0, "ibuff", "param 0 error: ibuff {ArrayBuffer}\n", &input)) return;
  if (!truncatedIntArg(isolate, argAt(info, 1), &width)) return say("param 1 error: width {number}\n");
  if (!truncatedIntArg(isolate, argAt(info, 2), &height)) return say("param 2 error: height {number}\n");
  if (!takeBuffer(info, 3, "obuff", "param 5 error: obuff {ArrayBuffer}\n", &output)) return;
  PrintedProgress printed;
  downsampleHalf(static_cast<const float*>(input.data), width, height, static_cast<float*>(output.data),
                 lengthOf(output), lengthOf(input), printed);
}

// Edge of a square face with exactly this many pixels, tried over the powers of two from 8 to
// 1024; 0 for any other count. 65536 gives 256, while 100 gives 0 although it is a square. The
// largest product, 1048576, is far inside int32.
int32_t faceSizeFor(int32_t pixels) {
  for (int32_t size = 8; size <= 1024; size *= 2) {
    if (size * size == pixels) return size;
  }
  return 0;
}

// The script passes no face size: it follows from the length of obuff. That buffer must therefore
// fit one face exactly, and spare room at its end is an error rather than ignored.
void jsGetCubmap(const FunctionCallbackInfo<Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  ByteSpan input, output;
  int32_t width = 0, height = 0, dir = 0;
  if (!takeBuffer(info, 0, "ibuff", "param 0 error: ibuff {ArrayBuffer}\n", &input)) return;
  if (!truncatedIntArg(isolate, argAt(info, 1), &width)) return say("param 1 error: width {number}\n");
  if (!truncatedIntArg(isolate, argAt(info, 2), &height)) return say("param 2 error: height {number}\n");
  if (!truncatedIntArg(isolate, argAt(info, 3), &dir)) return say("param 3 error: dir{number}\n");
  if (!takeBuffer(info, 4, "obuff", "param 5 error: obuff {ArrayBuffer}\n", &output)) return;
  const int32_t outBytes = lengthOf(output);
  if (outBytes % 12 != 0) {
    return say("out buffer size error，%d, 应该是12的倍数把最起码。\n", outBytes);
  }
  // For example, 786432 bytes are 65536 pixels, which faceSizeFor turns into a face of 256 x 256.
  const int32_t pixels = outBytes / 12;
  const int32_t size = faceSizeFor(pixels);
  if (size == 0) {
    // The edge shown is the square root cut to an integer, so 5000 pixels print as 70.
    return say("cubmap的宽度不能超过 1024， 不能小于8,要求的是 %d\n",
               static_cast<int32_t>(std::sqrt(static_cast<double>(pixels))));
  }
  // Every face pixel samples somewhere in the map, so it must be a whole map.
  if (width < 1 || height < 1) {
    return say("map size %d x %d error: width and height must be at least 1\n", width, height);
  }
  // Must follow the test above, because checkMapBuffer lets sizes below 1 pass.
  if (!checkMapBuffer(input, width, height, "ibuff")) return;
  const LatLongImage image(static_cast<float*>(input.data), width, height);
  PrintedProgress printed;
  renderCubeFace(image, dir, size, static_cast<float*>(output.data), outBytes, printed);
}

// Takes one input map and two further buffers, which go on as untyped pointers with their byte
// lengths. The handler measures the map alone against the sizes.
void jsCalcSH9(const FunctionCallbackInfo<Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  ByteSpan map, shbuff, matbuff;
  int32_t width = 0, height = 0;
  if (!takeBuffer(info, 0, "ibuff", "param %d error, need ArrayBuffer\n", &map)) return;
  if (!truncatedIntArg(isolate, argAt(info, 1), &width)) return say("param ##arg## error: width {number}\n");
  if (!truncatedIntArg(isolate, argAt(info, 2), &height)) return say("param ##arg## error: width {number}\n");
  if (!takeBuffer(info, 3, "shbuff", "param %d error, need ArrayBuffer\n", &shbuff)) return;
  if (!takeBuffer(info, 4, "matbuff", "param %d error, need ArrayBuffer\n", &matbuff)) return;
  // Runs once every argument is decoded, so a wrong type is reported ahead of a map that is too
  // small.
  if (!checkMapBuffer(map, width, height, "ibuff")) return;
  LatLongImage image(static_cast<float*>(map.data), width, height);
  PrintedProgress printed;
  projectAndRenderSH9(image, shbuff.data, lengthOf(shbuff), matbuff.data, lengthOf(matbuff), printed);
}

// The map is the sole buffer of this call, and it is measured before the image is built over its
// memory.
void jsTest1(const FunctionCallbackInfo<Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  ByteSpan map;
  int32_t width = 0, height = 0;
  if (!takeBuffer(info, 0, "ibuff", "param %d error, need ArrayBuffer\n", &map)) return;
  if (!truncatedIntArg(isolate, argAt(info, 1), &width)) return say("param 1 error: width {number}\n");
  if (!truncatedIntArg(isolate, argAt(info, 2), &height)) return say("param 2 error: height {number}\n");
  if (!checkMapBuffer(map, width, height, "ibuff")) return;
  LatLongImage image(static_cast<float*>(map.data), width, height);
  // The source is a temporary: it lives until this call returns and no longer.
  fillFromSource(image, TestLightSource());
}

// Makes a function from the callback and stores it on target under name. The handle scope frees
// the local handles on return; the function survives because target refers to it.
void registerFunction(Local<v8::Object> target, const char* name, v8::FunctionCallback callback) {
  v8::Isolate* isolate = v8::Isolate::GetCurrent();
  v8::HandleScope scope(isolate);
  Local<v8::Context> context = isolate->GetCurrentContext();
  // The empty signature accepts any receiver, the 0 is the function's reported length, and kAllow
  // lets script call it with new as well.
  Local<v8::FunctionTemplate> tpl = v8::FunctionTemplate::New(isolate, callback, Local<Value>(), Local<v8::Signature>(),
                                                              0, v8::ConstructorBehavior::kAllow);
  Local<v8::Function> fn;
  Local<v8::String> key;
  // An engine that cannot make the function or its name leaves it out rather
  // than crash the host while it loads the module.
  if (tpl.IsEmpty() || !tpl->GetFunction(context).ToLocal(&fn)) return;
  if (!v8::String::NewFromUtf8(isolate, name, v8::NewStringType::kNormal, -1).ToLocal(&key)) return;
  // Without this the function's own name would be empty, since the property key does not set it.
  fn->SetName(key);
  // FromMaybe reads the outcome without aborting the process, which Check or FromJust would do
  // when the store failed.
  target->Set(context, key, fn).FromMaybe(false);
}

}  // namespace

// These strings are the names script calls, so their spelling, "getCubmap" included, is part of
// the interface and must stay. The parameter list is the one Node's registration callback type
// expects.
void initAddon(Local<v8::Object> exports, Local<v8::Value>, void*) {
  registerFunction(exports, "prefilter", jsPrefilter);
  registerFunction(exports, "prefilterDiff", jsPrefilterDiff);
  registerFunction(exports, "nextlevel", jsNextLevel);
  registerFunction(exports, "getCubmap", jsGetCubmap);
  registerFunction(exports, "calcSH9", jsCalcSH9);
  registerFunction(exports, "test1", jsTest1);
}

}  // namespace orbisene

extern "C" {

// Node keeps a pointer to this record and writes to it while loading, so it has static storage and
// is not const. The fields are positional and must keep the order of node_module.
// NODE_MODULE_VERSION ties the binary to one ABI; Node refuses to load it under another.
static node::node_module orbiseneModule = {
    NODE_MODULE_VERSION,
    0,
    nullptr,
    __FILE__,
    reinterpret_cast<node::addon_register_func>(orbisene::initAddon),
    nullptr,
    "addon",
    nullptr,
    nullptr,
};

// Hands the record to the host while it maps the file, before the load returns.
__attribute__((constructor, visibility("default"))) void _register_addon_(void) {
  node_module_register(&orbiseneModule);
}

}  // extern "C"
