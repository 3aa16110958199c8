#pragma once

#include "BC_Framework/BC_Framework.h"

#include <QList>
#include <QString>

#include <atomic>

// What one vCard file holds.
struct VCardFileContents {
    QList<BC_SimpleContact> contacts; // one record per address, as ContactCard gives them
    int cards = 0;                    // well-formed cards, with or without an address
    int malformedCards = 0;           // skipped, each with a log line
    bool opened = false;
};

// Reads every card of a vCard 2.1, 3.0 or 4.0 file with EDS's own parser. The file is read in
// pieces and only the properties the picker needs are kept, so a large file (photos inside)
// costs little memory. A card that is malformed is skipped with one log line naming the file
// and its position; the others are kept. A UTF-8 byte-order mark, LF-only line ends, folded
// lines, quoted-printable soft breaks and 8-bit values in a CHARSET of vCard 2.1 are read.
// Stops early, with what it has, once cancelled becomes true.
VCardFileContents readVCardFile(const QString& path, const std::atomic<bool>* cancelled = nullptr);
