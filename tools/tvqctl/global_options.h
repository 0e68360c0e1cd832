#pragma once

#include <chrono>
#include <span>
#include <string>

#include "arguments.h"
#include "output.h"
#include "tvq/TVQDeviceSettings.h"

namespace tvqctl {

inline constexpr std::string_view ftpPasswordVariable = "TVQ_FTP_PASSWORD";
inline constexpr std::string_view wifiPasswordVariable = "TVQ_WIFI_PASSWORD";

struct GlobalOptions {
  tvq::DeviceSettings settings;
  std::chrono::milliseconds timeout{5000};
  OutputFormat format = OutputFormat::human;
  bool verbose = false;
};

std::span<const OptionDefinition> globalOptionDefinitions();

// Fills `options` from the command line; returns what is wrong, or an empty text.
std::string readGlobalOptions(const ParsedArguments& arguments, GlobalOptions& options);

}  // namespace tvqctl
