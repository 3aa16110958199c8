#include "SmtpClient.h"
