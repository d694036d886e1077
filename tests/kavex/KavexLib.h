// libkavex as an outside program meets it: loaded with dlopen once the
// test has set up its runtime directory (the library copies the door paths
// when it is loaded), and reached only through its exported symbols.
//
//   KVX(kvx_getRole)(&role)     calls an exported function
//   KVXDATA(kvx_TisdError)      an exported data object, by reference
#pragma once

#include <dlfcn.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "kavex.h"

class KavexLib {
public:
    // The library, loaded on first use.
    static KavexLib& get() {
        static KavexLib lib;
        return lib;
    }

    // The address of an exported symbol, or null.
    void* find(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

    void* sym(const char* name) const {
        void* p = find(name);
        if (p == nullptr) throw std::runtime_error(std::string("libkavex does not export ") + name);
        return p;
    }

    // Loads the library with its door paths under `runtimeDir`. It has a
    // platform layer of its own, which takes the directory from the
    // environment when it is loaded, never from this program's.
    static KavexLib& loadWithDoorsIn(const std::string& runtimeDir) {
        setenv("HUX_RUNTIME_DIR", runtimeDir.c_str(), 1);
        return get();
    }

    static const char* path() { return KAVEX_PATH; }

private:
    KavexLib() : handle_(dlopen(KAVEX_PATH, RTLD_NOW | RTLD_LOCAL)) {
        if (handle_ == nullptr) throw std::runtime_error(std::string("cannot load libkavex: ") + dlerror());
    }
    ~KavexLib() {
        if (handle_) dlclose(handle_);
    }
    void* handle_;
};

// Sets a file path of the platform layer inside the test build of the
// library (kavex_seams) through its hook `kvx_test_<setter>`.
inline void kavexTestSetPath(const char* setter, const char* path) {
    using Hook = void (*)(const char*);
    reinterpret_cast<Hook>(KavexLib::get().sym((std::string("kvx_test_") + setter).c_str()))(path);
}

#define KVX(name) (reinterpret_cast<decltype(&::name)>(KavexLib::get().sym(#name)))
#define KVXDATA(name) (*reinterpret_cast<decltype(&::name)>(KavexLib::get().sym(#name)))
