// The host name of an IPv4 address, waiting at most a time-out.
//
// The system's reverse look-up has no time-out of its own beyond the resolver's, so it
// runs on a helper thread and the caller stops waiting after the time-out; a look-up
// that is still running then ends by itself later. waitForReverseLookups() waits for
// such look-ups and joins their threads before the plug-in is unloaded (their code
// lives in the plug-in).
#pragma once

#include <cstdint>
#include <string>

namespace velun::qtcp {

// The official name of `address` (network order) into `name`. Returns 0, or the error
// (WSA numbering: 11001 no such host, 10060 when the time-out passed first).
int reverseLookup(std::uint32_t address, int timeoutMs, std::string& name);

void waitForReverseLookups();

}  // namespace velun::qtcp
