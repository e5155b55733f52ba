// Calls on libuv's pool and on the calling thread; see job.h.
#include "job.h"

#include <cstddef>
#include <cstring>
#include <utility>

#include "../core/pages.h"
#include "../core/pool.h"

namespace orbisene {
namespace napi {

void CallProgress::row(int32_t row, int32_t rows) noexcept {
  if (sink_ == nullptr || rows <= 0 || row <= 0) return;
  // Rows are announced on the call's own thread, in order: no lock needed.
  const auto now = std::chrono::steady_clock::now();
  if (reportedOnce_ && now - lastReport_ < kReportInterval) return;
  if (!reportedOnce_) {
    reportedOnce_ = true;
    lastReport_ = now;
    return;  // the interval starts with the first row
  }
  lastReport_ = now;
  sink_(sinkContext_, static_cast<double>(row) / static_cast<double>(rows));
}

bool CallProgress::stopRequested() noexcept {
  if (callbackStop_.load(std::memory_order_relaxed)) return true;
  if (closing_ && closing_->load(std::memory_order_relaxed)) return true;
  return stopWord_ != nullptr && __atomic_load_n(stopWord_, __ATOMIC_RELAXED) != 0;
}

void CallProgress::fail(const char* text) noexcept {
  if (failed_) return;
  failed_ = true;
  try {
    message_ = text;
    while (!message_.empty() && (message_.back() == '\n' || message_.back() == ' ')) message_.pop_back();
  } catch (...) {
    message_.clear();  // no memory for the text: the call still fails, unnamed
  }
}

std::string CallProgress::errorText() const {
  return "orbisene: " + (message_.empty() ? std::string("out of memory") : message_);
}

namespace {

const int32_t* stopWordOf(const Napi::Value& flag) {
  if (!flag.IsTypedArray()) return nullptr;
  Napi::TypedArray array = flag.As<Napi::TypedArray>();
  if (array.TypedArrayType() != napi_int32_array || array.ElementLength() < 1) return nullptr;
  return static_cast<const int32_t*>(array.As<Napi::Int32Array>().Data());
}

class AsyncJob final : public Napi::AsyncProgressWorker<double> {
 public:
  AsyncJob(Napi::Env env, std::unique_ptr<Task> task, const Holds& holds, ClosingFlag closing)
      : Napi::AsyncProgressWorker<double>(env, "orbisene"),
        deferred_(Napi::Promise::Deferred::New(env)),
        task_(std::move(task)),
        progress_(stopWordOf(holds.stopFlag), std::move(closing),
                  holds.onProgress.IsFunction() ? &AsyncJob::sink : nullptr, this) {
    for (const Napi::Value& v : holds.values) kept_.push_back(Napi::Persistent(v.As<Napi::Object>()));
    if (holds.stopFlag.IsTypedArray()) kept_.push_back(Napi::Persistent(holds.stopFlag.As<Napi::Object>()));
    if (holds.onProgress.IsFunction()) onProgress_ = Napi::Persistent(holds.onProgress.As<Napi::Function>());
  }

  Napi::Promise promise() const { return deferred_.Promise(); }

 protected:
  void Execute(const ExecutionProgress& execution) override {
    execution_ = &execution;
    if (task_->usesTurn()) {
      PoolTurn turn(progress_);
      if (turn.acquired()) task_->run(progress_);
    } else {
      task_->run(progress_);
    }
    execution_ = nullptr;
    stopped_ = progress_.stopRequested();
    if (progress_.failed() && !stopped_) SetError(progress_.errorText());
  }

  // These run on the event loop, also while a Worker's environment is torn
  // down: then every script call fails, and the failure must not escape
  // (node-addon-api would end the process).
  void OnProgress(const double* data, size_t count) override {
    if (count == 0 || onProgress_.IsEmpty() || !callbackError_.IsEmpty()) return;
    try {
      onProgress_.Value().Call({Napi::Number::New(Env(), data[0])});
    } catch (const Napi::Error& e) {
      // A throwing callback ends the call with its error.
      progress_.stopForCallback();
      try {
        callbackError_ = Napi::Persistent(e.Value());
      } catch (const Napi::Error&) {
        // the environment is going; nobody waits for the error
      }
    }
  }

