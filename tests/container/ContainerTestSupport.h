// Shared helpers of the container tests: an in-memory byte source, a
// recorder of logged messages, and a SeepromInfo whose protected routines
// the tests can call.
#pragma once

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ImgBuild.h"
#include "MsgLib.h"
#include "SeepromInfo.h"

namespace testsupport {

// Container images in memory, keyed by container-info word. Reads outside
// the image fail as the device would; reads can be made to fail.
class MemSource : public SeepromByteSource {
public:
    void setImage(unsigned containerInfo, imgbuild::Image image) {
        std::lock_guard<std::mutex> g(m_);
        images_[containerInfo] = std::move(image);
    }
    // Only a read that starts exactly at the offset fails: after failReadsAt(7000), a read at 6990
    // that runs over 7000 can still succeed. The setting applies to every container and lasts
    // until reset().
    void failReadsAt(unsigned offset) {
        std::lock_guard<std::mutex> g(m_);
        failAt_.insert(offset);
    }
    void reset() {
        std::lock_guard<std::mutex> g(m_);
        images_.clear();
        failAt_.clear();
        reads_ = 0;
    }
    int reads() {
        std::lock_guard<std::mutex> g(m_);
        return reads_;
    }
    int readSeeprom(unsigned containerInfo, unsigned offset, void* buffer, int length, hux::YesNo) override {
        std::lock_guard<std::mutex> g(m_);
        // Counted before the checks, so refused reads show up in reads() too.
        ++reads_;
        auto it = images_.find(containerInfo);
        // The order matters: the image must be found before its size is used, and a negative
        // length must be caught before the cast would turn it into a huge size. The end is summed
        // as std::size_t, not as unsigned. With an image of 8192 bytes, offset 8190 and length 2
        // pass, while length 3 fails.
        if (it == images_.end() || failAt_.count(offset) != 0 || length < 0 ||
            std::size_t{offset} + static_cast<std::size_t>(length) > it->second.size()) {
            return KIPD_NOKD_CALL_FAILED;
        }
        std::copy_n(it->second.begin() + offset, length, static_cast<unsigned char*>(buffer));
        return 0;
    }

private:
    std::mutex m_;
    std::map<unsigned, imgbuild::Image> images_;
    std::set<unsigned> failAt_;
    int reads_ = 0;
};

// Records every message logged while it exists.
class MsgRecorder {
public:
    MsgRecorder() {
        // The hook holds this object's address, which is why copying is deleted. The list is
        // filled under the mutex because messages may be logged from several threads.
        setMsgCaptureHook([this](const MsgCapture& m) {
            std::lock_guard<std::mutex> g(m_);
            all_.push_back(m);
        });
    }
    // Installs an empty hook and does not put back an earlier one, so two recorders should not
    // overlap in time.
    ~MsgRecorder() { setMsgCaptureHook({}); }
    MsgRecorder(const MsgRecorder&) = delete;
    MsgRecorder& operator=(const MsgRecorder&) = delete;

