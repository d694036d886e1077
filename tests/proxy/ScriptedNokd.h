// An in-process stand-in for the hardware access daemon: serves NOKD_DOOR
// in a fresh runtime directory for the proxies' object ids, records each
// request's method and typed values, and answers with the reply values a
// test scripted.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DoorServer.h"
#include "DoorService.h"

struct Val {
    char type = 'i';  // i u b c L d S B H (a component: "H" location "." number)
    long long i = 0;
    unsigned long long u = 0;
    double d = 0;
    std::string s;
    std::vector<std::uint8_t> bytes;

    // The value as a test writes it: "u5", "i-1", "b7", "c65", "L9", "d1.5",
    // "S<text>", and a block as "B" followed by its bytes in hex ("B0102").
    std::string token() const;
};

Val vInt(int v);
Val vUns(unsigned v);
Val vUChar(unsigned char v);
Val vLL(long long v);
Val vDouble(double v);
Val vStr(const std::string& v);
Val vBlock(std::vector<std::uint8_t> v);

struct Seen {
    unsigned object = 0;
    unsigned method = 0;
    std::vector<Val> values;
    // The request as tokens joined by spaces.
    std::string text() const;
};

class ScriptedNokd : public DoorService {
public:
    ScriptedNokd();
    ~ScriptedNokd() override;

    // False when the door could not be created.
    bool ok() const { return ok_; }
    // Answer every next request with these values.
    void script(std::vector<Val> reply);
    std::vector<Seen> seen();
    void clear();
    // Makes every next call fail at the door (the service gives up).
    void failCalls(bool fail);

    void methodDispatch() override;

    const std::string& dir() const { return dir_; }

private:
    std::mutex mutex_;
    std::vector<Seen> seen_;
    std::vector<Val> reply_;
    std::unique_ptr<DoorServer> server_;
    std::string dir_;
    bool ok_ = false;
    bool fail_ = false;
};

// "t" as it appears in a recorded request of the calling thread.
std::string threadToken();
// Replaces each "t" token of `expected` with threadToken().
std::string withThread(const std::string& expected);
