// Sensor and state records of the environmental data service.
#include "QvadRecords.h"

bool QvadRecord::setSlot(std::size_t i, double value, int status) {
    if (i >= values_.size()) return false;
    values_[i] = value;
    status_[i] = status;
    return true;
}
