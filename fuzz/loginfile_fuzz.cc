// libFuzzer target for the login file reader ReadConfigFile: the input is
// the text of a login file, read from a scratch file after a host line of
// the target's own (a file without one ends the program, which is no
// finding). Beyond the sanitizers' checks it aborts when
//  - a value is not terminated or not taken from the input (values are cut
//    to their fields, so a start of a value);
//  - the text with every line commented out sets anything but that host.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "ftplib/ftp.h"
#include "fuzz/fuzz_support.h"
#include "sh_util/xfertool.h"

using kvfuzz::Require;
using kvfuzz::Terminated;

namespace {

constexpr char kHostLine[] = "host fuzz.invalid\n";

struct Login {
  std::string host, user, pass, acct;
};

Login Read(std::string_view text) {
  const std::string path = kvfuzz::ScratchDir::Path() + "/login";
  kvfuzz::WriteFile(path, std::string(kHostLine) + std::string(text));
  FTPConnectionInfo conn{};
  ReadConfigFile(path.c_str(), &conn);
  Require(Terminated(conn.host) && Terminated(conn.user) && Terminated(conn.pass) && Terminated(conn.acct));
  return {conn.host, conn.user, conn.pass, conn.acct};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view text = kvfuzz::Text(data, size);
  const Login got = Read(text);
  const std::string file = std::string(kHostLine) + std::string(text);
  for (const std::string *v : {&got.host, &got.user, &got.pass, &got.acct})
    if (!v->empty()) Require(file.find(*v) != std::string::npos);

  const Login none = Read(kvfuzz::Commented(text));
  Require(none.host == "fuzz.invalid" && none.user.empty() && none.pass.empty() && none.acct.empty());
  return 0;
}
