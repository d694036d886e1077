// Message-id globals. Their values double as result codes.
#pragma once

#define MSG_ID(name, value, text) extern const int name;
#include "MsgIds.def"
#undef MSG_ID
