// What a kernel tells whoever called it while it runs, and how that caller
// stops it, without the kernel knowing who the caller is: the raw binding
// prints its lines (csrc/raw/print.h), the Node-API module turns rows into
// progress numbers and failures into error values. The core never prints.
#ifndef ORBISENE_PROGRESS_H
#define ORBISENE_PROGRESS_H

#include <cstdarg>
#include <cstdint>
#include <cstdio>  // vsnprintf: a line is formed here, printed only by a caller

namespace orbisene {

// Implementations never throw (the core has no exceptions) and stay valid for
// the whole kernel call.
class Progress {
 public:
  // Row `row` of `rows` is about to be computed. Called on the kernel's
  // calling thread, in ascending row order, each row at most once.
  virtual void row(int32_t row, int32_t rows) noexcept {
    (void)row;
    (void)rows;
  }

  // Polled between rows, from any thread of the call. Once it returned true
  // the kernel starts no further row and returns; its output is then
  // incomplete and the caller discards it.
  virtual bool stopRequested() noexcept { return false; }

  // A line the raw binding prints as it is (a status such as "complete!\n");
  // other callers may drop it.
  virtual void line(const char* text) noexcept { (void)text; }

  // The call cannot be done; `text` says why, as the raw binding prints it
  // (newline included). Called at most once, before the kernel returns.
  virtual void fail(const char* text) noexcept { (void)text; }

 protected:
  ~Progress() = default;
};

// Reports nothing and never stops: for callers that only want the result.
class QuietProgress final : public Progress {};

namespace progress_detail {
// Longer than any line the kernels form; a longer one is cut, not overrun.
constexpr int kLineBytes = 512;
}  // namespace progress_detail

// printf-style forms of line() and fail().
inline void linef(Progress& progress, const char* format, ...) __attribute__((format(printf, 2, 3)));
inline void linef(Progress& progress, const char* format, ...) {
  char text[progress_detail::kLineBytes];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  progress.line(text);
}

inline void failf(Progress& progress, const char* format, ...) __attribute__((format(printf, 2, 3)));
inline void failf(Progress& progress, const char* format, ...) {
  char text[progress_detail::kLineBytes];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  progress.fail(text);
}

}  // namespace orbisene

#endif  // ORBISENE_PROGRESS_H
