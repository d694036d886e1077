/*
 * Keeps each device's bytes in an image file, finding the file and a cached read descriptor by
 * object, device and selector. load() records sizes and writes the preloaded images; read() and
 * write() create a missing image on demand through ensureImage(). Reads share mutex_, while a
 * write holds it alone, swaps in a new file and drops the cached descriptor. load() takes no lock
 * and sets the directory that paths are built from, so it has to finish before reads and writes
 * begin.
 */
#include "SeepromStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include <nlohmann/json.hpp>

namespace platsim {

namespace {

// A file descriptor that closes itself.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// pwrite may store fewer bytes than asked, so the loop moves on by what was written until nothing
// is left. A length of 0 succeeds without touching the file.
bool writeAll(int fd, const std::uint8_t* data, long long length, long long offset) {
    while (length > 0) {
        ssize_t n = ::pwrite(fd, data, static_cast<size_t>(length), offset);
        if (n <= 0) return false;
        data += n;
        length -= n;
        offset += n;
    }
    return true;
}

bool readAll(int fd, std::uint8_t* out, long long length, long long offset) {
    while (length > 0) {
        ssize_t n = ::pread(fd, out, static_cast<size_t>(length), offset);
        // 0 means the end of the file came before `length` bytes were read, which counts as
        // failure; `out` may then be partly filled.
        if (n <= 0) return false;
        out += n;
        length -= n;
        offset += n;
    }
    return true;
}

// Reads within the file: a range past its end fails, as one past the
// image's size does.
bool readWithin(int fd, std::uint8_t* out, long long length, long long offset) {
    struct stat st;
    // readAll() would accept an empty read at any offset, so the bound is checked here. In an
    // image of 8192 bytes, offset 8192 with length 0 succeeds and 8193 fails.
    if (length == 0) return ::fstat(fd, &st) == 0 && offset <= st.st_size;
    return readAll(fd, out, length, offset);
}

}  // namespace

// loadEntries() checks some types itself; a wrong type met by value() or get(), such as a string
// for "size", throws and becomes an error text here.
bool SeepromStore::load(const std::string& stateDir, const nlohmann::json& d, std::string& error) {
    try {
        return loadEntries(stateDir, d, error);
    } catch (const nlohmann::json::exception& e) {
        error = std::string("bad SEEPROM description: ") + e.what();
        return false;
    }
}

bool SeepromStore::loadEntries(const std::string& stateDir, const nlohmann::json& d, std::string& error) {
    dir_ = stateDir + "/seeprom";
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    if (!std::filesystem::is_directory(dir_)) {
        error = "cannot create " + dir_;
        return false;
    }
    if (d.contains("seeprom_size")) {
        if (!d["seeprom_size"].is_number_integer()) {
            error = "\"seeprom_size\" must be an integer";
            return false;
        }
        // Set before the list is read, because entries without a "size" of their own take this
        // default.
        defaultSize_ = d["seeprom_size"].get<long long>();
        if (defaultSize_ <= 0 || defaultSize_ > MAX_SIZE) {
            error = "\"seeprom_size\" out of range";
            return false;
        }
    }
    if (!d.contains("seeproms")) return true;
    if (!d["seeproms"].is_array()) {
        error = "\"seeproms\" must be a list";
        return false;
    }
    for (const auto& e : d["seeproms"]) {
        if (!e.is_object() || !e.contains("object") || !e["object"].is_number_unsigned() || !e.contains("device") ||
            !e["device"].is_string()) {
            error = "a \"seeproms\" entry needs \"object\" and \"device\"";
            return false;
        }
        std::string device = e["device"].get<std::string>();
        // With only lower-case letters and digits allowed, a listed name cannot add a '/' to the
        // image path or a '-' to the parts of the file name.
        if (device.empty() || device.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789") != std::string::npos) {
            error = "bad device name " + device;
            return false;
        }
        // A selector of -1 stands for none, and imagePath() then leaves it out of the file name.
        Key key{e["object"].get<unsigned>(), device, e.value("selector", -1)};
        long long size = e.value("size", defaultSize_);
        if (size <= 0 || size > MAX_SIZE) {
            error = "bad size for " + device;
            return false;
        }
        sizes_[key] = size;
        if (e.contains("file")) {
            std::ifstream in(e["file"].get<std::string>(), std::ios::binary);
            if (!in) {
                error = "cannot read " + e["file"].get<std::string>();
                return false;
            }
            std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // The image gets exactly `size` bytes: a 100-byte file for a size of 256 is padded
            // with 156 bytes of 0xff, and a longer file is cut. An image left from an earlier run
            // is overwritten.
            bytes.resize(static_cast<std::size_t>(size), static_cast<char>(0xff));
            std::ofstream(imagePath(std::get<0>(key), device, std::get<2>(key)), std::ios::binary | std::ios::trunc)
                .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
    }
    return true;
}

std::string SeepromStore::imagePath(unsigned object, const std::string& device, int selector) const {
    std::string name = std::to_string(object) + "-" + device;
    if (selector >= 0) name += "-" + std::to_string(selector);
    return dir_ + "/" + name + ".bin";
}

bool SeepromStore::listed(unsigned object, const std::string& device, int selector) const {
    return sizes_.count({object, device, selector}) != 0;
}

long long SeepromStore::sizeOf(const Key& key) const {
    auto it = sizes_.find(key);
    return it == sizes_.end() ? defaultSize_ : it->second;
}

// An existing file's actual size wins over the configured one; sizeOf() decides only when the
// image is created. Callers hold mutex_ exclusively, so two threads of this store cannot both
// create the same image.
bool SeepromStore::ensureImage(const Key& key, std::string& path, long long& size) {
    path = imagePath(std::get<0>(key), std::get<1>(key), std::get<2>(key));
    size = sizeOf(key);
    if (std::filesystem::exists(path)) {
        std::error_code ec;
        auto actual = std::filesystem::file_size(path, ec);
        if (ec) return false;
        size = static_cast<long long>(actual);
        return true;
    }
    std::vector<std::uint8_t> blank(static_cast<std::size_t>(size), 0xff);
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644));
    return fd.get() >= 0 && writeAll(fd.get(), blank.data(), size, 0);
}

