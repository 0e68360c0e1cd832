#pragma once

#include <chrono>
#include <span>
#include <string>
#include <vector>

#include "arguments.h"
#include "device_targets.h"
#include "output.h"
#include "tvq/TVQDeviceSettings.h"

namespace tvqctl {

inline constexpr std::string_view ftpPasswordVariable = "TVQ_FTP_PASSWORD";
inline constexpr std::string_view wifiPasswordVariable = "TVQ_WIFI_PASSWORD";

struct GlobalOptions {
  tvq::DeviceSettings settings;
  // The devices of --device and --devices; empty: the one device of the
  // settings above, and output as for one device.
  std::vector<DeviceTarget> devices;
  std::chrono::milliseconds timeout{5000};
  OutputFormat format = OutputFormat::human;
  bool verbose = false;
};

std::span<const OptionDefinition> globalOptionDefinitions();

// Fills `options` from the command line; returns what is wrong, or an empty text.
std::string readGlobalOptions(const ParsedArguments& arguments, GlobalOptions& options);

}  // namespace tvqctl
