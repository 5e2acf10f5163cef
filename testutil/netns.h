// Runs a test body in a child process with its own /etc/hosts and host name
// (private mount and UTS namespaces), so name look-ups can be tested without
// any name server and without touching the machine's files.
//
// Conventions:
//  1. The body runs in a forked child and reports by its exit status; it
//     must not use GoogleTest's assertions, whose results stay in the child.
#ifndef KAVEX_TESTUTIL_NETNS_H
#define KAVEX_TESTUTIL_NETNS_H

#include <string>

namespace kvtest {

// Exit status of `body` run in the child; kNoNamespace when the namespaces
// could not be made (the caller skips through KV_SKIP_OR_FAIL, skip.h), 99
// when the child died otherwise.
constexpr int kNoNamespace = 91;
int WithHostsFile(const std::string &hosts, const char *hostname, int (*body)());

}  // namespace kvtest

#endif
