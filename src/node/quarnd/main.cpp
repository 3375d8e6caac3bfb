// quarnd: the node program a remote machine runs; see node/node_command.h.

#include <string>
#include <vector>

#include "node/node_main.h"

int main(int argc, char** argv) { return quarn::node::node_main(std::vector<std::string>(argv + 1, argv + argc)); }
