/*
 * Hands the name to the base class and returns 0 without building.
 */
#include "peerconsoleWorkArea.h"

peerconsoleWorkArea::peerconsoleWorkArea(const char* name) : WorkArea(name) {}

peerconsoleWorkArea::~peerconsoleWorkArea() = default;

int peerconsoleWorkArea::createWorkArea() { return 0; }
