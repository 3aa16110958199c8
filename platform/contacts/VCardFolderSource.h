#pragma once

#include "contacts/ContactsSource.h"

#include <QFutureWatcher>
#include <QString>

#include <atomic>
#include <memory>

// The folder of vCard files: $XDG_DATA_HOME/tessaro/contacts.
QString contactsFolder();

// The outcome of copying a vCard file into the contacts folder.
struct VCardImport {
    QString copiedTo;                 // empty when nothing was copied
    QList<BC_SimpleContact> contacts; // the file's records
    int cards = 0;
};

// Copies the file into the contacts folder when it holds at least one well-formed card. A name
// that is there already gets a number ("people 2.vcf"); nothing is overwritten. The copy always
// ends in ".vcf", so the folder source reads it.
VCardImport copyIntoContactsFolder(const QString& path);

// Every *.vcf file of the contacts folder, in the order of their names, read off the event
// loop's thread so that a large file freezes nothing.
class VCardFolderSource : public ContactsSource {
    Q_OBJECT
public:
    explicit VCardFolderSource(const QString& folder = contactsFolder(), QObject* parent = nullptr);
    ~VCardFolderSource() override;

    void start() override;
    void cancel() override;
    QString description() const override;

private:
    QString mFolder;
    std::shared_ptr<std::atomic<bool>> mCancelled;
    QFutureWatcher<QList<BC_SimpleContact>> mWatcher;
};
