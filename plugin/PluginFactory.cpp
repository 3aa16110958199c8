#include "TessaroController.h"

#include <cstring>

// The bundle's one exported entry: the host creates the principal class through it.
extern "C" __attribute__((visibility("default"))) ExportPluginProtocol*
tessaroCreatePrincipalClass(const char* principalClass, ExportMgr* manager) {
    if (!principalClass || std::strcmp(principalClass, "TessaroController") != 0 || !manager)
        return nullptr;
    auto* controller = new TessaroController(manager);
    controller->loadInterface();
    return controller;
}
