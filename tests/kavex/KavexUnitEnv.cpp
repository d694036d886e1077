// One temporary runtime directory for the unit tests, set before the
// library is loaded. No daemon serves it except what a test starts itself.
#include "KavexUnitEnv.h"

namespace {

KavexTempDir* theDir = nullptr;

class UnitEnv : public ::testing::Environment {
public:
    void SetUp() override {
        dir_ = std::make_unique<KavexTempDir>();
        ASSERT_FALSE(dir_->dir().empty());
        dir_->useAndLoad();
        theDir = dir_.get();
    }
    void TearDown() override {
        theDir = nullptr;
        dir_.reset();
    }

private:
    std::unique_ptr<KavexTempDir> dir_;
};

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new UnitEnv);

}  // namespace

KavexTempDir& unitDir() { return *theDir; }
