// The daemon's container reader. Until the object cache serves container
// reads in this build, every read answers KIPD_NOT_YET_AVAILABLE, so a FRU
// data query fails plainly instead of reporting a record it never read.
#include "ContainerReader.h"

#include "MsgIds.h"

ContainerReader::~ContainerReader() = default;

namespace {

class UnavailableReader final : public ContainerReader {
public:
    int openContainer(unsigned, OmbrixHdl_t&) override { return KIPD_NOT_YET_AVAILABLE; }
    int getNumSections(OmbrixHdl_t, int&) override { return KIPD_NOT_YET_AVAILABLE; }
    int getSections(OmbrixHdl_t, void*, int, unsigned, int&) override { return KIPD_NOT_YET_AVAILABLE; }
    int getNumSegments(OmbrixHdl_t, int&) override { return KIPD_NOT_YET_AVAILABLE; }
    int getSegments(OmbrixHdl_t, void*, int, unsigned, int&) override { return KIPD_NOT_YET_AVAILABLE; }
    int getNumPackets(OmbrixHdl_t, int&) override { return KIPD_NOT_YET_AVAILABLE; }
    int getPackets(OmbrixHdl_t, void*, int, unsigned, int&) override { return KIPD_NOT_YET_AVAILABLE; }
    int getPayload(OmbrixHdl_t, void*, unsigned, int&) override { return KIPD_NOT_YET_AVAILABLE; }
};

}  // namespace

ContainerReader& ContainerReader::seepromInfo() {
    static UnavailableReader reader;
    return reader;
}
