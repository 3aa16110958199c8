#include "BC_Framework/BC_Framework.h"

// Attachment size accounting: filled in with the export work.

QString BC_PluginCore::returnFileSizeFormattedForUI(quint64 size) const {
    return QStringLiteral("%1 B").arg(size);
}

bool BC_PluginCore::checkOKTotalFileSize(quint64 total) { return total <= 20971520ull; }
