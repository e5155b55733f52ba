// Every line goes to the host's stdout at once, so it arrives in order with the
// host's own output and shows up live in a log.
#ifndef ORBISENE_PRINT_H
#define ORBISENE_PRINT_H

#include <cstdio>

namespace orbisene {

template <typename... Args>
inline void say(const char* format, Args... args) {
  std::printf(format, args...);
  std::fflush(stdout);
}

inline void say(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

}  // namespace orbisene

#endif  // ORBISENE_PRINT_H
