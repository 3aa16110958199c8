/*
 * Unpacks a code from its top byte down: 0x4A504547 gives "JPEG".
 */
#include "exportplugin/ExportPlugin.h"

QString fourCharCodeString(uint32_t code) {
    QString text;
    for (int shift = 24; shift >= 0; shift -= 8)
        text += QLatin1Char(char((code >> shift) & 0xff));
    return text;
}
