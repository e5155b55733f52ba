// One call of the Node-API module: a task of plain data that runs a kernel,
// run either on libuv's thread pool (a Promise) or on the calling thread.
#ifndef ORBISENE_NAPI_JOB_H
#define ORBISENE_NAPI_JOB_H

#include <napi.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../core/progress.h"

namespace orbisene {
namespace napi {

// The kernel call with its arguments already decoded: it never sees a script
// value, so it may run on any thread. A stop (Ctrl-C, an AbortSignal) must end
// a bake of a 16384 x 8192 map within half a second whatever it is doing: a
// task asks progress.stopRequested() between pieces of work of a few
// milliseconds there (a band of rows, a chunk, a slice of a file), on every
// thread it runs on, and returns as soon as it says yes.
class Task {
 public:
  virtual ~Task() = default;
  virtual void run(Progress& progress) = 0;
  // On the calling thread after run finished without a stop or failure: a
  // task that makes new memory (an encoded file) hands it to script values
  // here. May throw a Napi::Error, which becomes the call's error.
  virtual void finish(Napi::Env env) { (void)env; }
  // False for a task whose work is runTasks pieces: it runs beside other
  // calls instead of waiting for a PoolTurn.
  virtual bool usesTurn() const { return true; }
};

// Set when the environment of a call goes away (a Worker that exits), so its
// calls stop at the next row. Shared with the calls, which may outlive the
// environment's own data by a moment.
using ClosingFlag = std::shared_ptr<std::atomic<bool>>;

// Progress of one call: rows become fractions, at most one every
// kReportInterval; a failure becomes the call's error; a stop comes from the
// caller's flag (a word the script sets with Atomics.store), the closing
// environment or a throwing progress callback.
class CallProgress final : public Progress {
 public:
  using Sink = void (*)(void* context, double fraction);
  static constexpr std::chrono::milliseconds kReportInterval{20};

  CallProgress(const int32_t* stopWord, ClosingFlag closing, Sink sink, void* sinkContext)
      : stopWord_(stopWord), closing_(std::move(closing)), sink_(sink), sinkContext_(sinkContext) {}

  void row(int32_t row, int32_t rows) noexcept override;
  bool stopRequested() noexcept override;
  void fail(const char* text) noexcept override;

  void stopForCallback() { callbackStop_.store(true); }
  bool failed() const { return failed_; }
  // The failure as the call's error message.
  std::string errorText() const;

 private:
  const int32_t* stopWord_;
  ClosingFlag closing_;
  Sink sink_;
  void* sinkContext_;
  std::atomic<bool> callbackStop_{false};
  bool reportedOnce_ = false;
  std::chrono::steady_clock::time_point lastReport_{};
  bool failed_ = false;
  std::string message_;
};

// What a call holds on to until it settles: its typed arrays (so that they
// are neither collected nor moved), the progress callback, the stop word.
struct Holds {
  std::vector<Napi::Value> values;
  Napi::Value onProgress;  // a function or undefined
  Napi::Value stopFlag;    // an Int32Array of length >= 1, or undefined
};

// Starts `task` on libuv's pool; the Promise resolves with true when it
// finished, false when it stopped on request, and rejects with its failure.
Napi::Value startAsync(Napi::Env env, std::unique_ptr<Task> task, const Holds& holds);

// Runs `task` on the calling thread; throws its failure.
void runSync(Napi::Env env, Task& task);

// Per-environment state: the closing flag its calls watch, and weak
// references to the large buffers its calls were given (releaseLargeBuffers).
struct ModuleState {
  ClosingFlag closing = std::make_shared<std::atomic<bool>>(false);
  std::vector<Napi::ObjectReference> large;
  ModuleState() = default;
  ModuleState(const ModuleState&) = delete;
  ModuleState& operator=(const ModuleState&) = delete;
  // The environment frees its references as it goes.
  ~ModuleState() {
    for (Napi::ObjectReference& r : large) r.SuppressDestruct();
  }
};

// Buffers of at least this many bytes are remembered for releaseLargeBuffers.
constexpr size_t kLargeBuffer = size_t{64} << 20;

// The large buffers of the environment's calls that are still alive, their
// whole pages given back to the system (read as zeros from then on), and
// the bytes that made; the list is emptied. Only for a process that is about
// to exit: the kernel then has little left to free.
int64_t releaseLargeBuffers(Napi::Env env);

}  // namespace napi
}  // namespace orbisene

#endif  // ORBISENE_NAPI_JOB_H
