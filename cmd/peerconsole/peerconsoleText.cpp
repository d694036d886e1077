#include "peerconsoleText.h"

#include <cstring>

#include "DoorIPC.h"
#include "HuxDoors.h"
#include "MsgLib.h"
#include "peerconsoleApp.h"

void flushOperatorText(std::FILE* out) {
    if (std::fflush(out) == 0 && !std::ferror(out)) return;
    const int error = errno != 0 ? errno : EIO;
    if (auto* app = dynamic_cast<peerconsoleApp*>(theApplication)) {
        app->outputLost(out == stderr ? "standard error" : "standard output", error);
    }
}

void sayFailure(const char* what, const std::string& subject, const std::string& why) {
    errno = 0;
    std::fprintf(stderr, "peerconsole: %s %s: %s\n", gettext(what), subject.c_str(), why.c_str());
    flushOperatorText(stderr);
}

std::string resultReason(const char* door, int result) {
    if (doorUnreachable(result)) {
        door_info_t info{};
        if (door_info(door, &info) != 0) return std::strerror(errno);
    }
    if (isDoorStatus(result)) return doorStatusText(result);
    std::string reason = "the service answered result " + std::to_string(result);
    if (const char* name = msgIdName(result)) reason += std::string(" (") + name + ")";
    return reason;
}

void sayDaemonUnreachable(const std::string& why) {
    sayFailure("cannot reach the hardware access daemon at", NOKD_DOOR, why);
}

void sayPowerControlFailure(const char* request, int result, const std::string& why) {
    if (doorUnreachable(result)) {
        sayFailure("cannot reach the SC power control service at", SCPOWER_DOOR, why);
        return;
    }
    sayFailure(request, std::string("failed at ") + SCPOWER_DOOR, why);
}
