/*
 * Reads a folder of vCard files on a pool thread and hands the joined records back through a
 * future watcher in the source's own thread. The source and the running task share only an atomic
 * flag, which cancel() sets and the task polls. Importing a file is separate and synchronous:
 * copyIntoContactsFolder parses and copies in the caller's thread, and a folder source started
 * later picks up the copy.
 */
#include "contacts/VCardFolderSource.h"

#include "contacts/VCardFile.h"
#include "core/SystemLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// Runs on the pool thread and may outlive the source, so it works on its own copies of the folder
// name and of the shared pointer to the flag. A folder that does not exist lists no files and
// gives an empty result.
QList<BC_SimpleContact> readFolder(const QString& folder,
                                   const std::shared_ptr<std::atomic<bool>>& cancelled) {
    QList<BC_SimpleContact> contacts;
    const QFileInfoList files = QDir(folder).entryInfoList(
        {QStringLiteral("*.vcf")}, QDir::Files | QDir::Readable, QDir::Name);
    for (const QFileInfo& info : files) {
        if (cancelled->load())
            break;
        // The flag goes along so that a large file can be given up between blocks, not just
        // between files.
        VCardFileContents contents = readVCardFile(info.filePath(), cancelled.get());
        if (contents.cards == 0 && contents.malformedCards == 0)
            tessaro::logLine(QStringLiteral("Contacts: %1 holds no vCard.").arg(info.filePath()));
        contacts.append(std::move(contents.contacts));
    }
    return contacts;
}

} // namespace

QString contactsFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/tessaro/contacts");
}

VCardImport copyIntoContactsFolder(const QString& path) {
    VCardImport result;
    VCardFileContents contents = readVCardFile(path);
    result.cards = contents.cards;
    // The records are handed over before the copy is tried, so the caller has them even when
    // copiedTo stays empty.
    result.contacts = std::move(contents.contacts);
    if (contents.cards == 0)
        return result;

    const QString folder = contactsFolder();
    if (!QDir().mkpath(folder)) {
        tessaro::logLine(QStringLiteral("Contacts: cannot make the folder %1.").arg(folder));
        return result;
    }
    // Drops only the last suffix: "people.old.vcf" gives "people.old". If "people.vcf" and "people
    // 2.vcf" are both there, the loop settles on "people 3.vcf".
    const QString base = QFileInfo(path).completeBaseName();
    // QFile::copy never replaces a file, so a name taken meanwhile only moves on to the next.
    for (int number = 1; number < 10000; ++number) {
        const QString name = number == 1 ? base : QStringLiteral("%1 %2").arg(base).arg(number);
        const QString target = folder + QLatin1Char('/') + name + QStringLiteral(".vcf");
        if (QFileInfo::exists(target))
            continue;
        if (QFile::copy(path, target)) {
            result.copiedTo = target;
            return result;
        }
        // A failed copy with no file at the target is a real failure, and other numbers would not
        // help. If the target exists now, someone else took the name and the loop goes on.
        if (!QFileInfo::exists(target)) {
            tessaro::logLine(QStringLiteral("Contacts: cannot copy %1 to %2.").arg(path, target));
            return result;
        }
    }
    return result;
}

VCardFolderSource::VCardFolderSource(const QString& folder, QObject* parent)
    : ContactsSource(parent), mFolder(folder),
      mCancelled(std::make_shared<std::atomic<bool>>(false)) {
    // Connected before start() sets the future, so even a very quick read is not missed.
    connect(&mWatcher, &QFutureWatcher<QList<BC_SimpleContact>>::finished, this, [this] {
        if (!mCancelled->load())
            Q_EMIT finished(mWatcher.result());
    });
}

VCardFolderSource::~VCardFolderSource() {
    // The reading goes on to its end in the pool, holding nothing of this object.
    cancel();
}

void VCardFolderSource::start() {
    mWatcher.setFuture(QtConcurrent::run(readFolder, mFolder, mCancelled));
}

// The flag makes the task stop early; the disconnect keeps a result that is already on its way
// from being emitted.
void VCardFolderSource::cancel() {
    mCancelled->store(true);
    mWatcher.disconnect(this);
}

QString VCardFolderSource::description() const {
    return QStringLiteral("the vCard folder %1").arg(mFolder);
}
