#include "ImageCheck.h"

namespace simfmt {

namespace {

class Checker {
public:
    explicit Checker(const std::vector<std::uint8_t>& image) : image_(image) {}

    ImageView run() {
        for (const SectionPlace& place : SECTION_PLACES) section(place);
        // Moves the result out, so a Checker is good for one run.
        return std::move(view_);
    }

private:
    void fault(const std::string& where, const std::string& what) { view_.faults.push_back(where + ": " + what); }

    bool inImage(std::size_t offset, std::size_t length) const {
        // The first test makes the subtraction valid; adding offset and length instead could wrap
        // around.
        return offset <= image_.size() && length <= image_.size() - offset;
    }

    void section(const SectionPlace& place) {
        const std::string where = "section " + std::to_string(place.number);
        if (!inImage(place.offset, HEADER_SIZE)) {
            fault(where, "header past the image's end");
            return;
        }
        const std::uint8_t* h = image_.data() + place.offset;
        if (h[0] != HEADER_TAG) return fault(where, "header tag " + std::to_string(h[0]));
        if (getBe(h + 1, 2) != HEADER_VERSION) return fault(where, "header version " + std::to_string(getBe(h + 1, 2)));
        const unsigned n = h[5];
        const std::size_t covered = HEADER_SIZE + DESCRIPTOR_SIZE * n;
        // Two descriptors need a length byte of 6 + 10 * 2 = 26. With no descriptors the byte is
        // not compared.
        if (n > 0 && h[3] != covered) {
            return fault(where, "length byte " + std::to_string(h[3]) + " for " + std::to_string(n) + " descriptors");
        }
        if (!inImage(place.offset, covered)) return fault(where, "descriptors past the image's end");
        std::vector<std::uint8_t> header(h, h + covered);
        // The CRC is taken with its own byte as 0, hence the copy of the header.
        header[HEADER_CRC_AT] = 0;
        if (crc8(header.data(), header.size()) != h[HEADER_CRC_AT]) return fault(where, "header CRC-8");

        SectionView sv{place.number, {}};
        for (unsigned i = 0; i < n; ++i) {
            const std::uint8_t* d = h + HEADER_SIZE + DESCRIPTOR_SIZE * i;
            SegmentView seg{std::string(reinterpret_cast<const char*>(d), 2), getBe(d + 2, 4), getBe(d + 6, 2),
                            getBe(d + 8, 2), {}, 0};
            segment(place, seg, where + " segment " + std::to_string(i + 1) + " \"" + seg.name + "\"");
            sv.segments.push_back(std::move(seg));
        }
        view_.sections.push_back(std::move(sv));
    }

    void segment(const SectionPlace& place, SegmentView& seg, const std::string& where) {
        if (seg.word & WORD_OPAQUE) return;
        if (!inImage(seg.offset, seg.length)) return fault(where, "runs past the image's end");
        const std::uint8_t* s = image_.data() + seg.offset;
        std::size_t at = 0;
        for (;;) {
            if (at >= seg.length) return fault(where, "no trailer");
            // Must come before tagShape(), which would accept 0x0C as an ordinary one-byte tag.
            if (s[at] == TRAILER_TAG) break;
            const TagShape shape = tagShape(s[at]);
            if (shape.size == 0) return fault(where, "invalid tag at " + std::to_string(at));
            // Checked before tagLength(), which reads the tag's later bytes.
            if (at + shape.size > seg.length) return fault(where, "tag past the segment's end");
            const std::uint32_t length = tagLength(shape, s + at);
            if (at + shape.size + length > seg.length) return fault(where, "payload past the segment's end");
            seg.packets.push_back({at, shape.size, length});
            // A tag byte 0x23 has size 1 and length 3, so the next tag is 4 bytes on.
            at += shape.size + length;
        }
        seg.trailerAt = at;
        if (seg.word & WORD_NO_CHECK) return;
        // Bytes of the check value past the segment's end count as 0.
        std::uint8_t stored[4] = {};
        // With a length of 10 and the trailer at 7, bytes 8 and 9 are read and the last two stay
        // 0.
        for (std::size_t i = 0; i < 4 && at + 1 + i < seg.length; ++i) stored[i] = s[at + 1 + i];
        if (getBe(stored, 4) != segmentCheck(place.check, s, at)) fault(where, "check value");
    }

    const std::vector<std::uint8_t>& image_;
    ImageView view_;
};

}  // namespace

ImageView checkImage(const std::vector<std::uint8_t>& image) { return Checker(image).run(); }

std::string faultText(const ImageView& view) {
    std::string text;
    for (const auto& f : view.faults) text += f + "\n";
    return text;
}

std::vector<bool> heldBytes(const std::vector<std::uint8_t>& image) {
    std::vector<bool> held(image.size(), false);
    auto mark = [&](std::size_t offset, std::size_t length) {
        for (std::size_t i = offset; i < offset + length && i < held.size(); ++i) held[i] = true;
    };
    constexpr std::size_t FIXED_USE_AT = 6104;
    constexpr std::size_t FIXED_USE_END = 6144;
    mark(FIXED_USE_AT, FIXED_USE_END - FIXED_USE_AT);
    const ImageView view = checkImage(image);
    for (const SectionView& sv : view.sections) {
        for (const SectionPlace& place : SECTION_PLACES)
            if (place.number == sv.number) mark(place.offset, HEADER_SIZE + DESCRIPTOR_SIZE * sv.segments.size());
        for (const SegmentView& seg : sv.segments) {
            // A segment whose walk found its trailer holds its bytes up to the
            // trailer's end; any other is held whole.
            const bool walked = (seg.word & WORD_OPAQUE) == 0 && seg.offset < image.size() &&
                                (seg.trailerAt > 0 || image[seg.offset] == TRAILER_TAG);
            mark(seg.offset, walked ? std::min<std::size_t>(seg.trailerAt + TRAILER_SIZE, seg.length) : seg.length);
        }
    }
    return held;
}

bool sameHeldBytes(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, std::size_t skipAt,
                   std::size_t skip) {
    if (a.size() != b.size()) return false;
    const std::vector<bool> heldA = heldBytes(a);
    if (heldA != heldBytes(b)) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (i >= skipAt && i < skipAt + skip) continue;
        if (heldA[i] && a[i] != b[i]) return false;
    }
    return true;
}

}  // namespace simfmt
