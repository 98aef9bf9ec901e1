#pragma once
// Whether the machine has a way out to a network.
namespace platform::Network {

// True when a default route exists or a non-loopback interface is up and running.
bool IsConnected();

}  // namespace platform::Network
