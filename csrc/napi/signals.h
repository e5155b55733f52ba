// The command line's last word on SIGINT and SIGTERM, in the Node-API module.
#ifndef ORBISENE_NAPI_SIGNALS_H
#define ORBISENE_NAPI_SIGNALS_H

#include <napi.h>

namespace orbisene {
namespace napi {

// guardSignals(graceMs) -> boolean and exitNow(code); see signals.cc.
void addSignalFunctions(Napi::Env env, Napi::Object exports);

}  // namespace napi
}  // namespace orbisene

#endif  // ORBISENE_NAPI_SIGNALS_H
