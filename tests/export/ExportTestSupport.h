#pragma once

// Helpers of the export tests: pictures made on the spot, the tools that judge our output, the
// log lines written to standard error, and the alerts a test has to answer.

#include "support/Judges.h"

#include <QImage>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>

class QMessageBox;

namespace exporttest {

struct ToolResult {
    int exitCode = -1;
    QByteArray output;
};

// Runs a program to its end (at most 120 s), standard output collected.
ToolResult runTool(const QString& program, const QStringList& arguments);

// A picture of width x height with some structure in it, written by Qt in the format of the
// file's suffix (png, jpg, tif).
bool writePicture(const QString& path, int width, int height);

// A JPEG with EXIF (ISO among many tags), XMP, IPTC and an embedded Display-P3 profile,
// made with libvips and exiftool.
bool writeTaggedJpeg(const QString& path, int width, int height);

// The JPEG quality that ImageMagick estimates.
int jpegQuality(const QString& path);

// Everything written to standard error while it lives (our log lines go there).
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    QString text(); // stops capturing on first call
private:
    int mSaved = -1;
    int mFile = -1;
    QString mText;
    bool mDone = false;
};

// Calls answer with the first visible QMessageBox that test accepts, as soon as one shows,
// for as long as the returned guard lives; for alerts run with exec().
class AlertAnswerer {
public:
    explicit AlertAnswerer(std::function<void(QMessageBox*)> answer);
    ~AlertAnswerer();
    int answered() const { return mAnswered; }

private:
    struct Impl;
    Impl* d;
    int mAnswered = 0;
};

// The regular files below a folder, relative paths, sorted.
QStringList filesBelow(const QString& folder);

// The threads of this process that bear this name.
int threadsNamed(const QByteArray& name);

} // namespace exporttest
