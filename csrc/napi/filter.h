// The bake's filtering core (csrc/filter/) in the Node-API module.
#ifndef ORBISENE_NAPI_FILTER_H
#define ORBISENE_NAPI_FILTER_H

#include <napi.h>

namespace orbisene {
namespace napi {

// filterCubes(onProgress, stopFlag, input, width, height, jobs) and
// filterCubesSync(input, width, height, jobs); a job is
// { kind: 'specular' | 'irradiance', size, roughness, output }.
void addFilterFunctions(Napi::Env env, Napi::Object exports);

}  // namespace napi
}  // namespace orbisene

#endif  // ORBISENE_NAPI_FILTER_H
