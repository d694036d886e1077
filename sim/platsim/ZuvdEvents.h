// The event receiver of the simulated platform configuration daemon
// (ZUVD_DOOR, object 56): takes the frames other daemons send it, such as
// the chassis host id, records each one and answers a settable result. The
// configuration service (ConfigService) serves it on its door.
#pragma once

#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "HUXRecvEvent.h"
#include "PlatsimService.h"

namespace platsim {

class ZuvdEvents : public HUXRecvEvent {
public:
    static constexpr unsigned EVENT_OBJECT = 56;

    ZuvdEvents();
    void attach(ServiceContext* context) { context_ = context; }

    int handleEvent(HUXEventFrame* frame) override;

    // Commands: "frames" (one line per frame received: source, code,
    // priority, time stamp, async flag and the text in double quotes, or -
    // without one), "result N" (what every later frame is answered). True
    // when `verb` is one of them, with the reply and status set.
    bool control(const std::string& verb, std::istringstream& in, std::string& reply, int& rc);
    // Forgets the frames received.
    void clear();

private:
    ServiceContext* context_ = nullptr;
    std::mutex mutex_;
    std::vector<HUXEventFrame> frames_;
    int result_ = 0;
};

}  // namespace platsim
