/*
 * Gives the contacts tests a local feed server to talk to, readers for what it was asked, helpers
 * for table views and a catcher for standard error. FeedPeer and StderrCapture act on the whole
 * process, through environment variables and file descriptor 2, so a test builds them before the
 * code that is meant to see them. Requests come back through a file named in the server's ready
 * info: requests() reads it afresh at each call, and requestHeader() picks one header out of a
 * record.
 */
#include "ContactsTestSupport.h"

#include <QAbstractItemModel>
#include <QDir>
#include <QFile>
#include <QItemSelectionModel>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTableView>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

FeedPeer::FeedPeer(const QStringList& args)
    : mProcess(std::make_unique<PeerProcess>(QStringLiteral("feed_server.py"), args)) {
    if (!mProcess->isReady())
        return;
    qputenv("TESSARO_CONTACTS_URL", mProcess->baseUrl().toUtf8());
    qputenv("TESSARO_CA_FILE", mProcess->caFile().toUtf8());
}

FeedPeer::~FeedPeer() {
    mProcess->stop();
    qunsetenv("TESSARO_CONTACTS_URL");
}

QList<QJsonObject> FeedPeer::requests() const {
    QList<QJsonObject> list;
    QFile file(mProcess->readyInfo().value(QStringLiteral("requests")).toString());
    if (!file.open(QIODevice::ReadOnly))
        return list;
    // One JSON object per line. The newline after the last record makes split() give an empty last
    // piece, which is skipped; a line that does not parse becomes an empty object.
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (!line.trimmed().isEmpty())
            list << QJsonDocument::fromJson(line).object();
    }
    return list;
}

QString requestHeader(const QJsonObject& request, const QString& name) {
    QString value;
    for (const QJsonValue& pair : request.value(QStringLiteral("headers")).toArray()) {
        const QJsonArray header = pair.toArray();
        // No early return here: when a header was sent twice, the last value is the one returned.
        if (header.at(0).toString().compare(name, Qt::CaseInsensitive) == 0)
            value = header.at(1).toString();
    }
    return value;
}

QString contactsFixture(const QString& name) {
    return QStringLiteral(TESSARO_SOURCE_DIR "/tests/fixtures/contacts/") + name;
}

QStringList expectedPeopleContacts() {
    // Capitals sort before small letters, so anna follows Zoë, while É files with E, between Bob
    // and Müller. Quotes inside a name are escaped, and both equal Bob rows are expected.
    return {
        QStringLiteral("\" Spaced & <Odd> \" <spaced@example.com>"),
        QStringLiteral("<Alice@Example.org>"),
        QStringLiteral("\"Bob Builder\" <bob@example.com>"),
        QStringLiteral("\"Bob Builder\" <bob@example.com>"),
        QStringLiteral("\"\u00c9mile Zola\" <emile@example.fr>"),
        QStringLiteral("\"M\u00fcller, Hans\" <hans.mueller@example.de>"),
        QStringLiteral("\"Several Addresses\" <home@example.com>"),
        QStringLiteral("\"Zo\u00eb \\\"Zed\\\" Adams\" <zoe@example.net>"),
        QStringLiteral("\"anna Lower\" <anna@example.org>"),
        QStringLiteral("\"doe, jane\" <jane@example.com>"),
        QStringLiteral("<emptytitle@example.com>"),
    };
}

QStringList tableRows(const QTableView* table) {
    QStringList rows;
    const QAbstractItemModel* model = table->model();
    for (int row = 0; row < model->rowCount(); ++row)
        rows << model->data(model->index(row, 0)).toString();
    return rows;
}

QList<int> selectedTableRows(const QTableView* table) {
    QList<int> rows;
    for (const QModelIndex& index : table->selectionModel()->selectedRows())
        rows << index.row();
    // selectedRows() promises no order, so the rows are sorted to compare with a plain list.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void selectTableRows(QTableView* table, const QList<int>& rows) {
    table->clearSelection();
    for (const int row : rows) {
        table->selectionModel()->select(table->model()->index(row, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
}

StderrCapture::StderrCapture() {
    // The process id keeps test programs that run side by side apart; two captures alive at once
    // in one process would share the file.
    mPath = QDir::tempPath() + QStringLiteral("/tessaro-contacts-stderr-%1.txt").arg(getpid());
    std::fflush(stderr);
    mSaved = dup(STDERR_FILENO);
    const int fd = ::open(QFile::encodeName(mPath).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, STDERR_FILENO);
    ::close(fd);
}

StderrCapture::~StderrCapture() {
    // Flush while descriptor 2 still leads to the file, or text left in the buffer would go to the
    // restored stream and be missing from text().
    std::fflush(stderr);
    dup2(mSaved, STDERR_FILENO);
    ::close(mSaved);
    // Show what was captured, so a failing test still has its log.
    const QString captured = text();
    std::fputs(captured.toLocal8Bit().constData(), stderr);
    QFile::remove(mPath);
}

QString StderrCapture::text() const {
    std::fflush(stderr);
    QFile file(mPath);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}
