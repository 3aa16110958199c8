#pragma once

// The independent judges of what Tessaro writes and sends: exiftool for pictures, Python's
// email package for delivered messages.

#include <QJsonObject>
#include <QString>
#include <QStringList>

// exiftool's view of a file: group:tag -> value (numbers as numbers); empty when it cannot read
// the file.
QJsonObject exifTags(const QString& path);

// Takes every attachment out of a saved message (as the SMTP peer writes msg-N.eml) with
// Python's email package, into the folder as "<n>-<its file name>". Answers the paths in the
// message's order, or nothing when the message could not be read.
QStringList saveAttachments(const QString& messagePath, const QString& folder);
