// The checkpoint object of the simulated failover manager (TISD_DOOR,
// object ChkptProxy::CHKPT_OBJECT): decodes each request of the checkpoint
// client and answers it from a ChkptStore. The service keeps no state per
// connection: every request names its application.
#pragma once

#include "ChkptStore.h"
#include "DoorService.h"

class ChkptService : public DoorService {
public:
    explicit ChkptService(ChkptStore& store) : store_(store) {}
    void methodDispatch() override;

private:
    // Each reads its request's values after the application name and sets
    // the reply; a request whose values are missing or mistyped is answered
    // with HUXERR_INVAL alone.
    void init(const std::string& app);
    void openDyn(const std::string& app);
    void write(const std::string& app);
    void read(const std::string& app);
    void close(const std::string& app);
    void list(const std::string& app);
    void refuse(int rc);

    ChkptStore& store_;
};
