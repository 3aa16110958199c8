#pragma once

#include <QStringList>

class QTranslator;

// Folders that may hold the host's string table: "translations" beside the binary, then the
// installed share folder.
QStringList hostTranslationFolders();

// Loads tessaro-export_<locale>.qm from the first folder that has one for the user's locale and
// installs it; host-localised texts then come from it. Without one, texts stay as written.
// Answers the installed translator (owned by the application), or nullptr.
QTranslator* installHostTranslator(const QStringList& folders = hostTranslationFolders());
