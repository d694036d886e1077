// The stored form of checkpoint records: written byte for byte as the other
// system controller reads it, and read back only within its bounds.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "FailoverTestSupport.h"
#include "KIPDChkptInfo.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// One item of a record in plain values, kept apart from the class under test so that a case can be
// written down without using it.
struct Item {
    std::uint32_t containerInfo;
    std::uint32_t offset;
    Bytes data;
};

// A case serves both directions: the items are serialised and compared with the expected bytes,
// and the same bytes are parsed and compared with the items. An error made alike in writing and
// reading is therefore still caught.
struct RecordCase {
    const char* name;
    std::uint32_t type;
    std::vector<Item> items;
    Bytes expected;   // written out by hand from the record layout
};

// Fills info from a case. allocate also sets num_of_data, which is why it is not assigned here.
void build(const RecordCase& c, KIPDChkptInfo& info) {
    ASSERT_TRUE(info.allocate(static_cast<std::uint32_t>(c.items.size())));
    info.chkptType = c.type;
    for (std::size_t i = 0; i < c.items.size(); ++i) {
        info.chkptData[i].containerInfo = c.items[i].containerInfo;
        info.chkptData[i].offset = c.items[i].offset;
        // A failed ASSERT returns from this helper only and the calling test goes on, so a caller
        // that needs a whole record checks isComplete itself.
        ASSERT_TRUE(info.chkptData[i].setData(c.items[i].data.data(), static_cast<std::uint32_t>(c.items[i].data.size())));
    }
}

const std::vector<RecordCase>& recordCases() {
    // Words are stored high byte first: type and count, then 12 bytes for each item with
    // containerInfo, offset and length, then the data of all items in the same order. The first
    // case is thus 8 + 2 * 12 + 10 + 5 = 47 bytes.
    static const std::vector<RecordCase> cases = {
        {"addSegment: header image and empty trailer",
         2,
         {{0x04020000, 16, {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00, 0x11, 0x22, 0x33}},
          {0x04020000, 0x1234, {0x0C, 0x00, 0x00, 0x00, 0x00}}},
         {0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02,
          0x04, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x0A,
          0x04, 0x02, 0x00, 0x00, 0x00, 0x00, 0x12, 0x34, 0x00, 0x00, 0x00, 0x05,
          0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00, 0x11, 0x22, 0x33,
          0x0C, 0x00, 0x00, 0x00, 0x00}},
        {"appendPacket: one item",
         5,
         {{0x0E031100, 0x1700, {0x01, 0x02, 0x03}}},
         {0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x01,
          0x0E, 0x03, 0x11, 0x00, 0x00, 0x00, 0x17, 0x00, 0x00, 0x00, 0x00, 0x03,
          0x01, 0x02, 0x03}},
        {"no items", 3, {}, {0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00}},
        {"an empty item first, all bits of the words used",
         4,
         {{0xFFFFFFFF, 0x80000000, {}}, {0x00000001, 0x00000002, {0x7F}}},
         {0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x02,
          0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
          0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01,
          0x7F}},
    };
    return cases;
}

TEST(ChkptRecord, SerialisesByteForByte) {
    for (const auto& c : recordCases()) {
        SCOPED_TRACE(c.name);
        KIPDChkptInfo info;
        build(c, info);
        ASSERT_TRUE(info.isComplete());
        // serialize is given no buffer size, so storedLength must be right before the buffer can
        // be relied on to hold the record.
        ASSERT_EQ(info.storedLength(), c.expected.size());
        Bytes out(c.expected.size() + 4, 0xEE);   // a guard after the record
        info.serialize(out.data());
        EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(c.expected.size())), c.expected);
        EXPECT_EQ(Bytes(out.end() - 4, out.end()), Bytes(4, 0xEE)) << "wrote past the record";
    }
}

TEST(ChkptRecord, ParsesWhatItStores) {
    for (const auto& c : recordCases()) {
        SCOPED_TRACE(c.name);
        KIPDChkptInfo info;
        ASSERT_TRUE(info.parse(c.expected.data(), c.expected.size()));
        EXPECT_EQ(info.chkptType, c.type);
        ASSERT_EQ(info.num_of_data, c.items.size());
        for (std::size_t i = 0; i < c.items.size(); ++i) {
            const KIPDChkptData& d = info.chkptData[i];
            EXPECT_EQ(d.containerInfo, c.items[i].containerInfo);
            EXPECT_EQ(d.offset, c.items[i].offset);
            ASSERT_EQ(d.datalen, c.items[i].data.size());
            // The first item of the last case has length 0, and an empty item need not have a data
            // pointer to build a range from.
            if (d.datalen) {
                EXPECT_EQ(Bytes(d.data.get(), d.data.get() + d.datalen), c.items[i].data);
            }
        }
    }
}

