// Event codes of the environmental monitor (event source 3): what happened
// to the FRU its event text names.
#pragma once

enum QVADEvent_t : int {
    QVAD_EVENT_COMPONENT_INSERT = 0,
    QVAD_EVENT_COMPONENT_REMOVE = 1,
    QVAD_EVENT_BOARD_POWER_ON = 2,
    QVAD_EVENT_BOARD_POWER_OFF = 3,
};
