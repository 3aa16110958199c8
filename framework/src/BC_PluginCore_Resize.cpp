#include "BC_Framework/BC_Framework.h"

// libvips resizer: filled in with the export work.

std::optional<QString> BC_PluginCore::resizeSaveAndReturnPath(const QString&, float, float) {
    return std::nullopt;
}
