// The processor type of a CPU board, from its temperature record.
#include "kavex.h"
#include "kvx_internal.h"

// Chooses the temperature record by the component's type, fetches it for the board number and
// copies out its processor type. Any other type or a failed fetch fails the query and leaves the
// output at 0.
extern "C" int kvx_getCPUType(const kvx_ComponentID* component, int* cputype) {
    const kvx::QueryLimit limit;
    if (component == nullptr || cputype == nullptr) return 0;
    *cputype = 0;
    return kvx::guarded([&] {
        const auto unit = static_cast<unsigned>(component->number);
        qmzp_cpu_type_t type{};
        if (component->type == COMP_CPU_BOARD) {
            CPUBoardTemp r;
            if (!kvx::kvx_getCPUBTempData(unit, r)) return false;
            r.getCPUType(type);
        } else if (component->type == COMP_KCPU_BOARD) {
            // The unique_ptr frees this record at the end of the branch, so the type is copied out
            // first.
            std::unique_ptr<DunlinBoardTemp> r;
            if (!kvx::kvx_getDunlinBTempData(unit, r)) return false;
            r->getCPUType(type);
        } else {
            return false;
        }
        *cputype = static_cast<int>(type);
        return true;
    });
}
