// The exported interface of libkavex: the header, the version script and
// the library's dynamic symbol table agree, nothing else is exported, and a
// C program built against the header runs its checks.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "KavexLib.h"

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs a command, giving its standard output and exit status.
std::string run(const std::string& command, int& status) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        status = -1;
        return out;
    }
    std::array<char, 4096> buf{};
    std::size_t n = 0;
    while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) out.append(buf.data(), n);
    const int raw = pclose(pipe);
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return out;
}

// The names the version script exports.
std::set<std::string> scriptNames() {
    std::string text = std::regex_replace(readFile(KAVEX_VERSION_SCRIPT), std::regex(R"(/\*[\s\S]*?\*/)"), " ");
    const auto from = text.find("global:"), to = text.find("local:");
    EXPECT_NE(from, std::string::npos);
    EXPECT_NE(to, std::string::npos);
    std::set<std::string> names;
    std::stringstream list(text.substr(from + 7, to - from - 7));
    std::string item;
    while (std::getline(list, item, ';')) {
        std::stringstream words(item);
        std::string word;
        if (words >> word) names.insert(word);
    }
    return names;
}

// The functions and data objects the public header declares.
std::set<std::string> headerNames() {
    const std::string text = readFile(KAVEX_HEADER);
    std::set<std::string> names;
    const std::regex function(R"(^int\s+(kvx_\w+)\s*\()", std::regex::multiline);
    const std::regex data(R"(^extern\s+[\w\s\*]*?\b(\w+)\s*(\[\w*\])?;)", std::regex::multiline);
    for (const auto* re : {&function, &data})
        for (std::sregex_iterator it(text.begin(), text.end(), *re), end; it != end; ++it) names.insert((*it)[1]);
    return names;
}

struct DynSym {
    std::string type;     // FUNC, OBJECT, ...
    long size = 0;
    std::string version;  // after @@ or @
    bool absolute = false;
};

// The defined symbols of a library's dynamic symbol table (libkavex's by default).
std::map<std::string, DynSym> definedSymbols(int& status, const std::string& library = KavexLib::path()) {
    const std::string out = run("readelf --dyn-syms -W '" + library + "'", status);
    std::map<std::string, DynSym> syms;
    std::stringstream lines(out);
    std::string line;
    const std::regex row(R"(^\s*\d+:\s+[0-9a-f]+\s+(\d+|0x[0-9a-f]+)\s+(\w+)\s+(\w+)\s+(\w+)\s+(\w+)\s+(\S+))");
    std::smatch m;
    while (std::getline(lines, line)) {
        if (!std::regex_search(line, m, row) || m[5] == "UND") continue;
        std::string name = m[6];
        DynSym s;
        s.type = m[2];
        s.size = std::stol(m[1], nullptr, 0);
        s.absolute = m[5] == "ABS";
        if (auto at = name.find('@'); at != std::string::npos) {
            s.version = name.substr(name.find_first_not_of('@', at));
            name.erase(at);
        }
        syms[name] = s;
    }
    return syms;
}

TEST(KavexSymbols, HeaderAndVersionScriptDeclareTheSameInterface) {
    const auto script = scriptNames();
    const auto header = headerNames();
    EXPECT_EQ(script, header);
    EXPECT_TRUE(script.count("kvx_getFruManRec") && script.count("kvx_events") && script.count("kvx_getComponentTemp"));
}

TEST(KavexSymbols, EveryExportedSymbolIsInTheScriptUnderItsVersion) {
    int status = 0;
    const auto syms = definedSymbols(status);
    ASSERT_EQ(status, 0);
    ASSERT_FALSE(syms.empty());
    const auto script = scriptNames();
    for (const auto& [name, s] : syms) {
        if (s.absolute && name == "KAVEX_1_2") continue;  // the version's own symbol
        EXPECT_TRUE(script.count(name)) << name << " is exported but not part of the interface";
        EXPECT_EQ(s.version, "KAVEX_1_2") << name;
    }
    EXPECT_TRUE(syms.count("KAVEX_1_2"));
}

