#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/endpoint_server.h"

namespace sim {

// Called with each control line; returns false to end the loop.
using ControlLineSink = std::function<bool(const std::string& line)>;

// veltra-sim's loop: waits for the servers' descriptors, the control input and the stop
// descriptor, and wakes on its own often enough that a reboot ends and its endpoint comes back
// on time. Before each wait every server is brought in line with its instrument. Serves until
// the sink asks to end or `stopFd` becomes readable; a request that waits out its instrument's
// latency is served when it is due. Lines come from `controlFd` (-1: none); its end does not end
// the loop. Returns 0, or 1 when it cannot set up its waiting (said on `log`).
[[nodiscard]] int ServeLoop(const std::vector<std::unique_ptr<EndpointServer>>& servers,
                            int controlFd, int stopFd, const ControlLineSink& sink, std::FILE* log);

}  // namespace sim
