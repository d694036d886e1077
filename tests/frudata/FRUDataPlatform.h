// The simulator and one FRU data service on KIPD_DOOR for a whole test
// program: the container store is a singleton bound to the hardware daemon
// it found, so both live as long as the program.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "DoorServer.h"
#include "FRUData.h"
#include "HuxDoors.h"
#include "PlatsimEnvironment.h"

class FRUDataPlatform : public PlatsimEnvironment {
public:
    FRUData* fruData() const { return data_.get(); }

protected:
    void started() override {
        data_ = std::make_unique<FRUData>();
        server_ = std::make_unique<DoorServer>(KIPD_DOOR);
        ASSERT_EQ(server_->registerObj(0, data_.get()), 0);
        ASSERT_EQ(server_->doorCreate(), 0);
    }
    void stopping() override {
        server_.reset();
        data_.reset();
    }

private:
    std::unique_ptr<FRUData> data_;
    std::unique_ptr<DoorServer> server_;
};
