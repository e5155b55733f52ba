// The file formats' functions of the Node-API module; see formats.cc.
#ifndef ORBISENE_NAPI_FORMATS_H
#define ORBISENE_NAPI_FORMATS_H

#include <napi.h>

namespace orbisene {
namespace napi {

void addFormatFunctions(Napi::Env env, Napi::Object exports);

}  // namespace napi
}  // namespace orbisene

#endif  // ORBISENE_NAPI_FORMATS_H
