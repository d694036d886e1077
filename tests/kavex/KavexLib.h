// libkavex as an outside program meets it: loaded with dlopen once the
// test has set up its runtime directory (the library copies the door paths
// when it is loaded), and reached only through its exported symbols.
//
//   KVX(kvx_getRole)(&role)     calls an exported function
//   KVXDATA(kvx_TisdError)      an exported data object, by reference
#pragma once

#include <dlfcn.h>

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

#define KVX(name) (reinterpret_cast<decltype(&::name)>(KavexLib::get().sym(#name)))
#define KVXDATA(name) (*reinterpret_cast<decltype(&::name)>(KavexLib::get().sym(#name)))
