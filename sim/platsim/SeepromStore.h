// The SEEPROM devices of the simulated hardware, each an image file in the
// state directory ("seeprom/<object>-<device>[-<selector>].bin"). An image
// is created at its size, filled with 0xff, on first use, unless the
// platform description preloads it from a file or gives it another size.
// A write replaces the file with the new image, so the file always holds
// one whole image.
#pragma once

#include <cstdint>
#include <map>
#include <shared_mutex>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace platsim {

class SeepromStore {
public:
    SeepromStore() = default;
    ~SeepromStore();
    SeepromStore(const SeepromStore&) = delete;
    SeepromStore& operator=(const SeepromStore&) = delete;
    static constexpr long long DEFAULT_SIZE = 8192;
    static constexpr long long MAX_SIZE = 1 << 20;

    // Reads "seeprom_size" and the "seeproms" list ({"object", "device",
    // "selector", "size", "file"}) of the description and preloads the
    // named files (a path absolute or relative to the working directory).
    // False, with `error` set, when an entry is bad.
    bool load(const std::string& stateDir, const nlohmann::json& description, std::string& error);

    // True on success; false for an offset or length outside the image or a
    // file that cannot be read or written.
    bool read(unsigned object, const std::string& device, int selector, long long offset, long long length,
              std::uint8_t* out);
    bool write(unsigned object, const std::string& device, int selector, long long offset,
               const std::uint8_t* data, long long length);

    std::string imagePath(unsigned object, const std::string& device, int selector) const;
    // Whether the description's "seeproms" list names the device.
    bool listed(unsigned object, const std::string& device, int selector) const;

private:
    using Key = std::tuple<unsigned, std::string, int>;
    bool loadEntries(const std::string& stateDir, const nlohmann::json& description, std::string& error);
    long long sizeOf(const Key& key) const;
    bool ensureImage(const Key& key, std::string& path, long long& size);
    // The image's read descriptor, opened (and the image made) on first use;
    // -1 when that fails. Caller holds mutex_ exclusively.
    int openForRead(const Key& key);

    // Shared by reads, held alone by a write, so no read sees half a write.
    std::shared_mutex mutex_;
    // One read descriptor per image, kept open for the store's life.
    std::map<Key, int> readFds_;
    std::string dir_;
    long long defaultSize_ = DEFAULT_SIZE;
    std::map<Key, long long> sizes_;
};

}  // namespace platsim
