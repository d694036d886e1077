// The receiving end of events: a door service (by convention object 2 of a
// daemon's door) that unpacks each event frame sent to it, calls
// handleEvent() on the door thread that received it and replies the int
// result. A refused frame is answered with EVENT_FRAME_REFUSED and never
// reaches handleEvent.
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <vector>

#include "DoorService.h"
#include "HUXEventFrame.h"

class ChkptProxy;

class HUXRecvEvent : public DoorService {
public:
    // The one method of the service: deliver one frame.
    static constexpr unsigned DELIVER_EVENT = 0;
    // Processing mode: each frame is handled on the door thread that
    // received it and the sender gets the handler's result.
    static constexpr int SYNCHRONOUS = 2;
    // Source mask accepting every source.
    static constexpr unsigned ALL_SOURCES = 0xFFFFFFFFu;

    // `mode`: the processing mode (SYNCHRONOUS is the one this platform
    // runs; other values are kept for the caller and handled the same way).
    // `queueSize`: the most frames a queueing mode would hold (kept, unused
    // in the synchronous mode). `chkpt`: a checkpoint client through which
    // frames would be kept across a restart, or nullptr for none.
    // `sourceMask`: bit s set accepts source s (s < 32); sources of 32 and
    // above are accepted only when every bit is set.
    HUXRecvEvent(int mode, int queueSize, ChkptProxy* chkpt, unsigned sourceMask);
    ~HUXRecvEvent() override;

    void methodDispatch() override;

    // Events change what a daemon believes about the platform, so only the
    // super-user, the daemon's own user and users allowed with allowUid()
    // may send them.
    bool admitCaller(const door_cred_t& cred, unsigned methodId) const override;
    void allowUid(uid_t uid);

    // Handles one frame on the door thread; the result is the reply.
    virtual int handleEvent(HUXEventFrame* frame) = 0;

    // Makes a frame from the current request: the frame, or nullptr when the
    // request is refused (`why` says why).
    virtual std::unique_ptr<HUXEventFrame> createAndUnpackEventFrame(std::string& why);
    // Keeping frames across a restart. Without a checkpoint client there is
    // nothing to keep and both return 0; this platform does not keep frames
    // in checkpoints, so with a client both refuse (-1) rather than claim
    // a frame was kept.
    virtual int insertEventFrameCheckpoint(const HUXEventFrame& frame);
    virtual int extractEventFrameCheckpoint(HUXEventFrame& frame);

    int getMode() const { return mode_; }
    int getQueueSize() const { return queueSize_; }
    unsigned getSourceMask() const { return sourceMask_; }
    bool acceptsSource(int source) const;

private:
    int mode_;
    int queueSize_;
    ChkptProxy* chkpt_;
    unsigned sourceMask_;
    mutable std::mutex uidMutex_;
    std::vector<uid_t> allowedUids_;
};
