// The command's operator texts: each piece translated on its own (domain
// "KQRT_VLHUX_CMD") and the stream flushed, so that what the operator reads
// is in order with the terminal program's output and with prompts that end
// without a line end.
#pragma once

#include <libintl.h>

#include <cstdio>
#include <string>

#include "DoorStatus.h"

template <class... Pieces>
void say(std::FILE* out, const Pieces*... pieces) {
    (std::fputs(gettext(pieces), out), ...);
    std::fflush(out);
}

// A failure that has no text of its own, as one line on the error stream:
// "peerconsole: <what> <subject>: <why>" (the subject a path, the why a
// system error's text).
inline void sayFailure(const char* what, const std::string& subject, const std::string& why) {
    std::fprintf(stderr, "peerconsole: %s %s: %s\n", gettext(what), subject.c_str(), why.c_str());
    std::fflush(stderr);
}

// A door status that says nobody serves the door.
inline bool doorUnreachable(int status) { return status == DOORERR_CONNECT || status == DOORERR_NOT_BOUND; }

// The hardware access daemon's door cannot be used (`status`, a door
// status): one line with the door and why (the system error of a connection
// to it, else the status).
void sayDaemonUnreachable(int status);
