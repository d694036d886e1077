/*
 * Names a work area and has initialize() return createWorkArea()'s result.
 */
#include "WorkArea.h"

WorkArea* hux::theWorkArea = nullptr;

WorkArea::WorkArea(const char* name) : name_(name ? name : "") {}

WorkArea::~WorkArea() = default;

int WorkArea::initialize() { return createWorkArea(); }
