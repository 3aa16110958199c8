#include "ContactsFeedClient.h"
