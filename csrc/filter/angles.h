// Pi for the filtering core, which works in double: the core's float kPi
// widened is a different number, and the two must not be mixed up.
#ifndef ORBISENE_FILTER_ANGLES_H
#define ORBISENE_FILTER_ANGLES_H

namespace orbisene {
namespace filter {

constexpr double kPi = 3.14159265358979323846;

}  // namespace filter
}  // namespace orbisene

#endif  // ORBISENE_FILTER_ANGLES_H
