// imgbuild DESCRIPTION.json OUTPUT.img: writes the container image that a
// JSON description names.
#include <cstdio>
#include <exception>

#include "ImgBuild.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: imgbuild DESCRIPTION.json OUTPUT.img\n");
        return 2;
    }
    try {
        imgbuild::writeImageFile(argv[2], imgbuild::buildImageFromFile(argv[1]));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "imgbuild: %s\n", e.what());
        return 1;
    }
    return 0;
}
