// OpenEXR files through the library, as calls of the Node-API module; see exr.cc.
#ifndef ORBISENE_NAPI_EXR_H
#define ORBISENE_NAPI_EXR_H

#include <napi.h>

namespace orbisene {
namespace napi {

void addExrFunctions(Napi::Env env, Napi::Object exports);

}  // namespace napi
}  // namespace orbisene

#endif  // ORBISENE_NAPI_EXR_H
