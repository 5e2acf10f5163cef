// libFuzzer target for the firewall preferences reader: the input is the
// text of a firewall file, applied through ProcessFirewallPrefFile from a
// memory stream to globals at their starting values; its last line is also
// a host name for MayUseFirewall. Beyond the sanitizers' checks it aborts
// when
//  - a value is not terminated, or is not taken from the input (text values
//    are cut to their fields, so a start of a value), the type is outside
//    0..7, or a passive line sets the two modes apart;
//  - the text with every line commented out changes anything. That holds
//    for lines that fit one read: the rest of a longer line is read as a
//    line of its own, as the format has it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "client/firewall.h"
#include "testutil/client/firewallglobals.h"
#include "fuzz/fuzz_support.h"

using kvfuzz::Require;
using kvfuzz::Terminated;

namespace {

// The length of a line the reader takes in one read, without its LF.
constexpr size_t kOneRead = 253;

struct Settings {
  int type;
  std::string host;
  unsigned int port;
  std::string user, pass, exceptions;
  int fwMode, mode;
  bool operator==(const Settings &) const = default;
};

Settings Applied(std::string_view text) {
  clienttest::ResetFirewallGlobals();
  const kvfuzz::ReadStream in(text);
  ProcessFirewallPrefFile(in.get());
  Require(Terminated(gFirewallHost) && Terminated(gFirewallUser) && Terminated(gFirewallPass) &&
          Terminated(gFirewallExceptionList));
  return {gFirewallType, gFirewallHost, gFirewallPort,  gFirewallUser,
          gFirewallPass, gFirewallExceptionList, gFwDataPortMode, gDataPortMode};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view text = kvfuzz::Text(data, size);
  const Settings s = Applied(text);
  Require(s.type >= 0 && s.type <= 7);
  for (const std::string *v : {&s.host, &s.user, &s.pass, &s.exceptions})
    if (!v->empty()) Require(text.find(*v) != std::string_view::npos);
  // A passive value that begins with a digit is taken unchecked, but is no sign.
  Require(s.fwMode >= -1);
  Require(s.fwMode == -1 ? s.mode == 0 : s.mode == s.fwMode);

  const std::vector<std::string_view> lines = kvfuzz::Lines(text);
  const std::string host = lines.empty() ? std::string() : std::string(lines.back());
  for (const int type : {0, 1, 7}) {
    const int use = MayUseFirewall(host.c_str(), type, gFirewallExceptionList);
    Require(use == 0 || use == 1);
    if (type == 0) Require(use == 0);
  }

  if (kvfuzz::LongestLine(text) + 1 <= kOneRead)
    Require(Applied(kvfuzz::Commented(text)) == Settings{0, "", 0, "", "", "", -1, 0});
  return 0;
}
