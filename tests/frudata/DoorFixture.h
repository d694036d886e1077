// A FRU data service on a temporary KIPD_DOOR, over an in-memory container
// store, for tests that go through the real door.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "DoorServer.h"
#include "FRUData.h"
#include "FakeContainerReader.h"
#include "HuxDoors.h"

class FRUDataDoorFixture : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/frudata-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        huxSetRuntimeDir(dir_.c_str());
        data_ = std::make_unique<FRUData>(store_);
        server_ = std::make_unique<DoorServer>(KIPD_DOOR);
        ASSERT_EQ(server_->registerObj(0, data_.get()), 0);
        ASSERT_EQ(server_->doorCreate(), 0);
    }
    void TearDown() override {
        server_.reset();
        data_.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    FakeContainerReader store_;
    std::unique_ptr<FRUData> data_;
    std::unique_ptr<DoorServer> server_;
    std::string dir_;
};