  void OnOK() override {
    try {
      if (!callbackError_.IsEmpty()) return deferred_.Reject(callbackError_.Value());
      if (!stopped_) {
        try {
          task_->finish(Env());
        } catch (const Napi::Error& e) {
          return deferred_.Reject(e.Value());
        }
      }
      deferred_.Resolve(Napi::Boolean::New(Env(), !stopped_));
    } catch (const Napi::Error&) {
      // the environment is going; nobody waits for the result
    }
  }

  void OnError(const Napi::Error& e) override {
    try {
      if (!callbackError_.IsEmpty()) return deferred_.Reject(callbackError_.Value());
      deferred_.Reject(e.Value());
    } catch (const Napi::Error&) {
      // as in OnOK
    }
  }

 private:
  static void sink(void* self, double fraction) {
    AsyncJob* job = static_cast<AsyncJob*>(self);
    // Only the latest fraction is kept until the event loop takes it; a
    // report without memory for its copy is dropped.
    if (job->execution_ == nullptr) return;
    try {
      job->execution_->Send(&fraction, 1);
    } catch (...) {
    }
  }

  Napi::Promise::Deferred deferred_;
  std::unique_ptr<Task> task_;
  CallProgress progress_;
  const ExecutionProgress* execution_ = nullptr;
  std::vector<Napi::ObjectReference> kept_;
  Napi::FunctionReference onProgress_;
  Napi::ObjectReference callbackError_;
  bool stopped_ = false;
};

}  // namespace

namespace {

// Weak references to the large buffers among `values`, the dead ones dropped.
// Shared buffers are left out: other threads may still read them.
void rememberLarge(ModuleState& state, const std::vector<Napi::Value>& values) {
  for (const Napi::Value& v : values) {
    if (!v.IsTypedArray()) continue;
    Napi::ArrayBuffer buffer = v.As<Napi::TypedArray>().ArrayBuffer();
    if (!buffer.IsArrayBuffer() || buffer.ByteLength() < kLargeBuffer) continue;
    bool known = false;
    for (size_t k = 0; k < state.large.size();) {
      Napi::Object held = state.large[k].Value();
      if (held.IsEmpty()) {
        state.large.erase(state.large.begin() + static_cast<std::ptrdiff_t>(k));
        continue;
      }
      known = known || held.StrictEquals(buffer);
      ++k;
    }
    if (!known) state.large.push_back(Napi::Weak(buffer.As<Napi::Object>()));
  }
}

}  // namespace

int64_t releaseLargeBuffers(Napi::Env env) {
  ModuleState* state = env.GetInstanceData<ModuleState>();
  if (state == nullptr) return 0;
  Napi::HandleScope scope(env);
  // The handles keep each buffer alive while its pages go.
  std::vector<Napi::ArrayBuffer> alive;
  std::vector<ByteRange> ranges;
  for (Napi::ObjectReference& r : state->large) {
    Napi::Object held = r.Value();
    if (held.IsEmpty()) continue;
    Napi::ArrayBuffer buffer = held.As<Napi::ArrayBuffer>();
    if (buffer.IsDetached()) continue;
    alive.push_back(buffer);
    ranges.push_back(ByteRange{buffer.Data(), buffer.ByteLength()});
  }
  state->large.clear();
  if (ranges.size() > static_cast<size_t>(INT32_MAX)) return 0;
  return releasePages(ranges.data(), static_cast<int32_t>(ranges.size()));
}

Napi::Value startAsync(Napi::Env env, std::unique_ptr<Task> task, const Holds& holds) {
  ModuleState* state = env.GetInstanceData<ModuleState>();
  if (state != nullptr) rememberLarge(*state, holds.values);
  AsyncJob* job = new AsyncJob(env, std::move(task), holds, state != nullptr ? state->closing : nullptr);
  Napi::Promise promise = job->promise();
  job->Queue();  // deletes itself once settled
  return promise;
}

void runSync(Napi::Env env, Task& task) {
  ModuleState* state = env.GetInstanceData<ModuleState>();
  CallProgress progress(nullptr, state != nullptr ? state->closing : nullptr, nullptr, nullptr);
  bool ran = false;
  if (task.usesTurn()) {
    PoolTurn turn(progress);
    ran = turn.acquired();
    if (ran) task.run(progress);
  } else {
    ran = true;
    task.run(progress);
  }
  if (progress.failed()) throw Napi::Error::New(env, progress.errorText());
  if (ran && !progress.stopRequested()) task.finish(env);
}

}  // namespace napi
}  // namespace orbisene
