#pragma once

#include "BC_Framework/BC_Framework.h"

#include <QList>
#include <QObject>
#include <QString>

// A place the picker's contacts come from. The picker makes a fresh source for each opening,
// starts it and waits for finished(), which comes exactly once from the event loop unless
// cancel() came first.
class ContactsSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Begins reading and returns at once.
    virtual void start() = 0;
    // Gives up: no finished() follows.
    virtual void cancel() = 0;
    // What it reads, for log lines.
    virtual QString description() const = 0;

Q_SIGNALS:
    // One record per address, a person's preferred address first. Empty when there was nothing
    // or the source could not be reached; the reason has been logged.
    void finished(const QList<BC_SimpleContact>& contacts);
};
