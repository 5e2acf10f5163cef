// One include, named by the check that compiles this file (CMakeLists.txt
// beside it): whether the target it is built for can see that header.
#include KV_PROBE_HEADER
