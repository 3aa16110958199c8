#pragma once

#include <QProcessEnvironment>
#include <QString>

// This process's environment with a fresh HOME and XDG folders below root (home, run with mode
// 0700, data, config, cache), made here, and no display. For the private buses that tests start.
QProcessEnvironment sandboxEnvironment(const QString& root);