// What is built so far is exported with its kind and size; the internal
// routines are not reachable.
TEST(KavexSymbols, BuiltQueriesAndDataAreExportedWithTheirShape) {
    int status = 0;
    const auto syms = definedSymbols(status);
    ASSERT_EQ(status, 0);
    const struct {
        const char* name;
        const char* type;
        long size;  // 0: any
    } expected[] = {
        {"kvx_getRole", "FUNC", 0},
        {"kvx_getFailoverState", "FUNC", 0},
        {"kvx_huxDaemonStr", "FUNC", 0},
        {"kvx_huxDaemonAvail", "FUNC", 0},
        {"kvx_huxAvailability", "FUNC", 0},
        {"kvx_getGroupName", "FUNC", 0},
        {"kvx_checkPlatAdminPermissions", "FUNC", 0},
        {"kvx_checkPlatOperPermissions", "FUNC", 0},
        {"kvx_checkPlatServicePermissions", "FUNC", 0},
        {"kvx_checkDomainAdminPermissions", "FUNC", 0},
        {"kvx_checkDomainReconfigPermissions", "FUNC", 0},
        {"kvx_getFruManRec", "FUNC", 0},
        {"kvx_getDomainPostInfo", "FUNC", 0},
        {"kvx_getDomainSignature", "FUNC", 0},
        {"kvx_RoleTypeStr", "OBJECT", 5 * 8},
        {"kvx_FailoverStateStr", "OBJECT", 5 * 8},
        {"kvx_TisdError", "OBJECT", 4},
        {"KVX_PLATFORM_ADMIN_NAME", "OBJECT", 8},
        {"KVX_PLATFORM_OPER_NAME", "OBJECT", 8},
        {"KVX_PLATFORM_SVC_NAME", "OBJECT", 8},
        {"KVX_DOMAIN_ADMIN_NAMES", "OBJECT", 18 * 8},
        {"KVX_DOMAIN_RECONFIG_NAMES", "OBJECT", 18 * 8},
        {"kvx_events", "OBJECT", 25 * 804},
    };
    for (const auto& e : expected) {
        auto it = syms.find(e.name);
        ASSERT_NE(it, syms.end()) << e.name << " is not exported";
        EXPECT_EQ(it->second.type, e.type) << e.name;
        if (e.size) {
            EXPECT_EQ(it->second.size, e.size) << e.name;
        }
    }
    for (const char* internal : {"clean_copy", "init_mfr", "copy_mfr", "convert2dimm", "convert_gdcd", "domain2iosram",
                                 "exb2nokdslot1csr", "kvx_getPCIAdapterStatus", "kvx_getCPBTempData",
                                 "kvx_getDeviceConfigData", "init_tuner"})
        EXPECT_EQ(KavexLib::get().find(internal), nullptr) << internal;
    for (const auto& [name, s] : syms) EXPECT_NE(name.rfind("_Z", 0), 0u) << "C++ symbol exported: " << name;
}

// The C++ libraries a program of the platform links give every name of
// theirs a C++ (mangled) symbol, so none can meet a C program's own global:
// the platform's globals live in a namespace.
TEST(KavexSymbols, PlatformLibrariesExportNoPlainNames) {
    for (const char* library : {HUX_LIBRARY_PATH, REGBUS_LIBRARY_PATH}) {
        int status = 0;
        const auto syms = definedSymbols(status, library);
        ASSERT_EQ(status, 0) << library;
        EXPECT_GT(syms.size(), 100u) << library;
        for (const auto& [name, s] : syms) {
            // An AddressSanitizer build adds an indicator per global, named
            // after the global's own symbol.
            const std::string own = name.rfind("__odr_asan.", 0) == 0 ? name.substr(11) : name;
            EXPECT_TRUE(own.rfind("_Z", 0) == 0 || s.absolute) << library << " exports the plain name " << name;
        }
    }
}

// The platform layer is inside the library, bound when it was linked: the
// library needs neither platform library and takes no symbol from them at
// run time, so no program's own definition of such a name can stand in.
TEST(KavexSymbols, ThePlatformLayerIsLinkedInAndImportsNothingOfIt) {
    int status = 0;
    const std::string dynamic = run("readelf -d -W '" + std::string(KavexLib::path()) + "'", status);
    ASSERT_EQ(status, 0);
    for (const char* needed : {"libhux.so", "libRegBusProxy.so"})
        EXPECT_EQ(dynamic.find(needed), std::string::npos) << "libkavex needs " << needed;
    const std::string imports = run("nm -D --undefined-only '" + std::string(KavexLib::path()) + "'", status);
    ASSERT_EQ(status, 0);
    std::set<std::string> imported;
    std::stringstream lines(imports);
    for (std::string line; std::getline(lines, line);) {
        std::string name = line.substr(line.find_last_of(' ') + 1);
        imported.insert(name.substr(0, name.find('@')));
    }
    ASSERT_FALSE(imported.empty());
    for (const char* library : {HUX_LIBRARY_PATH, REGBUS_LIBRARY_PATH}) {
        const auto platform = definedSymbols(status, library);
        ASSERT_EQ(status, 0) << library;
        for (const auto& [name, s] : platform) EXPECT_EQ(imported.count(name), 0u) << "libkavex imports " << name;
    }
}

TEST(KavexSymbols, CProgramSeesTheInterfaceAsDeclared) {
    namespace fs = std::filesystem;
    char tmpl[] = "/tmp/kavex-abi-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    int status = 0;
    // No daemon serves the empty runtime directory.
    const std::string out =
        run("HUX_RUNTIME_DIR='" + dir + "/run' timeout 60 '" + std::string(KAVEX_ABI_CHECK) + "' 2>&1", status);
    std::error_code ec;
    fs::remove_all(dir, ec);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("all checks passed"), std::string::npos) << out;
}

}  // namespace
