// The command's operator texts: each piece translated on its own (domain
// "KQRT_VLHUX_CMD") and the stream flushed, so that what the operator reads
// is in order with the terminal program's output and with prompts that end
// without a line end.
#pragma once

#include <libintl.h>

#include <cstdio>

template <class... Pieces>
void say(std::FILE* out, const Pieces*... pieces) {
    (std::fputs(gettext(pieces), out), ...);
    std::fflush(out);
}
