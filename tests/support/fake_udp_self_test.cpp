// placeholder
#include "fake_udp_server.hpp"
