// The frame of a door call on the socket: a fixed 24-byte header followed by
// tagged values. Numbers are little-endian with explicit widths, whatever the
// host, so both ends agree on every byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "DoorStatus.h"

class HUXComponent;

namespace doorwire {

constexpr std::uint32_t kMagic = 0x52445848;  // "HXDR" in the first four bytes
constexpr std::uint16_t kVersion = 1;
constexpr std::uint16_t kRequest = 1;
constexpr std::uint16_t kReply = 2;
constexpr std::size_t kHeaderSize = 24;
// No frame, header included, may exceed this.
constexpr std::size_t kMaxFrame = 256 * 1024;
constexpr std::size_t kMaxPayload = kMaxFrame - kHeaderSize;
constexpr std::size_t kComponentSize = 20;

enum class Tag : std::uint8_t {
    Int32 = 1,
    Uint32 = 2,
    Uint8 = 3,
    Char = 4,
    Int64 = 5,
    Uint64 = 6,
    Double = 7,
    Block = 8,
    String = 9,
    Component = 10,
};

struct Header {
    std::uint32_t magic = kMagic;
    std::uint16_t version = kVersion;
    std::uint16_t kind = kRequest;
    std::uint32_t object = 0;
    std::uint32_t method = 0;
    std::int32_t status = 0;
    std::uint32_t length = 0;  // payload bytes after the header
};

void encodeHeader(const Header& h, unsigned char* out);
Header decodeHeader(const unsigned char* in);

// Builds a frame: room for the header first, then the values. A value that
// cannot be added spoils the frame; the first failure's status is kept.
class ValueWriter {
public:
    ValueWriter();
    void reset();
    // Empties the frame and gives back the memory a large one took.
    void release();

    int putInt32(std::int32_t v);
    int putUint32(std::uint32_t v);
    int putUint8(std::uint8_t v);
    int putChar(char v);
    int putInt64(std::int64_t v);
    int putUint64(std::uint64_t v);
    int putDouble(double v);
    int putBlock(const void* data, long long length);
    int putString(const char* s);
    int putString(const std::string& s);
    int putComponent(const HUXComponent& c);

    bool spoiled() const { return spoilStatus_ != 0; }
    int spoilStatus() const { return spoilStatus_; }
    // Writes the header (with the payload length) and returns the whole frame.
    const std::vector<unsigned char>& finish(Header h);
    // Hands the frame (as finish left it) to the caller, buffer and all;
    // the writer starts again empty.
    std::vector<unsigned char> takeFrame();
    std::size_t payloadSize() const { return buf_.size() - kHeaderSize; }

private:
    int spoil(int status);
    int reserve(std::size_t valueBytes);
    void putRaw(const void* p, std::size_t n) { auto b = static_cast<const unsigned char*>(p); buf_.insert(buf_.end(), b, b + n); }
    int putFixed(Tag tag, std::uint64_t bits, std::size_t width);
    int putBytes(Tag tag, const void* data, std::size_t n);

    std::vector<unsigned char> buf_;
    int spoilStatus_ = 0;
};

// Where one value lies in a payload.
struct ValueRef {
    Tag tag;
    std::uint32_t offset;  // of the value's data, after the tag (and length)
    std::uint32_t length;  // of the value's data
};

// Reads the values of a payload in order. A fetch of the wrong type, past
// the end, or of a block of another length fails and consumes nothing.
class ValueReader {
public:
    // Indexes the payload: false when a value is cut short or its tag is
    // unknown (the reader is then empty).
    bool load(const unsigned char* data, std::size_t size);
    void clear();
    // Back to the first value.
    void rewind() { next_ = 0; }

    int get(std::int32_t& out);
    int get(std::uint32_t& out);
    int get(unsigned char& out);
    int get(char& out);
    int get(long long& out);
    int get(unsigned long long& out);
    int get(double& out);
    int get(std::string& out);
    int get(HUXComponent& out);
    int getBlock(void* buffer, long long length);
    long long peekBlockLength() const;
    int remaining() const { return static_cast<int>(refs_.size() - next_); }

private:
    int take(Tag tag, std::size_t width, const unsigned char*& data);
    std::uint64_t fixed(const unsigned char* p, std::size_t width) const;

    const unsigned char* data_ = nullptr;
    std::vector<ValueRef> refs_;
    std::size_t next_ = 0;
};

}  // namespace doorwire