    // Returns a copy made under the lock. ids() and traces() loop over such a copy, so they take
    // no lock themselves and later messages do not disturb them.
    std::vector<MsgCapture> all() {
        std::lock_guard<std::mutex> g(m_);
        return all_;
    }
    // Messages other than traces (id 0).
    std::vector<MsgCapture> ids() {
        std::vector<MsgCapture> out;
        for (const MsgCapture& m : all()) {
            if (m.id != 0) out.push_back(m);
        }
        return out;
    }
    // Trace lines whose format starts with `prefix`.
    int traces(const std::string& prefix) {
        int n = 0;
        for (const MsgCapture& m : all()) {
            if (m.id == 0 && m.text.rfind(prefix, 0) == 0) ++n;
        }
        return n;
    }
    void clear() {
        std::lock_guard<std::mutex> g(m_);
        all_.clear();
    }

private:
    std::mutex m_;
    std::vector<MsgCapture> all_;
};

// The kind says which member holds the value. std::to_string prints a double with six decimals, so
// a REAL of 1.5 becomes "1.500000", and expected tables have to match that.
inline std::string argText(const MsgArg& a) {
    switch (a.kind) {
        case MsgArg::SIGNED: return std::to_string(a.i);
        case MsgArg::UNSIGNED: return std::to_string(a.u);
        case MsgArg::REAL: return std::to_string(a.d);
        case MsgArg::TEXT: return a.s;
    }
    return {};
}

// The arguments of a message as text, for comparison with a table.
inline std::vector<std::string> argTexts(const MsgCapture& m) {
    std::vector<std::string> out;
    for (const MsgArg& a : m.args) out.push_back(argText(a));
    return out;
}

// The using-declarations make inherited members public without changing them. The helpers below
// take no container lock, so a test with several threads must hold a ContainerLock around them and
// for as long as it uses the pointers they return.
class TestSeepromInfo : public SeepromInfo {
public:
    using SeepromInfo::SeepromInfo;
    using SeepromInfo::ContainerLock;
    using SeepromInfo::PacketWalk;
    using SeepromInfo::addToPacketList;
    using SeepromInfo::addToSegmentList;
    using SeepromInfo::createPacketObject;
    using SeepromInfo::createSegmentObject;
    using SeepromInfo::freePacketList;
    using SeepromInfo::freePacketObj;
    using SeepromInfo::freeSegmentObj;
    using SeepromInfo::initPacketObject;
    using SeepromInfo::initSegmentObject;
    using SeepromInfo::slots;
    using SeepromInfo::calcChecksumCRC32;
    using SeepromInfo::containerInSlot;
    using SeepromInfo::findPacketObject;
    using SeepromInfo::findSectionObject;
    using SeepromInfo::findSegmentObject;
    using SeepromInfo::fruText;
    using SeepromInfo::getNextPacketNum;
    using SeepromInfo::getNextSegmentNum;
    using SeepromInfo::getPayloadLength;
    using SeepromInfo::getTagSize;
    using SeepromInfo::getTagType;
    using SeepromInfo::isBadDIMM;
    using SeepromInfo::lockContainer;
    using SeepromInfo::parseSectionHeader;
    using SeepromInfo::populateContainerObject;
    using SeepromInfo::populatePacketObjects;
    using SeepromInfo::populateSectionObjects;
    using SeepromInfo::populateSegmentObjects;
    using SeepromInfo::readVerifiedSegment;
    using SeepromInfo::unlockContainer;
    using SeepromInfo::verifyChecksumCRC32;
    using SeepromInfo::verifyCRC8;
    using SeepromInfo::walkPackets;

    static unsigned slotOf(unsigned containerInfo) {
        unsigned short slot = 0;
        // A word that calcContainerNum refuses becomes 0xFFFF, a slot outside the table, which
        // populateContainerObject refuses in turn.
        return ContainerNum::calcContainerNum(containerInfo, slot) == 0 ? slot : 0xFFFFu;
    }
    // Opens the container in its slot and lists its sections.
    Container* open(unsigned containerInfo) {
        const unsigned slot = slotOf(containerInfo);
        if (populateContainerObject(handle::ofContainer(slot), containerInfo) != 0) return nullptr;
        Container* c = containerInSlot(slot);
        // If listing the sections fails, the caller gets null although the container stays open in
        // its slot.
        return populateSectionObjects(c) == 0 ? c : nullptr;
    }
    // Opens and populates every level: all sections, segments and packets.
    // The first failing result, or 0.
    int populateAll(unsigned containerInfo) {
        Container* c = open(containerInfo);
        if (c == nullptr) return -1;
        int first = 0;
        for (Section* s = c->sections.get(); s != nullptr; s = s->next.get()) {
            int rc = populateSegmentObjects(containerInfo, s);
            if (rc != 0) {
                // The first failure is kept: results 0, A, 0, B give A. A section whose segments
                // failed is skipped, but the walk goes on, so one bad section does not keep the
                // later ones from being populated.
                first = first ? first : rc;
                continue;
            }
            for (Segment* g = s->segments.get(); g != nullptr; g = g->next.get()) {
                rc = populatePacketObjects(containerInfo, g);
                first = first ? first : rc;
            }
        }
        return first;
    }
    Section* section(Container* c, unsigned number) {
        return c ? findSectionObject(handle::ofSection(c->handle, number), c) : nullptr;
    }
    Segment* segmentNamed(Section* s, const char* name) {
        for (Segment* g = s ? s->segments.get() : nullptr; g != nullptr; g = g->next.get()) {
            // Takes the first match in list order and compares two characters, so name must have
            // two.
            if (g->segment.name[0] == name[0] && g->segment.name[1] == name[1]) return g;
        }
        return nullptr;
    }
};

inline int countPackets(const Segment* s) {
    // Counts the list itself, so tests can hold the result against the stored numPackets. s must
    // not be null.
    int n = 0;
    for (const Packet* p = s->packets.get(); p != nullptr; p = p->next.get()) ++n;
    return n;
}

}  // namespace testsupport
