#pragma once

#include "exportplugin/HostLocalization.h"

#include <QString>

#include <algorithm>

// A size as people read it at a glance: whole kilobytes below a megabyte, else megabytes with
// one decimal (1024-based, as the attachment limit counts).
inline QString shortSizeText(quint64 bytes) {
    if (bytes < 1024u * 1024u)
        return hostLocalized("%1 KB").arg((bytes + 512) / 1024);
    return hostLocalized("%1 MB").arg(double(bytes) / (1024.0 * 1024.0), 0, 'f', 1);
}
