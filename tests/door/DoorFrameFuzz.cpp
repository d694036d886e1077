// libFuzzer target: arbitrary bytes sent to a live door server on one
// connection. The server must answer or close, never crash, and keep
// serving a well-formed call afterwards.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DoorClient.h"
#include "DoorServer.h"
#include "DoorService.h"
#include "HUXComponent.h"

namespace {

// Reads every value whatever its type (a failed read consumes nothing) and
// sends them all back.
class GenericEcho : public DoorService {
public:
    void methodDispatch() override {
        while (getNumParams() > 0) {
            int i;
            unsigned u;
            unsigned char b;
            char c;
            long long l;
            unsigned long long q;
            double d;
            std::string s;
            HUXComponent comp;
            long long n = peekVoidParamLength();
            if (n >= 0) {
                std::vector<unsigned char> block(static_cast<std::size_t>(n));
                if (getVoidParam(block.data(), n) != 0) return;
                setVoidReturn(block.data(), n);
            } else if (getParam(i) == 0) setReturn(i);
            else if (getParam(u) == 0) setReturn(u);
            else if (getParam(b) == 0) setReturn(b);
            else if (getParam(c) == 0) setReturn(c);
            else if (getParam(l) == 0) setReturn(l);
            else if (getParam(q) == 0) setReturn(q);
            else if (getParam(d) == 0) setReturn(d);
            else if (getParam(s) == 0) setReturn(s);
            else if (getParam(comp) == 0) setReturn(comp);
            else return;  // a component that does not decode: answer what we have
        }
    }
};

struct Harness {
    std::string dir;
    std::string path;
    GenericEcho echo;
    DoorServer* server = nullptr;
    DoorClient client;
    Harness() {
        char tmpl[] = "/tmp/doorfuzzXXXXXX";
        dir = ::mkdtemp(tmpl);
        path = dir + "/fuzz_door";
        static DoorServer s(path.c_str());
        server = &s;
        server->registerObj(1, &echo);
        if (server->doorCreate(0) != 0 || client.doorClientInit(path.c_str(), 1) != 0) std::abort();
        client.setCallTimeout(5000);
    }
};

int rawConnect(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Harness h;
    int fd = rawConnect(h.path);
    ::send(fd, data, size, MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    // Drain whatever the server answers until it closes (bounded).
    unsigned char buf[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        int rc = ::poll(&p, 1, 10000);
        if (rc < 0 && errno == EINTR) continue;  // the fuzzer's own timer
        if (rc <= 0) std::abort();  // the server neither answered nor closed
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
    }
    ::close(fd);

    h.client.setMethodID(7);
    h.client.setParam(41);
    if (h.client.MakeDoorCall() != 0) std::abort();
    int v = 0;
    if (h.client.getReturn(v) != 0 || v != 41) std::abort();
    return 0;
}
