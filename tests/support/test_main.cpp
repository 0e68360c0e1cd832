#include <gtest/gtest.h>

#include "tvq/TVQDeviceSettings.h"

namespace {

// No test may reach the library's default device address: before any test runs,
// the settings point at loopback, on a port where nothing listens.
class LoopbackSettings : public ::testing::Environment {
 public:
  void SetUp() override {
    tvq::DeviceSettings settings;
    settings.deviceHost = "127.0.0.1";
    settings.commandPort = 1;
    settings.ftpPort = 1;
    tvq::setDeviceSettings(settings);
  }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new LoopbackSettings);
  return RUN_ALL_TESTS();
}