SeepromStore::~SeepromStore() {
    for (auto& [key, fd] : readFds_) ::close(fd);
}

int SeepromStore::openForRead(const Key& key) {
    auto it = readFds_.find(key);
    if (it != readFds_.end()) return it->second;
    std::string path;
    long long size = 0;
    if (!ensureImage(key, path, size)) return -1;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Only a successful open is cached, so a failed one is tried again at the next read.
    if (fd >= 0) readFds_.emplace(key, fd);
    return fd;
}

// Reads run side by side on the image's kept descriptor; the file's end
// bounds them, as the image's size does.
bool SeepromStore::read(unsigned object, const std::string& device, int selector, long long offset,
                        long long length, std::uint8_t* out) {
    if (offset < 0 || length < 0) return false;
    const Key key{object, device, selector};
    {
        // The shared lock is enough while the descriptor is already cached: the map is only looked
        // up, and pread takes its own offset, so parallel reads share no file position.
        std::shared_lock<std::shared_mutex> lock(mutex_);
        auto it = readFds_.find(key);
        if (it != readFds_.end()) return readWithin(it->second, out, length, offset);
    }
    // Opening adds to readFds_ and may create the image, so it needs the lock alone. Another
    // thread may have opened the descriptor between the two locks, which is why openForRead()
    // looks it up again.
    std::unique_lock<std::shared_mutex> lock(mutex_);
    int fd = openForRead(key);
    return fd >= 0 && readWithin(fd, out, length, offset);
}

bool SeepromStore::write(unsigned object, const std::string& device, int selector, long long offset,
                         const std::uint8_t* data, long long length) {
    std::unique_lock<std::shared_mutex> lock(mutex_);
    std::string path;
    long long size = 0;
    if (!ensureImage({object, device, selector}, path, size)) return false;
    // Subtracting avoids the overflow that offset + length could have, and offset <= size is
    // tested first. With size 8192 and offset 8000, length 192 passes and 193 fails. The image has
    // been created by now even if the range is refused.
    if (offset < 0 || length < 0 || offset > size || length > size - offset) return false;
    // The new image goes to a file of its own that then replaces the old
    // one, so a reader of the path sees either image whole, never a write
    // in progress.
    std::vector<std::uint8_t> image(static_cast<std::size_t>(size));
    {
        // The rename replaces the whole file, so the bytes outside the written range must be
        // carried over from the old image.
        Fd in(::open(path.c_str(), O_RDONLY));
        if (in.get() < 0 || !readAll(in.get(), image.data(), size, 0)) return false;
    }
    std::copy(data, data + length, image.begin() + offset);
    const std::string next = path + ".new";
    {
        // O_TRUNC discards what an earlier failed write may have left under this name. The file is
        // closed before the rename.
        Fd out(::open(next.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
        if (out.get() < 0 || !writeAll(out.get(), image.data(), size, 0)) return false;
    }
    if (::rename(next.c_str(), path.c_str()) != 0) return false;
    // The kept read descriptor still names the replaced file: the next read
    // opens the new one.
    if (auto it = readFds_.find({object, device, selector}); it != readFds_.end()) {
        ::close(it->second);
        readFds_.erase(it);
    }
    return true;
}

}  // namespace platsim
