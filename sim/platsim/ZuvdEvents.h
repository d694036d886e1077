// The platform configuration daemon's event receiver (ZUVD_DOOR object 56):
// it takes the frames other daemons send it, such as kipd's chassis host id,
// journals and keeps each one and answers a settable result. The
// configuration service registers it on its door and hands it its commands.
#pragma once

#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "HUXEventFrame.h"
#include "HUXRecvEvent.h"
#include "PlatsimService.h"

namespace platsim {

class ZuvdEventReceiver : public HUXRecvEvent {
public:
    static constexpr unsigned EVENT_OBJECT = 56;

    explicit ZuvdEventReceiver(ServiceContext& context);

    int handleEvent(HUXEventFrame* frame) override;

    // Commands: "frames" (one line per frame: source, code, priority, time
    // stamp, async flag, the text in double quotes or -), "result N" (what
    // every later frame is answered). Returns false for a verb not its own.
    bool control(const std::string& verb, std::istringstream& rest, std::string& reply, int& rc);
    // Forgets the frames received.
    void clear();

private:
    ServiceContext& context_;
    std::mutex mutex_;
    std::vector<HUXEventFrame> frames_;
    int result_ = 0;
};

}  // namespace platsim
