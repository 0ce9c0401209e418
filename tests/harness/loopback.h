#pragma once
// Ports of 127.0.0.1 for tests that hand a port to another program.
namespace velmora::fakes {

// A port that nobody listened on a moment ago; -1 when none could be had.
int free_loopback_port();

// Whether something accepts connections on 127.0.0.1:`port` now.
bool loopback_accepts(int port);

}  // namespace velmora::fakes
