// The command's operator texts: each piece translated on its own (domain
// "KQRT_VLHUX_CMD") and the stream flushed, so that what the operator reads
// is in order with the terminal program's output and with prompts that end
// without a line end. A text that cannot be written (the reader of a pipe
// gone) ends the command as a closed pipe would (peerconsoleApp::outputLost).
#pragma once

#include <libintl.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "DoorStatus.h"

// Flushes `out` and reports a write to it that failed since `errno` was
// cleared.
void flushOperatorText(std::FILE* out);

template <class... Pieces>
void say(std::FILE* out, const Pieces*... pieces) {
    errno = 0;
    (std::fputs(gettext(pieces), out), ...);
    flushOperatorText(out);
}

// A failure that has no text of its own, as one line on the error stream:
// "peerconsole: <what> <subject>: <why>" (the subject a path, the why a
// system error's text).
void sayFailure(const char* what, const std::string& subject, const std::string& why);

// A door status that says nobody serves the door.
inline bool doorUnreachable(int status) { return status == DOORERR_CONNECT || status == DOORERR_NOT_BOUND; }

// Why a call to the service at `door` gave `result` (non-zero): the system
// error of a connection to the door when nobody serves it, the door
// status's text, or the result code the service answered (with its name
// when it has one).
std::string resultReason(const char* door, int result);

// The hardware access daemon's door cannot be used: one line with the door
// and `why` (resultReason of the door status). The operator's line and the
// log line take the one reason.
void sayDaemonUnreachable(const std::string& why);
// The SC power control service failed `request` ("the power state query",
// "the power-on") with `result`: one line with the door and `why`
// (resultReason).
void sayPowerControlFailure(const char* request, int result, const std::string& why);
