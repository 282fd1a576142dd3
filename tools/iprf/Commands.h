// The tool's commands. Each returns the exit status; failures leave as iprf_tool::Failure.
#pragma once

#include <string>

namespace iprf_tool {

int RunInfo(const std::string& path);
int RunDecode(const std::string& path, const std::string& output);
// `size`: the preview's longer side at most, in pixels.
int RunPreview(const std::string& path, const std::string& output, unsigned size);

}  // namespace iprf_tool
