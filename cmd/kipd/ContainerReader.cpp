// The daemon's container reader: the read operations of the SeepromInfo
// object cache, which take each container's slot lock for one operation.
#include "ContainerReader.h"

#include "SeepromInfo.h"

// Passes each read straight to the object that SeepromInfo::Instance() returns and hands back its
// result code unchanged, so callers depend only on the ContainerReader interface.
ContainerReader::~ContainerReader() = default;

namespace {

// Keeps no state of its own: handles, buffers and limits go through unaltered, so any checking of
// them or locking happens in the cache.
class SeepromInfoReader final : public ContainerReader {
public:
    int openContainer(unsigned ci, unsigned long long& h) override { return info().openContainer(ci, h); }
    int getNumSections(unsigned long long h, int& n) override { return info().getNumSections(h, n); }
    int getSections(unsigned long long h, void* buf, int max, unsigned len, int& count) override {
        return info().getSections(h, buf, max, len, count);
    }
    int getNumSegments(unsigned long long h, int& n) override { return info().getNumSegments(h, n); }
    int getSegments(unsigned long long h, void* buf, int max, unsigned len, int& count) override {
        return info().getSegments(h, buf, max, len, count);
    }
    int getNumPackets(unsigned long long h, int& n) override { return info().getNumPackets(h, n); }
    int getPackets(unsigned long long h, void* buf, int max, unsigned len, int& count) override {
        return info().getPackets(h, buf, max, len, count);
    }
    int getPayload(unsigned long long h, void* buf, unsigned len, int& payloadLen) override {
        return info().getPayload(h, buf, len, payloadLen);
    }

private:
    // Asked for on every call, not stored, so creating the reader does not touch the cache.
    // Instance() must not return null, as the result is dereferenced at once.
    static SeepromInfo& info() { return *SeepromInfo::Instance(); }
};

}  // namespace

ContainerReader& ContainerReader::seepromInfo() {
    // Built on the first call, which the language makes safe among threads, and kept until exit;
    // callers share this one object and must not delete it.
    static SeepromInfoReader reader;
    return reader;
}