// Only the low byte of the type is written, so this suits types below 256. The count uses all four
// bytes: type 5 and count 17 give 0 0 0 5 0 0 0 17.
Bytes header(std::uint32_t type, std::uint32_t n) {
    return {0, 0, 0, static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(n >> 24),
            static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
}

// Appends one item header with zero containerInfo and offset. It adds no data, so the length can
// claim anything; plus supplies the bytes that really follow.
Bytes withItem(Bytes b, std::uint32_t datalen) {
    const std::uint8_t item[12] = {0, 0, 0, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(datalen >> 24),
                                   static_cast<std::uint8_t>(datalen >> 16), static_cast<std::uint8_t>(datalen >> 8),
                                   static_cast<std::uint8_t>(datalen)};
    b.insert(b.end(), item, item + 12);
    return b;
}

Bytes plus(Bytes b, std::size_t n) {
    b.resize(b.size() + n, 0x5A);
    return b;
}

TEST(ChkptRecord, RefusesRecordsOutOfBounds) {
    struct Bad {
        const char* name;
        Bytes bytes;
    };
    // Each record breaks one bound. The 17 items come with all 204 header bytes, so only their
    // number is at fault, and the 8193-byte item is complete as well. For the length near 2^32, 20
    // + 0xFFFFFFF8 would be 12 in 32-bit arithmetic and seem to fit the 36 bytes given. The last
    // two show that the size must match exactly: 10 bytes described, 9 or 11 present.
    const std::vector<Bad> cases = {
        {"shorter than the header", {0, 0, 0, 5, 0, 0, 0}},
        {"more items than any operation writes", plus(header(5, 17), 17 * 12)},
        {"an item count that would wrap the length", header(5, 0xFFFFFFFF)},
        {"item headers missing", withItem(header(2, 2), 4)},
        {"an item longer than a container", plus(withItem(header(5, 1), 8193), 8193)},
        {"a length near 2^32", plus(withItem(header(5, 1), 0xFFFFFFF8), 16)},
        {"data one byte short", plus(withItem(header(5, 1), 10), 9)},
        {"a byte more than described", plus(withItem(header(5, 1), 10), 11)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KIPDChkptInfo info;
        EXPECT_FALSE(info.parse(c.bytes.data(), c.bytes.size()));
        // A refused record leaves no item array behind, even when the fault lies in the data after
        // the headers.
        EXPECT_EQ(info.chkptData, nullptr);
    }
}

TEST(ChkptRecord, IncompleteRecordsAreNotStored) {
    KIPDChkptInfo noItems;
    // Set by hand without allocate, because isComplete must not follow the count into a null
    // array.
    noItems.num_of_data = 2;   // count without the array
    EXPECT_FALSE(noItems.isComplete());

    KIPDChkptInfo noData;
    ASSERT_TRUE(noData.allocate(1));
    // Set without setData, so the length promises bytes that the item does not hold.
    noData.chkptData[0].datalen = 4;   // length without the bytes
    EXPECT_FALSE(noData.isComplete());
}

TEST(ChkptRecord, FreeKeepsTypeAndCount) {
    KIPDChkptInfo info;
    build(recordCases()[0], info);
    // Only the array goes. The count of 2 without an array is the state that isComplete refuses in
    // the test above.
    info.free();
    EXPECT_EQ(info.chkptData, nullptr);
    EXPECT_EQ(info.chkptType, 2u);
    EXPECT_EQ(info.num_of_data, 2u);
}

TEST(ChkptRecord, DumpLogsEachField) {
    KIPDChkptInfo info;
    build(recordCases()[0], info);
    // The capture has to exist before dump runs in order to see its lines.
    failtest::LogCapture log;
    info.dump("addSegment");
    // containerInfo is logged in hex without its leading zero, 0x04020000 as 4020000, while the
    // other fields are decimal: the offset 0x1234 appears as 4660.
    for (const char* line : {"addSegment: chkptType: 2", "addSegment: num_of_data: 2",
                             "addSegment: chkptData[0].containerInfo: 4020000", "addSegment: chkptData[0].offset: 16",
                             "addSegment: chkptData[0].datalen: 10", "addSegment: chkptData[1].offset: 4660",
                             "addSegment: chkptData[1].datalen: 5"})
        EXPECT_TRUE(log.contains(line)) << line;
}

}  // namespace
