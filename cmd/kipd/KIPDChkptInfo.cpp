/*
 * Keeps a checkpoint record in memory and converts it to and from its stored big-endian form. On
 * the way out, isComplete guards the record, storedLength sizes the buffer and serialize fills it;
 * fingerprint runs these three and hashes the result. On the way in, parseHeader, parseItems and
 * parseData run in that order, since each needs the count, lengths or blocks gained before it.
 * Freeing the items, or failing to allocate them, leaves num_of_data as it was, so the count alone
 * does not prove that items exist.
 */
#include "KIPDChkptInfo.h"

#include <cstring>
#include <new>

#include "MsgLib.h"
#include "SeepromFormat.h"

namespace {

using seeprom::putBe32;
using seeprom::be32;

}  // namespace

// The new block is filled before it replaces the old one, so a failed allocation changes nothing.
// Null `bytes` gives a zeroed block, which parseItems uses to reserve room that parseData fills
// later; length 0 leaves `data` null.
bool KIPDChkptData::setData(const void* bytes, std::uint32_t length) {
    std::unique_ptr<std::uint8_t[]> block;
    if (length > 0) {
        block.reset(new (std::nothrow) std::uint8_t[length]);
        if (!block)
            return false;
        if (bytes)
            std::memcpy(block.get(), bytes, length);
        else
            std::memset(block.get(), 0, length);
    }
    data = std::move(block);
    datalen = length;
    return true;
}

bool KIPDChkptInfo::allocate(std::uint32_t n) {
    free();
    // Set before the allocation: after a failure the count stays at n with no array, and
    // isComplete then returns false.
    num_of_data = n;
    if (n == 0)
        return true;
    chkptData.reset(new (std::nothrow) KIPDChkptData[n]);
    return chkptData != nullptr;
}

void KIPDChkptInfo::free() {
    // The items' data blocks go with the array.
    chkptData.reset();
}

void KIPDChkptInfo::dump(const char* prefix) const {
    const char* p = prefix ? prefix : "";
    MSG_LOG("KIPDChkptInfo", MSG_NOTICE, 0, "%s: chkptType: %d", p, static_cast<int>(chkptType));
    MSG_LOG("KIPDChkptInfo", MSG_NOTICE, 0, "%s: num_of_data: %d", p, static_cast<int>(num_of_data));
    if (!chkptData)
        return;
    for (std::uint32_t i = 0; i < num_of_data; ++i) {
        const KIPDChkptData& d = chkptData[i];
        const int idx = static_cast<int>(i);
        MSG_LOG("KIPDChkptInfo", MSG_NOTICE, 0, "%s: chkptData[%d].containerInfo: %x", p, idx, d.containerInfo);
        MSG_LOG("KIPDChkptInfo", MSG_NOTICE, 0, "%s: chkptData[%d].offset: %d", p, idx, static_cast<int>(d.offset));
        MSG_LOG("KIPDChkptInfo", MSG_NOTICE, 0, "%s: chkptData[%d].datalen: %d", p, idx, static_cast<int>(d.datalen));
    }
}

bool KIPDChkptInfo::isComplete() const {
    if (num_of_data > 0 && !chkptData)
        return false;
    for (std::uint32_t i = 0; i < num_of_data; ++i)
        if (chkptData[i].datalen > 0 && !chkptData[i].data)
            return false;
    return true;
}

std::uint64_t KIPDChkptInfo::storedLength() const {
    std::uint64_t length = HEADER_SIZE + std::uint64_t(ITEM_HEADER_SIZE) * num_of_data;
    if (chkptData)
        for (std::uint32_t i = 0; i < num_of_data; ++i)
            length += chkptData[i].datalen;
    return length;
}

