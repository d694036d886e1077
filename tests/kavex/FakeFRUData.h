// A stand-in for kipd's FRU data service (door object 0), for the
// manufacturing-record query: it notes every request and answers every
// manufacturing-record method with one configured record and result, in the
// service's reply order.
#pragma once

#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "DoorService.h"
#include "FRUDataTypes.h"
#include "HUXComponent.h"

class FakeFRUData : public DoorService {
public:
    struct Request {
        unsigned method = 0;
        std::vector<int> ints;      // the int arguments, in order
        bool hasComponent = false;  // method 33
        HUXComponent component;
    };

    void answer(const man_rec& record, int result) {
        std::lock_guard<std::mutex> lock(mutex_);
        record_ = record;
        result_ = result;
    }
    // Each answer's part number names the request's unit ("U000017"), so a
    // caller can tell its own answer from another's.
    void echoUnit(bool on) {
        std::lock_guard<std::mutex> lock(mutex_);
        echo_ = on;
    }
    std::vector<Request> take() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(requests_, {});
    }

    void methodDispatch() override {
        Request r;
        r.method = getMethodID();
        if (r.method == FRUDATA_GET_MANREC) {
            r.hasComponent = getParam(r.component) == 0;
        } else {
            int v = 0;
            while (getNumParams() > 0 && getParam(v) == 0) r.ints.push_back(v);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(r);
        man_rec reply = record_;
        if (echo_) {
            const int unit = r.hasComponent ? r.component.getNumber() : (r.ints.empty() ? -1 : r.ints[0]);
            char text[16];
            std::snprintf(text, sizeof text, "U%06d", unit < 0 ? 0 : unit % 1000000);
            std::memcpy(reply.part_number, text, sizeof reply.part_number);  // 7 characters, no terminator
        }
        if (r.method == FRUDATA_GET_MANREC) {
            setReturn(result_);
            if (result_ == 0) setVoidReturn(&reply, sizeof reply);
        } else {
            setVoidReturn(&reply, sizeof reply);
            setReturn(result_);
        }
    }

private:
    std::mutex mutex_;
    man_rec record_{};
    int result_ = 0;
    bool echo_ = false;
    std::vector<Request> requests_;
};
