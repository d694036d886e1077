// Message-id globals. Their values double as result codes.
#pragma once

// The platform layer's globals live in namespace hux, so that none of their
// names is exported plain and clashes with a program's own; the using
// declarations keep them usable unqualified in C++.
namespace hux {
#define MSG_ID(name, value, text) extern const int name;
#include "MsgIds.def"
#undef MSG_ID
}  // namespace hux
#define MSG_ID(name, value, text) using hux::name;
#include "MsgIds.def"
#undef MSG_ID
