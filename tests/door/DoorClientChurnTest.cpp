// A program whose threads come and go keeps no door call state of the
// threads that ended: threads made one after another, each with a stack
// size of its own (so none reuses an ended thread's stack or id), make a
// call on one long-lived client, and the process's resident size stays put.
#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "DoorClient.h"
#include "DoorTestSupport.h"

using namespace doortest;

namespace {

long residentKb() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

struct Churn {
    const DoorClient* client;
    int failures = 0;
};

void* oneCall(void* arg) {
    auto* churn = static_cast<Churn*>(arg);
    // A reply of some size, so each call state holds a reply buffer.
    const std::vector<unsigned char> block(2000, 0x5a);
    churn->client->setMethodID(M_BLOCK_ECHO);
    churn->client->setVoidParam(block.data(), static_cast<long long>(block.size()));
    if (churn->client->MakeDoorCall() != 0) ++churn->failures;
    return nullptr;
}

// Runs `count` threads in turn, the i-th with a stack of its own size.
void runThreads(Churn& churn, int first, int count) {
    for (int i = first; i < first + count; ++i) {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, 64 * 1024 + static_cast<std::size_t>(i) * 4096);
        pthread_t t;
        if (pthread_create(&t, &attr, oneCall, &churn) == 0) pthread_join(t, nullptr);
        else ++churn.failures;
        pthread_attr_destroy(&attr);
    }
}

TEST(DoorClientThreadChurn, EndedThreadsLeaveNoCallState) {
    if (!kResidentSizeMeaningful) GTEST_SKIP() << "a sanitizer's own memory hides the client's";
    EchoServer s;
    ASSERT_EQ(s.created, 0);
    static DoorClient client;  // as a program's static clients live
    ASSERT_EQ(client.doorClientInit(s.path.c_str(), 1), 0);
    Churn churn{&client};
    runThreads(churn, 0, 300);  // the allocator and the pools settle
    const long before = residentKb();
    runThreads(churn, 300, 3000);
    const long after = residentKb();
    std::printf("resident size: %ld kB after 300 threads, %ld kB after 3,300\n", before, after);
    EXPECT_EQ(churn.failures, 0);
    // Kept for ever, each ended thread's state would cost more than 5 kB.
    EXPECT_LT(after - before, 4 * 1024);
}

}  // namespace
