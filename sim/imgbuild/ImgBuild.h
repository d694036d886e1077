// Builds SEEPROM container images from a JSON description, so that test
// fixtures and sample images are data. See README.md for the format.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace imgbuild {

// A description that cannot be built (unknown field value, segment outside
// the image, tag too short, ...).
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using Image = std::vector<unsigned char>;

// Builds the image a description names. Throws Error.
Image buildImage(const nlohmann::json& description);
// Reads a description from a JSON file and builds it. Throws Error.
Image buildImageFromFile(const std::string& path);
// Writes an image to a file. Throws Error.
void writeImageFile(const std::string& path, const Image& image);

// The bytes of a JSON value: a hex string ("f8 00 10 b7", spaces and colons
// allowed) or an array of numbers 0-255. Throws Error.
std::vector<unsigned char> parseBytes(const nlohmann::json& value, const std::string& what);

}  // namespace imgbuild
