// A second SIGINT or SIGTERM must end the process even when JavaScript cannot
// run: the main thread stuck in a system call, or exit() waiting for a pool
// thread that is. guardSignals puts a handler in front of the one installed
// before it (libuv's, which wakes the script's listeners and keeps working as
// before); from the second signal on a thread of its own waits graceMs for
// the script to finish and then ends the process with 128 + the second
// signal's number. exitNow ends it at once with a code, skipping exit()'s
// clean-up, which may wait on such a thread forever.
#include "signals.h"

#ifndef _WIN32
#include <errno.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#endif

#include <cstdlib>

#include "args.h"

namespace orbisene {
namespace napi {
namespace {

#ifndef _WIN32
constexpr int kSignals[] = {SIGINT, SIGTERM};
struct sigaction previous[2];
int wakeFds[2] = {-1, -1};
std::atomic<int> caught{0};
std::atomic<int> forcingSignal{0};
int graceMs = 0;

int slotOf(int sig) { return sig == SIGINT ? 0 : 1; }

void onSignal(int sig, siginfo_t* info, void* context) {
  const int saved = errno;
  const int n = caught.fetch_add(1) + 1;
  if (n == 2) {
    forcingSignal.store(sig);
    const char byte = 1;
    // Nothing to do when it fails: the script's own handling still runs.
    if (write(wakeFds[1], &byte, 1) < 0) {
    }
  }
  const struct sigaction& prev = previous[slotOf(sig)];
  if (prev.sa_flags & SA_SIGINFO) {
    if (prev.sa_sigaction != nullptr) prev.sa_sigaction(sig, info, context);
  } else if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN && prev.sa_handler != nullptr) {
    prev.sa_handler(sig);
  }
  errno = saved;
}

void watch() {
  char byte;
  while (read(wakeFds[0], &byte, 1) < 0 && errno == EINTR) {
  }
  struct timespec left = {graceMs / 1000, static_cast<long>(graceMs % 1000) * 1000000L};
  while (nanosleep(&left, &left) < 0 && errno == EINTR) {
  }
  std::_Exit(128 + forcingSignal.load());
}

// Installs once per process; false where a signal has no handler of the
// script's yet (the default action must stay the default) or on failure.
bool install(int ms) {
  static std::mutex lock;
  static bool done = false;
  std::lock_guard<std::mutex> hold(lock);
  if (done) return true;
  for (int k = 0; k < 2; k++) {
    struct sigaction now;
    if (sigaction(kSignals[k], nullptr, &now) != 0) return false;
    if (!(now.sa_flags & SA_SIGINFO) && (now.sa_handler == SIG_DFL || now.sa_handler == SIG_IGN)) return false;
  }
  if (pipe(wakeFds) != 0) return false;
  graceMs = ms;
  std::thread(watch).detach();
  for (int k = 0; k < 2; k++) {
    // What to chain to is in place before a signal can reach the new handler.
    sigaction(kSignals[k], nullptr, &previous[k]);
    struct sigaction mine;
    mine.sa_sigaction = onSignal;
    sigemptyset(&mine.sa_mask);
    mine.sa_flags = SA_SIGINFO | SA_RESTART;
    sigaction(kSignals[k], &mine, nullptr);
  }
  done = true;
  return true;
}
#endif

Napi::Value guardSignals(const Napi::CallbackInfo& info) {
  const int32_t ms = intArg(info, 0, "graceMs", 0, 60000);
#ifndef _WIN32
  return Napi::Boolean::New(info.Env(), install(ms));
#else
  (void)ms;
  return Napi::Boolean::New(info.Env(), false);
#endif
}

Napi::Value exitNow(const Napi::CallbackInfo& info) {
  const int32_t code = intArg(info, 0, "code", 0, 255);
  std::_Exit(code);
  return info.Env().Undefined();
}

}  // namespace

void addSignalFunctions(Napi::Env env, Napi::Object exports) {
  exports.Set("guardSignals", Napi::Function::New(env, guardSignals, "guardSignals"));
  exports.Set("exitNow", Napi::Function::New(env, exitNow, "exitNow"));
}

}  // namespace napi
}  // namespace orbisene