void KIPDChkptInfo::serialize(std::uint8_t* buffer) const {
    putBe32(buffer, chkptType);
    putBe32(buffer + 4, num_of_data);
    std::uint8_t* item = buffer + HEADER_SIZE;
    // With two items of 5 and 3 bytes the headers lie at 8 and 20, the data starts at 8 + 12 * 2 =
    // 32, the second item's bytes go to 37, and storedLength gives 40.
    std::uint8_t* data = buffer + HEADER_SIZE + ITEM_HEADER_SIZE * num_of_data;
    for (std::uint32_t i = 0; i < num_of_data; ++i, item += ITEM_HEADER_SIZE) {
        const KIPDChkptData& d = chkptData[i];
        putBe32(item, d.containerInfo);
        putBe32(item + 4, d.offset);
        putBe32(item + 8, d.datalen);
        if (d.datalen > 0) {
            std::memcpy(data, d.data.get(), d.datalen);
            data += d.datalen;
        }
    }
}

std::uint64_t KIPDChkptInfo::fingerprint() const {
    if (!isComplete()) return 0;
    std::unique_ptr<std::uint8_t[]> bytes(new (std::nothrow) std::uint8_t[storedLength()]);
    // A failed allocation also yields 0, so 0 means "no hash" and not a particular record.
    if (!bytes) return 0;
    serialize(bytes.get());
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (std::uint64_t i = 0; i < storedLength(); ++i) hash = (hash ^ bytes[i]) * 0x100000001b3ull;
    return hash;
}

bool KIPDChkptInfo::parseHeader(const std::uint8_t* buffer, std::size_t length, std::uint32_t& type,
                                std::uint32_t& count) {
    if (!buffer || length < HEADER_SIZE)
        return false;
    const std::uint32_t n = be32(buffer + 4);
    if (n > MAX_ITEMS)
        return false;
    type = be32(buffer);
    count = n;
    return true;
}

bool KIPDChkptInfo::parseItems(const std::uint8_t* buffer, std::size_t length, std::uint32_t count,
                               bool& allocFailed) {
    allocFailed = false;
    if (!buffer || count > MAX_ITEMS || length < HEADER_SIZE + ITEM_HEADER_SIZE * count)
        return false;
    // Every length is checked before anything is allocated, so one oversized item refuses the
    // record at no cost in memory.
    for (std::uint32_t i = 0; i < count; ++i)
        if (be32(buffer + HEADER_SIZE + ITEM_HEADER_SIZE * i + 8) > MAX_ITEM_DATA)
            return false;
    if (!allocate(count)) {
        allocFailed = true;
        return false;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* item = buffer + HEADER_SIZE + ITEM_HEADER_SIZE * i;
        KIPDChkptData& d = chkptData[i];
        d.containerInfo = be32(item);
        d.offset = be32(item + 4);
        if (!d.setData(nullptr, be32(item + 8))) {
            allocFailed = true;
            free();
            return false;
        }
    }
    return true;
}

bool KIPDChkptInfo::parseData(const std::uint8_t* buffer, std::size_t length) {
    if (!buffer || !isComplete() || length < storedLength())
        return false;
    const std::uint8_t* data = buffer + HEADER_SIZE + ITEM_HEADER_SIZE * num_of_data;
    for (std::uint32_t i = 0; i < num_of_data; ++i) {
        KIPDChkptData& d = chkptData[i];
        if (d.datalen > 0) {
            std::memcpy(d.data.get(), data, d.datalen);
            data += d.datalen;
        }
    }
    return true;
}

bool KIPDChkptInfo::parse(const std::uint8_t* buffer, std::size_t length) {
    std::uint32_t type = 0, count = 0;
    bool allocFailed = false;
    // The order matters: storedLength is meaningful only once parseItems has set the lengths. The
    // match must be exact here, while parseData alone accepts a longer buffer.
    if (!parseHeader(buffer, length, type, count) || !parseItems(buffer, length, count, allocFailed) ||
        length != storedLength() || !parseData(buffer, length)) {
        // This also drops items held before the call, even if the header was what failed;
        // chkptType keeps its old value.
        free();
        return false;
    }
    chkptType = type;
    return true;
}
