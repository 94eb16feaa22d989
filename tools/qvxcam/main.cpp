/*
 * Passes the command line and standard streams on; the tool's result becomes the exit status.
 */
#include <iostream>

#include "tools/qvxcam/camera_tool.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return qvx::tools::run_camera_tool(args, std::cout, std::cerr);
}
