// libFuzzer target: component names and marshalled descriptors from
// arbitrary bytes. A name that parses must give a valid descriptor whose
// display text parses back to it; no input may read past its end.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "HUXComponent.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string name(reinterpret_cast<const char*>(data), size);
    HUXComponent c;
    if (c.initComponent(name.c_str()) == 0) {
        if (c.validate() != 0) {
            std::abort();
        }
        HUXComponent again;
        if (again.initComponent(c.msgString().c_str()) != 0 || !(again == c)) {
            std::abort();
        }
    } else if (!c.fruID().empty()) {
        std::abort();
    }
    if (size >= static_cast<std::size_t>(HUXComponent::WIRE_SIZE)) {
        HUXComponent d;
        if (d.unmarshal(data) == 0) {
            unsigned char out[HUXComponent::WIRE_SIZE];
            d.marshal(out);
            (void)d.validate();
            (void)d.msgString();
            HUXComponent e;
            if (e.unmarshal(out) != 0 || !(e == d)) {
                std::abort();
            }
        }
    }
    return 0;
}
