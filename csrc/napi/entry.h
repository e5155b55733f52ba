// How a kernel group's functions enter the Node-API module: a decoder turns
// a call's arguments into a task of plain data, and each function comes in
// two forms, name(onProgress, stopFlag, ...arguments) -> Promise<boolean> on
// libuv's pool and nameSync(...arguments) on the calling thread.
#ifndef ORBISENE_NAPI_ENTRY_H
#define ORBISENE_NAPI_ENTRY_H

#include <napi.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "job.h"

namespace orbisene {
namespace napi {

struct Decoded {
  std::unique_ptr<Task> task;
  std::vector<Napi::Value> holds;
};

// The arguments of a task start at `at`: after onProgress and stopFlag in the
// Promise form, at 0 in the synchronous one.
using Decoder = Decoded (*)(const Napi::CallbackInfo& info, size_t at);

template <Decoder decode>
Napi::Value asyncEntry(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  const Napi::Value onProgress = info[0];
  const Napi::Value stopFlag = info[1];
  if (!onProgress.IsUndefined() && !onProgress.IsNull() && !onProgress.IsFunction()) {
    throw Napi::TypeError::New(env, "onProgress must be a function");
  }
  if (!stopFlag.IsUndefined() && !stopFlag.IsNull() &&
      !(stopFlag.IsTypedArray() && stopFlag.As<Napi::TypedArray>().TypedArrayType() == napi_int32_array &&
        stopFlag.As<Napi::TypedArray>().ElementLength() >= 1)) {
    throw Napi::TypeError::New(env, "stopFlag must be an Int32Array");
  }
  Decoded d = decode(info, 2);
  Holds holds{std::move(d.holds), onProgress, stopFlag};
  return startAsync(env, std::move(d.task), holds);
}

template <Decoder decode>
Napi::Value syncEntry(const Napi::CallbackInfo& info) {
  Decoded d = decode(info, 0);
  runSync(info.Env(), *d.task);
  return info.Env().Undefined();
}

template <Decoder decode>
void addPair(Napi::Env env, Napi::Object exports, const char* name) {
  exports.Set(name, Napi::Function::New(env, asyncEntry<decode>, name));
  const std::string sync = std::string(name) + "Sync";
  exports.Set(sync, Napi::Function::New(env, syncEntry<decode>, sync));
}

}  // namespace napi
}  // namespace orbisene

#endif  // ORBISENE_NAPI_ENTRY_H
