#include "BC_Mailer.h"

BC_Mailer::BC_Mailer(QObject* delegate, const char*, const char*) : mDelegate(delegate) {}

BC_Mailer::~BC_Mailer() = default;
