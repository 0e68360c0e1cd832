/*
 * Keeps one process-wide DeviceSettings behind a mutex. Readers get a copy and writers replace it
 * whole, so no caller sees a half-written value.
 */
#include <mutex>

#include "tvq/TVQDeviceSettings.h"

namespace tvq {
namespace {

std::mutex& settingsMutex() {
  static std::mutex mutex;
  return mutex;
}

DeviceSettings& current() {
  static DeviceSettings settings;
  return settings;
}

}  // namespace

DeviceSettings deviceSettings() {
  std::lock_guard lock(settingsMutex());
  return current();
}

void setDeviceSettings(DeviceSettings settings) {
  std::lock_guard lock(settingsMutex());
  current() = std::move(settings);
}

}  // namespace tvq
