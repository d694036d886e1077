// Encoding and decoding of door frames and their tagged values.
#include "DoorWire.h"

#include <bit>
#include <cstring>
#include <limits>

#include "DoorClient.h"
#include "HUXComponent.h"

namespace doorwire {
namespace {

// Shifting the value instead of copying its memory gives the same bytes on every host: 0x0102 with
// width 2 is stored as 02 01. Bits above `width` bytes are dropped, and `width` must not exceed 8.
void storeLE(unsigned char* p, std::uint64_t v, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Each byte is widened to 64 bits before the shift; as a promoted int it could not be shifted by
// 32 or more.
std::uint64_t loadLE(const unsigned char* p, std::size_t width) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    return v;
}

// Data width of a fixed-size tag, 0 for the tags that carry a length.
std::size_t fixedWidth(Tag t) {
    // There is no default label, so a compiler can warn about a tag added without a width. A tag
    // that yields 0 here makes load() expect a 4-byte length before the data.
    switch (t) {
    case Tag::Int32:
    case Tag::Uint32: return 4;
    case Tag::Uint8:
    case Tag::Char: return 1;
    case Tag::Int64:
    case Tag::Uint64:
    case Tag::Double: return 8;
    case Tag::Component: return kComponentSize;
    case Tag::Block:
    case Tag::String: return 0;
    }
    return 0;
}

// Relies on the tag numbers running without a gap from Int32 (1) to Component (10), so 0 and 11
// are both refused. A tag added after Component must become the new upper bound.
bool knownTag(std::uint8_t t) { return t >= static_cast<std::uint8_t>(Tag::Int32) && t <= static_cast<std::uint8_t>(Tag::Component); }

}  // namespace

// Writes field by field, so struct padding never reaches the wire. The widths 4+2+2+4+4+4+4 add up
// to the 24 bytes of kHeaderSize, which `out` must have room for.
void encodeHeader(const Header& h, unsigned char* out) {
    storeLE(out + 0, h.magic, 4);
    storeLE(out + 4, h.version, 2);
    storeLE(out + 6, h.kind, 2);
    storeLE(out + 8, h.object, 4);
    storeLE(out + 12, h.method, 4);
    storeLE(out + 16, static_cast<std::uint32_t>(h.status), 4);
    storeLE(out + 20, h.length, 4);
}

// Only decodes, from 24 readable bytes: magic, version and length are returned as they arrived,
// and the caller has to check them before relying on the length.
Header decodeHeader(const unsigned char* in) {
    Header h;
    h.magic = static_cast<std::uint32_t>(loadLE(in + 0, 4));
    h.version = static_cast<std::uint16_t>(loadLE(in + 4, 2));
    h.kind = static_cast<std::uint16_t>(loadLE(in + 6, 2));
    h.object = static_cast<std::uint32_t>(loadLE(in + 8, 4));
    h.method = static_cast<std::uint32_t>(loadLE(in + 12, 4));
    h.status = static_cast<std::int32_t>(static_cast<std::uint32_t>(loadLE(in + 16, 4)));
    h.length = static_cast<std::uint32_t>(loadLE(in + 20, 4));
    return h;
}

// ---- ValueWriter ----

namespace {
// A frame buffer up to this size is kept for the next frame; a larger one
// is given back.
constexpr std::size_t kKeptFrame = 4096;
}  // namespace

ValueWriter::ValueWriter() { reset(); }

// The zeroed header bytes are a placeholder that finish() fills in once the payload length is
// known. Any earlier failure is forgotten, so one writer can build frame after frame.
void ValueWriter::reset() {
    buf_.assign(kHeaderSize, 0);
    spoilStatus_ = 0;
}

void ValueWriter::release() {
    if (buf_.capacity() > kKeptFrame) std::vector<unsigned char>(kHeaderSize, 0).swap(buf_);
    reset();
}

// Returns the status of this failure even when an older one is kept, though the put methods test
// for a kept status before they can fail anew.
int ValueWriter::spoil(int status) {
    if (spoilStatus_ == 0) spoilStatus_ = status;
    return status;
}

// Every value passes here before a byte is appended, so buf_ never outgrows kMaxFrame and the
// subtraction cannot wrap. A fresh frame has 262144 - 24 = 262120 bytes left for tags, lengths and
// data.
int ValueWriter::reserve(std::size_t valueBytes) {
    if (spoilStatus_ != 0) return spoilStatus_;
    if (valueBytes > kMaxFrame - buf_.size()) return spoil(DOORERR_TOO_LARGE);
    return DOOR_OK;
}

// The buffer holds the tag and at most 8 data bytes. Int32 5 becomes 01 05 00 00 00.
int ValueWriter::putFixed(Tag tag, std::uint64_t bits, std::size_t width) {
    if (int rc = reserve(1 + width)) return rc;
    unsigned char tmp[9];
    tmp[0] = static_cast<unsigned char>(tag);
    storeLE(tmp + 1, bits, width);
    putRaw(tmp, 1 + width);
    return DOOR_OK;
}

// Tag, length and data are reserved as one, so a refused value leaves no partial bytes behind. The
// string "abc" takes 8 bytes: 09, then 03 00 00 00, then the three characters.
int ValueWriter::putBytes(Tag tag, const void* data, std::size_t n) {
    if (int rc = reserve(1 + 4 + n)) return rc;
    unsigned char tmp[5];
    tmp[0] = static_cast<unsigned char>(tag);
    storeLE(tmp + 1, n, 4);
    putRaw(tmp, 5);
    // An empty block may come with a null pointer, so there is nothing to copy from.
    if (n > 0) putRaw(data, n);
    return DOOR_OK;
}

// Signed values are cast to the unsigned type of their own width first, which keeps the bit
// pattern: -2 travels as FE FF FF FF.
int ValueWriter::putInt32(std::int32_t v) { return putFixed(Tag::Int32, static_cast<std::uint32_t>(v), 4); }
int ValueWriter::putUint32(std::uint32_t v) { return putFixed(Tag::Uint32, v, 4); }
int ValueWriter::putUint8(std::uint8_t v) { return putFixed(Tag::Uint8, v, 1); }
int ValueWriter::putChar(char v) { return putFixed(Tag::Char, static_cast<unsigned char>(v), 1); }
int ValueWriter::putInt64(std::int64_t v) { return putFixed(Tag::Int64, static_cast<std::uint64_t>(v), 8); }
int ValueWriter::putUint64(std::uint64_t v) { return putFixed(Tag::Uint64, v, 8); }
int ValueWriter::putDouble(double v) {
    // The bits are sent unchanged, so double must be the 8-byte IEEE 754 format for the receiver's
    // bit_cast to restore the value.
    static_assert(sizeof(double) == 8 && std::numeric_limits<double>::is_iec559);
    return putFixed(Tag::Double, std::bit_cast<std::uint64_t>(v), 8);
}

// The length is signed so that a negative one is caught here, before the cast to size_t would turn
// it into a huge count.
int ValueWriter::putBlock(const void* data, long long length) {
    if (spoilStatus_ != 0) return spoilStatus_;
    if (length < 0 || (data == nullptr && length > 0)) return spoil(DOORERR_INVALID);
    if (length > DoorClient::MAX_BLOCK) return spoil(DOORERR_TOO_LARGE);
    return putBytes(Tag::Block, data, static_cast<std::size_t>(length));
}

int ValueWriter::putString(const char* s) {
    if (spoilStatus_ != 0) return spoilStatus_;
    if (s == nullptr) return spoil(DOORERR_INVALID);
    // Looks at no more than MAX_BLOCK + 1 bytes, enough to tell a string of exactly MAX_BLOCK from
    // a longer one without scanning to its end. The terminating zero is not sent.
    std::size_t n = strnlen(s, static_cast<std::size_t>(DoorClient::MAX_BLOCK) + 1);
    if (n > static_cast<std::size_t>(DoorClient::MAX_BLOCK)) return spoil(DOORERR_TOO_LARGE);
    return putBytes(Tag::String, s, n);
}

// Takes the length from the string object, so zero bytes inside it are sent too, unlike with the
// pointer overload.
int ValueWriter::putString(const std::string& s) {
    if (spoilStatus_ != 0) return spoilStatus_;
    if (s.size() > static_cast<std::size_t>(DoorClient::MAX_BLOCK)) return spoil(DOORERR_TOO_LARGE);
    return putBytes(Tag::String, s.data(), s.size());
}

int ValueWriter::putComponent(const HUXComponent& c) {
    if (int rc = reserve(1 + kComponentSize)) return rc;
    unsigned char tmp[1 + kComponentSize] = {};
    tmp[0] = static_cast<unsigned char>(Tag::Component);
    c.marshal(tmp + 1);
    putRaw(tmp, sizeof tmp);
    return DOOR_OK;
}

// Overwrites whatever length the caller put in `h`. The result refers to the writer's own buffer,
// so the next put or reset() changes it. A spoiled writer still returns the values added before
// the failure; callers must ask spoiled() first.
const std::vector<unsigned char>& ValueWriter::finish(Header h) {
    h.length = static_cast<std::uint32_t>(payloadSize());
    encodeHeader(h, buf_.data());
    return buf_;
}

std::vector<unsigned char> ValueWriter::takeFrame() {
    std::vector<unsigned char> frame;
    frame.swap(buf_);
    reset();
    return frame;
}

// ---- ValueReader ----

void ValueReader::clear() {
    data_ = nullptr;
    refs_.clear();
    next_ = 0;
}

// Checks every bound once, so that the getters can read without checking again. The payload is not
// copied: it must outlive the reader's use of it. An empty payload loads as zero values.
bool ValueReader::load(const unsigned char* data, std::size_t size) {
    clear();
    std::size_t pos = 0;
    while (pos < size) {
        std::uint8_t raw = data[pos++];
        if (!knownTag(raw)) {
            clear();
            return false;
        }
        Tag tag = static_cast<Tag>(raw);
        std::size_t width = fixedWidth(tag);
        if (width == 0) {
            // `pos` never passes `size`, so this difference cannot wrap, whereas adding an
            // announced width to `pos` might.
            if (size - pos < 4) {
                clear();
                return false;
            }
            width = static_cast<std::size_t>(loadLE(data + pos, 4));
            pos += 4;
            if (width > static_cast<std::size_t>(DoorClient::MAX_BLOCK)) {
                clear();
                return false;
            }
        }
        if (size - pos < width) {
            clear();
            return false;
        }
        refs_.push_back({tag, static_cast<std::uint32_t>(pos), static_cast<std::uint32_t>(width)});
        pos += width;
    }
    // Set only after the whole payload has been indexed.
    data_ = data;
    return true;
}

std::uint64_t ValueReader::fixed(const unsigned char* p, std::size_t width) const { return loadLE(p, width); }

// Finds the next value without consuming it; each getter advances next_ itself once nothing can
// fail any more. Width 0 accepts any length, for strings and blocks.
int ValueReader::take(Tag tag, std::size_t width, const unsigned char*& data) {
    if (next_ >= refs_.size()) return DOORERR_NO_VALUE;
    const ValueRef& r = refs_[next_];
    if (r.tag != tag || (width != 0 && r.length != width)) return DOORERR_TYPE;
    data = data_ + r.offset;
    return DOOR_OK;
}

int ValueReader::get(std::int32_t& out) {
    const unsigned char* p;
    if (int rc = take(Tag::Int32, 4, p)) return rc;
    out = static_cast<std::int32_t>(static_cast<std::uint32_t>(fixed(p, 4)));
    ++next_;
    return DOOR_OK;
}

int ValueReader::get(std::uint32_t& out) {
    const unsigned char* p;
    if (int rc = take(Tag::Uint32, 4, p)) return rc;
    out = static_cast<std::uint32_t>(fixed(p, 4));
    ++next_;
    return DOOR_OK;
}

int ValueReader::get(unsigned char& out) {
    const unsigned char* p;
    if (int rc = take(Tag::Uint8, 1, p)) return rc;
    out = p[0];
    ++next_;
    return DOOR_OK;
}

int ValueReader::get(char& out) {
    const unsigned char* p;
    if (int rc = take(Tag::Char, 1, p)) return rc;
    out = static_cast<char>(p[0]);
    ++next_;
    return DOOR_OK;
}

int ValueReader::get(long long& out) {
    const unsigned char* p;
    if (int rc = take(Tag::Int64, 8, p)) return rc;
    out = static_cast<long long>(fixed(p, 8));
    ++next_;
    return DOOR_OK;
}

int ValueReader::get(unsigned long long& out) {
    const unsigned char* p;
    if (int rc = take(Tag::Uint64, 8, p)) return rc;
    out = fixed(p, 8);
    ++next_;
    return DOOR_OK;
}

int ValueReader::get(double& out) {
    const unsigned char* p;
    if (int rc = take(Tag::Double, 8, p)) return rc;
    out = std::bit_cast<double>(fixed(p, 8));
    ++next_;
    return DOOR_OK;
}

int ValueReader::get(std::string& out) {
    const unsigned char* p;
    if (int rc = take(Tag::String, 0, p)) return rc;
    // next_ still points at this value, since take() does not move it.
    out.assign(reinterpret_cast<const char*>(p), refs_[next_].length);
    ++next_;
    return DOOR_OK;
}

int ValueReader::get(HUXComponent& out) {
    const unsigned char* p;
    if (int rc = take(Tag::Component, kComponentSize, p)) return rc;
    // Decoding into a temporary leaves `out` untouched and the value unconsumed if unmarshal()
    // refuses the bytes.
    HUXComponent tmp;
    if (tmp.unmarshal(p) != 0) return DOORERR_TYPE;
    out = tmp;
    ++next_;
    return DOOR_OK;
}

int ValueReader::getBlock(void* buffer, long long length) {
    if (length < 0 || (buffer == nullptr && length > 0)) return DOORERR_INVALID;
    const unsigned char* p;
    if (int rc = take(Tag::Block, 0, p)) return rc;
    // The length must match exactly, not just fit. After a mismatch the block is still next, so
    // the caller can ask peekBlockLength() and try again.
    if (static_cast<long long>(refs_[next_].length) != length) return DOORERR_LENGTH;
    if (length > 0) std::memcpy(buffer, p, static_cast<std::size_t>(length));
    ++next_;
    return DOOR_OK;
}

long long ValueReader::peekBlockLength() const {
    // -1 means that no value is left or that the next one is not a block; 0 is a real, empty
    // block.
    if (next_ >= refs_.size() || refs_[next_].tag != Tag::Block) return -1;
    return refs_[next_].length;
}

}  // namespace doorwire
